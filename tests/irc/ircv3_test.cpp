// The capabilities of today against a real server (InspIRCd 3 with its
// ircv3 modules, namesx, uhnames and Anope services on loopback): for each,
// what a user sees of it, checked on the session's windows (member lists,
// what is known about members, views, status lines), not only its ACK.
#include "inspircd.h"
#include "ircfakes.h"
#include "rawircpeer.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <map>

namespace {

// The bound handed to every WaitFor call in this file.
constexpr int kWait = 15000;

// A view that notes the time the session gave each line it shows.
struct TimedView : FakeView {
    // When set, each line that comes through AddChatLine or RenderLine records the session's
    // LineTime. Without it, -1 is recorded.
    TTomIRC* irc = nullptr;
    QList<qint64> times;
    void AddChatLine(const QString& nick, const QString& text) override
    {
        // The time is taken before the line is stored, so times[i] belongs to lines[i] as long as
        // lines arrive only through these two methods. AddText is not overridden and adds no time.
        times << (irc ? irc->LineTime() : -1);
        FakeView::AddChatLine(nick, text);
    }
    void RenderLine(const QString& text) override
    {
        times << (irc ? irc->LineTime() : -1);
        FakeView::RenderLine(text);
    }
};

// A live client against the test server. Its room and private windows are created by the session's
// own events, and it keeps four records: `events` for invites, WHO results, member changes and
// room status; `system` for status lines; `verbs` for every message verb; and `registered`.
struct V3Client {
    TTomIRC irc;
    struct Room {
        std::unique_ptr<TRoomChat> chat = std::make_unique<TRoomChat>();
        TimedView view;
        FakeUserList list;
    };
    struct Priv {
        std::unique_ptr<TPrivChat> chat = std::make_unique<TPrivChat>();
        TimedView view;
    };
    // Keyed by room name; a second OnRoomJoin for the same name replaces the earlier Room with a
    // fresh one.
    std::map<QString, std::unique_ptr<Room>> rooms;
    std::map<QString, std::unique_ptr<Priv>> privs;
    QStringList events, system, verbs;
    bool registered = false;

