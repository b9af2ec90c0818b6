// The skinned animated button: loading, hit area from the resting picture,
// the state rule, frames played once, and its sounds.
#include "config/inifile.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/talvoanimbutton.h"
#include "uitest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTest>

namespace {
QByteArray bmp(int w, int h, std::function<QRgb(int, int)> pixel)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, pixel(x, y));
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "BMP");
    return out;
}

// Skin "Test", section "B": a 20 x 10 button whose left half is transparent
// (magenta), three over frames, one click frame.
void writeButtonSkin(UiTree& t, const QByteArray& extra = QByteArray())
{
    t.write(QStringLiteral("skins/Test/Test.tsi"),
            "[Client]\r\nTransparentColor=$00FF00FF\r\n"
            "[B]\r\nLeft=7\r\nTop=9\r\nWidth=20\r\nHeight=10\r\nInterval=30\r\noff1=off.bmp\r\n"
            "over1=o1.bmp\r\nover2=o2.bmp\r\nover3=o3.bmp\r\nclick1=c1.bmp\r\noversound=over.wav\r\n"
            "clicksound=click.wav\r\n" +
                extra);
    t.write(QStringLiteral("skins/Test/off.bmp"),
            bmp(20, 10, [](int x, int) { return x < 10 ? qRgb(255, 0, 255) : qRgb(1, 1, 1); }));
    t.write(QStringLiteral("skins/Test/o1.bmp"), bmp(20, 10, [](int, int) { return qRgb(10, 0, 0); }));
    t.write(QStringLiteral("skins/Test/o2.bmp"), bmp(20, 10, [](int, int) { return qRgb(20, 0, 0); }));
    t.write(QStringLiteral("skins/Test/o3.bmp"), bmp(20, 10, [](int, int) { return qRgb(30, 0, 0); }));
    t.write(QStringLiteral("skins/Test/c1.bmp"), bmp(20, 10, [](int, int) { return qRgb(0, 40, 0); }));
    t.write(QStringLiteral("skins/Test/over.wav"), "RIFF");
    t.write(QStringLiteral("skins/Test/click.wav"), "RIFF");
}

struct SoundLog {
    QStringList played;
    int stops = 0;
    SoundLog()
    {
        SetButtonSoundPlayer({[this](const QString& p) { played << p.section(u'/', -1); }, [this] { ++stops; }});
    }
    ~SoundLog() { ResetButtonSoundPlayer(); }
};

QColor shown(QWidget& w, int x, int y)
{
    return w.grab().toImage().pixelColor(x, y);
}
} // namespace

TEST(AnimButton, LoadsItsSection)
{
    UiTree t;
    writeButtonSkin(t);
    TTALVOAnimButton b;
    EXPECT_EQ(b.size(), QSize(50, 50));
    EXPECT_EQ(b.Interval(), 1000);
    b.SetSkin(QStringLiteral("Test"), QStringLiteral("B"));
    EXPECT_EQ(b.geometry(), QRect(7, 9, 20, 10));
    EXPECT_EQ(b.Interval(), 30);
    EXPECT_TRUE(b.HasRestingPicture());
    EXPECT_EQ(b.OverFrameCount(), 3);
    EXPECT_EQ(b.ClickFrameCount(), 1);
    EXPECT_TRUE(b.OverSound().endsWith(QStringLiteral("skins/Test/over.wav")));
    EXPECT_EQ(b.FrameIndex(), -1);

    // The hit area is the resting picture's opaque part.
    EXPECT_FALSE(b.HitTest(QPoint(3, 5)));
    EXPECT_TRUE(b.HitTest(QPoint(15, 5)));
    EXPECT_FALSE(b.HitTest(QPoint(25, 5)));

    // A missing frame file is skipped; a section without sounds plays none.
    t.write(QStringLiteral("skins/Test/Test.tsi"),
            "[B]\r\nLeft=1\r\nTop=1\r\nWidth=20\r\nHeight=10\r\noff1=0\r\nover1=o1.bmp\r\nover2=gone.bmp\r\n"
            "over3=o3.bmp\r\noversound=0\r\n");
    b.LoadFromSkinFile();
    EXPECT_FALSE(b.HasRestingPicture());
    EXPECT_EQ(b.OverFrameCount(), 2);
    EXPECT_EQ(b.Interval(), 100); // default
    EXPECT_EQ(b.OverSound(), QStringLiteral("0"));
    EXPECT_TRUE(b.HitTest(QPoint(3, 5))); // without a mask the whole button reacts

    // Files outside the skin's folder are not loaded, though they exist.
    t.write(QStringLiteral("skins/off.bmp"), t.read(QStringLiteral("skins/Test/off.bmp")));
    t.write(QStringLiteral("skins/o1.bmp"), t.read(QStringLiteral("skins/Test/o1.bmp")));
    t.write(QStringLiteral("skins/over.wav"), "RIFF");
    t.write(QStringLiteral("skins/Test/Test.tsi"),
            "[B]\r\nWidth=20\r\nHeight=10\r\noff1=../off.bmp\r\nover1=..\\o1.bmp\r\nover2=o1.bmp\r\n"
            "click1=" +
                t.path(QStringLiteral("skins/o1.bmp")).toUtf8() +
                "\r\noversound=../over.wav\r\n"
                "clicksound=../Test/click.wav\r\n");
    b.LoadFromSkinFile();
    EXPECT_FALSE(b.HasRestingPicture());
    EXPECT_EQ(b.OverFrameCount(), 1);
    EXPECT_EQ(b.ClickFrameCount(), 0);
    EXPECT_EQ(b.OverSound(), QStringLiteral("0"));
    EXPECT_EQ(b.ClickSound(), QStringLiteral("0"));

    // Assigning a different section reloads; an unknown skin leaves it empty.
    b.setSkinSection(QStringLiteral("Other"));
    EXPECT_EQ(b.OverFrameCount(), 0);
}

