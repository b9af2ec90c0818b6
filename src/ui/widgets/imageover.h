#pragma once
// A picture control that reports the mouse entering and leaving it.

#include <QLabel>
#include <functional>

class TImageOver : public QLabel {
    Q_OBJECT
public:
    explicit TImageOver(QWidget* parent = nullptr);

    std::function<void(TImageOver& sender)> OnMouseEnter;
    std::function<void(TImageOver& sender)> OnMouseLeave;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
