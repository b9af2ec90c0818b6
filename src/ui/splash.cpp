/*
 * Shows a picture in a round, borderless, always-on-top window: the constructor decodes the JPEG
 * bytes, fixes a 128-pixel square, clips it to an ellipse and centres it on the primary screen;
 * painting fills black, then draws the picture.
 */
#include "ui/splash.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>

TSplashWindow::TSplashWindow(const QByteArray& jpeg, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    FPicture.loadFromData(jpeg, "JPG");
    setFixedSize(128, 128);
    setMask(QRegion(QRect(2, 2, 126, 126), QRegion::Ellipse));
    if (const QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void TSplashWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!FPicture.isNull())
        p.drawPixmap(0, 0, FPicture);
}
