#pragma once
// TFormChild: the plain child form a tabbed window shows as one of its
// pages. It has a caption (the tab's text) and tells its owner when the
// caption changes; what it shows is the derived form's business.

#include <QWidget>

class TFormChild : public QWidget {
    Q_OBJECT
public:
    explicit TFormChild(QWidget* parent = nullptr);

    QString Caption() const { return FCaption; }
    void SetCaption(const QString& caption);

signals:
    void CaptionChanged(const QString& caption);

private:
    QString FCaption;
};
