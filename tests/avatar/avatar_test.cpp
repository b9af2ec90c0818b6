// Avatar descriptions, frames, the keyword index and the player.
#include "avatar/avatarkwparser.h"
#include "avatar/avatarplayer.h"
#include "config/inifile.h"
#include "testtree.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>

namespace {
// Frame n of every animation is filled with the grey value 10 * n, so a
// picture tells which frame it is.
void writeFrame(const TestTree& t, const QString& rel, int n, QSize size = QSize(56, 56))
{
    // Frame n is filled with grey 10 * n, so frames up to 25 stay within the 0–255 range.
    QImage img(size, QImage::Format_RGB32);
    img.fill(QColor(10 * n, 10 * n, 10 * n));
    ASSERT_TRUE(img.save(t.path(rel), "BMP"));
}

int frameOf(const QImage& img)
{
    // Reads the red channel of the top-left pixel and divides it by 10, giving -1 for a null
    // image. For example, grey 30 gives frame 3.
    return img.isNull() ? -1 : qRed(img.pixel(0, 0)) / 10;
}

// avatar/Bob with idle (1,2), wave (1,2,3,2,1) and smile (3,2,1).
void writeBob(const TestTree& t, const QByteArray& extra = QByteArray())
{
    // The "\xa7" bytes enclose a keyword that contains a space. "hello" appears in both Wave and
    // smile, and extra appends further sections.
    t.write(QStringLiteral("avatar/Bob/Bob.tai"),
            "[idle]\r\nFrames=1,2\r\nKeywords=zzidle\r\nInterval=100\r\n"
            "[Wave]\r\nFrames=1,2,3,2,1\r\nKeywords=hi hello \xa7good morning\xa7\r\nInterval=200\r\n"
            "[smile]\r\nFrames=3,2,1\r\nKeywords=smile lol hello\r\nInterval=50\r\n" + extra);
    // Frames 1 to 3 are written for every animation, even those whose frame list uses fewer.
    for (const char* anim : {"idle", "Wave", "smile"})
        for (int f = 1; f <= 3; ++f)
            writeFrame(t, QStringLiteral("avatar/Bob/") + AvatarFrameFileName(QLatin1String(anim), f), f);
}
}  // namespace

