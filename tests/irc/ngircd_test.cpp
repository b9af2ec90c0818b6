// Sessions against a real IRC server (ngircd on loopback, started by the
// test): registering, rooms, members, messages, WHOIS/WHO/LIST, buddy
// polling, CTCP between two sessions, flood protection, query windows, and
// a connection through a SOCKS 5 proxy (dante).
#include "dante.h"
#include "ircfakes.h"
#include "ngircd.h"
#include "serverutil.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <map>
#include <memory>

namespace {

// Milliseconds each WaitFor in this file may take; waits on server-paced sending use 60000
// instead, as forty lines at five a second need about eight seconds.
constexpr int kWait = 8000;

// A session with what the chat-room dialog would give it: a room chat per
// joined room and a query per private window.
struct Client {
    // What one joined room needs: the view collects the lines the room chat writes, list holds its
    // member entries, and changes and infoChanges keep what the chat reports through its
    // callbacks.
    struct Room {
        FakeView view;
        TUserListItems list;
        QStringList changes; // OnUserChange as "kind|room|user|other|reason"
        int infoChanges = 0;
        // Declared after view and list so it is destroyed before them; it holds pointers to both,
        // set in OnRoomJoin.
        TRoomChat chat;
    };
    // A private window's chat and the view it writes to; no member list is set on it.
    struct Priv {
        FakeView view;
        // Declared after view so it is destroyed first, as in Room.
        TPrivChat chat;
    };

    // The session every chat here is attached to through setIRC; declared first, it is destroyed
    // after rooms and privs.
    TTomIRC irc;
    bool registered = false;
    int errors = 0;
    // Keyed by the room name the join callback passed; unique_ptr keeps each Room at one address,
    // which the callbacks that capture rp rely on.
    std::map<QString, std::unique_ptr<Room>> rooms;
    std::map<QString, std::unique_ptr<Priv>> privs;
    QStringList newPrivWindows;
    QStringList system;   // OnSystemMessage as "kind|sender|prefix|message"
    QStringList events;   // everything else worth checking
    QStringList received; // every line as "prefix|command|target|rest"
    // PRIVMSG lines received, counted in OnIRCMessage whether or not any window shows them; tests
    // read it before sending and wait for it to grow.
    int privmsgs = 0;

    // Gives every session a real name and e-mail derived from its nick and wires each callback to
    // the lists below; nothing is sent until connect.
    Client(const QString& nick, quint16 port)
    {
        irc.setAddr(QStringLiteral("127.0.0.1"));
        irc.setPort(QString::number(port));
        irc.setNick(nick);
        irc.setRealName(nick + QStringLiteral(" Builder"));
        irc.setEMail(nick + QStringLiteral("@example.org"));
        // Fifty lines a second keeps pacing out of the way of most tests; the flood tests lower
        // it.
        irc.setFloodLinesperSec(50);
        irc.OnIRCConnected = [this](TTomIRC&, const QString&) { registered = true; };
        irc.OnError = [this](TTomIRC&) { ++errors; };
        // A room chat is made for each join the session reports and wired to its view and list
        // before setIRC, so it has an output before any line can reach it; a second join under the
        // same name replaces the old Room.
        irc.OnRoomJoin = [this](TTomIRC&, const QString& room, const QString&) {
            auto r = std::make_unique<Room>();
            r->chat.setNickorRoomName(room);
            r->chat.setOutputColorMemo(&r->view);
            r->chat.setUserList(&r->list);
            // A raw pointer to the heap Room, captured by its callbacks; it stays valid while the
            // map owns the Room, and the callbacks go with the chat when the Room is destroyed.
            Room* rp = r.get();
            r->chat.OnUserChange = [rp](TTomIRC&, const QString& room, const QString& user, const QString& other,
                                        const QString& reason, TUserEventKind kind) {
                rp->changes << QStringLiteral("%1|%2|%3|%4|%5").arg(kind).arg(room, user, other, reason);
            };
            r->chat.OnInfoChange = [rp](TTomIRC&) { ++rp->infoChanges; };
            r->chat.setIRC(&irc);
            rooms[room] = std::move(r);
        };
        // Records the window's name, then gives it a chat with its own view, so the test can read
        // what the query shows.
        irc.OnNewPrivWindow = [this](TTomIRC&, const QString& win, const QString&, const QString&, bool) {
            newPrivWindows << win;
            auto p = std::make_unique<Priv>();
            p->chat.setNickorRoomName(win);
            p->chat.setOutputColorMemo(&p->view);
            p->chat.setIRC(&irc);
            privs[win] = std::move(p);
        };
        irc.OnSystemMessage = [this](TTomIRC&, const QString& s, const QString& p, const QString& m,
                                     TSystemMessageKind k) {
            system << QStringLiteral("%1|%2|%3|%4").arg(k).arg(s, p, m);
        };
        // Each line's prefix, command, target and rest joined by '|', the form from() matches: a
        // notice from alice10 starts with "alice10!" and has "|NOTICE|" right after the prefix.
        irc.OnIRCMessage = [this](TTomIRC&, const QString& prefix, const QString& cmd, const QString& target,
                                  const QString& rest) {
            if (cmd == QLatin1String("PRIVMSG"))
                ++privmsgs;
            received << QStringList{prefix, cmd, target, rest}.join(u'|');
        };
        irc.OnPingReplay = [this](TTomIRC&, const QString& from, qint64 sec) {
            events << QStringLiteral("ping|%1|%2").arg(from).arg(sec);
        };
        irc.OnRoomListStart = [this](TTomIRC&) { events << QStringLiteral("liststart"); };
        irc.OnRoomList = [this](TTomIRC&, const QString& room, const QString& users, const QString& desc, bool) {
            events << QStringLiteral("list|%1|%2|%3").arg(room, users, desc);
        };
        irc.OnRoomListEnd = [this](TTomIRC&) { events << QStringLiteral("listend"); };
        irc.OnBuddyEvent = [this](TTomIRC&, const QStringList& online, TBuddyEventKind kind) {
            events << QStringLiteral("buddy|%1|%2").arg(online.join(u',')).arg(kind);
        };
    }
    // Clears rooms and privs first, so every chat is destroyed while the irc it was attached to
    // still exists.
    ~Client()
    {
        rooms.clear();
        privs.clear();
    }

