// Installation checks over small program trees in temporary directories.
#include "config/accountserver.h"
#include "config/avatarfiles.h"
#include "config/checks.h"
#include "config/ini.h"
#include "config/inifile.h"
#include "config/lang.h"
#include "config/notify.h"
#include "config/skinconfig.h"
#include "platform/platform.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMap>

namespace {
// Fixed answers for the three platform queries; the tests change them through the public fields
// between calls.
class FakePlatform : public TPlatform {
public:
    // The fields go in the order bits per pixel, planes, width, height, the same order the cases
    // use.
    TScreenInfo screen{32, 1, 1024, 768};
    int waveOut = 1;
    int platformId = 2;
    TScreenInfo Screen() const override { return screen; }
    int WaveOutDeviceCount() const override { return waveOut; }
    int PlatformId() const override { return platformId; }
};

// Collects what the checks tell the user.
struct Notices {
    QStringList popups, messages;
    QList<int> errors;
    Notices()
    {
        // The three hooks collect popup texts, error numbers (the two strings are ignored) and
        // message texts.
        SetNotifyHooks({[this](const QString& t) { popups << t; },
                        [this](int n, const QString&, const QString&) { errors << n; },
                        [this](const QString& t) { messages << t; }});
    }
    // Clears the hooks so that no later code calls into this object after it is destroyed.
    ~Notices() { SetNotifyHooks({}); }
};

// ASSERT_TRUE in a void helper leaves only the helper on failure; the test itself goes on.
void writeBmp(const TestTree& t, const QString& rel, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(t.path(rel), "BMP"));
}
}  // namespace

TEST(Checks, PlatformQueries)
{
    FakePlatform p;
    // The checks query the platform installed here, and it is reset to nullptr before p goes out
    // of scope.
    SetPlatform(&p);
    struct Case {
        int bits, planes, w, h;
        bool depthOk, sizeOk;
    } cases[] = {
        {1, 1, 1024, 768, false, true}, {4, 1, 1024, 768, false, true}, {1, 4, 1024, 768, false, true},
        {8, 1, 1024, 768, true, true},  {24, 1, 800, 600, true, true},  {32, 1, 799, 600, true, false},
        {32, 1, 800, 599, true, false},
    };
    // In these cases a depth of 8 bits and more at one plane passes. The size needs at least 800 x
    // 600: 799 wide or 599 high fails.
    for (const Case& c : cases) {
        p.screen = {c.bits, c.planes, c.w, c.h};
        EXPECT_EQ(CheckColorDepth(), c.depthOk) << c.bits << "x" << c.planes;
        EXPECT_EQ(CheckScreenSize(), c.sizeOk) << c.w << "x" << c.h;
    }
    p.waveOut = 0;
    EXPECT_FALSE(CheckSoundDevice());
    p.waveOut = 2;
    EXPECT_TRUE(CheckSoundDevice());
    p.platformId = 0;
    EXPECT_FALSE(CheckPlatform());
    p.platformId = 2;
    EXPECT_TRUE(CheckPlatform());
    SetPlatform(nullptr);
}

TEST(Checks, Directories)
{
    // These are all the directories the check looks for; each case leaves out the ones listed as
    // missing.
    const QStringList all = {"db", "modules", "skins", "avatar", "html", "files", "lang"};
    struct Case {
        QStringList missing;
        int result;
    } cases[] = {
        {{}, 0},
        {{"db"}, 2},
        {{"modules"}, 3},
        {{"db", "modules"}, 3},
        {{"skins"}, -3},
        {{"avatar"}, -1},
        {{"html"}, -4},
        {{"files"}, 1},
        {{"db", "files"}, 1},
        {{"skins", "avatar"}, -3},  // the first missing in order decides
        {{"lang"}, -2},
        {{"modules", "lang"}, -2},
        {{"db", "skins", "lang"}, -2},
    };
    for (const Case& c : cases) {
        TestTree t;
        for (const QString& d : all)
            if (!c.missing.contains(d))
                t.mkdir(d);
        // In these cases a missing lang gives -2 over every other missing directory, and files
        // gives 1 over db. When both db and modules are missing, modules decides with 3. Missing
        // skins, avatar or html each give a negative code.
        EXPECT_EQ(CheckDirectories(), c.result) << qPrintable(c.missing.join(u','));
        // db/ and modules/ are created when missing.
        EXPECT_TRUE(t.exists(QStringLiteral("db")));
        EXPECT_TRUE(t.exists(QStringLiteral("modules")));
    }
}

