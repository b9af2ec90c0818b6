// The table of settings: defaults on an empty store, per-place defaults,
// round trips of each kind, and that the table agrees with the INI store's
// own reads (the file's format does not change with the table).
#include "config/ini.h"
#include "config/inifile.h"
#include "config/settings.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include <QSet>

TEST(Settings, EveryKeyIsDeclaredOnce)
{
    QSet<QString> seen;
    for (const TSetting* s : Settings::All()) {
        // The identity is file, section and key with case folded, talvo.ini when no file is named,
        // so declarations differing only in case fail while one key in two files passes.
        const QString id = (s->File ? QLatin1String(s->File) : QLatin1String("talvo.ini")) + u'/' +
                           s->SectionName().toLower() + u'/' + s->KeyName().toLower();
        EXPECT_FALSE(seen.contains(id)) << qPrintable(id);
        seen.insert(id);
        EXPECT_FALSE(s->KeyName().isEmpty());
    }
    // Find ignores case and returns the address of the declared setting, or nullptr when none
    // matches.
    EXPECT_EQ(Settings::Find(QStringLiteral("client"), QStringLiteral("SOCKSERVER")), &Settings::SockServer);
    EXPECT_EQ(Settings::Find(QStringLiteral("Client"), QStringLiteral("NoSuchKey")), nullptr);
}

TEST(Settings, DefaultsOnAnEmptyStore)
{
    TestTree t;
    struct Case {
        const TSetting& s;
        // nullptr asks for the general default; a place constant asks for that place's own
        // default.
        const char* place;
        QString text;
    } cases[] = {
        {Settings::ShowNews, nullptr, QStringLiteral("1")},
        {Settings::ShowMessages, nullptr, QStringLiteral("0")},
        {Settings::Language, nullptr, QStringLiteral("english")},
        {Settings::SoundOn, nullptr, QStringLiteral("1")},
        {Settings::SoundOn, kPlaceOptions, QStringLiteral("0")},
        {Settings::SoundMessages, nullptr, t.path(QStringLiteral("media/pop.wav"))},
        {Settings::SoundChat, nullptr, t.path(QStringLiteral("media/knock.wav"))},
        {Settings::IrcNotice, nullptr, QStringLiteral("0")},
        {Settings::IrcNotice, kPlaceOptions, QStringLiteral("0")},
        {Settings::IrcNotice, kPlaceIrcOptions, QStringLiteral("1")},
        {Settings::IrcFlood, nullptr, QStringLiteral("5")},
        {Settings::IrcIdentName, nullptr, QStringLiteral("user")},
        {Settings::IrcIdentPort, nullptr, QStringLiteral("113")},
        {Settings::IrcIdentSystem, nullptr, QStringLiteral("UNIX")},
        {Settings::DccPacketSize, nullptr, QStringLiteral("0")},
        {Settings::DccDownloadDirectory, nullptr, t.path(QStringLiteral("files"))},
        {Settings::UseIESettings, nullptr, QStringLiteral("1")},
        {Settings::SockLevel, nullptr, QStringLiteral("5")},
        {Settings::SockServer, nullptr, QString()},
        {Settings::ProfilePassword, nullptr, QString()},
        {Settings::BuddyInterval, nullptr, QStringLiteral("120000")},
    };
    for (const Case& c : cases) {
        // The trace names the setting and the place of each case, with - for the general one.
        SCOPED_TRACE(QStringLiteral("%1/%2 at %3")
                         .arg(c.s.SectionName(), c.s.KeyName(), QLatin1String(c.place ? c.place : "-"))
                         .toStdString());
        // Nothing is stored yet, so every read below comes from a default.
        EXPECT_FALSE(c.s.Exists());
        EXPECT_EQ(c.s.String(c.place), c.text);
        // Integer and Bool must agree with the text default: text that is no number, such as
        // english or UNIX, or empty text, yields 0 and false.
        EXPECT_EQ(c.s.Integer(c.place), c.text.toInt());
        EXPECT_EQ(c.s.Bool(c.place), c.text.toInt() != 0);
    }
    // A place without a default of its own reads the general one.
    EXPECT_FALSE(Settings::ShowNews.HasPlaceDefault(kPlaceOptions));
    // SoundOn has a place default under options (0) that differs from its general one (1).
    EXPECT_TRUE(Settings::SoundOn.HasPlaceDefault(kPlaceOptions));
    // Colours have no default of their own; the caller gives the skin's.
    EXPECT_EQ(Settings::ChatBackground.IntegerOr(0x123456), 0x123456);
}