TEST(Avatar, FrameNamesKeywordsAndNames)
{
    // Frame numbers are padded to two digits, and longer numbers are kept whole.
    EXPECT_EQ(AvatarFrameFileName(QStringLiteral("Wave"), 3), QStringLiteral("Wave03.bmp"));
    EXPECT_EQ(AvatarFrameFileName(QStringLiteral("Wave"), 12), QStringLiteral("Wave12.bmp"));
    EXPECT_EQ(AvatarFrameFileName(QStringLiteral("Wave"), 100), QStringLiteral("Wave100.bmp"));
    EXPECT_EQ(SplitAvatarKeywords(QString::fromLatin1("smile \xa7" "big grin\xa7 lol")),
              (QStringList{QStringLiteral("smile"), QStringLiteral("big grin"), QStringLiteral("lol")}));
    // Repeated spaces yield no empty keyword.
    EXPECT_EQ(SplitAvatarKeywords(QStringLiteral("a  b")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    struct Case {
        const char* name;
        bool plain;
    } cases[] = {
        {"Bob", true}, {"Robo Kid", true}, {"x-1_2.v2", true}, {"", false}, {".hidden", false}, {"a/b", false},
        {"a\\b", false}, {"..", false}, {"a..b", false}, {"C:x", false}, {" lead", false}, {"tab\t", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPlainAvatarName(QLatin1String(c.name)), c.plain) << c.name;
}

TEST(Avatar, LoadsAnimationsInOrder)
{
    TestTree t;
    writeBob(t);
    // The file name differs in case from Bob.tai, and the file is expected to be found anyway; the
    // animation lookup "WAVE" below ignores case too.
    TAvatarKwParser p(t.path(QStringLiteral("avatar/Bob")), QStringLiteral("bob.TAI"));
    ASSERT_EQ(p.AnimationCount(), 3);
    const TAvatarAnim* wave = p.FindAnimation(QStringLiteral("WAVE"));
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->Interval(), 200);
    EXPECT_EQ(wave->FrameCount(), 5);
    EXPECT_EQ(wave->FrameSize(), QSize(56, 56));
    EXPECT_EQ(wave->Keywords(), (QStringList{QStringLiteral("hi"), QStringLiteral("hello"), QStringLiteral("good morning")}));
    // Step 2 of 1,2,3,2,1 is frame 3: FrameAt gives 2 for it, and ImageAt returns the grey-30
    // picture.
    EXPECT_EQ(wave->FrameAt(2), 2);
    EXPECT_EQ(frameOf(wave->ImageAt(2)), 3);
    // The wave has five steps, so step 5 is out of range and throws kind 3 with the allowed range
    // 0 to 4 in its message.
    try {
        wave->FrameAt(5);
        FAIL() << "no exception";
    } catch (const EAvatarAnim& e) {
        EXPECT_EQ(e.Kind(), 3);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Index: 5 (erlaubt: 0 - 4)"))) << qPrintable(e.Message());
    }
    // A keyword two animations share belongs to the first.
    EXPECT_EQ(p.AnimationForKeyword(QStringLiteral("HELLO")), wave);
    EXPECT_EQ(p.AnimationForKeyword(QStringLiteral("lol"))->Name(), QStringLiteral("smile"));
    EXPECT_EQ(p.AnimationForKeyword(QStringLiteral("nothing")), nullptr);
}

TEST(Avatar, LoadErrors)
{
    // Kind 1 covers errors in the description and names the .tai file; kind 2 covers errors in a
    // frame bitmap and names that bitmap.
    struct Case {
        const char* name;
        QByteArray section;
        int kind;
        const char* mentions;
    } cases[] = {
        {"double comma", "Frames=1,,2\r\nKeywords=k\r\nInterval=1\r\n", 1, "Bob.tai"},
        {"leading comma", "Frames=,1\r\nKeywords=k\r\nInterval=1\r\n", 1, "Bob.tai"},
        {"letter", "Frames=1a\r\nKeywords=k\r\nInterval=1\r\n", 1, "Bob.tai"},
        {"empty frames", "Frames=\r\nKeywords=k\r\nInterval=1\r\n", 1, "Bob.tai"},
        {"no keywords", "Frames=1\r\nInterval=1\r\n", 1, "Bob.tai"},
        {"no interval", "Frames=1\r\nKeywords=k\r\n", 1, "Bob.tai"},
        {"interval no number", "Frames=1\r\nKeywords=k\r\nInterval=fast\r\n", 1, "Bob.tai"},
        {"missing bitmap", "Frames=1,7\r\nKeywords=k\r\nInterval=1\r\n", 2, "Extra07.bmp"},
        {"corrupt bitmap", "Frames=8\r\nKeywords=k\r\nInterval=1\r\n", 2, "Extra08.bmp"},
        {"other size", "Frames=1,9\r\nKeywords=k\r\nInterval=1\r\n", 2, "Extra09.bmp"},
    };
    for (const Case& c : cases) {
        TestTree t;
        // Each case appends an Extra section to a valid Bob. Extra01 is valid, Extra08 starts with
        // "BM" but is no bitmap, and Extra09 is 40 x 56 against the 56 x 56 of frame 1.
        writeBob(t, "[Extra]\r\n" + c.section);
        writeFrame(t, QStringLiteral("avatar/Bob/Extra01.bmp"), 1);
        t.write(QStringLiteral("avatar/Bob/Extra08.bmp"), "BM this is no bitmap");
        writeFrame(t, QStringLiteral("avatar/Bob/Extra09.bmp"), 9, QSize(40, 56));
        try {
            TAvatarKwParser p(t.path(QStringLiteral("avatar/Bob/")), QStringLiteral("Bob.tai"));
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EAvatarAnim& e) {
            EXPECT_EQ(e.Kind(), c.kind) << c.name;
            // The message starts with the failing animation's name.
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("EAvatarAnim(Extra): "))) << qPrintable(e.Message());
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.mentions))) << c.name << qPrintable(e.Message());
        }
    }
    TestTree t;
    try {
        // A folder that does not exist throws the parser's own exception, kind 1, naming the .tai
        // file.
        TAvatarKwParser p(t.path(QStringLiteral("avatar/None/")), QStringLiteral("None.tai"));
        ADD_FAILURE() << "no exception";
    } catch (const EAvatarKwParser& e) {
        EXPECT_EQ(e.Kind(), 1);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("None.tai")));
    }
    // Building an animation directly with a null third argument throws.
    EXPECT_THROW(TAvatarAnim(t.path(), QStringLiteral("x"), nullptr), EAvatarAnim);
}

