/*
 * Shows a round, frameless, always-on-top splash over the spot where the main window is expected
 * to appear, using a picture taken from a resource library that the splash keeps.
 * ExpectedMainWindowRect works out that spot from the size of the skin's window picture and the
 * stored main-window placement. When no usable placement is stored, it falls back to the top-right
 * of the primary screen. SplashPosition centres the splash on that rectangle.
 */
#include "ui/main/splash.h"

#include "config/appdir.h"
#include "config/ini.h"
#include "config/inifile.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "platform/resourcelib.h"
#include "ui/widgets/placement.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <cstdlib>

TSplashWindow::TSplashWindow(std::unique_ptr<TResourceLibrary> library, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      FLibrary(std::move(library))
{
    // Without a library, or if the picture fails to load, paintEvent paints plain black.
    if (FLibrary)
        FPicture.loadFromData(FLibrary->Resource("SPLASH", "JPG"), "JPG");
    setFixedSize(128, 128);
    // Clips the 128x128 window to an ellipse, so the corners are not drawn.
    setMask(QRegion(QRect(2, 2, 126, 126), QRegion::Ellipse));
    move(SplashPosition(ExpectedMainWindowRect(), size()));
}

TSplashWindow::~TSplashWindow() = default;

void TSplashWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!FPicture.isNull())
        p.drawPixmap(0, 0, FPicture);
}

QRect ExpectedMainWindowRect()
{
    // The size of the skin's window picture (the main window takes it).
    QSize size(0, 0);
    const QString skin = Settings::Skin.String();
    const QString tsi = SkinDescriptionPath(skin);
    // Without a skin or its description file, the size stays 0x0.
    if (!skin.isEmpty() && QFileInfo::exists(tsi)) {
        TIniFile description(tsi);
        const QString bmp = description.ReadString(QStringLiteral("Client"), QStringLiteral("BMP"));
        // A plain file name inside the skin's folder, nothing else.
        if (!bmp.isEmpty() && !bmp.contains(u'/') && !bmp.contains(u'\\') && bmp != QLatin1String("..")) {
            const QSize s = QImageReader(QFileInfo(tsi).absolutePath() + u'/' + bmp).size();
            if (s.isValid() && s.width() <= 4096 && s.height() <= 4096)
                size = s;
        }
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QString stored = IniReadString(QLatin1String(kPositionSection), PlacementKey(QStringLiteral("form_main")));
    auto words = PlacementWords(stored);
    // Out-of-range coordinates become {-1,-1,0,0}, which fails the >= 0 test below.
    if (std::abs(words[0]) > kMaxCoordinate || std::abs(words[1]) > kMaxCoordinate)
        words = {-1, -1, 0, 0};
    // Width and height are at least 1, so the screen check gets a non-empty rectangle.
    const QRect at(words[0], words[1], std::max(1, size.width()), std::max(1, size.height()));
    if (!stored.isEmpty() && words[0] >= 0 && words[1] >= 0 && RectOnScreens(at, PlacementScreens()))
        return at;
    // With an available area of 0,0 1024x768 and a size of 400x300, x = 1023 - 400 + 1 = 624, so
    // the rectangle ends at 1023.
    return QRect(avail.right() - size.width() + 1, avail.top(), size.width(), size.height());
}

QPoint SplashPosition(const QRect& mainWindow, const QSize& splash)
{
    // For main (624,0,400,300), center() gives (823,149) and a 128x128 splash has center (63,63),
    // so the result is (760,86).
    return mainWindow.center() - QRect(QPoint(0, 0), splash).center();
}
