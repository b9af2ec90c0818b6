// What the chat-room dialog decides without a server: nick proposals, room
// modes and the change line built from them, favourites and their visits.
#include "testtree.h"
#include "ui/irc/chatrooms.h"

#include <gtest/gtest.h>

#include <QFile>

TEST(ChatRooms, NickProposals)
{
    const struct {
        const char *refused, *proposal;
    } cases[] = {
        {"bob1", "bob2"},
        {"abcdefgh9", "abcdefg10"},
        {"bob12", "bo13"},
        {"Anna12", "Ann13"},
        {"Anna9", "Ann10"},
        {"Anna", "Anna1"},
        {"AbcdefghiJ", "Abcdefgh1"},
        {"9lives", "lives"},
        {"_[x]", "x]"},
        {"1234", ""},
        {"", ""},
        {"b99", "b100"},
        // A number too long to count up whole still counts up.
        {"n99999999999999999999", "n1000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProposeNick(QString::fromLatin1(c.refused)), QString::fromLatin1(c.proposal)) << c.refused;
}

TEST(ChatRooms, ModesFromAnAnswer)
{
    const TRoomModeAnswer a = ParseRoomModes(QStringLiteral("#room +tnl 25"));
    EXPECT_EQ(a.Room, QStringLiteral("#room"));
    EXPECT_TRUE(a.Modes.TopicByOps && a.Modes.NoExternal && a.Modes.Limited);
    EXPECT_EQ(a.Modes.Limit, 25);
    EXPECT_FALSE(a.Modes.Moderated || a.Modes.Keyed || a.Modes.InviteOnly || a.Modes.Secret || a.Modes.Private);

    // Arguments in the order of their letters, whichever comes first.
    const TRoomModeAnswer lk = ParseRoomModes(QStringLiteral("#r +lk 10 sesame"));
    EXPECT_EQ(lk.Modes.Limit, 10);
    EXPECT_EQ(lk.Modes.Key, QStringLiteral("sesame"));
    const TRoomModeAnswer kl = ParseRoomModes(QStringLiteral("#r +kl sesame 10"));
    EXPECT_EQ(kl.Modes.Limit, 10);
    EXPECT_EQ(kl.Modes.Key, QStringLiteral("sesame"));
    // Letters inside the key are not modes.
    const TRoomModeAnswer key = ParseRoomModes(QStringLiteral("#r +k mists"));
    EXPECT_TRUE(key.Modes.Keyed);
    EXPECT_FALSE(key.Modes.Moderated || key.Modes.Secret || key.Modes.InviteOnly || key.Modes.TopicByOps);
    // No modes, a missing or silly limit.
    EXPECT_EQ(ParseRoomModes(QStringLiteral("#r")).Modes, TRoomModes());
    EXPECT_EQ(ParseRoomModes(QStringLiteral("#r +l")).Modes.Limit, 0);
    EXPECT_EQ(ParseRoomModes(QStringLiteral("#r +l -5")).Modes.Limit, 0);
}

TEST(ChatRooms, ModeChangeLine)
{
    TRoomModes was = ParseRoomModes(QStringLiteral("#room +tnl 25")).Modes;
    TRoomModes now = was;
    now.Limited = false;
    now.Moderated = true;
    EXPECT_EQ(RoomModeChange(was, now), QStringLiteral("-l +m  "));

    // Every letter in its group's order, new arguments after them.
    TRoomModes none;
    TRoomModes all;
    all.InviteOnly = all.Private = all.Secret = all.NoExternal = all.TopicByOps = all.Moderated = true;
    all.Limited = all.Keyed = true;
    all.Limit = 7;
    all.Key = QStringLiteral("k3y");
    EXPECT_EQ(RoomModeChange(none, all), QStringLiteral("- +ipsntmlk 7 k3y"));
    EXPECT_EQ(RoomModeChange(all, none), QStringLiteral("-ipsntmlk +  "));
    EXPECT_EQ(RoomModeChange(all, all), QStringLiteral("- +  "));
}

TEST(ChatRooms, NamesFromOutside)
{
    for (const char* good : {"#talvo", "&local", "#a-b_c", "#Ünïcode"})
        EXPECT_TRUE(IsUsableRoomName(QString::fromUtf8(good))) << good;
    for (const char* bad : {"#", "talvo", "#a b", "#a,#b", "#a\r\nQUIT", "#a\x07", "/join"})
        EXPECT_FALSE(IsUsableRoomName(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(IsUsableRoomName(u'#' + QString(300, u'x')));
    for (const char* good : {"bob", "[away]", "a_b-c", "Zoë"})
        EXPECT_TRUE(IsUsableNick(QString::fromUtf8(good))) << good;
    for (const char* bad : {"", "a b", "/quit", "#room", ":x", "a\nb", "nick!u@h", "a,b"})
        EXPECT_FALSE(IsUsableNick(QString::fromLatin1(bad))) << bad;
    // A C1 control hides in names as well as a C0 one; nicks are short.
    EXPECT_FALSE(IsUsableNick(QStringLiteral("a") + QChar(0x85) + QStringLiteral("b")));
    EXPECT_FALSE(IsUsableRoomName(QStringLiteral("#a") + QChar(0x9B) + QStringLiteral("2J")));
    EXPECT_FALSE(IsUsableNick(QString(100, u'n')));
}

TEST(ChatRooms, FavouritesAndVisits)
{
    TestTree tree;
    const QString file = tree.path(QStringLiteral("channels.ini"));
    TFavorites f(file);
    EXPECT_TRUE(f.Read().isEmpty());
    ASSERT_TRUE(f.EnsureExists());
    EXPECT_TRUE(QFile::exists(file));

    tree.write(QStringLiteral("channels.ini"),
               "[Channels]\r\n#beta=3\r\n#Alpha=3\r\n#alpha=3\r\n#gamma=lots\r\n#delta=10\r\n#bare\r\n"
               "not a room=99\r\n");
    QStringList order;
    for (const TFavorites::TEntry& e : f.Read())
        order << e.Room + u'=' + QString::number(e.Visits);
    EXPECT_EQ(order, QStringList({"#delta=10", "#Alpha=3", "#alpha=3", "#beta=3", "#bare=0", "#gamma=0"}));

    EXPECT_FALSE(f.Add(QStringLiteral("#beta")));
    EXPECT_TRUE(f.Add(QStringLiteral("#new")));
    // A name the file would read back as another room is not kept.
    EXPECT_FALSE(f.Add(QStringLiteral("#a=5")));
    EXPECT_FALSE(f.CountVisit(QStringLiteral("#b=x")));
    EXPECT_TRUE(f.CountVisit(QStringLiteral("#beta")));
    // Auto tracking (on by default) makes a joined room a favourite.
    EXPECT_TRUE(f.CountVisit(QStringLiteral("#joined")));
    QHash<QString, int> visits;
    for (const TFavorites::TEntry& e : f.Read())
        visits.insert(e.Room, e.Visits);
    EXPECT_EQ(visits.value(QStringLiteral("#beta")), 4);
    EXPECT_EQ(visits.value(QStringLiteral("#new")), 0);
    EXPECT_EQ(visits.value(QStringLiteral("#joined")), 1);

    // Without it, only favourites count.
    tree.write(QStringLiteral("channels.ini"), "[Channels]\r\n#fav=1\r\n[AutoTrack]\r\nAutotrack=0\r\n");
    EXPECT_FALSE(f.CountVisit(QStringLiteral("#other")));
    EXPECT_TRUE(f.CountVisit(QStringLiteral("#fav")));
    ASSERT_EQ(f.Read().size(), 1);
    EXPECT_EQ(f.Read().first().Visits, 2);
    EXPECT_TRUE(f.Remove(QStringLiteral("#fav")));
    EXPECT_TRUE(f.Read().isEmpty());
}

TEST(ChatRooms, FavouritesBeyondWindows1252)
{
    // Room names the file's Windows-1252 cannot hold come back exactly and
    // stay apart from one another (they used to fold into "#???").
    TestTree tree;
    const QString file = tree.path(QStringLiteral("channels.ini"));
    // An older file with a Windows-1252 name reads as that name.
    tree.write(QStringLiteral("channels.ini"), "[Channels]\r\n#\x80uro=2\r\n");
    TFavorites f(file);
    ASSERT_EQ(f.Read().size(), 1);
    EXPECT_EQ(f.Read().first().Room, QStringLiteral("#€uro"));
    EXPECT_EQ(f.Read().first().Visits, 2);

    const QStringList wide = {QStringLiteral("#русский"), QStringLiteral("#日本語"), QStringLiteral("#中文"),
                              QStringLiteral("#Ελλάδα")};
    for (const QString& room : wide)
        EXPECT_TRUE(f.Add(room)) << room.toStdString();
    EXPECT_FALSE(f.Add(QStringLiteral("#日本語")));
    EXPECT_TRUE(f.CountVisit(QStringLiteral("#中文")));
    EXPECT_TRUE(f.CountVisit(QStringLiteral("#中文")));
    EXPECT_TRUE(f.CountVisit(QStringLiteral("#€uro")));

    QHash<QString, int> visits;
    for (const TFavorites::TEntry& e : f.Read())
        visits.insert(e.Room, e.Visits);
    EXPECT_EQ(visits.size(), 5);
    for (const QString& room : wide)
        EXPECT_TRUE(visits.contains(room)) << room.toStdString();
    EXPECT_EQ(visits.value(QStringLiteral("#中文")), 2);
    EXPECT_EQ(visits.value(QStringLiteral("#€uro")), 3);

    // A reader that takes only the lines starting with "#" still finds the
    // Windows-1252 rooms and nothing garbled.
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    QStringList hashLines;
    for (const QByteArray& line : raw.readAll().split('\n'))
        if (line.startsWith('#'))
            hashLines << QString::fromLatin1(line.trimmed());
    EXPECT_EQ(hashLines, QStringList({QStringLiteral("#\u0080uro=3")}));

    EXPECT_TRUE(f.Remove(QStringLiteral("#русский")));
    visits.clear();
    for (const TFavorites::TEntry& e : f.Read())
        visits.insert(e.Room, e.Visits);
    EXPECT_FALSE(visits.contains(QStringLiteral("#русский")));
    EXPECT_TRUE(visits.contains(QStringLiteral("#日本語")));
}