namespace {
// A valid bitmap of the given size that costs little disk (one bit a pixel).
void writeMonoFrame(const TestTree& t, const QString& rel, int w, int h)
{
    // One bit a pixel keeps even 1024 x 1024 frames small on disk.
    QImage img(w, h, QImage::Format_Mono);
    img.fill(1);
    // Names such as "sub/idle" need a subdirectory; creating it ensures the file exists, so any
    // rejection comes from the name itself.
    QDir().mkpath(QFileInfo(t.path(rel)).absolutePath());
    ASSERT_TRUE(img.save(t.path(rel), "BMP"));
}

QByteArray numbers(int from, int to)
{
    // Builds a comma list, e.g. numbers(1, 3) gives "1,2,3", and an empty list when from > to.
    QByteArray n;
    for (int i = from; i <= to; ++i)
        n += (n.isEmpty() ? "" : ",") + QByteArray::number(i);
    return n;
}
} // namespace

TEST(Avatar, LoadingIsBounded)
{
    struct Frames {
        const char* section;
        int from, to, w, h;
    };
    struct Case {
        const char* name;
        QByteArray tai;
        QList<Frames> frames;
        int kind;             // 0: loads
        const char* mentions; // in the message
    } cases[] = {
        {"largest frame", "[idle]\r\nFrames=1\r\nKeywords=k\r\nInterval=50\r\n", {{"idle", 1, 1, 1024, 1024}}, 0, ""},
        {"frame too wide",
         "[idle]\r\nFrames=1\r\nKeywords=k\r\nInterval=50\r\n",
         {{"idle", 1, 1, 1025, 2}},
         2,
         "idle01.bmp (1025 x 2 pixels, larger than 1024 x 1024)"},
        {"frame too high",
         "[idle]\r\nFrames=1\r\nKeywords=k\r\nInterval=50\r\n",
         {{"idle", 1, 1, 2, 1025}},
         2,
         "larger than 1024 x 1024"},
        {"300 frames in two animations",
         "[idle]\r\nFrames=" + numbers(1, 200) + "\r\nKeywords=k\r\nInterval=50\r\n[wave]\r\nFrames=" +
             numbers(1, 100) + "\r\nKeywords=w\r\nInterval=50\r\n",
         {{"idle", 1, 200, 1, 1}, {"wave", 1, 100, 1, 1}},
         0,
         ""},
        {"301 frames in two animations",
         "[idle]\r\nFrames=" + numbers(1, 200) + "\r\nKeywords=k\r\nInterval=50\r\n[wave]\r\nFrames=" +
             numbers(1, 101) + "\r\nKeywords=w\r\nInterval=50\r\n",
         {{"idle", 1, 200, 1, 1}, {"wave", 1, 101, 1, 1}},
         2,
         "wave101.bmp (more than 300 frame pictures in one avatar)"},
        // Sixteen frames of 1024 x 1024 take 64 MB decoded; a seventeenth,
        // even in another animation, is too much.
        {"64 MB",
         "[idle]\r\nFrames=" + numbers(1, 16) + "\r\nKeywords=k\r\nInterval=50\r\n",
         {{"idle", 1, 16, 1024, 1024}},
         0,
         ""},
        {"over 64 MB",
         "[idle]\r\nFrames=" + numbers(1, 16) +
             "\r\nKeywords=k\r\nInterval=50\r\n[wave]\r\nFrames=1\r\n"
             "Keywords=w\r\nInterval=50\r\n",
         {{"idle", 1, 16, 1024, 1024}, {"wave", 1, 1, 1, 1}},
         2,
         "wave01.bmp (the frame pictures of one avatar would take more than 64 MB)"},
        // A repeated frame is one picture.
        {"repeated frames",
         "[idle]\r\nFrames=" + numbers(1, 5) + ",5,4,3,2,1\r\nKeywords=k\r\nInterval=50\r\n",
         {{"idle", 1, 5, 1, 1}},
         0,
         ""},
        // A section name is the prefix of its frame files.
        {"name leads out",
         "[../Evil]\r\nFrames=1\r\nKeywords=k\r\nInterval=50\r\n",
         {{"../Evil", 1, 1, 8, 8}},
         1,
         "no plain name"},
        {"name with a backslash", "[..\\Evil]\r\nFrames=1\r\nKeywords=k\r\nInterval=50\r\n", {}, 1, "no plain name"},
        {"name with a slash",
         "[sub/idle]\r\nFrames=1\r\nKeywords=k\r\nInterval=50\r\n",
         {{"sub/idle", 1, 1, 8, 8}},
         1,
         "no plain name"},
    };
    // SCOPED_TRACE puts the case name into every failure below, and each case gets a fresh tree.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTree t;
        t.write(QStringLiteral("avatar/Bob/Bob.tai"), c.tai);
        for (const Frames& f : c.frames)
            for (int i = f.from; i <= f.to; ++i)
                writeMonoFrame(t, QStringLiteral("avatar/Bob/") + AvatarFrameFileName(QLatin1String(f.section), i), f.w,
                               f.h);
        // Kind 0 means the avatar must load. Any other kind must throw with that kind, the
        // expected text and the .tai name; a case that loads when it should not fails on the
        // expectation below.
        try {
            TAvatarKwParser p(t.path(QStringLiteral("avatar/Bob")), QStringLiteral("Bob.tai"));
            EXPECT_EQ(c.kind, 0) << "loaded";
        } catch (const EAvatarAnim& e) {
            EXPECT_EQ(e.Kind(), c.kind) << qPrintable(e.Message());
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.mentions))) << qPrintable(e.Message());
            EXPECT_TRUE(e.Message().contains(QStringLiteral("Bob.tai"))) << qPrintable(e.Message());
        }
    }
}