    V3Client(quint16 port, const QString& nick)
    {
        irc.setAddr(QStringLiteral("127.0.0.1"));
        irc.setPort(QString::number(port));
        irc.setNick(nick);
        irc.setRealName(QStringLiteral("Client ") + nick);
        // Set when the session reports registration complete; run waits on it.
        irc.OnIRCConnected = [this](TTomIRC&, const QString&) { registered = true; };
        irc.OnIRCMessage = [this](TTomIRC&, const QString&, const QString& verb, const QString&, const QString&) {
            verbs << verb;
        };
        irc.OnSystemMessage = [this](TTomIRC&, const QString& from, const QString& prefix, const QString& text,
                                     TSystemMessageKind kind) {
            system << Ev("System", {from, prefix, text, QString::number(kind)});
        };
        irc.OnGetInvite = [this](TTomIRC&, const QString& from, const QString& room) {
            events << Ev("OnGetInvite", {from, room});
        };
        irc.OnWhoResult = [this](TTomIRC&, const QString& channel, const QString&, const QString&, const QString&,
                                 const QString& nick, bool, bool, bool, bool, const QString&, const QString&) {
            events << Ev("OnWhoResult", {channel, nick});
        };
        // Each joined room gets a TimedView and FakeUserList. Its member changes and room status
        // are recorded in `events`, where OnUserChange keeps only NickOf(u) and the kind.
        irc.OnRoomJoin = [this](TTomIRC& s, const QString& name, const QString&) {
            auto r = std::make_unique<Room>();
            r->chat->setNickorRoomName(name);
            r->view.irc = &s;
            r->chat->setOutputColorMemo(&r->view);
            r->chat->setUserList(&r->list);
            r->chat->OnUserChange = [this](TTomIRC&, const QString&, const QString& u, const QString&, const QString&,
                                           TUserEventKind k) {
                events << Ev("OnUserChange", {NickOf(u), QString::number(k)});
            };
            r->chat->OnRoomStatus = [this](TTomIRC&, TRoomStatusKind k, const QString& who, const QStringList& n) {
                events << Ev("OnRoomStatus", {QString::number(k), who, n.join(u',')});
            };
            r->chat->setIRC(&s);
            rooms[name] = std::move(r);
        };
        // A private window is created whenever the session asks for one, so tests find queries in
        // `privs` by nick.
        irc.OnNewPrivWindow = [this](TTomIRC& s, const QString& name, const QString&, const QString&, bool) {
            auto p = std::make_unique<Priv>();
            p->chat->setNickorRoomName(name);
            p->view.irc = &s;
            p->chat->setOutputColorMemo(&p->view);
            p->chat->setIRC(&s);
            privs[name] = std::move(p);
        };
    }
    bool run()
    {
        // Connect must return 0, and then registration must finish within kWait; either failure
        // makes run false.
        return irc.Connect() == 0 && WaitFor([&] { return registered; }, kWait);
    }
    // Uses count before operator[], so looking up a room that has no window yet returns nullptr
    // and inserts nothing.
    Room* room(const QString& name) { return rooms.count(name) ? rooms[name].get() : nullptr; }
    // Joins a room and waits until its member list has `members` names.
    bool join(const QString& name, int members)
    {
        // The count must match exactly and includes this client itself: joining an empty room
        // means waiting for 1.
        return irc.Execute(QStringLiteral("/join ") + name) &&
               WaitFor([&] { return room(name) && room(name)->list.Count() == members; }, kWait);
    }
    TMemberInfo info(const QString& name, const QString& nick)
    {
        // Without a room window this returns a default TMemberInfo, so a lookup made before the
        // join finishes reads as an unknown member.
        return room(name) ? room(name)->chat->MemberInfo(nick) : TMemberInfo();
    }
    // Counts lines equal to `text` in full, not lines that contain it.
    int shown(const QStringList& lines, const QString& text) const { return int(lines.count(text)); }
};

class IrcV3 : public ::testing::Test {
protected:
    // The server is started once for the whole suite. If it fails to start, Net is left null and
    // the reason is kept in Error.
    static void SetUpTestSuite()
    {
        Net = new TestInspircd;
        if (!Net->Start(&Error)) {
            delete Net;
            Net = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete Net;
        Net = nullptr;
    }
    // Each test stops at once with the start error when no server is running, instead of failing
    // later at port().
    void SetUp() override { ASSERT_NE(Net, nullptr) << Error.toStdString(); }
    static quint16 port() { return Net->Port(); }

    static TestInspircd* Net;
    static QString Error;
};
TestInspircd* IrcV3::Net = nullptr;
QString IrcV3::Error;

} // namespace

TEST_F(IrcV3, EverythingTheClientUsesIsGranted)
{
    V3Client c(port(), QStringLiteral("v3all"));
    ASSERT_TRUE(c.run());
    const TIrcCapSet all = cap_MultiPrefix | cap_UserhostInNames | cap_AwayNotify | cap_AccountNotify |
                           cap_ExtendedJoin | cap_Chghost | cap_InviteNotify | cap_ServerTime | cap_MessageTags |
                           cap_Batch | cap_EchoMessage | cap_CapNotify;
    // Exact equality, so the test fails if any capability in `all` is missing or if any capability
    // outside it is enabled.
    EXPECT_EQ(c.irc.Caps().Enabled(), all);
}

TEST_F(IrcV3, MultiPrefixKeepsTheLowerPrefixWhenTheHigherGoes)
{
    RawIrcPeer peer;
    ASSERT_TRUE(peer.Connect(port(), QStringLiteral("mpop")));
    peer.Send(QStringLiteral("JOIN #mp"));
    peer.Send(QStringLiteral("MODE #mp +v mpop"));
    // Waiting for the MODE line ensures the voice is set before the client joins, so the member
    // list it gets holds both prefixes for mpop.
    ASSERT_TRUE(peer.WaitLine(QStringLiteral("MODE #mp +v")));
    V3Client c(port(), QStringLiteral("mpclient"));
    ASSERT_TRUE(c.run());
    ASSERT_TRUE(c.join(QStringLiteral("#mp"), 2));
    EXPECT_TRUE(c.room(QStringLiteral("#mp"))->list.HasItem(QStringLiteral("@mpop")));
    peer.Send(QStringLiteral("MODE #mp -o mpop"));
    // Only the @ form must disappear; the client must not drop the nick or every prefix with it.
    ASSERT_TRUE(WaitFor([&] { return !c.room(QStringLiteral("#mp"))->list.HasItem(QStringLiteral("@mpop")); }, kWait));
    // The voice the names told of is still there.
    EXPECT_TRUE(c.room(QStringLiteral("#mp"))->list.HasItem(QStringLiteral("+mpop")))
        << c.room(QStringLiteral("#mp"))->list.Items().join(u' ').toStdString();
}

TEST_F(IrcV3, UserhostInNamesListsNicksAndKnowsTheirHosts)
{
    RawIrcPeer peer;
    ASSERT_TRUE(peer.Connect(port(), QStringLiteral("uhpeer")));
    peer.Send(QStringLiteral("JOIN #uh"));
    // Waiting for the end of the names list (366) means the room exists with uhpeer in it before
    // the client joins.
    ASSERT_TRUE(peer.WaitLine(QStringLiteral(" 366 ")));
    V3Client c(port(), QStringLiteral("uhclient"));
    ASSERT_TRUE(c.run());
    ASSERT_TRUE(c.join(QStringLiteral("#uh"), 2));
    EXPECT_TRUE(c.room(QStringLiteral("#uh"))->list.HasItem(QStringLiteral("@uhpeer")))
        << c.room(QStringLiteral("#uh"))->list.Items().join(u' ').toStdString();
    const TMemberInfo i = c.info(QStringLiteral("#uh"), QStringLiteral("uhpeer"));
    EXPECT_EQ(i.host, QStringLiteral("127.0.0.1"));
    // Only the end of the user name is checked, so any prefix the server adds to it passes.
    EXPECT_TRUE(i.user.endsWith(QLatin1String("uhpeer"))) << i.user.toStdString();
    EXPECT_EQ(c.irc.HostOf(QStringLiteral("uhpeer")), QStringLiteral("127.0.0.1"));
}

TEST_F(IrcV3, AwayMembersAreKnownAtJoinAndAsTheyChange)
{
    RawIrcPeer peer;
    ASSERT_TRUE(peer.Connect(port(), QStringLiteral("awpeer")));
    peer.Send(QStringLiteral("JOIN #aw"));
    peer.Send(QStringLiteral("AWAY :at lunch"));
    // The 306 reply confirms the peer is away before the client joins, so away status must come
    // from what the session learns at join time.
    ASSERT_TRUE(peer.WaitLine(QStringLiteral(" 306 ")));
    V3Client c(port(), QStringLiteral("awclient"));
    ASSERT_TRUE(c.run());
    ASSERT_TRUE(c.join(QStringLiteral("#aw"), 2));
    // Away before we came: the session's own WHO tells, and is not shown.
    ASSERT_TRUE(WaitFor([&] { return c.info(QStringLiteral("#aw"), QStringLiteral("awpeer")).away; }, kWait));
    EXPECT_FALSE(c.info(QStringLiteral("#aw"), QStringLiteral("awclient")).away);
    // The real name arrives together with the away status, without anyone asking for it in the
    // test.
    EXPECT_EQ(c.info(QStringLiteral("#aw"), QStringLiteral("awpeer")).realName, QStringLiteral("Peer awpeer"));
    peer.Send(QStringLiteral("AWAY"));
    // Away status clears and sets again while the client stays in the room, so each change must
    // reach the member record without a new join.
    ASSERT_TRUE(WaitFor([&] { return !c.info(QStringLiteral("#aw"), QStringLiteral("awpeer")).away; }, kWait));
    peer.Send(QStringLiteral("AWAY :again"));
    ASSERT_TRUE(WaitFor([&] { return c.info(QStringLiteral("#aw"), QStringLiteral("awpeer")).away; }, kWait));
    // The session's own WHO at join must not reach the OnWhoResult handler, and no status line may
    // mention the room.
    EXPECT_TRUE(c.events.filter(QStringLiteral("OnWhoResult")).isEmpty()) << c.events.join(u' ').toStdString();
    for (const QString& s : c.system)
        EXPECT_FALSE(s.contains(QLatin1String("#aw"))) << s.toStdString();
}

TEST_F(IrcV3, AccountsOfMembersShowAsTheyLogInAndInWhois)
{
    QString error;
    // The account is registered before the peer connects, so the NickServ IDENTIFY below can log
    // it in.
    ASSERT_TRUE(Net->RegisterAccount(QStringLiteral("acpeer"), QStringLiteral("acc-pass-1"), &error))
        << error.toStdString();
    V3Client c(port(), QStringLiteral("acclient"));
    ASSERT_TRUE(c.run());
    // The client joins first and is alone, so the peer's arrival later must come through a JOIN
    // line rather than a names list.
    ASSERT_TRUE(c.join(QStringLiteral("#acct"), 1));
    RawIrcPeer peer;
    ASSERT_TRUE(peer.Connect(port(), QStringLiteral("acpeer")));
    peer.Send(QStringLiteral("JOIN #acct"));
    ASSERT_TRUE(WaitFor([&] { return c.room(QStringLiteral("#acct"))->list.Count() == 2; }, kWait));
    // extended-join: the real name at once, no account yet.
    TMemberInfo i = c.info(QStringLiteral("#acct"), QStringLiteral("acpeer"));
    EXPECT_EQ(i.realName, QStringLiteral("Peer acpeer"));
    EXPECT_TRUE(i.account.isEmpty());
    // account-notify: the login shows without a question of ours.
    peer.Send(QStringLiteral("PRIVMSG NickServ :IDENTIFY acc-pass-1"));
    ASSERT_TRUE(WaitFor(
        [&] { return c.info(QStringLiteral("#acct"), QStringLiteral("acpeer")).account == QLatin1String("acpeer"); },
        kWait));
    // The WHOIS record names the account.
    TWhoisResult w;
    // The WHOIS result is bound to the session and the nick before /WHOIS is sent, so it collects
    // the reply as it arrives.
    w.setIRC(&c.irc);
    w.setNick(QStringLiteral("acpeer"));
    ASSERT_TRUE(c.irc.Execute(QStringLiteral("/WHOIS acpeer")));
    ASSERT_TRUE(WaitFor([&] { return w.Account() == QLatin1String("acpeer"); }, kWait));
    // Joining again while logged in: the account comes with the JOIN.
    peer.Send(QStringLiteral("PART #acct"));
    ASSERT_TRUE(WaitFor([&] { return c.room(QStringLiteral("#acct"))->list.Count() == 1; }, kWait));
    // After the part, the member record is gone and not merely marked, which is why the rejoin
    // must carry the account itself.
    EXPECT_TRUE(c.info(QStringLiteral("#acct"), QStringLiteral("acpeer")).IsEmpty());
    peer.Send(QStringLiteral("JOIN #acct"));
    ASSERT_TRUE(WaitFor([&] { return c.room(QStringLiteral("#acct"))->list.Count() == 2; }, kWait));
    EXPECT_EQ(c.info(QStringLiteral("#acct"), QStringLiteral("acpeer")).account, QStringLiteral("acpeer"));
    // Logged out: gone again.
    peer.Send(QStringLiteral("PRIVMSG NickServ :LOGOUT"));
    ASSERT_TRUE(
        WaitFor([&] { return c.info(QStringLiteral("#acct"), QStringLiteral("acpeer")).account.isEmpty(); }, kWait));
}

TEST_F(IrcV3, ChangedHostsAreFollowedWithoutQuitAndJoin)
{
    V3Client c(port(), QStringLiteral("chclient"));
    ASSERT_TRUE(c.run());
    ASSERT_TRUE(c.join(QStringLiteral("#ch"), 1));
    RawIrcPeer peer;
    ASSERT_TRUE(peer.Connect(port(), QStringLiteral("chpeer")));
    peer.Send(QStringLiteral("JOIN #ch"));
    // The starting host must be known before MODE +x, so the later change is seen as a change.
    ASSERT_TRUE(WaitFor(
        [&] { return c.info(QStringLiteral("#ch"), QStringLiteral("chpeer")).host == QLatin1String("127.0.0.1"); },
        kWait));
    // Events from the join are cleared, so only what the host change triggers is checked below.
    c.events.clear();
    peer.Send(QStringLiteral("MODE chpeer +x"));
    ASSERT_TRUE(WaitFor(
        [&] {
            // The changed host is checked only by its prefix.
            return c.info(QStringLiteral("#ch"), QStringLiteral("chpeer")).host.startsWith(QLatin1String("talvo-"));
        },
        kWait));
    EXPECT_EQ(c.irc.HostOf(QStringLiteral("chpeer")), c.info(QStringLiteral("#ch"), QStringLiteral("chpeer")).host);
    // No member-change event at all: the host change must not be seen as the peer leaving and
    // coming back.
    EXPECT_TRUE(c.events.isEmpty()) << c.events.join(u' ').toStdString();
    EXPECT_TRUE(c.room(QStringLiteral("#ch"))->list.HasItem(QStringLiteral("chpeer")));
}

TEST_F(IrcV3, InvitationsOfOthersShowInTheRoom)
{
    // The inviter opened the room (an operator may invite); we are a plain
    // member and see the invitation as a line of the room, not as ours.
    RawIrcPeer inviter, guest;
    ASSERT_TRUE(inviter.Connect(port(), QStringLiteral("inviter")));
    ASSERT_TRUE(guest.Connect(port(), QStringLiteral("inguest")));
    inviter.Send(QStringLiteral("JOIN #inv"));
    // The room must exist with the inviter as its first member before the client joins.
    ASSERT_TRUE(inviter.WaitLine(QStringLiteral(" 366 ")));
    V3Client c(port(), QStringLiteral("inclient"));
    ASSERT_TRUE(c.run());
    ASSERT_TRUE(c.join(QStringLiteral("#inv"), 2));
    // Events from the client's own join are dropped, so the expected list holds only the
    // invitation.
    c.events.clear();
    inviter.Send(QStringLiteral("INVITE inguest #inv"));
    ASSERT_TRUE(guest.WaitLine(QStringLiteral("INVITE inguest")));
    // Message verbs are printed on failure to show whether the INVITE line reached the session at
    // all.
    ASSERT_TRUE(WaitFor([&] { return !c.events.isEmpty(); }, kWait)) << c.verbs.join(u' ').toStdString();
    EXPECT_EQ(c.events, QStringList{Ev("OnRoomStatus", {QString::number(rs_Invite), QStringLiteral("inviter"),
                                                        QStringLiteral("inguest")})});
}

TEST_F(IrcV3, ServerTimeAndTagsOfOtherClients)
{
    V3Client c(port(), QStringLiteral("tgclient"));
    ASSERT_TRUE(c.run());
    ASSERT_TRUE(c.join(QStringLiteral("#tg"), 1));
    RawIrcPeer peer;
    // The peer asks for message-tags, so the server accepts the client-only tags on what it sends.
    ASSERT_TRUE(peer.Connect(port(), QStringLiteral("tgpeer"), QStringLiteral("message-tags")));
    peer.Send(QStringLiteral("JOIN #tg"));
    ASSERT_TRUE(WaitFor([&] { return c.room(QStringLiteral("#tg"))->list.Count() == 2; }, kWait));
    const int systemBefore = int(c.system.size());
    // The TAGMSG is sent before the PRIVMSG on the same connection, so by the time the PRIVMSG
    // line shows, the TAGMSG has already been handled.
    peer.Send(QStringLiteral("@+typing=active TAGMSG #tg"));
    peer.Send(QStringLiteral("@+example.org/mood=fine PRIVMSG #tg :tagged hello"));
    TimedView& view = c.room(QStringLiteral("#tg"))->view;
    ASSERT_TRUE(WaitFor([&] { return view.lines.contains(QStringLiteral("<tgpeer> tagged hello")); }, kWait));
    // The tags-only message arrived and showed nothing.
    EXPECT_TRUE(c.verbs.contains(QStringLiteral("TAGMSG")));
    EXPECT_EQ(int(c.system.size()), systemBefore) << c.system.join(u' ').toStdString();
    // Only one line shows: the TAGMSG added nothing to the view, and no status line was added
    // either.
    EXPECT_EQ(view.lines.size(), 1);
    // The line came with the time it was sent: live, so no stamp.
    ASSERT_EQ(view.times.size(), 1);
    EXPECT_GT(view.times.first(), 0);
    // The time must be within a minute of now, which allows for clock skew and delivery delay.
    EXPECT_LT(std::abs(view.times.first() - QDateTime::currentMSecsSinceEpoch()), 60000);
}

TEST_F(IrcV3, OwnLinesShowOnceAsTheServerEchoesThem)
{
    V3Client c(port(), QStringLiteral("ecclient"));
    ASSERT_TRUE(c.run());
    // Without echo-message, this test would check something else, so it stops instead.
    ASSERT_TRUE(c.irc.Caps().Has(cap_EchoMessage));
    ASSERT_TRUE(c.join(QStringLiteral("#ec"), 1));
    RawIrcPeer peer;
    ASSERT_TRUE(peer.Connect(port(), QStringLiteral("ecpeer")));
    peer.Send(QStringLiteral("JOIN #ec"));
    ASSERT_TRUE(WaitFor([&] { return c.room(QStringLiteral("#ec"))->list.Count() == 2; }, kWait));
    TimedView& view = c.room(QStringLiteral("#ec"))->view;
    ASSERT_TRUE(c.irc.SendText(QStringLiteral("#ec"), QStringLiteral("hello room")));
    ASSERT_TRUE(c.irc.SendText(QStringLiteral("#ec"), QStringLiteral("/me waves")));
    // The peer receiving the action shows both lines have reached the server before the view is
    // checked.
    ASSERT_TRUE(peer.WaitLine(QStringLiteral("ACTION waves")));
    ASSERT_TRUE(WaitFor([&] { return view.lines.size() >= 2; }, kWait));
    // Pumping a little longer lets any second copy arrive, so a line shown both locally and by
    // echo would appear twice here.
    Pump(300);
    EXPECT_EQ(view.lines, (QStringList{QStringLiteral("<ecclient> hello room"),
                                       QStringLiteral("<ecclient> \002ecclient\002 waves")}));
    // A query: the line shows once in its window; a notice and a CTCP
    // request of ours are not shown back to us.
    ASSERT_TRUE(c.irc.Execute(QStringLiteral("/query ecpeer hi there")));
    ASSERT_TRUE(peer.WaitLine(QStringLiteral("PRIVMSG ecpeer :hi there")));
    // The notice and the CTCP request are sent before the view is checked, so if either were
    // echoed back it would appear in `system` by then.
    ASSERT_TRUE(c.irc.Execute(QStringLiteral("/notice ecpeer :psst")));
    ASSERT_TRUE(c.irc.Execute(QStringLiteral("/ctcp ecpeer version")));
    ASSERT_TRUE(peer.WaitLine(QStringLiteral("\001VERSION\001")));
    ASSERT_TRUE(WaitFor(
        [&] {
            return c.privs.count(QStringLiteral("ecpeer")) && !c.privs[QStringLiteral("ecpeer")]->view.lines.isEmpty();
        },
        kWait));
    Pump(300);
    // One line only: the query text shows once, and neither the notice nor the CTCP request was
    // added to the window.
    EXPECT_EQ(c.privs[QStringLiteral("ecpeer")]->view.lines, QStringList{QStringLiteral("<ecclient> hi there")});
    for (const QString& s : c.system)
        EXPECT_FALSE(s.contains(QLatin1String("psst")) || s.contains(QLatin1String("VERSION"))) << s.toStdString();
}

TEST_F(IrcV3, CapabilitiesThatComeAndGo)
{
    V3Client c(port(), QStringLiteral("cnclient"));
    ASSERT_TRUE(c.run());
    ASSERT_TRUE(c.join(QStringLiteral("#cn"), 1));
    RawIrcPeer oper;
    ASSERT_TRUE(oper.Connect(port(), QStringLiteral("cnoper")));
    oper.Send(QStringLiteral("OPER talvo operpass"));
    // 381 confirms operator status, which is needed to unload and load server modules.
    ASSERT_TRUE(oper.WaitLine(QStringLiteral(" 381 ")));
    TimedView& view = c.room(QStringLiteral("#cn"))->view;
    // Sends a line to the room and waits until the client's own line shows in the view.
    const auto say = [&](const QString& text) {
        return c.irc.SendText(QStringLiteral("#cn"), text) &&
               WaitFor([&] { return view.lines.contains(QStringLiteral("<cnclient> ") + text); }, kWait);
    };
    // The server stops echoing: our lines show by themselves again.
    oper.Send(QStringLiteral("UNLOADMODULE m_ircv3_echomessage.so"));
    // The client must notice that the capability was withdrawn while it is connected, without
    // reconnecting.
    ASSERT_TRUE(WaitFor([&] { return !c.irc.Caps().Has(cap_EchoMessage); }, kWait));
    // With no echo coming, the line shows only if the client shows it by itself.
    ASSERT_TRUE(say(QStringLiteral("without echo")));
    // It echoes again: asked for and used, still one line each.
    oper.Send(QStringLiteral("LOADMODULE m_ircv3_echomessage.so"));
    // When the capability is offered again, the client must ask for it and have it granted before
    // the next line is sent.
    ASSERT_TRUE(WaitFor([&] { return c.irc.Caps().Has(cap_EchoMessage); }, kWait));
    ASSERT_TRUE(say(QStringLiteral("with echo")));
    Pump(300);
    // Exactly two lines: a line would be missing if the client waited for an echo that never came,
    // and doubled if it showed a line both itself and by echo.
    EXPECT_EQ(view.lines,
              (QStringList{QStringLiteral("<cnclient> without echo"), QStringLiteral("<cnclient> with echo")}));
}