TEST(AnimButton, StatesFramesAndSounds)
{
    UiTree t;
    writeButtonSkin(t);
    SoundLog log;
    QWidget form;
    form.resize(60, 40);
    auto* b = new TTALVOAnimButton(&form);
    b->SetSkin(QStringLiteral("Test"), QStringLiteral("B"));
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    // Onto a transparent pixel: nothing happens.
    QTest::mouseMove(b, QPoint(3, 5));
    EXPECT_EQ(b->State(), 0);
    EXPECT_TRUE(log.played.isEmpty());

    // Onto an opaque pixel: the over frames start and the over sound plays once.
    QTest::mouseMove(b, QPoint(15, 5));
    EXPECT_EQ(b->State(), 2);
    EXPECT_EQ(b->FrameIndex(), 0);
    EXPECT_EQ(log.played, QStringList{QStringLiteral("over.wav")});
    QTest::mouseMove(b, QPoint(16, 5));
    EXPECT_EQ(log.played.size(), 1);

    // Three frames at Interval steps, then the last one stays.
    const QColor f1 = shown(*b, 15, 5);
    b->TimerTick();
    EXPECT_EQ(b->FrameIndex(), 1);
    b->TimerTick();
    EXPECT_EQ(b->FrameIndex(), 2);
    b->TimerTick();
    b->TimerTick();
    EXPECT_EQ(b->FrameIndex(), 2);
    EXPECT_EQ(shown(*b, 15, 5), QColor(30, 0, 0));
    EXPECT_EQ(f1, QColor(10, 0, 0));
    // Frames take the resting picture's mask: its transparent half shows the form.
    EXPECT_NE(shown(form, 7 + 3, 9 + 5), QColor(30, 0, 0));

    // Pressing while over it: click frames and the click sound, once.
    int clicks = 0;
    b->OnClick = [&](TTALVOAnimButton&) { ++clicks; };
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(15, 5));
    EXPECT_EQ(b->State(), 1);
    EXPECT_EQ(b->FrameCount(), 1);
    b->TimerTick();
    b->TimerTick();
    EXPECT_EQ(b->State(), 1);
    EXPECT_EQ(log.played, (QStringList{QStringLiteral("over.wav"), QStringLiteral("click.wav")}));
    // Releasing returns to the over frames, from the first.
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(15, 5));
    EXPECT_EQ(b->State(), 2);
    EXPECT_EQ(b->FrameIndex(), 0);
    EXPECT_EQ(clicks, 1);

    // Leaving: the resting picture.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(b, &leave);
    EXPECT_EQ(b->State(), 0);
    EXPECT_EQ(b->FrameIndex(), -1);

    // Sounds off: stops what plays and plays nothing more.
    const int stopsBefore = log.stops;
    b->setPlaySounds(false);
    EXPECT_GT(log.stops, stopsBefore);
    QTest::mouseMove(b, QPoint(15, 5));
    EXPECT_EQ(b->State(), 2);
    EXPECT_EQ(log.played.size(), 2);
}

TEST(AnimButton, TimerRunsTheAnimation)
{
    UiTree t;
    writeButtonSkin(t);
    SoundLog log;
    QWidget form;
    form.resize(60, 40);
    auto* b = new TTALVOAnimButton(&form);
    b->SetSkin(QStringLiteral("Test"), QStringLiteral("B"));
    form.show();
    QTest::mouseMove(b, QPoint(15, 5));
    ASSERT_EQ(b->State(), 2);
    // 30 ms steps: the third frame is reached after about 60 ms and held.
    EXPECT_TRUE(QTest::qWaitFor([&] { return b->FrameIndex() == 2; }, 2000));
    QTest::qWait(120);
    EXPECT_EQ(b->FrameIndex(), 2);
}

TEST(FlatButton, ColoursFollowTheSkinAtEveryPaint)
{
    UiTree t;
    TFlatButtonTalvo b;
    const TMemIniFile tsi(t.path(QStringLiteral("skins/Talvo/Talvo.tsi")));
    const auto colour = [&](const char* key) {
        return TColorToQColor(tsi.ReadInteger(QStringLiteral("Windows"), QLatin1String(key), 0));
    };
    EXPECT_EQ(b.FaceColor, colour("WindowColor"));
    EXPECT_EQ(b.BorderColor, colour("WindowColor"));
    EXPECT_EQ(b.HighlightColor, colour("BorderTop"));
    EXPECT_EQ(b.ShadowColor, colour("BorderBottom"));
    // A colour set by the window is replaced at the next paint.
    b.FaceColor = Qt::red;
    b.resize(60, 24);
    b.grab();
    EXPECT_EQ(b.FaceColor, colour("WindowColor"));
    // The glyph's lower-left pixel is its transparent colour.
    QImage g(8, 8, QImage::Format_RGB32);
    g.fill(Qt::green);
    g.setPixel(4, 4, qRgb(0, 0, 255));
    b.SetGlyph(QPixmap::fromImage(g));
    const QImage shownGlyph = b.Glyph().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(shownGlyph.pixel(0, 7)), 0);
    EXPECT_EQ(qAlpha(shownGlyph.pixel(4, 4)), 255);
}