TEST(Avatar, ShortIntervalsAreTakenAsTwentyMilliseconds)
{
    struct Case {
        const char* interval;
        int taken;
    } cases[] = {{"0", 20}, {"1", 20}, {"19", 20}, {"20", 20}, {"21", 21}, {"-5", 20}, {"100", 100}};
    for (const Case& c : cases) {
        TestTree t;
        t.write(QStringLiteral("avatar/Bob/Bob.tai"),
                QByteArray("[idle]\r\nFrames=1,2\r\nKeywords=k\r\nInterval=") + c.interval + "\r\n");
        writeFrame(t, QStringLiteral("avatar/Bob/idle01.bmp"), 1);
        writeFrame(t, QStringLiteral("avatar/Bob/idle02.bmp"), 2);
        TAvatarPlayer player;
        player.SetAvatarName(QStringLiteral("Bob"));
        ASSERT_NE(player.Current(), nullptr) << c.interval;
        EXPECT_EQ(player.Current()->Interval(), c.taken) << c.interval;
        EXPECT_EQ(player.TimerInterval(), c.taken) << c.interval;
    }
}

TEST(Avatar, WholeWordKeywords)
{
    TestTree t;
    // The "\xa7" pair makes "big grin" one keyword.
    t.write(QStringLiteral("avatar/K/K.tai"),
            "[idle]\r\nFrames=1\r\nKeywords=zz\r\nInterval=100\r\n"
            "[smile]\r\nFrames=1\r\nKeywords=smile \xa7" "big grin\xa7\r\nInterval=100\r\n"
            "[lol]\r\nFrames=1\r\nKeywords=lol ha\r\nInterval=100\r\n");
    for (const char* a : {"idle", "smile", "lol"})
        writeFrame(t, QStringLiteral("avatar/K/%1").arg(AvatarFrameFileName(QLatin1String(a), 1)), 1);
    TAvatarKwParser p(t.path(QStringLiteral("avatar/K")), QStringLiteral("K.tai"));
    struct Case {
        const char* text;
        QStringList found;
    } cases[] = {
        {"smile", {"smile"}},
        {"Smile!", {"smile"}},
        {"(smile)", {"smile"}},
        {"I smile.", {"smile"}},
        {"smiles", {}},
        {"smiley", {}},
        {"#smile", {}},
        {"what a big grin", {"big grin"}},
        {"lol then smile", {"lol", "smile"}},
        {"smile then lol", {"smile", "lol"}},
        {"haha", {}},
        {"ha ha", {"ha", "ha"}},
        {"smile_lol", {"smile", "lol"}},
        {"1smile", {}},
    };
    for (const Case& c : cases) {
        QStringList found;
        p.FindKeywords(QLatin1String(c.text), found);
        EXPECT_EQ(found, c.found) << c.text;
    }
}