TEST(Settings, StoredValuesWinOverEveryDefault)
{
    TestTree t;
    // The key notice is written in lower case and still found; Flood holds text that is no number.
    t.write(QStringLiteral("talvo.ini"), "[Sound]\r\nSound=0\r\n[IRC]\r\nnotice=0\r\nFlood=abc\r\n");
    EXPECT_FALSE(Settings::SoundOn.Bool());
    // A stored general value beats the irc-options place default of 1.
    EXPECT_FALSE(Settings::IrcNotice.Bool(kPlaceIrcOptions));
    // Text that is no number falls back to the default, as the store always did.
    EXPECT_EQ(Settings::IrcFlood.Integer(), 5);
}

TEST(Settings, RoundTripsKeepTheFileFormat)
{
    TestTree t;
    ASSERT_TRUE(Settings::SockServer.WriteString(QStringLiteral("socks.example")));
    ASSERT_TRUE(Settings::AutoConnect.WriteBool(true));
    ASSERT_TRUE(Settings::IrcFlood.WriteInteger(12));
    // The %1 must survive scrambling, storing and reading unchanged.
    ASSERT_TRUE(Settings::ProfilePassword.WriteString(QStringLiteral("geheim%1")));
    ASSERT_TRUE(Settings::AutoTrack.WriteBool(false));

    // Reading the file through TIniFile, not through Settings, checks the stored text itself: a
    // true bool is stored as 1, an integer as its decimal digits.
    TIniFile ini(TalvoIniPath());
    EXPECT_EQ(ini.ReadString(QStringLiteral("Client"), QStringLiteral("SockServer")), QStringLiteral("socks.example"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Client"), QStringLiteral("AutoConnect")), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("IRC"), QStringLiteral("Flood")), QStringLiteral("12"));
    // The password is on disk scrambled only, and reads back in plain text.
    const QString stored = ini.ReadString(QStringLiteral("Profile"), QStringLiteral("Password"));
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains(QStringLiteral("geheim")));
    EXPECT_EQ(IniReadScrambled(QStringLiteral("Profile"), QStringLiteral("Password")), QStringLiteral("geheim%1"));
    EXPECT_EQ(Settings::ProfilePassword.String(), QStringLiteral("geheim%1"));
    // Settings of another file go there, not to talvo.ini.
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("AutoTrack")));
    // AutoTrack is stored in channels.ini in the test tree's root, and false is written as 0.
    EXPECT_EQ(TIniFile(t.path(QStringLiteral("channels.ini")))
                  .ReadString(QStringLiteral("AutoTrack"), QStringLiteral("Autotrack")),
              QStringLiteral("0"));
    EXPECT_TRUE(Settings::AutoTrack.Exists());

    // Delete removes the key, so Exists is false again.
    ASSERT_TRUE(Settings::SockServer.Delete());
    EXPECT_FALSE(Settings::SockServer.Exists());
}

TEST(Settings, UnreadableScrambledValueReadsAsTheDefault)
{
    TestTree t;
    t.write(QStringLiteral("talvo.ini"), "[Client]\r\nNSU=not scrambled\r\n");
    // StartCounter is kept scrambled under Client/NSU; text that cannot be unscrambled reads as
    // empty, and IntegerOr(-1) giving -1 shows it has no default of its own.
    EXPECT_EQ(Settings::StartCounter.String(), QString());
    EXPECT_EQ(Settings::StartCounter.IntegerOr(-1), -1);
}
