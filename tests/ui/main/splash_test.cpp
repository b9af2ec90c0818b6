// The splash window: centred on where the main window will come up, and
// the resource library released when it closes.
#include "config/ini.h"
#include "platform/resourcelib.h"
#include "ui/main/splash.h"
#include "ui/widgets/placement.h"
#include "uitest.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QFile>
#include <QImageReader>

namespace {
bool libraryMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libTalvoRes.so");
}
} // namespace

TEST(Splash, CentredOnTheMainWindowAndLibraryReleased)
{
    UiTree t;
    EXPECT_EQ(SplashPosition(QRect(800, 0, 200, 400)), QPoint(836, 136));
    EXPECT_EQ(QRect(SplashPosition(QRect(10, 20, 300, 100)), QSize(128, 128)).center(),
              QRect(10, 20, 300, 100).center());

    // The main window's stored place with the size of the skin's picture.
    const QSize picture = QImageReader(t.path(QStringLiteral("skins/Talvo/main.bmp"))).size();
    ASSERT_TRUE(picture.isValid());
    IniWriteString(QStringLiteral("Position"), PlacementKey(QStringLiteral("form_main")), QStringLiteral("300,20"));
    EXPECT_EQ(ExpectedMainWindowRect(), QRect(QPoint(300, 20), picture));
    // A stored place off every screen does not count.
    IniWriteString(QStringLiteral("Position"), PlacementKey(QStringLiteral("form_main")), QStringLiteral("9000,9000"));
    EXPECT_NE(ExpectedMainWindowRect().topLeft(), QPoint(9000, 9000));
    EXPECT_EQ(ExpectedMainWindowRect().size(), picture);

    ASSERT_FALSE(libraryMapped());
    {
        auto lib = std::make_unique<TResourceLibrary>(TestBinDir());
        ASSERT_TRUE(lib->Loaded()) << qPrintable(lib->ErrorString());
        TSplashWindow splash(std::move(lib));
        EXPECT_TRUE(splash.HasPicture());
        EXPECT_TRUE(libraryMapped());
    }
    EXPECT_FALSE(libraryMapped());
}