TEST(Avatar, PlayerStepsReturnsToIdleAndReacts)
{
    TestTree t;
    writeBob(t);
    TAvatarPlayer player;
    int changes = 0;
    // Counts how often the player reports a change; loading the avatar must cause at least one.
    player.OnChanged = [&] { ++changes; };
    player.SetAvatarName(QStringLiteral("Bob"));
    EXPECT_EQ(player.AvatarPath(), t.path(QStringLiteral("avatar/Bob/")));
    ASSERT_NE(player.Current(), nullptr);
    EXPECT_EQ(player.Current()->Name(), QStringLiteral("idle"));
    EXPECT_EQ(player.TimerInterval(), 100);
    EXPECT_GT(changes, 0);

    // wave: 1,2,3,2,1 then idle from its first frame.
    player.Play(QStringLiteral("wave"));
    EXPECT_EQ(player.TimerInterval(), 200);
    QList<int> shown{frameOf(player.Buffer())};
    for (int i = 0; i < 4; ++i) {
        player.Tick();
        shown << frameOf(player.Buffer());
    }
    EXPECT_EQ(shown, (QList<int>{1, 2, 3, 2, 1}));
    // The tick after the last step switches to idle at step 0.
    player.Tick();
    EXPECT_EQ(player.Current()->Name(), QStringLiteral("idle"));
    EXPECT_EQ(player.Step(), 0);
    // idle loops.
    player.Tick();
    player.Tick();
    EXPECT_EQ(player.Current()->Name(), QStringLiteral("idle"));
    EXPECT_EQ(player.Step(), 0);

    player.Play(QStringLiteral("SMILE"));
    EXPECT_EQ(frameOf(player.Buffer()), 3);  // 3,2,1 starts with frame 3
    // Unknown name while another animation runs: idle restarts.
    player.Play(QStringLiteral("nothing"));
    EXPECT_EQ(player.Current()->Name(), QStringLiteral("idle"));
    player.Tick();
    const int step = player.Step();
    player.Play(QStringLiteral("nothing"));  // while idle runs: unchanged
    EXPECT_EQ(player.Step(), step);

    // The text holds "hi" (Wave) before "lol" (smile), and smile is the one expected to play.
    player.ReactTo(QStringLiteral("hi there, lol"));
    EXPECT_EQ(player.Current()->Name(), QStringLiteral("smile"));
    // A text without a keyword leaves the running animation alone.
    player.ReactTo(QStringLiteral("no keyword"));
    EXPECT_EQ(player.Current()->Name(), QStringLiteral("smile"));

    // An empty name unloads the avatar, stops the timer and clears the path.
    player.SetAvatarName(QString());
    EXPECT_EQ(player.Current(), nullptr);
    EXPECT_FALSE(player.TimerActive());
    EXPECT_TRUE(player.AvatarPath().isEmpty());
}

TEST(Avatar, PlayerWithoutIdleOrWithErrors)
{
    TestTree t;
    t.write(QStringLiteral("avatar/Solo/Solo.tai"), "[wave]\r\nFrames=1\r\nKeywords=hi\r\nInterval=10\r\n");
    writeFrame(t, QStringLiteral("avatar/Solo/wave01.bmp"), 4);
    TAvatarPlayer player;
    player.SetBackgroundColor(Qt::black);
    player.SetAvatarName(QStringLiteral("Solo"));
    // Without an idle animation nothing plays, and the buffer is filled with the background
    // colour, though the avatar's animations are still loaded.
    EXPECT_EQ(player.Current(), nullptr);  // no idle: blank
    EXPECT_EQ(player.Buffer().pixel(0, 0), QColor(Qt::black).rgb());
    EXPECT_EQ(player.Avatar()->FindAnimation(QStringLiteral("wave"))->Name(), QStringLiteral("wave"));

    // Names that would lead out of the avatar folder are not looked up.
    t.write(QStringLiteral("outside/outside.tai"), "[idle]\r\nFrames=1\r\nKeywords=k\r\nInterval=10\r\n");
    writeFrame(t, QStringLiteral("outside/idle01.bmp"), 2);
    // outside/outside.tai is valid, yet each of these names throws and leaves no avatar and an
    // empty name.
    for (const char* name : {"../outside", "..", "a/b"}) {
        EXPECT_THROW(player.SetAvatarName(QLatin1String(name)), EAvatarKwParser) << name;
        EXPECT_EQ(player.Avatar(), nullptr);
        EXPECT_EQ(player.AvatarName(), QString());
    }

    // idle01.bmp is missing, so loading throws and no avatar stays loaded.
    t.write(QStringLiteral("avatar/Broken/Broken.tai"), "[idle]\r\nFrames=1\r\nKeywords=k\r\nInterval=10\r\n");
    EXPECT_THROW(player.SetAvatarName(QStringLiteral("Broken")), EAvatarAnim);
    EXPECT_EQ(player.Avatar(), nullptr);
    // The same name can be tried again once it is repaired.
    writeFrame(t, QStringLiteral("avatar/Broken/idle01.bmp"), 2);
    player.SetAvatarName(QStringLiteral("Broken"));
    ASSERT_NE(player.Current(), nullptr);
}