TEST(Checks, Skin)
{
    struct Case {
        const char* ini;       // talvo.ini content
        QStringList tsiFiles;  // description files present
        bool skinsDir;
        int result;
        const char* storedSkin;
    } cases[] = {
        {"[Skin]\r\nSkin=Blue\r\n", {"skins/Blue/Blue.tsi", "skins/Talvo/Talvo.tsi"}, true, 0, "Blue"},
        {"[skin]\r\nskin=blue\r\n", {"skins/Blue/Blue.tsi"}, true, 0, "blue"},  // found without regard to case
        {"[Skin]\r\nSkin=Gone\r\n", {"skins/Talvo/Talvo.tsi"}, true, 1, "Talvo"},
        {"[Skin]\r\nSkin=Gone\r\n", {}, true, -2, "Gone"},
        {"", {"skins/Talvo/Talvo.tsi"}, true, 1, "Talvo"},  // no key and no ".tsi" of the empty name
        {"", {"skins/.tsi"}, true, -1, ""},                 // no key, but the empty name resolves
        {"[Skin]\r\nSkin=Blue\r\n", {}, false, -3, "Blue"},
    };
    for (const Case& c : cases) {
        TestTree t;
        // The settings file is written for each case before the check reads the stored skin name.
        t.write(QStringLiteral("talvo.ini"), c.ini);
        if (c.skinsDir)
            t.mkdir(QStringLiteral("skins"));
        for (const QString& f : c.tsiFiles)
            t.write(f, "[Main]\r\n");
        // 0 when the stored skin is found, without regard to case. 1 when it falls back to Talvo.
        // -2 when neither description exists. -3 without a skins directory. -1 when there is no
        // key but the empty name resolves.
        EXPECT_EQ(CheckSkin(), c.result) << c.ini;
        // After a fallback, the name that was found is written back in place of the stored one.
        EXPECT_EQ(IniReadString(QStringLiteral("Skin"), QStringLiteral("Skin")), QLatin1String(c.storedSkin)) << c.ini;
    }
}

TEST(Checks, LanguageAndUserList)
{
    struct Case {
        const char* language;
        QStringList files;
        bool langDir;
        int result;
        const char* stored;
    } cases[] = {
        {"deutsch", {"lang/deutsch.tli", "lang/english.tli"}, true, 0, "deutsch"},
        {"Deutsch", {"lang/deutsch.tli"}, true, 0, "Deutsch"},
        {"klingon", {"lang/english.tli"}, true, 1, "english"},
        {"klingon", {}, true, -1, "klingon"},
        {"deutsch", {}, false, -2, "deutsch"},
    };
    for (const Case& c : cases) {
        TestTree t;
        // The language is stored before the lang directory or any file exists.
        IniWriteString(QStringLiteral("Client"), QStringLiteral("Language"), QLatin1String(c.language));
        if (c.langDir)
            t.mkdir(QStringLiteral("lang"));
        for (const QString& f : c.files)
            t.write(f, "[checks]\r\n");
        // 0 when the file is found (Deutsch finds deutsch.tli). 1 when the check falls back to
        // english and stores it. -1 when no language file exists. -2 without a lang directory.
        EXPECT_EQ(CheckLanguage(), c.result) << c.language;
        EXPECT_EQ(IniReadString(QStringLiteral("Client"), QStringLiteral("Language")), QLatin1String(c.stored));
    }

    TestTree t;
    // Without a user list the check creates an empty db/userlist.dat and returns 1, even though db
    // was never made here.
    EXPECT_EQ(EnsureUserList(), 1);
    EXPECT_TRUE(t.exists(QStringLiteral("db/userlist.dat")));
    EXPECT_EQ(t.read(QStringLiteral("db/userlist.dat")), QByteArray());
    t.write(QStringLiteral("db/userlist.dat"), "100001@0.0.0.0:O:Anna\r\n");
    // An existing list is left exactly as it was, and the result is 0.
    EXPECT_EQ(EnsureUserList(), 0);
    EXPECT_EQ(t.read(QStringLiteral("db/userlist.dat")), QByteArray("100001@0.0.0.0:O:Anna\r\n"));
}

TEST(Checks, ProfileRepairsAddressPortAndEmail)
{
    struct Case {
        const char* ip;
        const char* port;
        const char* wantIp;
        const char* wantPort;
    } cases[] = {
        {"1.2.3.4", "8000", "1.2.3.4", "8000"},
        {"1.2.3", "20000", kDefaultServerAddress, "20000"},
        {"1.2.3.256", "20000", kDefaultServerAddress, "20000"},
        {"1.2.3.-1", "20000", kDefaultServerAddress, "20000"},
        {"a.b.c.d", "20000", kDefaultServerAddress, "20000"},
        {"1.2.3.4", "-1", "1.2.3.4", "20000"},
        {"1.2.3.4", "70000", "1.2.3.4", "20000"},
        {"1.2.3.4", "65535", "1.2.3.4", "65535"},
        {"1.2.3.4", "port", "1.2.3.4", "20000"},
    };
    for (const Case& c : cases) {
        TestTree t;
        // Both values are written scrambled, which is the form GetServerAddress and GetServerPort
        // read back.
        IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("IP"), QLatin1String(c.ip));
        IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("Port"), QLatin1String(c.port));
        CheckProfile();
        // An address with three parts, a part above 255, a negative part or letters falls back to
        // kDefaultServerAddress. A port that is negative, above 65535 or not a number becomes
        // "20000".
        EXPECT_EQ(GetServerAddress(), QLatin1String(c.wantIp)) << c.ip;
        EXPECT_EQ(GetServerPort(), QLatin1String(c.wantPort)) << c.port;
    }

    {
        TestTree t;
        IniWriteString(QStringLiteral("IRC"), QStringLiteral("EMail"), QStringLiteral("irc@example.org"));
        // An e-mail address found only under IRC is copied into the profile.
        CheckProfile();
        EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("Email")), QStringLiteral("irc@example.org"));
    }
    {
        TestTree t;
        IniWriteString(QStringLiteral("Profile"), QStringLiteral("email"), QStringLiteral("me@example.org"));
        // The copy also runs the other way, and the lower-case section and key names show that
        // lookups ignore case.
        CheckProfile();
        EXPECT_EQ(IniReadString(QStringLiteral("irc"), QStringLiteral("email")), QStringLiteral("me@example.org"));
    }
    {
        TestTree t;
        IniWriteString(QStringLiteral("Profile"), QStringLiteral("Email"), QStringLiteral("a@example.org"));
        IniWriteString(QStringLiteral("IRC"), QStringLiteral("EMail"), QStringLiteral("b@example.org"));
        // When both addresses exist, neither one overwrites the other.
        CheckProfile();
        EXPECT_EQ(IniReadString(QStringLiteral("Profile"), QStringLiteral("Email")), QStringLiteral("a@example.org"));
        EXPECT_EQ(IniReadString(QStringLiteral("IRC"), QStringLiteral("EMail")), QStringLiteral("b@example.org"));
    }
}