    // Connect returning 0 only means the attempt began; registration is done once OnIRCConnected
    // has set registered.
    bool connect()
    {
        return irc.Connect() == 0 && WaitFor([this] { return registered; }, kWait);
    }
    bool join(const QString& room)
    {
        // A room counts as joined once its chat exists and the names reply has filled its list;
        // rooms.count is checked first because operator[] on a missing name would insert an empty
        // pointer that the next call would dereference.
        return irc.Execute(QStringLiteral("/join ") + room) &&
               WaitFor([&] { return rooms.count(room) && rooms[room]->list.Count() > 0; }, kWait);
    }
    // The lines received from nick with this command.
    QStringList from(const QString& nick, const char* command) const
    {
        // The '!' right after the escaped nick makes the nick end there, so "alice10" does not
        // match a prefix starting "alice100"; [^|]* takes the rest of the prefix and the command
        // must be the whole second field.
        return received.filter(QRegularExpression(u'^' + QRegularExpression::escape(nick) + u'!' +
                                                  QStringLiteral("[^|]*\\|") + QLatin1String(command) +
                                                  QStringLiteral("\\|")));
    }
    // at() throws for a room the session never joined, where operator[] would insert an empty
    // entry.
    Room& room(const QString& name) { return *rooms.at(name); }
    QStringList members(const QString& name) { return room(name).list.Items(); }
    bool has(const QStringList& list, const QString& prefix) const
    {
        for (const QString& s : list)
            if (s.startsWith(prefix))
                return true;
        return false;
    }
};

// One ngircd serves the whole suite, so each test meets the server state the earlier ones left;
// the nicks and rooms carry numbers to keep the tests' sessions apart.
class IrcServer : public ::testing::Test {
protected:
    // Started once before the first test; if it fails the server is deleted and its error kept, so
    // SetUp can fail each test with that message instead of running against nothing.
    static void SetUpTestSuite()
    {
        server = new TestNgircd;
        QString err;
        if (!server->Start(&err)) {
            startError = err;
            delete server;
            server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    // Fails the test at once when the suite's server did not start, printing why.
    void SetUp() override { ASSERT_NE(server, nullptr) << qPrintable(startError); }
    static quint16 port() { return server->Port(); }

    static TestNgircd* server;
    static QString startError;
};
TestNgircd* IrcServer::server = nullptr;
QString IrcServer::startError;

TEST_F(IrcServer, TwoSessionsTalkInARoomAndManageMembers)
{
    Client alice(QStringLiteral("alice"), port()), bob(QStringLiteral("bob"), port());
    ASSERT_TRUE(alice.connect());
    ASSERT_TRUE(bob.connect());
    EXPECT_TRUE(alice.irc.IP().startsWith(u' '));
    ASSERT_TRUE(alice.join(QStringLiteral("#talk")));
    // The first to join a new room gets operator status from the server, so alice's list is just
    // "@alice" before bob comes.
    EXPECT_EQ(alice.members(QStringLiteral("#talk")), QStringList{"@alice"});
    ASSERT_TRUE(bob.join(QStringLiteral("#talk")));
    // NAMES filled bob's list; alice saw the join.
    ASSERT_TRUE(WaitFor([&] { return bob.members(QStringLiteral("#talk")).size() == 2; }, kWait));
    EXPECT_EQ(bob.members(QStringLiteral("#talk")), (QStringList{"@alice", "bob"}));
    ASSERT_TRUE(WaitFor([&] { return alice.members(QStringLiteral("#talk")).size() == 2; }, kWait));
    // Kind 0 here is bob's join as alice's chat saw it: his full prefix as the user, with no other
    // party and no reason.
    EXPECT_EQ(alice.room(QStringLiteral("#talk")).changes, QStringList{"0|#talk|bob!~bob@127.0.0.1||"});

    // Messages both ways reach the room chats (and the sender's own view).
    EXPECT_TRUE(alice.irc.SendText(QStringLiteral("#talk"), QStringLiteral("hello bob \u00e4\u20ac")));
    ASSERT_TRUE(WaitFor([&] { return !bob.room(QStringLiteral("#talk")).view.lines.isEmpty(); }, kWait));
    EXPECT_EQ(bob.room(QStringLiteral("#talk")).view.lines,
              QStringList{QStringLiteral("<alice> hello bob \u00e4\u20ac")});
    EXPECT_EQ(alice.room(QStringLiteral("#talk")).view.lines,
              QStringList{QStringLiteral("<alice> hello bob \u00e4\u20ac")});
    // "/me" through SendText goes out as an action, shown with the nick in bold between the \002
    // pairs after the sender's tag.
    EXPECT_TRUE(bob.irc.SendText(QStringLiteral("#talk"), QStringLiteral("/me waves")));
    ASSERT_TRUE(WaitFor([&] { return alice.room(QStringLiteral("#talk")).view.lines.size() == 2; }, kWait));
    EXPECT_EQ(alice.room(QStringLiteral("#talk")).view.lines.last(), QStringLiteral("<bob> \002bob\002 waves"));

    // Voice, op, op taken: both lists follow.
    const auto bothShow = [&](const QString& item) {
        // Waits until both sessions' lists hold the same entry, since each list follows its own
        // copy of the server's MODE line.
        return WaitFor(
            [&] {
                return alice.members(QStringLiteral("#talk")).contains(item) &&
                       bob.members(QStringLiteral("#talk")).contains(item);
            },
            kWait);
    };
    alice.irc.Execute(QStringLiteral("/mode #talk +v bob"));
    EXPECT_TRUE(bothShow(QStringLiteral("+bob")));
    alice.irc.Execute(QStringLiteral("/mode #talk +o bob"));
    EXPECT_TRUE(bothShow(QStringLiteral("@bob")));
    // SelfIsOperator reads bob's own entry in his room chat, so it follows the +o the server sent
    // him.
    EXPECT_TRUE(bob.room(QStringLiteral("#talk")).chat.SelfIsOperator());
    // Taking op leaves the voice bob still has.
    alice.irc.Execute(QStringLiteral("/mode #talk -o bob"));
    // With voice and op the list showed "@bob"; taking op must bring back "+bob" rather than a
    // plain "bob", so the chat keeps both modes per member.
    EXPECT_TRUE(bothShow(QStringLiteral("+bob")));
    EXPECT_FALSE(bob.room(QStringLiteral("#talk")).chat.SelfIsOperator());
    EXPECT_EQ(alice.members(QStringLiteral("#talk")), (QStringList{"+bob", "@alice"}));
    // Each of the three mode changes left a record with bob as user and alice's full prefix as the
    // other party, with the kinds 7, 2 and 3 these strings expect.
    EXPECT_TRUE(
        alice.room(QStringLiteral("#talk")).changes.contains(QStringLiteral("7|#talk|bob|alice!~alice@127.0.0.1|")));
    EXPECT_TRUE(
        alice.room(QStringLiteral("#talk")).changes.contains(QStringLiteral("2|#talk|bob|alice!~alice@127.0.0.1|")));
    EXPECT_TRUE(
        alice.room(QStringLiteral("#talk")).changes.contains(QStringLiteral("3|#talk|bob|alice!~alice@127.0.0.1|")));

    // A kick takes bob off both lists; bob's chat reports his own kick.
    alice.irc.Execute(QStringLiteral("/kick #talk bob out you go"));
    // Both lists must drop to one entry: alice's because bob left the room, bob's because the
    // kicked session's room chat keeps only the others.
    ASSERT_TRUE(WaitFor(
        [&] {
            return alice.members(QStringLiteral("#talk")).size() == 1 &&
                   bob.members(QStringLiteral("#talk")).size() == 1;
        },
        kWait));
    EXPECT_EQ(bob.members(QStringLiteral("#talk")), QStringList{"@alice"});
    // The words after the nick became the kick reason, and bob's chat records kind 4 with alice as
    // the one who kicked.
    EXPECT_EQ(bob.room(QStringLiteral("#talk")).changes.last(),
              QStringLiteral("4|#talk|bob|alice!~alice@127.0.0.1|out you go"));
}

TEST_F(IrcServer, NickChangesQuitAndTopic)
{
    Client alice(QStringLiteral("alice2"), port()), bob(QStringLiteral("bob2"), port());
    ASSERT_TRUE(alice.connect());
    ASSERT_TRUE(bob.connect());
    // Both sessions join both rooms, and alice's view of each must hold two members before the
    // next room, so later nick and quit events have two rooms to reach.
    for (const char* r : {"#n1", "#n2"}) {
        ASSERT_TRUE(alice.join(QLatin1String(r)));
        ASSERT_TRUE(bob.join(QLatin1String(r)));
        ASSERT_TRUE(WaitFor([&] { return alice.members(QLatin1String(r)).size() == 2; }, kWait));
    }

    // Topic: the change reaches both; a later joiner gets 332 and 333.
    alice.irc.Execute(QStringLiteral("/topic #n1 Tea time: now"));
    ASSERT_TRUE(
        WaitFor([&] { return bob.room(QStringLiteral("#n1")).chat.Topic() == QLatin1String("Tea time: now"); }, kWait));
    ASSERT_TRUE(WaitFor(
        [&] { return alice.room(QStringLiteral("#n1")).chat.Topic() == QLatin1String("Tea time: now"); }, kWait));
    // carol joins after the topic was set, so her room learns it from what the server sends on
    // join rather than from a TOPIC line.
    Client carol(QStringLiteral("carol2"), port());
    ASSERT_TRUE(carol.connect());
    ASSERT_TRUE(carol.join(QStringLiteral("#n1")));
    // The wait is on Founder, which holds who set the topic, here a prefix beginning with alice2;
    // the topic itself is checked after.
    ASSERT_TRUE(WaitFor([&] { return !carol.room(QStringLiteral("#n1")).chat.Founder().isEmpty(); }, kWait));
    EXPECT_EQ(carol.room(QStringLiteral("#n1")).chat.Topic(), QStringLiteral("Tea time: now"));
    EXPECT_TRUE(carol.room(QStringLiteral("#n1")).chat.Founder().startsWith(QStringLiteral("alice2")));

    // A nick change renames across rooms; the event has no room. The own
    // nick changes once the server confirms it.
    bob.irc.Execute(QStringLiteral("/nick bobby2"));
    // Nick() changes only when the server confirms, so the test waits before checking the other
    // side.
    ASSERT_TRUE(WaitFor([&] { return bob.irc.Nick() == QLatin1String("bobby2"); }, kWait));
    ASSERT_TRUE(WaitFor(
        [&] {
            return alice.members(QStringLiteral("#n1")).contains(QStringLiteral("bobby2")) &&
                   alice.members(QStringLiteral("#n2")).contains(QStringLiteral("bobby2"));
        },
        kWait));
    EXPECT_FALSE(alice.members(QStringLiteral("#n1")).contains(QStringLiteral("bob2")));
    // A nick change belongs to no room: kind 6 with an empty room field, the old full prefix as
    // user and the new nick as the other party, recorded in each shared room.
    EXPECT_EQ(alice.room(QStringLiteral("#n2")).changes.last(), QStringLiteral("6||bob2!~bob2@127.0.0.1|bobby2|"));
    ASSERT_TRUE(WaitFor([&] { return bob.members(QStringLiteral("#n2")).contains(QStringLiteral("bobby2")); }, kWait));

    // Quit with a reason of several words (this server quotes it).
    bob.irc.Execute(QStringLiteral("/quit see you: later"));
    ASSERT_TRUE(WaitFor(
        [&] {
            return !alice.members(QStringLiteral("#n1")).contains(QStringLiteral("bobby2")) &&
                   !alice.members(QStringLiteral("#n2")).contains(QStringLiteral("bobby2"));
        },
        kWait));
    // The quit reached both rooms as kind 5 with no room, and the reason arrives with the quotes
    // this server adds and with its colon kept.
    EXPECT_EQ(alice.room(QStringLiteral("#n1")).changes.last(),
              QStringLiteral("5||bobby2!~bob2@127.0.0.1||\"see you: later\""));
    EXPECT_EQ(alice.room(QStringLiteral("#n2")).changes.last(),
              QStringLiteral("5||bobby2!~bob2@127.0.0.1||\"see you: later\""));
}

TEST_F(IrcServer, WhoisWhoAndList)
{
    Client alice(QStringLiteral("alice3"), port()), bob(QStringLiteral("bob3"), port());
    ASSERT_TRUE(alice.connect());
    ASSERT_TRUE(bob.connect());
    ASSERT_TRUE(alice.join(QStringLiteral("#w3")));
    ASSERT_TRUE(bob.join(QStringLiteral("#w3")));
    alice.irc.Execute(QStringLiteral("/topic #w3 the w room"));

    // Bound to a nick and a session before /whois is sent, the result picks up the replies about
    // bob3 as they arrive; OnChanges fires on each update, and at least five are expected.
    TWhoisResult w;
    int changes = 0;
    w.OnChanges = [&](TWhoisResult&) { ++changes; };
    w.setNick(QStringLiteral("bob3"));
    w.setIRC(&alice.irc);
    alice.irc.Execute(QStringLiteral("/whois bob3"));
    // IP, rooms and idle time come in separate replies, so the wait covers all three before any
    // field is checked.
    ASSERT_TRUE(WaitFor([&] { return !w.IP().isEmpty() && !w.InRooms().isEmpty() && !w.lastMsg().isEmpty(); }, kWait));
    EXPECT_EQ(w.IdName(), QStringLiteral("bob3!~bob3@127.0.0.1"));
    EXPECT_EQ(w.Realname(), QStringLiteral("bob3 Builder"));
    EXPECT_EQ(w.Addr(), QStringLiteral("~bob3@127.0.0.1"));
    EXPECT_EQ(w.IP(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(w.Server(), QStringLiteral("irc.test.local (Talvo test server)"));
    EXPECT_TRUE(w.InRooms().contains(QStringLiteral("#w3")));
    EXPECT_TRUE(w.lastMsg().endsWith(QStringLiteral("sec")));
    EXPECT_FALSE(w.loggedin().isEmpty());
    EXPECT_FALSE(w.IsOperator());
    EXPECT_GE(changes, 5);

    // A full-name query through WHO.
    QStringList fullNames;
    alice.room(QStringLiteral("#w3")).chat.OnFullName = [&](const QString& n, const QString& u, const QString& h) {
        fullNames << n + u'|' + u + u'|' + h;
    };
    alice.room(QStringLiteral("#w3")).chat.RequestFullName(QStringLiteral("bob3"));
    ASSERT_TRUE(WaitFor([&] { return !fullNames.isEmpty(); }, kWait));
    EXPECT_EQ(fullNames, QStringList{"bob3|~bob3|127.0.0.1"});

    // LIST start, entries, end.
    alice.irc.Execute(QStringLiteral("/list #w3"));
    ASSERT_TRUE(WaitFor([&] { return alice.events.contains(QStringLiteral("listend")); }, kWait));
    // The whole event list is compared, which works because none of alice's earlier actions added
    // events: start, one entry with user count 2 and the topic, end.
    EXPECT_EQ(alice.events, (QStringList{"liststart", "list|#w3|2|the w room", "listend"}));
}

TEST_F(IrcServer, BuddyPollingOnlineOfflineEmpty)
{
    Client alice(QStringLiteral("alice4"), port()), bob(QStringLiteral("bob4"), port());
    ASSERT_TRUE(alice.connect());
    ASSERT_TRUE(bob.connect());
    // The part before \005 is the buddy's name, matched regardless of case, so "BOB4\005notes"
    // reports as bob4; carol4 is not connected yet.
    alice.irc.setBuddyLst({"BOB4\005notes", "carol4"});
    alice.irc.setAutoBuddyChk(true);
    // Polls once, waits for one new event and compares the last one; a poll that gives no event
    // fails after kWait.
    const auto poll = [&](const QString& expect) {
        const qsizetype n = alice.events.size();
        alice.irc.PollBuddies();
        return WaitFor([&] { return alice.events.size() > n; }, kWait) && alice.events.last() == expect;
    };
    // In these expectations the kind follows the online list: 1 when a name came online, 0 when
    // nothing changed, 2 when one went, 3 when nobody is left.
    EXPECT_TRUE(poll(QStringLiteral("buddy|bob4|1")));
    EXPECT_TRUE(poll(QStringLiteral("buddy|bob4|0")));
    {
        Client carol(QStringLiteral("carol4"), port());
        ASSERT_TRUE(carol.connect());
        EXPECT_TRUE(poll(QStringLiteral("buddy|bob4,carol4|1")));
        carol.irc.Execute(QStringLiteral("/quit"));
        ASSERT_TRUE(WaitFor([&] { return carol.irc.State() == wsClosed; }, kWait));
    }
    EXPECT_TRUE(poll(QStringLiteral("buddy|bob4|2")));
    bob.irc.Execute(QStringLiteral("/quit"));
    ASSERT_TRUE(WaitFor([&] { return bob.irc.State() == wsClosed; }, kWait));
    EXPECT_TRUE(poll(QStringLiteral("buddy||3")));
    // /ISON by hand is refused while polling runs.
    EXPECT_TRUE(alice.irc.Execute(QStringLiteral("/ison bob4")));
    // The typed command is still handled, returning true, but only answers with a system message
    // while automatic polling is on.
    EXPECT_TRUE(alice.system.last().endsWith(QStringLiteral("/ISON has been disabled use /WHOIS NICK")));
}

TEST_F(IrcServer, BuddyPollOfManyNamesIsOneComparison)
{
    // More buddies than one ISON line holds: every one is polled, and the
    // answers make one online list, compared once per poll.
    Client alice(QStringLiteral("alice16"), port()), bob(QStringLiteral("bob16"), port()),
        carol(QStringLiteral("carol16"), port());
    for (Client* c : {&alice, &bob, &carol})
        ASSERT_TRUE(c->connect());
    // carol16 first and bob16 last, with sixty 28-letter names between, make about 1740 bytes of
    // names, so the two online names land in different ISON lines whose answers must be merged
    // into one list.
    QStringList buddies{QStringLiteral("carol16")};
    for (int i = 0; i < 60; ++i)
        buddies << QStringLiteral("nobody16_%1_xxxxxxxxxxxxxxxx").arg(i, 2, 10, QChar(u'0'));
    buddies << QStringLiteral("bob16");
    alice.irc.setBuddyLst(buddies);
    alice.irc.setAutoBuddyChk(true);
    // Returns every event since the poll, including any that come 500 ms after the first, so a
    // second comparison made on a late answer would show as an extra event and fail the equality
    // with one entry.
    const auto poll = [&] {
        const qsizetype n = alice.events.size();
        alice.irc.PollBuddies();
        WaitFor([&] { return alice.events.size() > n; }, kWait);
        Pump(500); // answers still on their way would show up now
        return alice.events.mid(n);
    };
    EXPECT_EQ(poll(), QStringList{"buddy|bob16,carol16|1"});
    // At least three ISON replies (numeric 303) came for one poll, so the names were spread over
    // several lines.
    EXPECT_GE(alice.received.filter(QRegularExpression(QStringLiteral("^[^|]*\\|303\\|"))).size(), 3);
    EXPECT_EQ(poll(), QStringList{"buddy|bob16,carol16|0"});
    carol.irc.Execute(QStringLiteral("/quit"));
    ASSERT_TRUE(WaitFor([&] { return carol.irc.State() == wsClosed; }, kWait));
    // carol's quit is reported as kind 2 with only bob16 left online.
    EXPECT_EQ(poll(), QStringList{"buddy|bob16|2"});
}

TEST_F(IrcServer, CtcpRequestsAreAnsweredBetweenSessions)
{
    Client alice(QStringLiteral("alice5"), port()), bob(QStringLiteral("bob5"), port());
    // VERSION requests are answered with this text; set before connecting.
    bob.irc.setVersionResult(QStringLiteral("Talvo test 1.0"));
    ASSERT_TRUE(alice.connect());
    ASSERT_TRUE(bob.connect());

    // OnPingReplay gives the round trip in whole seconds, so on loopback the value must be 0 to 2.
    alice.irc.SendCTCPPing(QStringLiteral("bob5"));
    ASSERT_TRUE(WaitFor([&] { return !alice.events.isEmpty(); }, kWait));
    ASSERT_TRUE(alice.events[0].startsWith(QStringLiteral("ping|bob5!~bob5@127.0.0.1|")));
    const qint64 rtt = alice.events[0].section(u'|', 2).toLongLong();
    EXPECT_GE(rtt, 0);
    EXPECT_LE(rtt, 2);

    alice.irc.Execute(QStringLiteral("/ctcp bob5 version"));
    alice.irc.Execute(QStringLiteral("/ctcp bob5 time"));
    // The notices bob's session sent back, among the server's own lines.
    const auto fromBob = [&] { return alice.system.filter(QRegularExpression(QStringLiteral("^4\\|bob5!"))); };
    // System messages of kind 4 from bob5's prefix are the answers bob's session sent; the
    // server's own notices do not match.
    ASSERT_TRUE(WaitFor([&] { return fromBob().size() >= 2; }, kWait));
    const QStringList notices = fromBob();
    EXPECT_EQ(notices[0], QStringLiteral("4|bob5!~bob5@127.0.0.1|NOTICE|VERSION Talvo test 1.0"));
    // The TIME answer must be a day name, a day, a month name, a four-digit year and a time, then
    // GMT or a numeric offset.
    static const QRegularExpression time(
        QStringLiteral("^4\\|bob5!~bob5@127\\.0\\.0\\.1\\|NOTICE\\|TIME [A-Z][a-z]{2}, \\d+ [A-Z][a-z]{2} \\d{4} "
                       "\\d\\d:\\d\\d:\\d\\d (GMT|[+-]\\d{4})$"));
    EXPECT_TRUE(time.match(notices[1]).hasMatch()) << notices[1].toStdString();
    // Bob saw each request.
    EXPECT_TRUE(bob.has(bob.system, QStringLiteral("1|127.0.0.1/alice5!~alice5@127.0.0.1|PING|PING ")));
    // bob's side records each request as kind 1, the sender's address before a '/' and its prefix;
    // PING carries a payload, so it was checked by prefix through has above.
    EXPECT_TRUE(bob.system.contains(QStringLiteral("1|127.0.0.1/alice5!~alice5@127.0.0.1|VERSION|VERSION")));
    EXPECT_TRUE(bob.system.contains(QStringLiteral("1|127.0.0.1/alice5!~alice5@127.0.0.1|TIME|TIME")));
}

TEST_F(IrcServer, APasteArrivesCompleteAndInOrderWithinTheServersFloodLimits)
{
    // The usual burst; the server keeps its default flood limits. Forty
    // lines at once would get a client without pacing cut off.
    Client alice(QStringLiteral("alice6"), port()), bob(QStringLiteral("bob6"), port());
    // Five lines a second, so the forty lines queue and leave over about eight seconds, which is
    // why the wait below allows sixty.
    alice.irc.setFloodLinesperSec(5);
    ASSERT_TRUE(alice.connect());
    ASSERT_TRUE(bob.connect());
    QStringList pasted;
    for (int i = 1; i <= 40; ++i) {
        pasted << QStringLiteral("<alice6> line %1 of forty, all of them typed into one query at once").arg(i);
        EXPECT_TRUE(alice.irc.Execute(
            QStringLiteral("/msg bob6 line %1 of forty, all of them typed into one query at once").arg(i)));
    }
    // Right after the loop some lines still wait, showing the session paced them rather than
    // sending all at once.
    EXPECT_GT(alice.irc.SendQueueLength(), 0);
    // No system message of kind 3 was raised while the lines were queued.
    EXPECT_TRUE(alice.system.filter(QRegularExpression(QStringLiteral("^3\\|"))).isEmpty());
    ASSERT_TRUE(WaitFor(
        [&] {
            return bob.privs.count(QStringLiteral("alice6")) &&
                   bob.privs[QStringLiteral("alice6")]->view.lines.size() == 40;
        },
        60000))
        << bob.privmsgs;
    // The whole list is compared, so a lost, doubled or reordered line fails.
    EXPECT_EQ(bob.privs[QStringLiteral("alice6")]->view.lines, pasted);
    EXPECT_EQ(alice.irc.SendQueueLength(), 0);
    EXPECT_TRUE(alice.irc.IsConnected());
}

TEST_F(IrcServer, PrivateMessagesOpenQueriesUnlessRefused)
{
    Client alice(QStringLiteral("alice7"), port()), bob(QStringLiteral("bob7"), port());
    ASSERT_TRUE(alice.connect());
    ASSERT_TRUE(bob.connect());
    // zed is a query on bob's session for a nick no one uses; it holds the one window bob may have
    // while the limit is 1.
    TPrivChat zed;
    zed.setNickorRoomName(QStringLiteral("zed"));
    zed.setIRC(&bob.irc);
    // Sends one message from alice and waits until bob's session has received a PRIVMSG, whether
    // or not a window opens for it.
    const auto send = [&](const QString& text) {
        const int before = bob.privmsgs;
        alice.irc.Execute(QStringLiteral("/msg bob7 ") + text);
        return WaitFor([&] { return bob.privmsgs > before; }, kWait);
    };

    bob.irc.setMaxPrivWindows(1); // zed already takes the one window
    ASSERT_TRUE(send(QStringLiteral("one")));
    bob.irc.setMaxPrivWindows(15);
    // With this setting the second message opens no window either.
    bob.irc.setPrivExcept(pi_none);
    ASSERT_TRUE(send(QStringLiteral("two")));
    bob.irc.setPrivExcept(pi_Buddys);
    bob.irc.setBuddyLst({"someone"});
    ASSERT_TRUE(send(QStringLiteral("three")));
    // None of the first three messages opened a window, though each reached bob's session.
    EXPECT_TRUE(bob.newPrivWindows.isEmpty());

    // With alice7 on the buddy list, in another case and with a note after \005, the fourth
    // message opens a query and shows in it.
    bob.irc.setBuddyLst({"ALICE7\005x"});
    ASSERT_TRUE(send(QStringLiteral("four")));
    EXPECT_EQ(bob.newPrivWindows, QStringList{"alice7"});
    EXPECT_EQ(bob.privs[QStringLiteral("alice7")]->view.lines, QStringList{"<alice7> four"});
    // The open query takes the next message without asking again.
    ASSERT_TRUE(send(QStringLiteral("five")));
    // The window from "four" takes "five"; OnNewPrivWindow is not called again.
    EXPECT_EQ(bob.newPrivWindows.size(), 1);
    EXPECT_EQ(bob.privs[QStringLiteral("alice7")]->view.lines.last(), QStringLiteral("<alice7> five"));

    // /QUERY opens a window on the sender's side at once.
    alice.irc.Execute(QStringLiteral("/query bob7 hi there"));
    // The window opens and shows the text while Execute runs, so no wait is needed.
    EXPECT_EQ(alice.newPrivWindows, QStringList{"bob7"});
    EXPECT_EQ(alice.privs[QStringLiteral("bob7")]->view.lines, QStringList{"<alice7> hi there"});

    // A query line is one typed line: a limit of one lets it through.
    alice.irc.setFloodLinesperSec(1);
    // A second passes so the lines sent earlier no longer count toward the limit of one.
    Pump(1100);
    const int before = bob.privmsgs;
    EXPECT_TRUE(alice.irc.Execute(QStringLiteral("/query bob7 just one")));
    ASSERT_TRUE(WaitFor([&] { return bob.privmsgs > before; }, kWait));
    EXPECT_EQ(bob.privs[QStringLiteral("alice7")]->view.lines.last(), QStringLiteral("<alice7> just one"));
    // Nothing in the system messages mentions flood protection, so the query line was not held
    // back.
    EXPECT_FALSE(alice.system.join(u' ').contains(QStringLiteral("Floodprotection")));
}

TEST_F(IrcServer, ConnectFailuresAndRegistrationDetails)
{
    Client c(QStringLiteral("dave8"), port());
    // Connect refuses to start without a real name or a port, returning -1.
    c.irc.setRealName(QString());
    EXPECT_EQ(c.irc.Connect(), -1);
    c.irc.setRealName(QStringLiteral("Dave"));
    c.irc.setPort(QString());
    EXPECT_EQ(c.irc.Connect(), -1);

    // A refused connection reports OnError; no registration is sent.
    c.irc.setPort(QString::number(FreeLoopbackPort()));
    // Connect returns 0 as the attempt starts; the refusal arrives later as one OnError.
    EXPECT_EQ(c.irc.Connect(), 0);
    ASSERT_TRUE(WaitFor([&] { return c.errors == 1; }, kWait));
    EXPECT_FALSE(c.registered);

    // A name that does not resolve ends quietly.
    c.irc.setAddr(QStringLiteral("no-such-host.invalid"));
    EXPECT_EQ(c.irc.Connect(), 0);
    // After 1.5 s no further error was reported and the session is closed.
    Pump(1500);
    EXPECT_EQ(c.errors, 1);
    EXPECT_EQ(c.irc.State(), wsClosed);

    // A server that wants a password. Without an e-mail the nick is the
    // user name; the welcome joins the JoinOnConnect rooms.
    TestNgircd locked;
    // A second server, with a password, beside the suite's.
    QString err;
    ASSERT_TRUE(locked.Start(&err, QStringLiteral("s3cret"))) << qPrintable(err);
    c.irc.setAddr(QStringLiteral("localhost"));
    c.irc.setPort(QString::number(locked.Port()));
    c.irc.setEMail(QString());
    // With a wrong password the server's message mentioning the password comes as a system message
    // and the connection closes without registering.
    c.irc.setPassword(QStringLiteral("wrong"));
    ASSERT_EQ(c.irc.Connect(), 0);
    ASSERT_TRUE(WaitFor([&] { return c.system.join(u' ').contains(QStringLiteral("password")); }, kWait));
    ASSERT_TRUE(WaitFor([&] { return c.irc.State() == wsClosed; }, kWait));
    EXPECT_FALSE(c.registered);
    c.irc.setPassword(QStringLiteral("s3cret"));
    // With the right password the session registers and then joins the room named here on its own.
    c.irc.setJoinOnConnect(QStringLiteral("#auto8"));
    bool connectFired = false;
    c.irc.OnConnect = [&](TTomIRC&) { connectFired = true; };
    ASSERT_TRUE(c.connect()) << qPrintable(c.system.join(u'\n')) << c.irc.State();
    EXPECT_TRUE(connectFired);
    ASSERT_TRUE(WaitFor([&] { return c.rooms.count(QStringLiteral("#auto8")) > 0; }, kWait));
    TWhoisResult w;
    w.setNick(QStringLiteral("dave8"));
    w.setIRC(&c.irc);
    c.irc.Execute(QStringLiteral("/whois dave8"));
    ASSERT_TRUE(WaitFor([&] { return !w.Addr().isEmpty(); }, kWait));
    EXPECT_EQ(w.Addr(), QStringLiteral("~dave8@127.0.0.1"));
    c.irc.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return c.irc.State() == wsClosed; }, kWait));
}

TEST_F(IrcServer, ConnectsThroughSocks5)
{
    QString err;
    TestDante dante;
    ASSERT_TRUE(dante.Start(TestDante::NoAuth, &err)) << qPrintable(err);
    // Only alice goes through the proxy; bob connects directly, so the line he sends crosses
    // between a proxied and a direct session.
    Client alice(QStringLiteral("alice9"), port()), bob(QStringLiteral("bob9"), port());
    TSocksSettings socks;
    socks.Level = QStringLiteral("5");
    socks.Server = QStringLiteral("127.0.0.1");
    socks.Port = QString::number(dante.Port());
    // A level-5 proxy at dante's address and port, taking effect on alice's next Connect; dante's
    // log is printed if that connect fails.
    alice.irc.setSocks(socks);
    ASSERT_TRUE(alice.connect()) << qPrintable(dante.Log());
    ASSERT_TRUE(bob.connect());
    ASSERT_TRUE(alice.join(QStringLiteral("#socks9")));
    ASSERT_TRUE(bob.join(QStringLiteral("#socks9")));
    bob.irc.SendText(QStringLiteral("#socks9"), QStringLiteral("through the proxy"));
    ASSERT_TRUE(WaitFor([&] { return !alice.room(QStringLiteral("#socks9")).view.lines.isEmpty(); }, kWait));
    EXPECT_EQ(alice.room(QStringLiteral("#socks9")).view.lines, QStringList{"<bob9> through the proxy"});
}

TEST_F(IrcServer, ReceivedTextNeverRunsAsACommand)
{
    Client alice(QStringLiteral("alice10"), port()), mallory(QStringLiteral("mallory10"), port());
    alice.irc.setVersionResult(QStringLiteral("Talvo test"));
    ASSERT_TRUE(alice.connect());
    ASSERT_TRUE(mallory.connect());
    // Counts runs of the command interpreter before the CTCP and the room name arrive; received
    // text must not make it grow.
    const quint64 runs = alice.irc.InterpreterRuns();

    // CTCP requests whose text, run as commands, would send the user's
    // e-mail and addresses to mallory, join a room and quit.
    const QString attack = QStringLiteral("PING 1\005/RFC PRIVMSG mallory10 :$EMAIL $IP\005/JOIN #evil10\005/QUIT bye");
    // One CTCP PING whose payload holds \005-separated pieces that look like typed commands, sent
    // raw so mallory's session adds nothing to it.
    mallory.irc.SendRaw(QStringLiteral("PRIVMSG alice10 :\001") + attack + QChar(1));
    // The answer comes back as data: the text as sent, nothing expanded.
    ASSERT_TRUE(WaitFor([&] { return mallory.from(QStringLiteral("alice10"), "NOTICE").size() == 1; }, kWait))
        << mallory.received.join(u'\n').toStdString() << alice.received.join(u'\n').toStdString();
    // The PING answer carries the payload back as received, so its rest ends with the whole text,
    // with $EMAIL and $IP not expanded.
    const QString notice = mallory.from(QStringLiteral("alice10"), "NOTICE")[0];
    EXPECT_TRUE(notice.endsWith(QStringLiteral("|mallory10|:\001") + attack)) << notice.toStdString();

    // A room whose name holds a command: mallory's mode change makes alice
    // ask for the room's modes, as a protocol line.
    const QString trap = QStringLiteral("#trap10\005/QUIT");
    // A room name holding \005 and a command, joined raw by both sessions so neither one's command
    // handling touches the name.
    mallory.irc.SendRaw(QStringLiteral("JOIN ") + trap);
    ASSERT_TRUE(WaitFor([&] { return mallory.rooms.count(trap) > 0; }, kWait));
    alice.irc.SendRaw(QStringLiteral("JOIN ") + trap);
    ASSERT_TRUE(WaitFor([&] { return alice.rooms.count(trap) && alice.room(trap).list.Count() == 2; }, kWait));
    // Setting a key makes alice's session ask for the room's modes; the wait ends when her chat
    // shows "+k secret", so the question went out and its answer came back.
    mallory.irc.SendRaw(QStringLiteral("MODE ") + trap + QStringLiteral(" +k secret"));
    ASSERT_TRUE(WaitFor([&] { return alice.room(trap).chat.Modes() == QLatin1String("+k secret"); }, kWait));
    // Neither the CTCP nor the room name ran the interpreter.
    EXPECT_EQ(alice.irc.InterpreterRuns(), runs);

    // Alice is still here, in no other room, and nothing she sent carried
    // her data: her one message is the first PRIVMSG mallory gets from her.
    EXPECT_TRUE(alice.irc.Execute(QStringLiteral("/msg mallory10 still here")));
    ASSERT_TRUE(WaitFor([&] { return !mallory.from(QStringLiteral("alice10"), "PRIVMSG").isEmpty(); }, kWait));
    // alice's one PRIVMSG to mallory10 is the one typed here, so no earlier line of hers carried
    // her e-mail or addresses.
    EXPECT_EQ(mallory.from(QStringLiteral("alice10"), "PRIVMSG").size(), 1);
    EXPECT_TRUE(mallory.from(QStringLiteral("alice10"), "PRIVMSG")[0].endsWith(QStringLiteral(":still here")));
    // Her e-mail appears nowhere in what mallory's session received.
    EXPECT_FALSE(mallory.received.join(u'\n').contains(QStringLiteral("alice10@example.org")));
    EXPECT_EQ(alice.irc.State(), wsConnected);
    EXPECT_EQ(alice.rooms.count(QStringLiteral("#evil10")), 0u);
    EXPECT_TRUE(mallory.from(QStringLiteral("alice10"), "QUIT").isEmpty());
}

TEST_F(IrcServer, LongTextArrivesWholeInPieces)
{
    Client alice(QStringLiteral("alice11"), port()), bob(QStringLiteral("bob11"), port());
    ASSERT_TRUE(alice.connect());
    ASSERT_TRUE(bob.connect());
    ASSERT_TRUE(alice.join(QStringLiteral("#long11")));
    ASSERT_TRUE(bob.join(QStringLiteral("#long11")));
    // 600 Cyrillic letters cycling through 32 code points from U+0430; each is two bytes in UTF-8,
    // 1200 bytes in all, more than one IRC line holds.
    QString cyr;
    for (int i = 0; i < 600; ++i)
        cyr += QChar(0x0430 + i % 32);
    // Checks that each line starts with the sender's tag and has no "[CUT]" mark, then joins the
    // texts after the tag; equality with cyr shows no letter was lost, doubled or split between
    // pieces.
    const auto texts = [](const QStringList& lines, const QString& head) {
        QString all;
        for (const QString& l : lines) {
            EXPECT_TRUE(l.startsWith(head)) << l.toStdString();
            EXPECT_FALSE(l.contains(QStringLiteral("[CUT]")));
            all += l.mid(head.size());
        }
        return all;
    };

    // Into the room, as a private message and as an action: every piece
    // arrives whole and together they are what was typed.
    Client::Room& room = bob.room(QStringLiteral("#long11"));
    EXPECT_TRUE(alice.irc.SendText(QStringLiteral("#long11"), cyr));
    ASSERT_TRUE(WaitFor([&] { return texts(room.view.lines, QStringLiteral("<alice11> ")) == cyr; }, kWait))
        << room.view.lines.join(u'\n').toStdString();
    // 1200 bytes of text in lines of at most 512 bytes, each also carrying its command and target,
    // need at least three pieces.
    EXPECT_GE(room.view.lines.size(), 3);
    // The sender's own view is split into the same pieces as the receiver's.
    EXPECT_EQ(alice.room(QStringLiteral("#long11")).view.lines, room.view.lines);
    room.view.lines.clear();
    EXPECT_TRUE(alice.irc.SendText(QStringLiteral("#long11"), QStringLiteral("/me ") + cyr));
    ASSERT_TRUE(
        WaitFor([&] { return texts(room.view.lines, QStringLiteral("<alice11> \002alice11\002 ")) == cyr; }, kWait));
    EXPECT_TRUE(alice.irc.Execute(QStringLiteral("/msg bob11 ") + cyr));
    ASSERT_TRUE(WaitFor(
        [&] {
            return bob.privs.count(QStringLiteral("alice11")) &&
                   texts(bob.privs[QStringLiteral("alice11")]->view.lines, QStringLiteral("<alice11> ")) == cyr;
        },
        kWait));

    // Commands typed directly are cut where the server would refuse them.
    EXPECT_TRUE(alice.irc.Execute(QStringLiteral("/topic #long11 ") + cyr));
    // The topic is cut rather than refused: it is a leading part of cyr longer than 200 letters.
    ASSERT_TRUE(WaitFor([&] { return !room.chat.Topic().isEmpty(); }, kWait));
    EXPECT_TRUE(cyr.startsWith(room.chat.Topic()));
    EXPECT_GT(room.chat.Topic().size(), 200);
    EXPECT_TRUE(alice.irc.Execute(QStringLiteral("/away ") + cyr));
    EXPECT_TRUE(alice.irc.Execute(QStringLiteral("/rfc PRIVMSG bob11 :") + cyr));

    // The connection stays open throughout.
    const int before = bob.privmsgs;
    EXPECT_TRUE(alice.irc.Execute(QStringLiteral("/msg bob11 done")));
    // Waits for two more PRIVMSG lines at bob: the raw one sent just above and "done".
    ASSERT_TRUE(WaitFor([&] { return bob.privmsgs >= before + 2; }, kWait));
    EXPECT_EQ(alice.irc.State(), wsConnected);
    // Neither the long /away nor the raw PRIVMSG drew a "too long" system message.
    EXPECT_FALSE(alice.system.join(u'\n').contains(QStringLiteral("too long")));
    EXPECT_TRUE(bob.privs[QStringLiteral("alice11")]->view.lines.last().endsWith(QStringLiteral("> done")));
}

TEST_F(IrcServer, OwnNickFollowsTheServer)
{
    Client alice(QStringLiteral("alice12"), port()), bob(QStringLiteral("bob12"), port());
    ASSERT_TRUE(alice.connect());
    ASSERT_TRUE(bob.connect());
    // Nick changes and quits reach those who share a room.
    ASSERT_TRUE(alice.join(QStringLiteral("#nick12")));
    ASSERT_TRUE(bob.join(QStringLiteral("#nick12")));
    // Records OnNickChanged as "old|new" and OnNickError as "!" followed by the refused nick.
    QStringList nickEvents;
    alice.irc.OnNickChanged = [&](TTomIRC&, const QString& from, const QString& to) { nickEvents << from + u'|' + to; };
    alice.irc.OnNickError = [&](TTomIRC&, const QString& nick, const QString&) { nickEvents << u'!' + nick; };

    // A nick in use is refused: ours stays.
    alice.irc.Execute(QStringLiteral("/nick bob12"));
    // bob12 is taken, so only the error arrives and the own nick stays.
    ASSERT_TRUE(WaitFor([&] { return !nickEvents.isEmpty(); }, kWait));
    EXPECT_EQ(nickEvents, QStringList{"!bob12"});
    EXPECT_EQ(alice.irc.Nick(), QStringLiteral("alice12"));
    // A free one is ours once the server says so.
    nickEvents.clear();
    alice.irc.Execute(QStringLiteral("/nick Alice12b"));
    // Right after the command the nick is unchanged; it becomes Alice12b, in the requested case,
    // only when the server confirms.
    EXPECT_EQ(alice.irc.Nick(), QStringLiteral("alice12"));
    ASSERT_TRUE(WaitFor([&] { return alice.irc.Nick() == QLatin1String("Alice12b"); }, kWait));
    EXPECT_EQ(nickEvents, QStringList{"alice12|Alice12b"});

    // A query opened as BOB12 is bob12's: his nick change and his quit reach it.
    TPrivChat query;
    // A query that exists before any message, so the message from bob12 goes to it and no new
    // window is asked for.
    FakeView view;
    QStringList queryEvents;
    query.setNickorRoomName(QStringLiteral("BOB12"));
    query.setOutputColorMemo(&view);
    query.onNickChanged = [&](TTomIRC&, const QString& to) {
        queryEvents << QStringLiteral("nick|") + to;
        // Renames the query to the new nick in upper case, so it still matches bob after his
        // change and gets his quit.
        query.setNickorRoomName(to.toUpper());
    };
    query.onNickQuit = [&](TTomIRC&) { queryEvents << QStringLiteral("quit"); };
    // Attached last, after the callbacks are set, so no event can arrive before they exist.
    query.setIRC(&alice.irc);
    bob.irc.Execute(QStringLiteral("/msg alice12b hello"));
    ASSERT_TRUE(WaitFor([&] { return !view.lines.isEmpty(); }, kWait));
    EXPECT_EQ(view.lines, QStringList{"<bob12> hello"});
    bob.irc.Execute(QStringLiteral("/nick bobby12"));
    ASSERT_TRUE(WaitFor([&] { return !queryEvents.isEmpty(); }, kWait));
    bob.irc.Execute(QStringLiteral("/quit"));
    ASSERT_TRUE(WaitFor([&] { return queryEvents.size() == 2; }, kWait));
    EXPECT_EQ(queryEvents, (QStringList{"nick|bobby12", "quit"}));
    // The message went to the existing query, so no new window was reported.
    EXPECT_TRUE(alice.newPrivWindows.isEmpty());
}

TEST_F(IrcServer, HalfOperatorsAndSeveralModesInOneLine)
{
    Client alice(QStringLiteral("alice13"), port()), bob(QStringLiteral("bob13"), port()),
        carol(QStringLiteral("carol13"), port());
    const QString r = QStringLiteral("#modes13");
    for (Client* c : {&alice, &bob, &carol}) {
        ASSERT_TRUE(c->connect());
        ASSERT_TRUE(c->join(r));
    }
    // Compares each session's whole list to items, so a stale or extra mark anywhere keeps the
    // wait going until all three agree.
    const auto everyoneShows = [&](const QStringList& items) {
        return WaitFor(
            [&] {
                for (Client* c : {&alice, &bob, &carol}) {
                    QStringList got = c->members(r);
                    if (c->rooms.count(r) == 0 || got != items)
                        return false;
                }
                return true;
            },
            kWait);
    };
    ASSERT_TRUE(everyoneShows({"@alice13", "bob13", "carol13"}));
    // The server's PREFIX offers five marks, highest first, so the half-operator mark '%' is
    // known.
    EXPECT_EQ(alice.irc.Support().PrefixSymbols(), QStringLiteral("~&@%+"));

    alice.irc.Execute(QStringLiteral("/mode #modes13 +h bob13"));
    EXPECT_TRUE(everyoneShows({"%bob13", "@alice13", "carol13"}));
    // Two members in one line; then op taken and voice given in one line.
    alice.irc.Execute(QStringLiteral("/mode #modes13 +ov bob13 carol13"));
    // One line gave two modes to two members: op to bob, voice to carol.
    EXPECT_TRUE(everyoneShows({"+carol13", "@alice13", "@bob13"}));
    EXPECT_TRUE(bob.room(r).chat.SelfIsOperator());
    // bob still has half-operator from before, so losing op and gaining voice shows '%', the
    // higher of his remaining marks.
    alice.irc.Execute(QStringLiteral("/mode #modes13 -o+v bob13 bob13"));
    EXPECT_TRUE(everyoneShows({"%bob13", "+carol13", "@alice13"}));
    EXPECT_FALSE(bob.room(r).chat.SelfIsOperator());
    // Voice for an operator keeps the operator's mark.
    alice.irc.Execute(QStringLiteral("/mode #modes13 +o carol13"));
    EXPECT_TRUE(everyoneShows({"%bob13", "@alice13", "@carol13"}));
    // -v then +v on an operator: two change records arrive, the last with kind 7 naming carol13,
    // while the list keeps "@carol13" throughout.
    const qsizetype seen = alice.room(r).changes.size();
    alice.irc.Execute(QStringLiteral("/mode #modes13 -v carol13"));
    alice.irc.Execute(QStringLiteral("/mode #modes13 +v carol13"));
    ASSERT_TRUE(WaitFor([&] { return alice.room(r).changes.size() == seen + 2; }, kWait));
    EXPECT_TRUE(alice.room(r).changes.last().startsWith(QStringLiteral("7|#modes13|carol13|")));
    EXPECT_TRUE(everyoneShows({"%bob13", "@alice13", "@carol13"}));

    // The half-operator's leaving is seen.
    bob.irc.Execute(QStringLiteral("/part #modes13"));
    // The parting half-operator is taken off alice's list; on failure the message shows what was
    // left.
    EXPECT_TRUE(WaitFor(
        [&] {
            return alice.members(r) == QStringList{"@alice13", "@carol13"};
        },
        kWait))
        << alice.members(r).join(u' ').toStdString();
    EXPECT_TRUE(WaitFor([&] { return carol.members(r) == QStringList{"@alice13", "@carol13"}; }, kWait));
}

TEST_F(IrcServer, RoomsAreToldApartAsTheServerDoes)
{
    // This server folds only ASCII letters: #\u00e915 and #\u00c915 are two
    // rooms, and each window gets its own room's lines.
    Client alice(QStringLiteral("alice15"), port()), bob(QStringLiteral("bob15"), port());
    ASSERT_TRUE(alice.connect());
    ASSERT_TRUE(bob.connect());
    // The two names differ only by an accented letter in upper and lower case.
    const QString lower = QStringLiteral("#\u00e915"), upper = QStringLiteral("#\u00c915");
    ASSERT_TRUE(alice.join(lower));
    ASSERT_TRUE(alice.join(upper));
    ASSERT_TRUE(bob.join(upper));
    ASSERT_TRUE(WaitFor([&] { return alice.members(upper).size() == 2; }, kWait));
    // The lower room kept alice alone although bob joined the upper one.
    EXPECT_EQ(alice.members(lower), QStringList{"@alice15"});
    bob.irc.SendText(upper, QStringLiteral("hello upper"));
    ASSERT_TRUE(WaitFor([&] { return !alice.room(upper).view.lines.isEmpty(); }, kWait));
    EXPECT_EQ(alice.room(upper).view.lines, QStringList{"<bob15> hello upper"});
    // bob's line reached only the upper room's window.
    EXPECT_TRUE(alice.room(lower).view.lines.isEmpty());
    EXPECT_EQ(alice.irc.FindRoomChat(upper), 1);
    // ASCII letters still fold: #ROOM15 is #room15.
    ASSERT_TRUE(bob.join(QStringLiteral("#room15")));
    // The two names differ in ASCII case only, so both sessions are in one room and bob's line
    // reaches alice's window kept under "#ROOM15".
    ASSERT_TRUE(alice.join(QStringLiteral("#ROOM15")));
    bob.irc.SendText(QStringLiteral("#room15"), QStringLiteral("same room"));
    ASSERT_TRUE(WaitFor([&] { return !alice.room(QStringLiteral("#ROOM15")).view.lines.isEmpty(); }, kWait));
}

TEST_F(IrcServer, CtcpRequestsCannotUseUpWhatTheUserMayType)
{
    Client alice(QStringLiteral("alice14"), port()), bob(QStringLiteral("bob14"), port()),
        mallory(QStringLiteral("mallory14"), port());
    alice.irc.setFloodLinesperSec(5);
    alice.irc.setVersionResult(QStringLiteral("v"));
    for (Client* c : {&alice, &bob, &mallory})
        ASSERT_TRUE(c->connect());
    Pump(1100); // a fresh flood window
    // Ten VERSION requests in one burst, each a CTCP that alice's session answers with a notice.
    for (int i = 0; i < 10; ++i)
        mallory.irc.SendRaw(QStringLiteral("PRIVMSG alice14 :\001VERSION\001"));
    // All ten requests were seen as kind 1 system messages before the user types.
    ASSERT_TRUE(
        WaitFor([&] { return alice.system.filter(QRegularExpression(QStringLiteral("^1\\|"))).size() == 10; }, kWait));
    // Everything the user types in the same second still goes out.
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(alice.irc.Execute(QStringLiteral("/msg bob14 line %1").arg(i))) << i;
    // The five typed lines all reach bob although the limit is five lines a second and ten
    // requests came first.
    ASSERT_TRUE(WaitFor([&] { return bob.privmsgs == 5; }, kWait));
    Pump(300);
    const qsizetype answers = mallory.from(QStringLiteral("alice14"), "NOTICE").size();
    // Between one and three answers reached mallory: requests were answered, but most went without
    // one.
    EXPECT_GE(answers, 1);
    EXPECT_LE(answers, 3) << mallory.received.join(u'\n').toStdString();
    EXPECT_TRUE(alice.system.filter(QRegularExpression(QStringLiteral("^3\\|"))).isEmpty());
}

} // namespace

// What this server offers in its CAP LS (multi-prefix, nothing more) is
// asked for and granted, and shows: a member who is operator and voiced
// keeps the voice in our list when the operator mark goes.
TEST_F(IrcServer, WhatTheServerOffersIsUsedAndSeen)
{
    Client alice(QStringLiteral("alice14"), port()), bob(QStringLiteral("bob14"), port());
    const QString r = QStringLiteral("#caps14");
    ASSERT_TRUE(alice.connect());
    ASSERT_TRUE(alice.join(r));
    // While operator, alice voices herself, and the test waits for the server's MODE echo so both
    // marks are set before bob joins.
    alice.irc.Execute(QStringLiteral("/mode #caps14 +v alice14"));
    ASSERT_TRUE(WaitFor([&] { return !alice.from(QStringLiteral("alice14"), "MODE").isEmpty(); }, kWait));
    ASSERT_TRUE(bob.connect());
    // Of what the server offers, only multi-prefix is enabled.
    EXPECT_EQ(bob.irc.Caps().Enabled(), TIrcCapSet(cap_MultiPrefix));
    ASSERT_TRUE(bob.join(r));
    ASSERT_TRUE(WaitFor([&] { return bob.members(r).size() == 2; }, kWait));
    // The names told both of alice's marks; the list shows the higher one.
    EXPECT_EQ(bob.received.filter(QStringLiteral("|353|")).filter(QStringLiteral("@+alice14")).size(), 1)
        << bob.received.filter(QStringLiteral("|353|")).join(u' ').toStdString();
    // The list shows only the higher mark, "@alice14".
    EXPECT_EQ(bob.members(r), (QStringList{"@alice14", "bob14"}));
    // When op goes, the voice known from the names reply shows as "+alice14".
    alice.irc.Execute(QStringLiteral("/mode #caps14 -o alice14"));
    EXPECT_TRUE(WaitFor(
        [&] {
            return bob.members(r) == QStringList{"+alice14", "bob14"};
        },
        kWait))
        << bob.members(r).join(u' ').toStdString();
    // alice's session enabled the same set.
    EXPECT_EQ(alice.irc.Caps().Enabled(), TIrcCapSet(cap_MultiPrefix));
}
