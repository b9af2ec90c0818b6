#pragma once
// The round splash window shown while the client starts: 128 x 128 pixels,
// borderless, its outline the ellipse through (2,2)-(128,128), showing the
// SPLASH picture of the resource library.

#include <QPixmap>
#include <QWidget>

class TSplashWindow : public QWidget {
public:
    explicit TSplashWindow(const QByteArray& jpeg, QWidget* parent = nullptr);
    bool HasPicture() const { return !FPicture.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap FPicture;
};