TEST(Checks, EmailAddress)
{
    struct Case {
        const char* text;
        int result;
    } cases[] = {
        // What users call valid addresses.
        {"ab@c.de", 0},
        {"anna@example.org", 0},
        {"a.b@example.org", 0},
        {"a@bcdef.gh", 0},
        {"first.middle.last@mail.example.co.uk", 0},
        {"anna+talvo@example.org", 0},
        {"o'brien@example.ie", 0},
        {"x_y-z@sub-domain.example.com", 0},
        {"a1@b2.c3d", 0},
        {"m\xfcller@m\xfcller.de", 0},
        {"ABC@EXAMPLE.ORG", 0},
        // And what they do not.
        {"abc.d@e", -2}, // a domain without a dot
        {"abcd@ef", -2},
        {"@abc.de", -2}, // nothing before the at sign
        {"anna@", -2},
        {"anna", -2},
        {"", -2},
        {"anna @example.org", -2}, // blanks
        {"anna@example .org", -2},
        {" anna@example.org", -2},
        {"anna@@example.org", -2}, // one at sign only
        {"an@na@example.org", -2},
        {".anna@example.org", -2}, // dots that do not separate atoms
        {"anna.@example.org", -2},
        {"an..na@example.org", -2},
        {"anna@.example.org", -2},
        {"anna@example.org.", -2},
        {"anna@example..org", -2},
        {"anna@-example.org", -2}, // labels that begin or end with a hyphen
        {"anna@example-.org", -2},
        {"anna@exa_mple.org", -2}, // characters no host name has
        {"anna@[1.2.3.4]", -2},
        {"anna@1.2.3.4", -2},       // a number is no top-level domain
        {"anna@example.o", -2},     // nor is a single character
        {"an(na)@example.org", -2}, // characters that need quoting
        {"an,na@example.org", -2},
        {"\"anna\"@example.org", -2},
        {"anna@example.org\t", -2},
    };
    // Latin-1 makes each \xfc byte one non-ASCII character, and such characters are accepted on
    // both sides of the at sign.
    for (const Case& c : cases)
        EXPECT_EQ(CheckEmailAddress(QString::fromLatin1(c.text)), c.result) << c.text;
    // Parts longer than mail systems take.
    EXPECT_EQ(CheckEmailAddress(QString(64, u'a') + QStringLiteral("@example.org")), 0);
    EXPECT_EQ(CheckEmailAddress(QString(65, u'a') + QStringLiteral("@example.org")), -2);
    // 63 characters pass and 64 fail for one label of the domain.
    EXPECT_EQ(CheckEmailAddress(QStringLiteral("a@") + QString(63, u'b') + QStringLiteral(".org")), 0);
    EXPECT_EQ(CheckEmailAddress(QStringLiteral("a@") + QString(64, u'b') + QStringLiteral(".org")), -2);
}

TEST(Checks, AvatarFolder)
{
    TestTree t;
    // -1 when the folder does not exist.
    EXPECT_EQ(CheckAvatarFolder(QStringLiteral("Bob")), -1);
    t.mkdir(QStringLiteral("avatar/Bob"));
    // -2 when the folder exists but holds no description file.
    EXPECT_EQ(CheckAvatarFolder(QStringLiteral("Bob")), -2);
    t.write(QStringLiteral("avatar/Bob/Bob.tai"), "[Idle]\r\n");
    // 0 once the description exists; the folder name is matched without regard to case.
    EXPECT_EQ(CheckAvatarFolder(QStringLiteral("bob")), 0);
    // Taking away write permission makes the description read-only, which gives 1.
    QFile::setPermissions(t.path(QStringLiteral("avatar/Bob/Bob.tai")), QFile::ReadOwner | QFile::ReadGroup);
    EXPECT_EQ(CheckAvatarFolder(QStringLiteral("Bob")), 1);
    // A name that leads out of the avatar directory counts as no folder, even though the path
    // would reach an existing one.
    EXPECT_EQ(CheckAvatarFolder(QStringLiteral("../avatar/Bob")), -1);
}

namespace {
// Frame files get only the two bytes "BM"; the results in these tests show that such a file counts
// as present.
void writeAvatar(const TestTree& t, const QByteArray& tai, const QStringList& frames)
{
    t.write(QStringLiteral("avatar/Bob/Bob.tai"), tai);
    for (const QString& f : frames)
        t.write(QStringLiteral("avatar/Bob/") + f, "BM");
}
}  // namespace

