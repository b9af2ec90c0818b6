#pragma once
// The round splash window shown while the client starts: 128 x 128 pixels,
// borderless, its outline the ellipse through (2,2)-(128,128), showing the
// SPLASH picture of the resource library. It holds the library while it is
// open and releases it when it closes: nothing else needs it afterwards.

#include <QPixmap>
#include <QWidget>
#include <memory>

class TResourceLibrary;

class TSplashWindow : public QWidget {
public:
    TSplashWindow(std::unique_ptr<TResourceLibrary> library, QWidget* parent = nullptr);
    ~TSplashWindow() override;
    bool HasPicture() const { return !FPicture.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap FPicture;
    std::unique_ptr<TResourceLibrary> FLibrary;
};

// Where the main window will come up: its stored place (when that is on a
// screen) or the top right corner of the work area, with the size of the
// skin's window picture. The splash is centred on it.
QRect ExpectedMainWindowRect();
QPoint SplashPosition(const QRect& mainWindow, const QSize& splash = QSize(128, 128));
