// A channel window against a real IRC server (ngircd on loopback): its
// member list follows joins, operator, voice and half-operator changes, nick
// changes, kicks, bans and parts of other real sessions; a private message
// opens a query window; being kicked closes the window without a PART;
// closing it parts once.
#include "irc/roomchat.h"
#include "ircwindowtest.h"
#include "ngircd.h"
#include "ui/irc/memberlist.h"
#include "ui/widgets/richchat.h"
#include "ui/widgets/windowmenus.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {
constexpr int kWait = 8000;

struct Session {
    TTomIRC irc;
    bool registered = false;
    QStringList received; // "prefix|command|target|rest"
    QStringList cannotJoin;

    Session(const QString& nick, quint16 port)
    {
        irc.setAddr(QStringLiteral("127.0.0.1"));
        irc.setPort(QString::number(port));
        irc.setNick(nick);
        irc.setRealName(nick + QStringLiteral(" Tester"));
        irc.setEMail(nick + QStringLiteral("@example.org"));
        irc.setFloodLinesperSec(50);
        irc.OnIRCConnected = [this](TTomIRC&, const QString&) { registered = true; };
        irc.OnIRCMessage = [this](TTomIRC&, const QString& p, const QString& c, const QString& t, const QString& r) {
            received << QStringList{p, c, t, r}.join(u'|');
        };
        irc.OnCannotJoin = [this](TTomIRC&, const QString& room, const QString& why) {
            cannotJoin << room + u'|' + why;
        };
    }
    bool connect()
    {
        return irc.Connect() == 0 && WaitFor([this] { return registered; }, kWait);
    }
    int count(const QString& prefix, const char* command) const
    {
        int n = 0;
        for (const QString& l : received)
            if (l.startsWith(prefix) && l.section(u'|', 1, 1) == QLatin1String(command))
                ++n;
        return n;
    }
};

QStringList Members(const QString& room)
{
    TfChannel* w = TfChannel::Find(room);
    return w ? w->ListBox1->Model()->Items() : QStringList();
}

bool MembersAre(const QString& room, const QStringList& expected)
{
    return WaitFor([&] { return Members(room) == expected; }, kWait);
}
} // namespace