TEST(Checks, ManyMissingFramesGiveOneNotice)
{
    TestTree t;
    Notices n;
    writeAvatar(t,
                "[Idle]\r\nFrames=1\r\n[Wave]\r\nFrames=" +
                    [] {
                        QByteArray f;
                        for (int i = 1; i <= 200; ++i)
                            f += (i > 1 ? "," : "") + QByteArray::number(i);
                        return f;
                    }() +
                    "\r\n",
                {"Idle01.bmp"});
    // All 200 Wave frames are missing, yet the check reports them in one popup that names
    // Wave01.bmp first and ends with "(+195)".
    EXPECT_EQ(CheckAvatarFile(QStringLiteral("Bob")), 1);
    ASSERT_EQ(n.popups.size(), 1);
    EXPECT_TRUE(n.popups[0].startsWith(QStringLiteral("Wave01.bmp existiert nicht !"))) << qPrintable(n.popups[0]);
    EXPECT_TRUE(n.popups[0].endsWith(QStringLiteral("(+195)"))) << qPrintable(n.popups[0]);
}

TEST(Checks, AvatarFileDropsBadSectionsAndSwapsInTheBackup)
{
    TestTree t;
    Notices n;
    const QByteArray tai = "[Idle]\r\nFrames=1,2\r\nInterval=120\r\n"
                           "[Wave]\r\nFrames=1,3\r\nKeywords=hi\r\nInterval=80\r\n"
                           "[Smile]\r\nFrames=\r\n"
                           "[Laugh]\r\nFrames=1\r\nKeywords=lol,haha\r\n";
    // The lower-case idle02.BMP stands for frame 2 of Idle, so frame names are matched without
    // regard to case.
    writeAvatar(t, tai, {"Idle01.bmp", "idle02.BMP", "Wave01.bmp", "Laugh01.bmp"});
    // A stale backup must not bring old sections back.
    t.write(QStringLiteral("avatar/Bob/Bob.ta~"), "[Ghost]\r\nFrames=1\r\n");

    // Wave is dropped for its missing frame 3, and Smile for having no frames at all. Only the
    // missing frame raises a popup.
    EXPECT_EQ(CheckAvatarFile(QStringLiteral("Bob")), 1);
    EXPECT_EQ(n.popups, QStringList{QStringLiteral("Wave03.bmp existiert nicht !")});

    TIniFile now(t.path(QStringLiteral("avatar/Bob/Bob.tai")));
    // Laugh had no interval and keeps its section with the interval set to 100.
    EXPECT_EQ(now.ReadSections(), (QStringList{QStringLiteral("Idle"), QStringLiteral("Laugh")}));
    EXPECT_EQ(now.ReadInteger(QStringLiteral("Idle"), QStringLiteral("Interval"), 0), 120);
    EXPECT_EQ(now.ReadInteger(QStringLiteral("Laugh"), QStringLiteral("Interval"), 0), 100);  // repaired
    EXPECT_EQ(now.ReadString(QStringLiteral("Laugh"), QStringLiteral("Keywords")), QStringLiteral("lol,haha"));
    // The old description, with the repaired interval, is now the backup.
    TIniFile old(t.path(QStringLiteral("avatar/Bob/Bob.ta~")));
    EXPECT_EQ(old.ReadSections().size(), 4);
    EXPECT_EQ(old.ReadInteger(QStringLiteral("Laugh"), QStringLiteral("Interval"), 0), 100);
    // The intermediate .ta file of the swap is not left behind.
    EXPECT_FALSE(t.exists(QStringLiteral("avatar/Bob/Bob.ta")));

    // Checked again, everything is good and nothing moves.
    n.popups.clear();
    // A second check over the repaired description finds nothing to report.
    EXPECT_EQ(CheckAvatarFile(QStringLiteral("Bob")), 0);
    EXPECT_TRUE(n.popups.isEmpty());
    EXPECT_EQ(TIniFile(t.path(QStringLiteral("avatar/Bob/Bob.tai"))).ReadSections().size(), 2);
    EXPECT_EQ(TIniFile(t.path(QStringLiteral("avatar/Bob/Bob.ta~"))).ReadSections().size(), 2);
}