TEST(Avatar, TimerPlaysAtTheInterval)
{
    TestTree t;
    writeBob(t);
    TAvatarPlayer player;
    player.SetAvatarName(QStringLiteral("Bob"));
    // Five steps of 200 ms give about 1000 ms; the bounds allow for timer and scheduling slack.
    player.Play(QStringLiteral("wave"));  // 5 steps of 200 ms
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(WaitFor([&] { return player.Current()->Name() == QLatin1String("idle"); }, 3000));
    // The last frame is shown for one interval before idle: about 1000 ms.
    EXPECT_GE(timer.elapsed(), 900);
    EXPECT_LE(timer.elapsed(), 1800);
}

#include "config/checks.h"
#include "testpaths.h"

TEST(Avatar, ShippedAvatarsLoadAndPassTheCheck)
{
    // The shipped avatars come from the source tree; at least four are expected.
    const QDir shipped((TestSourceDir() + QStringLiteral("/data/avatar")));
    const QStringList names = shipped.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_GE(names.size(), 4);
    for (const QString& name : names) {
        SCOPED_TRACE(qPrintable(name));
        TestTree t;
        // Each avatar is copied alone into a fresh tree, where both checks must return 0 before it
        // is loaded.
        t.mkdir(QStringLiteral("avatar/") + name);
        for (const QString& f : QDir(shipped.filePath(name)).entryList(QDir::Files))
            QFile::copy(shipped.filePath(name + u'/' + f), t.path(QStringLiteral("avatar/%1/%2").arg(name, f)));
        EXPECT_EQ(CheckAvatarFolder(name), 0);
        EXPECT_EQ(CheckAvatarFile(name), 0);
        TAvatarKwParser p(t.path(QStringLiteral("avatar/") + name), name + QStringLiteral(".tai"));
        ASSERT_NE(p.FindAnimation(QStringLiteral("idle")), nullptr);
        int keywordAnimations = 0;
        for (int i = 0; i < p.AnimationCount(); ++i) {
            const TAvatarAnim* a = p.Animation(i);
            EXPECT_EQ(a->FrameSize(), QSize(56, 56)) << qPrintable(a->Name());
            EXPECT_GE(a->FrameCount(), 3) << qPrintable(a->Name());
            // Every animation other than idle counts as a keyword animation.
            if (a->Name() != QLatin1String("idle"))
                ++keywordAnimations;
        }
        EXPECT_GE(keywordAnimations, 4);
        // The shipped keywords react as users expect.
        TAvatarPlayer player;
        player.SetAvatarName(name);
        // "hello" or ":-)" must play smile, "lol" must play laugh, and "guten Morgen!" must play
        // wave, for every shipped avatar.
        player.ReactTo(QStringLiteral("hello there :-)"));
        EXPECT_EQ(player.Current()->Name(), QStringLiteral("smile"));
        player.ReactTo(QStringLiteral("lol"));
        EXPECT_EQ(player.Current()->Name(), QStringLiteral("laugh"));
        player.ReactTo(QString::fromUtf8("guten Morgen!"));
        EXPECT_EQ(player.Current()->Name(), QStringLiteral("wave"));
    }
}