TEST(ChannelWindowOnServer, MembersFollowARealRoom)
{
    TestNgircd server;
    QString error;
    // ngircd is one of the test packages: a server that does not start is a
    // failure, not a test left out.
    ASSERT_TRUE(server.Start(&error)) << qPrintable(error);
    IrcUiTree t;
    QStringList status;
    IrcWindowHost().ShowStatus = [&](const QString& s) { status << s; };

    Session alice(QStringLiteral("alice"), server.Port()), bob(QStringLiteral("bob"), server.Port()),
        carl(QStringLiteral("carl"), server.Port());
    OpenWindowsFor(alice.irc);
    ASSERT_TRUE(alice.connect());
    ASSERT_TRUE(bob.connect());
    ASSERT_TRUE(carl.connect());

    // The own JOIN opens the window; the creator is the room's operator.
    ASSERT_TRUE(alice.irc.Execute(QStringLiteral("/join #talk")));
    ASSERT_TRUE(MembersAre(QStringLiteral("#talk"), {"@alice"}));
    TfChannel* w = TfChannel::Find(QStringLiteral("#talk"));
    EXPECT_EQ(menu_getitems(wk_Channel), QStringList{"#talk"});
    // The server's member prefixes (owner, admin, operator, half-operator,
    // voice) order the list.
    EXPECT_EQ(w->ListBox1->Model()->PrefixSymbols(), alice.irc.Support().PrefixSymbols());
    EXPECT_TRUE(alice.irc.Support().PrefixSymbols().contains(u'%'));

    bob.irc.Execute(QStringLiteral("/join #talk"));
    carl.irc.Execute(QStringLiteral("/join #talk"));
    ASSERT_TRUE(MembersAre(QStringLiteral("#talk"), {"@alice", "bob", "carl"}));

    // Operator through the member menu, voice and half-operator typed.
    w->PrepareUserContext(QStringLiteral("bob"));
    ASSERT_TRUE(w->MemberAction(TfChannel::ma_Op));
    ASSERT_TRUE(MembersAre(QStringLiteral("#talk"), {"@alice", "@bob", "carl"}));
    alice.irc.Execute(QStringLiteral("/mode #talk +v carl"));
    ASSERT_TRUE(MembersAre(QStringLiteral("#talk"), {"@alice", "@bob", "+carl"}));
    alice.irc.Execute(QStringLiteral("/mode #talk +h carl"));
    ASSERT_TRUE(MembersAre(QStringLiteral("#talk"), {"@alice", "@bob", "%carl"}));
    alice.irc.Execute(QStringLiteral("/mode #talk -h carl"));
    ASSERT_TRUE(MembersAre(QStringLiteral("#talk"), {"@alice", "@bob", "+carl"}));
    w->PrepareUserContext(QStringLiteral("@bob"));
    ASSERT_TRUE(w->MemberAction(TfChannel::ma_Deop));
    ASSERT_TRUE(MembersAre(QStringLiteral("#talk"), {"@alice", "+carl", "bob"}));
    bob.irc.Execute(QStringLiteral("/nick bobby"));
    ASSERT_TRUE(MembersAre(QStringLiteral("#talk"), {"@alice", "+carl", "bobby"}));
    EXPECT_TRUE(w->RichChat1->toPlainText().contains(UText(9, {"bob", "bobby"})));

    // Kick through the member menu.
    w->PrepareUserContext(QStringLiteral("+carl"));
    ASSERT_TRUE(w->MemberAction(TfChannel::ma_Kick));
    ASSERT_TRUE(MembersAre(QStringLiteral("#talk"), {"@alice", "bobby"}));
    EXPECT_TRUE(WaitFor([&] { return carl.count(QStringLiteral("alice!"), "KICK") == 1; }, kWait));

    // Ban: the member's user and host come from a WHO; a banned carl cannot
    // come back.
    carl.irc.Execute(QStringLiteral("/join #talk"));
    ASSERT_TRUE(MembersAre(QStringLiteral("#talk"), {"@alice", "bobby", "carl"}));
    w->PrepareUserContext(QStringLiteral("carl"));
    ASSERT_TRUE(w->MemberAction(TfChannel::ma_KickBan));
    ASSERT_TRUE(MembersAre(QStringLiteral("#talk"), {"@alice", "bobby"}));
    EXPECT_TRUE(WaitFor([&] { return !status.filter(QStringLiteral("/MODE #talk +b *!")).isEmpty(); }, kWait));
    carl.irc.Execute(QStringLiteral("/join #talk"));
    EXPECT_TRUE(WaitFor([&] { return carl.cannotJoin == QStringList{"#talk|ERR_BANNEDFROMCHAN"}; }, kWait));
    EXPECT_EQ(Members(QStringLiteral("#talk")), (QStringList{"@alice", "bobby"}));

    // A private message opens a query window.
    bob.irc.Execute(QStringLiteral("/msg alice psst"));
    ASSERT_TRUE(WaitFor([] { return Tchat_win::Find(QStringLiteral("bobby")) != nullptr; }, kWait));
    EXPECT_EQ(menu_getitems(wk_OneToOne), QStringList{"Private chat with bobby"});

    // Kicked by bobby (made operator again): the window closes, no PART.
    alice.irc.Execute(QStringLiteral("/mode #talk +o bobby"));
    ASSERT_TRUE(MembersAre(QStringLiteral("#talk"), {"@alice", "@bobby"}));
    QString notice;
    WhenShown<TMessagePopup>([&](TMessagePopup& p) {
        notice = p.TextLabel->text();
        p.setModalResult(Tvorlage::mrOk);
    });
    bob.irc.Execute(QStringLiteral("/kick #talk alice enough"));
    ASSERT_TRUE(WaitFor([&] { return !notice.isEmpty(); }, kWait));
    EXPECT_TRUE(notice.contains(UText(7, {"#talk", "bobby"})));
    EXPECT_EQ(TfChannel::Find(QStringLiteral("#talk")), nullptr);
    EXPECT_TRUE(menu_getitems(wk_Channel).isEmpty());

    // Back in; the close button parts once, and the server's PART does not
    // close anything twice.
    alice.irc.Execute(QStringLiteral("/join #talk"));
    ASSERT_TRUE(MembersAre(QStringLiteral("#talk"), {"@bobby", "alice"}));
    Pump(200);
    const int partsBefore = bob.count(QStringLiteral("alice!"), "PART");
    EXPECT_EQ(partsBefore, 0);
    QTest::mouseClick(TfChannel::Find(QStringLiteral("#talk"))->x2, Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return bob.count(QStringLiteral("alice!"), "PART") == 1; }, kWait));
    Pump(300);
    EXPECT_EQ(bob.count(QStringLiteral("alice!"), "PART"), 1);
    EXPECT_TRUE(TfChannel::All().isEmpty());
}