TEST(Checks, AvatarFileResults)
{
    struct Case {
        const char* name;
        QByteArray tai;
        QStringList frames;
        bool protectBackup;
        int result;
    } cases[] = {
        {"no sections", "; nothing\r\n", {}, false, -1},
        {"all good", "[IDLE]\r\nFrames=1\r\nInterval=10\r\n", {"IDLE01.bmp"}, false, 0},
        {"no idle", "[Wave]\r\nFrames=1\r\nInterval=10\r\n", {"Wave01.bmp"}, false, -2},
        {"no idle, bad", "[Wave]\r\nFrames=2\r\n", {}, false, -2},
        {"backup write-protected", "[Idle]\r\nFrames=1\r\n[Wave]\r\nFrames=9\r\n", {"Idle01.bmp"}, true, 2},
        {"frame number 12", "[Idle]\r\nFrames=12\r\nInterval=0\r\n", {"Idle12.bmp"}, false, 0},
        // Frame numbers from 100 on are named as the loader names them.
        {"frame number 100",
         "[Idle]\r\nFrames=1,100,2\r\nInterval=50\r\n",
         {"Idle01.bmp", "Idle100.bmp", "Idle02.bmp"},
         false,
         0},
        {"frame 100 missing",
         "[Idle]\r\nFrames=1\r\nInterval=50\r\n[Wave]\r\nFrames=100\r\nInterval=50\r\n",
         {"Idle01.bmp", "Wave00.bmp"},
         false,
         1},
    };
    // The frame-100 case shows that frame 100 is looked for as Wave100.bmp: Wave00.bmp being
    // present does not satisfy it, so the result is 1.
    for (const Case& c : cases) {
        TestTree t;
        Notices n;
        writeAvatar(t, c.tai, c.frames);
        // A read-only backup makes the swap fail, which gives result 2 and error 232001.
        if (c.protectBackup) {
            t.write(QStringLiteral("avatar/Bob/Bob.ta~"), "old");
            QFile::setPermissions(t.path(QStringLiteral("avatar/Bob/Bob.ta~")), QFile::ReadOwner);
        }
        const QByteArray before = t.read(QStringLiteral("avatar/Bob/Bob.tai"));
        EXPECT_EQ(CheckAvatarFile(QStringLiteral("Bob")), c.result) << c.name;
        if (c.protectBackup) {
            EXPECT_EQ(n.errors, QList<int>{232001}) << c.name;
            // Nothing swapped: the description keeps its sections.
            EXPECT_EQ(TIniFile(t.path(QStringLiteral("avatar/Bob/Bob.tai"))).ReadSections().size(), 2);
            EXPECT_EQ(t.read(QStringLiteral("avatar/Bob/Bob.ta~")), QByteArray("old"));
        }
        // A result of 0 leaves the description unchanged to the byte.
        if (c.result == 0) {
            EXPECT_EQ(t.read(QStringLiteral("avatar/Bob/Bob.tai")), before) << c.name;
        }
    }
}

namespace {
// A valid bitmap of the given size that costs little disk (one bit a pixel).
void writeMonoBmp(const TestTree& t, const QString& rel, int w, int h)
{
    // At one bit per pixel, a 1024 x 1024 frame takes 1024 * 1024 / 8 = 131072 bytes of pixel
    // data.
    QImage img(w, h, QImage::Format_Mono);
    img.fill(1);
    // QImage::save does not create folders, so the frame's folder is made first.
    QDir().mkpath(QFileInfo(t.path(rel)).absolutePath());
    ASSERT_TRUE(img.save(t.path(rel), "BMP"));
}

// Joins the numbers from from to to with commas, so 1 to 3 gives "1,2,3" for a Frames value.
QString numbers(int from, int to)
{
    QStringList n;
    for (int i = from; i <= to; ++i)
        n << QString::number(i);
    return n.join(u',');
}

// Every file of a folder with its content.
QMap<QString, QByteArray> snapshot(const TestTree& t, const QString& rel)
{
    QMap<QString, QByteArray> out;
    const QDir dir(t.path(rel));
    // Hidden files are included, so comparing two snapshots catches any file the check writes or
    // changes.
    for (const QString& f : dir.entryList(QDir::Files | QDir::Hidden))
        out.insert(f, t.read(rel + u'/' + f));
    return out;
}
} // namespace

TEST(Checks, AvatarFileBoundsWhatAnAvatarMayCost)
{
    struct Frames {
        const char* section;
        int from, to, w, h;
    };
    struct Case {
        const char* name;
        QString tai;
        QList<Frames> frames;
        int result;
        QStringList kept;
        const char* complaint; // part of the one popup, empty: none
    } cases[] = {
        {"frame of the largest size",
         "[Idle]\r\nFrames=1\r\nInterval=50\r\n",
         {{"Idle", 1, 1, 1024, 1024}},
         0,
         {"Idle"},
         ""},
        {"frame too wide",
         "[Idle]\r\nFrames=1\r\nInterval=50\r\n[Big]\r\nFrames=1\r\nInterval=50\r\n",
         {{"Idle", 1, 1, 8, 8}, {"Big", 1, 1, 1025, 1}},
         1,
         {"Idle"},
         "Big01.bmp: 1025 x 1 pixels, larger than 1024 x 1024"},
        {"frame too high",
         "[Idle]\r\nFrames=1\r\nInterval=50\r\n[Big]\r\nFrames=1\r\nInterval=50\r\n",
         {{"Idle", 1, 1, 8, 8}, {"Big", 1, 1, 1, 1025}},
         1,
         {"Idle"},
         "larger than 1024 x 1024"},
        {"300 frames",
         QStringLiteral("[Idle]\r\nFrames=%1\r\nInterval=50\r\n").arg(numbers(1, 300)),
         {{"Idle", 1, 300, 1, 1}},
         0,
         {"Idle"},
         ""},
        {"301 frames",
         QStringLiteral("[Idle]\r\nFrames=%1\r\nInterval=50\r\n[More]\r\nFrames=1\r\nInterval=50\r\n")
             .arg(numbers(1, 300)),
         {{"Idle", 1, 300, 1, 1}, {"More", 1, 1, 1, 1}},
         1,
         {"Idle"},
         "more than 300 frame pictures"},
        // 4 + 8 x 4 MB + 8 x 4 MB bytes: the second eight do not fit, and
        // what a dropped section would have taken stays free.
        {"64 MB decoded",
         QStringLiteral("[Idle]\r\nFrames=1\r\nInterval=50\r\n[A]\r\nFrames=%1\r\nInterval=50\r\n"
                        "[B]\r\nFrames=%1\r\nInterval=50\r\n[C]\r\nFrames=1\r\nInterval=50\r\n")
             .arg(numbers(1, 8)),
         {{"Idle", 1, 1, 1, 1}, {"A", 1, 8, 1024, 1024}, {"B", 1, 8, 1024, 1024}, {"C", 1, 1, 1, 1}},
         1,
         {"Idle", "A", "C"},
         "more than 64 MB"},
        // A section name is the prefix of its frame files: none may lead out
        // of the avatar's folder, even to files that exist.
        {"name leads out",
         "[Idle]\r\nFrames=1\r\nInterval=50\r\n[../Evil]\r\nFrames=1\r\nInterval=50\r\n",
         {{"Idle", 1, 1, 8, 8}, {"../Evil", 1, 1, 8, 8}},
         1,
         {"Idle"},
         "../Evil: the animation name is no plain name"},
        {"malformed frames",
         "[Idle]\r\nFrames=1\r\nInterval=50\r\n[Wave]\r\nFrames=1,,2\r\nInterval=50\r\n",
         {{"Idle", 1, 1, 8, 8}, {"Wave", 1, 2, 8, 8}},
         1,
         {"Idle"},
         ""},
    };
    // Each case checks the result, the sections kept in the description, and at most one popup. An
    // empty complaint means no popup at all: the "malformed frames" section is dropped without
    // one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTree t;
        Notices n;
        t.write(QStringLiteral("avatar/Bob/Bob.tai"), c.tai.toLatin1());
        for (const Frames& f : c.frames)
            for (int i = f.from; i <= f.to; ++i)
                writeMonoBmp(t, QStringLiteral("avatar/Bob/") + AvatarFrameFileName(QLatin1String(f.section), i), f.w,
                             f.h);
        // A frame of 1024 in either dimension passes and 1025 fails. The 301st picture is over the
        // limit even when its section has only one frame, so that section is dropped.
        EXPECT_EQ(CheckAvatarFile(QStringLiteral("Bob")), c.result);
        EXPECT_EQ(TIniFile(t.path(QStringLiteral("avatar/Bob/Bob.tai"))).ReadSections(), c.kept);
        if (*c.complaint) {
            ASSERT_EQ(n.popups.size(), 1);
            EXPECT_TRUE(n.popups[0].contains(QLatin1String(c.complaint))) << qPrintable(n.popups[0]);
        } else {
            EXPECT_TRUE(n.popups.isEmpty()) << qPrintable(n.popups.join(u'|'));
        }
    }
}

TEST(Checks, AvatarFileSwapUndoesAFailedRename)
{
    const QByteArray tai = "[Idle]\r\nFrames=1\r\nInterval=50\r\n[Wave]\r\nFrames=2\r\nInterval=50\r\n";
    // The swap renames .tai to .ta, .ta~ to .tai and .ta to .ta~.
    for (int failing : {1, 2, 3}) {
        SCOPED_TRACE(failing);
        TestTree t;
        Notices n;
        writeAvatar(t, tai, {"Idle01.bmp"});
        int step = 0;
        // The hook replaces the swap's renames: it counts each call and fails the one whose number
        // equals failing, and otherwise renames for real.
        SetAvatarSwapRename(
            [&](const QString& from, const QString& to) { return ++step != failing && QFile::rename(from, to); });
        const int result = CheckAvatarFile(QStringLiteral("Bob"));
        // The hook is removed before the expectations, so no later check uses it.
        SetAvatarSwapRename({});
        // The counter shows that the swap got as far as the rename meant to fail.
        EXPECT_GE(step, failing);
        // When the first or second rename fails, the steps already done are undone. When the third
        // fails, the repaired description stays in .tai and the old one stays in .ta with no
        // error.
        if (failing < 3) {
            // Nothing swapped: the description is where it was, whole.
            EXPECT_EQ(result, 2);
            EXPECT_EQ(n.errors, QList<int>{232001});
            EXPECT_EQ(t.read(QStringLiteral("avatar/Bob/Bob.tai")), tai);
            EXPECT_FALSE(t.exists(QStringLiteral("avatar/Bob/Bob.ta")));
        } else {
            // The repaired description is in place; the old one is kept.
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(n.errors.isEmpty());
            EXPECT_EQ(TIniFile(t.path(QStringLiteral("avatar/Bob/Bob.tai"))).ReadSections(),
                      QStringList{QStringLiteral("Idle")});
            EXPECT_EQ(t.read(QStringLiteral("avatar/Bob/Bob.ta")), tai);
        }
    }
}

TEST(Checks, VerifyAvatarFileJudgesLikeTheCheckButOnlyReads)
{
    struct Case {
        const char* name;
        QByteArray tai;
        QStringList frames;
        int result;
    } cases[] = {
        {"no sections", "; nothing\r\n", {}, -1},
        {"all good", "[Idle]\r\nFrames=1,100\r\nInterval=50\r\n", {"Idle01.bmp", "Idle100.bmp"}, 0},
        {"no idle", "[Wave]\r\nFrames=1\r\nInterval=50\r\n", {"Wave01.bmp"}, -2},
        {"missing frame",
         "[Idle]\r\nFrames=1\r\nInterval=50\r\n[Wave]\r\nFrames=3\r\nInterval=5\r\n",
         {"Idle01.bmp"},
         1},
        {"interval to repair", "[Idle]\r\nFrames=1\r\n", {"Idle01.bmp"}, 1},
        {"name leads out",
         "[Idle]\r\nFrames=1\r\nInterval=50\r\n[../Bob/Idle]\r\nFrames=1\r\nInterval=50\r\n",
         {"Idle01.bmp"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTree t;
        Notices n;
        writeAvatar(t, c.tai, c.frames);
        // The folder's files are recorded before verification so the test can show it writes
        // nothing.
        const auto before = snapshot(t, QStringLiteral("avatar/Bob"));
        // A missing interval counts as something to repair and gives 1, and so does a section name
        // that leads out of the folder.
        EXPECT_EQ(VerifyAvatarFile(QStringLiteral("Bob")), c.result);
        EXPECT_EQ(snapshot(t, QStringLiteral("avatar/Bob")), before);
        EXPECT_TRUE(n.popups.isEmpty());
        EXPECT_TRUE(n.errors.isEmpty());
        // The check that repairs agrees where nothing needs repair.
        if (c.result == 0 || c.result == -1) {
            EXPECT_EQ(CheckAvatarFile(QStringLiteral("Bob")), c.result);
        }
    }
    // A name leading out of the avatar directory gives -1 here too.
    EXPECT_EQ(VerifyAvatarFile(QStringLiteral("../Bob")), -1);
}

TEST(Checks, SkinBitmaps)
{
    TestTree t;
    Notices n;
    // The English language file is loaded for the checks and closed again at the end of the test.
    OpenLanguageFile((TestSourceDir() + QStringLiteral("/data/lang/english.tli")));
    t.write(QStringLiteral("skins/S/S.tsi"),
            "[Close]\r\nHeight=10\r\nWidth=20\r\nOff1=off.bmp\r\nOver1=over1.bmp\r\nOver2=over2.bmp\r\nOver4=never.bmp\r\n"
            "[Minimize]\r\nHeight=5\r\nWidth=5\r\nClick1=click.bmp\r\n");
    writeBmp(t, QStringLiteral("skins/S/off.bmp"), 20, 10);
    writeBmp(t, QStringLiteral("skins/S/Over1.BMP"), 20, 10);
    writeBmp(t, QStringLiteral("skins/S/over2.bmp"), 20, 10);
    writeBmp(t, QStringLiteral("skins/S/click.bmp"), 5, 5);
    // Over1.BMP is found for over1.bmp, and Over4 names a file that was never written, yet the
    // check returns 0.
    EXPECT_EQ(CheckSkinBitmaps(QStringLiteral("S"), false), 0);
    EXPECT_TRUE(n.messages.isEmpty());

    writeBmp(t, QStringLiteral("skins/S/click.bmp"), 5, 6);
    // With the second argument true, the mismatch gives -1 without a message; with false, it gives
    // one message.
    EXPECT_EQ(CheckSkinBitmaps(QStringLiteral("S"), true), -1);
    EXPECT_TRUE(n.messages.isEmpty());
    EXPECT_EQ(CheckSkinBitmaps(QStringLiteral("S"), false), -1);
    ASSERT_EQ(n.messages.size(), 1);
    EXPECT_TRUE(n.messages[0].contains(QStringLiteral("height"))) << qPrintable(n.messages[0]);
    EXPECT_TRUE(n.messages[0].contains(QStringLiteral("Minimize")));
    EXPECT_TRUE(n.messages[0].contains(QStringLiteral("click.bmp")));
    // The message names the section, the file, the height, and both the expected 5 and the actual
    // 6.
    EXPECT_TRUE(n.messages[0].contains(QStringLiteral("5")) && n.messages[0].contains(QStringLiteral("6")));

    writeBmp(t, QStringLiteral("skins/S/click.bmp"), 7, 5);
    n.messages.clear();
    EXPECT_EQ(CheckSkinBitmaps(QStringLiteral("S"), false), -1);
    ASSERT_EQ(n.messages.size(), 1);
    EXPECT_TRUE(n.messages[0].contains(QStringLiteral("width")));

    // A skin without a description gives -1.
    EXPECT_EQ(CheckSkinBitmaps(QStringLiteral("Missing"), true), -1);

    // Bitmaps outside the skin's folder are not the skin's, whatever size
    // they have.
    writeBmp(t, QStringLiteral("skins/S/click.bmp"), 5, 5);
    writeBmp(t, QStringLiteral("skins/outside.bmp"), 5, 5);
    EXPECT_EQ(CheckSkinBitmaps(QStringLiteral("S"), true), 0);
    // The parent folder reached with either kind of slash counts as outside, so the bitmap is not
    // accepted even though its size is right.
    for (const char* value : {"../outside.bmp", "..\\outside.bmp"}) {
        t.write(QStringLiteral("skins/S/S.tsi"), QByteArray("[Minimize]\r\nHeight=5\r\nWidth=5\r\nClick1=") + value);
        EXPECT_EQ(CheckSkinBitmaps(QStringLiteral("S"), true), -1) << value;
    }
    CloseLanguage();
}

TEST(SkinConfig, ReadsAndChatColours)
{
    TestTree t;
    t.write(QStringLiteral("skins/Blue/Blue.tsi"),
            "[Windows]\r\nContentColor=$00FFEEDD\r\nContentTextColor=255\r\nBorderTop=18\r\n"
            "[Maximized]\r\nCornerLeftBottomHeight=7\r\n[Main]\r\nPicture=main.BMP\r\n");
    t.write(QStringLiteral("skins/Blue/Main.bmp"), "BM");
    // The lower-case name finds the folder and description named Blue.
    ASSERT_TRUE(OpenSkin(QStringLiteral("blue")));
    // Section and key are looked up without regard to case, and a missing key reads as 0.
    EXPECT_EQ(SkinReadInteger(QStringLiteral("windows"), QStringLiteral("bordertop")), 18);
    EXPECT_EQ(SkinReadInteger(QStringLiteral("windows"), QStringLiteral("missing")), 0);
    // main.BMP resolves to the Main.bmp that exists, and the $-prefixed hex value in the
    // description reads as 0xFFEEDD.
    EXPECT_EQ(SkinReadPath(QStringLiteral("Main"), QStringLiteral("Picture")), t.path(QStringLiteral("skins/Blue/Main.bmp")));

    struct Case {
        const char* ini;
        int background, foreground;
        const char* eqAfter;
    } cases[] = {
        {"", 0xFFEEDD, 255, ""},
        {"[Client]\r\nChatEQSkinColor=1\r\nBackground=1\r\nForeground=2\r\n", 0xFFEEDD, 255, "1"},
        {"[Client]\r\nChatEQSkinColor=0\r\nBackground=1\r\nForeground=2\r\n", 1, 2, "0"},
        {"[Client]\r\nChatEQSkinColor=0\r\n", 0xFFEEDD, 255, "0"},
        // Colours of an older version in the IRC section: the user had own
        // colours, and they are carried over.
        {"[IRC]\r\nForeground=9\r\n", 0xFFEEDD, 9, "0"},
        {"[IRC]\r\nBackground=9\r\n", 9, 255, "0"},
        {"[IRC]\r\nForeground=$000000FF\r\nBackground=12\r\n", 12, 0xFF, "0"},
        // A colour already in the Client section is the newer one.
        {"[IRC]\r\nBackground=9\r\n[Client]\r\nBackground=3\r\n", 3, 255, "0"},
        // Once the choice exists, the IRC section is no longer looked at.
        {"[IRC]\r\nForeground=9\r\n[Client]\r\nChatEQSkinColor=1\r\n", 0xFFEEDD, 255, "1"},
    };
    // ChatEQSkinColor=1 uses the skin's colours. 0 uses the Client colours, with the skin's
    // colours for any that are missing. Without the choice, IRC colours are carried over and the
    // choice is stored as 0. With nothing at all, the choice stays empty.
    for (const Case& c : cases) {
        t.write(QStringLiteral("talvo.ini"), c.ini);
        ResolveChatColors();
        EXPECT_EQ(SkinColors().ChatBackground, c.background) << c.ini;
        EXPECT_EQ(SkinColors().ChatForeground, c.foreground) << c.ini;
        EXPECT_EQ(IniReadString(QStringLiteral("Client"), QStringLiteral("ChatEQSkinColor")), QLatin1String(c.eqAfter));
        // What was carried over is stored, so the next start sees it too.
        ResolveChatColors();
        EXPECT_EQ(SkinColors().ChatBackground, c.background) << c.ini;
        EXPECT_EQ(SkinColors().ChatForeground, c.foreground) << c.ini;
    }
    // The corner height comes from the Maximized section, read when the skin was opened.
    EXPECT_EQ(SkinColors().CornerLeftBottomHeight, 7);

    // File names stay inside the skin's folder.
    t.write(QStringLiteral("skins/outside.bmp"), "BM");
    t.write(QStringLiteral("skins/Blue/sub/Inner.bmp"), "BM");
    t.write(QStringLiteral("skins/Blue/Blue.tsi"),
            "[Main]\r\nUp=../outside.bmp\r\nBack=..\\outside.bmp\r\nDeep=sub/../../outside.bmp\r\n"
            "Root=/etc/passwd\r\nDrive=C:\\x.bmp\r\nSub=sub\\inner.bmp\r\n");
    ASSERT_TRUE(OpenSkin(QStringLiteral("Blue")));
    // Going up a folder, through a subfolder and back, from the root or from a drive each gives an
    // empty path.
    for (const char* key : {"Up", "Back", "Deep", "Root", "Drive"})
        EXPECT_EQ(SkinReadPath(QStringLiteral("Main"), QLatin1String(key)), QString()) << key;
    // A backslash subpath resolves inside the skin's folder, and the file name is matched without
    // regard to case.
    EXPECT_EQ(SkinReadPath(QStringLiteral("Main"), QStringLiteral("Sub")),
              t.path(QStringLiteral("skins/Blue/sub/Inner.bmp")));
    CloseSkin();
}
