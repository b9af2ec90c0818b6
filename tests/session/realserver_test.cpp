// The session against the real account server: login and every refusal,
// registration, presence with away and off-line buddies and a changed name,
// memos through the server, and two sessions that chat peer to peer.
#include "accountserver.h"
#include "fakechat.h"
#include "serverutil.h"
#include "session/buddylist.h"
#include "session/clientobject.h"
#include "session/talvo.h"
#include "session/talvochat.h"
#include "testtree.h"
#include "waitfor.h"

#include <gtest/gtest.h>

namespace {
// Every test starts its server from this config with Demo set. The tests then log in as 100000 to
// 100003 with fixed passwords, so they rely on those accounts existing on such a server.
TAccountServerConfig DemoConfig()
{
    TAccountServerConfig c;
    c.Demo = true;
    return c;
}

const QString S1 = QStringLiteral("\1");

// Wraps one TTalvo client and records what its callbacks report. buddies gets each presence reply
// with its kind, and events gets one text line per registration or memo callback, so the tests can
// wait on and compare these lists.
struct Session {
    // The callbacks below capture this, so the tests keep every Session where it was built for as
    // long as it lives.
    std::unique_ptr<TTalvo> t = std::make_unique<TTalvo>();
    QList<TUserState> status;
    QList<QPair<QStringList, TBuddyEventKind>> buddies;
    QStringList events;
    Session(const TAccountServerProcess& server, const QString& tid, const QString& pw, const QString& bind)
    {
        t->setcrypt(true);
        t->setTID(tid);
        t->setPasswd(pw);
        t->setBindAddress(bind);
        // The peer chat test replaces this 0 with a port it found free on both bind addresses.
        t->setServerPort(QStringLiteral("0"));
        t->setLoginAddr(server.Address());
        t->setLoginPort(QString::number(server.LoginPort()));
        t->OnStatus = [this](TTalvo& s) { status << s.Userstate(); };
        // PresenceAndNamesWrittenBack replaces this handler with one that also applies each report
        // to a buddy list.
        t->OnBuddyEvent = [this](TTalvo&, const QStringList& l, TBuddyEventKind k) { buddies.append({l, k}); };
        t->OnNewOK = [this](TTalvo&, const QString& tid) { events << QStringLiteral("new ") + tid; };
        t->OnMemoInfo = [this](TTalvo&, int n) { events << QStringLiteral("memoinfo %1").arg(n); };
        // Each header entry is recorded as "list <number> <sender> <subject>". The memo tests
        // replace this handler with one that fetches each entry.
        t->OnMemoHeaderlist = [this](TTalvo&, const QString& n, const QString& from, const QString&,
                                     const QString& subj) {
            events << QStringLiteral("list %1 %2 %3").arg(n, from, subj);
        };
        t->OnMemoHeader = [this](TTalvo&, const QString& from, const QString&, const QString& subj) {
            events << QStringLiteral("head %1 %2").arg(from, subj);
        };
        // Each body line is recorded as "line <text>", and OnMemoEnds adds one "end" per fetched
        // memo; the memo tests count those ends.
        t->OnMemoLine = [this](TTalvo&, const QString& l) { events << QStringLiteral("line ") + l; };
        t->OnMemoEnds = [this](TTalvo&) { events << QStringLiteral("end"); };
    }
    // Returns false only if Login(true) refuses to start or nothing settles within 10000. It does
    // not report success: a refused login also returns true, so callers check TalvoMode or
    // Userstate afterwards.
    bool login()
    {
        return t->Login(true) && WaitFor(
                                     [&] {
                                         return t->TalvoMode() == onMain || t->Userstate() == us_loginFailed ||
                                                t->Userstate() == us_CantConnect;
                                     },
                                     10000);
    }
};
} // namespace

TEST(RealServer, LoginRefusalsAndRegistration)
{
    TAccountServerProcess server;
    ASSERT_TRUE(server.Start(DemoConfig())) << qPrintable(server.Log());
    // Deactivating 100003 before any login gives the table below its inactive-user case; the admin
    // tool must exit with 0.
    ASSERT_EQ(server.RunAdmin({QStringLiteral("--deactivate"), QStringLiteral("100003")}), 0);

    Session alice(server, QStringLiteral("100000"), QStringLiteral("alice1"), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(alice.login());
    EXPECT_EQ(alice.t->TalvoMode(), onMain);
    EXPECT_EQ(alice.t->WhyCantLogin(), wcl_NoProblem);

    struct Case {
        const char* tid;
        const char* pw;
        const char* bind;
        TWhyCantLogin why;
    } cases[] = {
        {"100000", "alice1", "127.0.0.9", wcl_Isonline}, // on-line from another address
        {"999999", "x", "127.0.0.4", wcl_invaliduser},
        {"100003", "dave12", "127.0.0.4", wcl_inactiveUser},
        {"100001", "wrong", "127.0.0.4", wcl_invalidpassword},
    };
    // Each refused session must fall back to onNone with its socket closed before the next case
    // starts, so no case sees another's connection.
    for (const Case& c : cases) {
        Session s(server, QLatin1String(c.tid), QLatin1String(c.pw), QLatin1String(c.bind));
        ASSERT_TRUE(s.login()) << c.tid;
        EXPECT_EQ(s.t->Userstate(), us_loginFailed) << c.tid;
        EXPECT_EQ(s.t->WhyCantLogin(), c.why) << c.tid;
        ASSERT_TRUE(WaitFor([&] { return s.t->TalvoMode() == onNone && s.t->Socket().State() == wsClosed; }));
    }

    // Registration sends no TID, only password, name and e-mail. OnNewOK reports the number the
    // server assigned as the first event.
    Session fresh(server, QString(), QStringLiteral("secret7"), QStringLiteral("127.0.0.5"));
    fresh.t->setUserName(QStringLiteral("newbie"));
    fresh.t->setEMAIL(QStringLiteral("newbie@example.org"));
    ASSERT_TRUE(fresh.t->LoginNewUser());
    ASSERT_TRUE(WaitFor([&] { return !fresh.events.isEmpty(); }, 10000)) << qPrintable(server.Log());
    // The test expects the server to give 100005 to the first account it registers here.
    EXPECT_EQ(fresh.events.first(), QStringLiteral("new 100005"));
    // A registration ends with state us_NewUser and a closed socket. The new number is then used
    // for a normal login with the same password and address.
    ASSERT_TRUE(WaitFor([&] { return fresh.t->Userstate() == us_NewUser && fresh.t->Socket().State() == wsClosed; }));
    // The new account logs in.
    Session again(server, QStringLiteral("100005"), QStringLiteral("secret7"), QStringLiteral("127.0.0.5"));
    ASSERT_TRUE(again.login());
    EXPECT_EQ(again.t->TalvoMode(), onMain);
}

TEST(RealServer, PresenceAndNamesWrittenBack)
{
    TestTree tree;
    // Before the server starts, the buddy file holds name|number lines with CRLF endings. Its
    // local name Bobby for 100001 differs from the name the server reports, which the test later
    // expects to replace it.
    tree.write(QStringLiteral("db/userlist.dat"), "Bobby|100001\r\ncarol|100002\r\n");
    TAccountServerProcess server;
    ASSERT_TRUE(server.Start(DemoConfig())) << qPrintable(server.Log());
    Session alice(server, QStringLiteral("100000"), QStringLiteral("alice1"), QStringLiteral("127.0.0.2"));
    // A short buddy interval makes each presence change reach alice well inside the 5000 waits
    // below.
    alice.t->setBuddyInterval(1000);
    TBuddyList list;
    ASSERT_TRUE(LoadBuddyList(list));
    // The session gets its buddy lists from the file's list, so alice's presence requests ask
    // about 100001 and 100002.
    FillSessionLists(list, *alice.t);
    // Applying each report to list is what updates the stored record and writes the server's name
    // back into the file.
    alice.t->OnBuddyEvent = [&](TTalvo&, const QStringList& l, TBuddyEventKind k) {
        alice.buddies.append({l, k});
        ApplyPresenceReport(list, l);
    };
    ASSERT_TRUE(alice.login());
    // Nobody else on-line: an empty reply.
    ASSERT_TRUE(WaitFor([&] { return !alice.buddies.isEmpty(); }, 5000));
    EXPECT_EQ(alice.buddies.last().second, bk_Empty);

    Session bob(server, QStringLiteral("100001"), QStringLiteral("bob123"), QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(bob.login());
    // Reads the newest report at each call, so the waits below see new replies as they arrive.
    auto last = [&] { return alice.buddies.last(); };
    ASSERT_TRUE(WaitFor([&] { return last().second == bk_Online; }, 5000));
    // Shape of a record as traced here: number@address:state:name, with bob's bind address and the
    // server's name for him.
    EXPECT_EQ(last().first, QStringList{QStringLiteral("100001@127.0.0.3:N:bob")});
    // The server's name wins and is written to the file.
    EXPECT_EQ(list.Records().first(), QStringLiteral("100001@127.0.0.3:N:bob"));
    EXPECT_TRUE(tree.read(QStringLiteral("db/userlist.dat")).contains("bob|100001"));

    // Away changes only the state field of bob's record, from N to J, and the reply stays
    // bk_Online.
    bob.t->Away();
    ASSERT_TRUE(WaitFor([&] { return last().first == QStringList{QStringLiteral("100001@127.0.0.3:J:bob")}; }, 5000));
    EXPECT_EQ(last().second, bk_Online);
    // An invisible bob disappears from alice's reply exactly as an off-line one does, and comes
    // back when visible again.
    bob.t->SetVisible(false);
    ASSERT_TRUE(WaitFor([&] { return last().second == bk_Empty; }, 5000));
    bob.t->SetVisible(true);
    ASSERT_TRUE(WaitFor([&] { return last().second == bk_Online; }, 5000));
    // After bob reaches us_Offline, alice's next reply is empty and the stored record's state
    // field becomes "O".
    bob.t->Quit();
    ASSERT_TRUE(WaitFor([&] { return bob.t->Userstate() == us_Offline; }, 5000));
    ASSERT_TRUE(WaitFor([&] { return last().second == bk_Empty; }, 5000));
    EXPECT_EQ(RecordState(list.Find(QStringLiteral("100001"))), QStringLiteral("O"));
}

TEST(RealServer, MemosThroughTheServer)
{
    TAccountServerProcess server;
    ASSERT_TRUE(server.Start(DemoConfig())) << qPrintable(server.Log());
    Session carol(server, QStringLiteral("100002"), QStringLiteral("carol1"), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(carol.login());
    // The memos are queued only after the socket reports wsClosed. The empty CommandQueue wait and
    // Pump(500) then give the server time to store both memos before dave logs in.
    ASSERT_TRUE(WaitFor([&] { return carol.t->Socket().State() == wsClosed; }));
    carol.t->SendMemo(QStringLiteral("100003"), QStringLiteral("Trip"),
                      {QStringLiteral("Line one"), QStringLiteral("Line two")});
    // A memo with no lines is still stored and later fetched as a header followed directly by its
    // end.
    carol.t->SendMemo(QStringLiteral("100003"), QStringLiteral("Empty"), {});
    ASSERT_TRUE(WaitFor([&] { return carol.t->CommandQueue().isEmpty(); }, 5000));
    Pump(500);

    Session dave(server, QStringLiteral("100003"), QStringLiteral("dave12"), QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(dave.login());
    // MemoGet is queued before MemoDelete, so each memo's text is fetched before the server
    // removes it.
    dave.t->OnMemoHeaderlist = [&](TTalvo& t, const QString& n, const QString& from, const QString&,
                                   const QString& subj) {
        dave.events << QStringLiteral("list %1 %2").arg(from, subj);
        t.MemoGet(n.toInt());
        t.MemoDelete(n.toInt());
    };
    dave.t->MemoInfo();
    // Two "end" events mean both memos were fetched, the empty one included.
    ASSERT_TRUE(WaitFor([&] { return dave.events.count(QStringLiteral("end")) == 2; }, 10000))
        << qPrintable(dave.events.join(u'|'));
    EXPECT_TRUE(dave.events.contains(QStringLiteral("memoinfo 2")));
    EXPECT_TRUE(dave.events.contains(QStringLiteral("head 100002 Trip")));
    EXPECT_TRUE(dave.events.contains(QStringLiteral("line Line one")));
    EXPECT_TRUE(dave.events.contains(QStringLiteral("line Line two")));
    EXPECT_TRUE(dave.events.contains(QStringLiteral("head 100002 Empty")));
    // Fetched and deleted: nothing waits any more.
    dave.events.clear();
    // Asking again after the deletes must report 0 waiting memos.
    dave.t->MemoInfo();
    ASSERT_TRUE(WaitFor([&] { return dave.events.contains(QStringLiteral("memoinfo 0")); }, 5000));
}

TEST(RealServer, ARefusedCommandBesideMemosCutsNoneShort)
{
    TAccountServerProcess server;
    ASSERT_TRUE(server.Start(DemoConfig())) << qPrintable(server.Log());
    Session carol(server, QStringLiteral("100002"), QStringLiteral("carol1"), QStringLiteral("127.0.0.2"));
    QStringList sent, notSent;
    carol.t->OnMemoSent = [&](TTalvo&, const QString&, const QString& subject) { sent << subject; };
    carol.t->OnMemoNotSent = [&](TTalvo&, const QString&, const QString& subject, const QStringList&) {
        notSent << subject;
    };
    ASSERT_TRUE(carol.login());
    // Waiting for a connected socket and an empty queue means the commands below are the only ones
    // in flight together.
    ASSERT_TRUE(
        WaitFor([&] { return carol.t->Socket().State() == wsConnected && carol.t->CommandQueue().isEmpty(); }, 10000));
    // A memo, a command the server refuses (499) at the same moment, and
    // two more memos: the refusal belongs to the command, not to a memo.
    carol.t->SendMemo(QStringLiteral("100003"), QStringLiteral("First"),
                      {QStringLiteral("one"), QStringLiteral("two")});
    carol.t->ChangeProfile(QStringLiteral("bad field!"), QStringLiteral("x"));
    carol.t->SendMemo(QStringLiteral("100003"), QStringLiteral("Second"), {QStringLiteral("three")});
    // Whois adds a second non-memo command between the memos, so replies of several kinds
    // interleave with the memo replies.
    carol.t->Whois(QStringLiteral("100003"));
    carol.t->SendMemo(QStringLiteral("100003"), QStringLiteral("Third"), {QStringLiteral("four")});
    // Every memo must be answered either way. The two checks then require that all three count as
    // sent, in the order queued.
    ASSERT_TRUE(WaitFor([&] { return sent.size() + notSent.size() == 3; }, 10000));
    EXPECT_EQ(sent, (QStringList{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")}));
    EXPECT_TRUE(notSent.isEmpty()) << qPrintable(notSent.join(u','));

    Session dave(server, QStringLiteral("100003"), QStringLiteral("dave12"), QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(dave.login());
    // This handler fetches without deleting and records nothing itself. The header, line and end
    // callbacks set up in Session still fill events.
    dave.t->OnMemoHeaderlist = [&](TTalvo& t, const QString& n, const QString&, const QString&, const QString&) {
        t.MemoGet(n.toInt());
    };
    dave.t->MemoInfo();
    // Three ends, one per memo, show that no memo was cut short by the refused command.
    ASSERT_TRUE(WaitFor([&] { return dave.events.count(QStringLiteral("end")) == 3; }, 10000))
        << qPrintable(dave.events.join(u'|'));
    for (const char* line : {"line one", "line two", "line three", "line four"})
        EXPECT_TRUE(dave.events.contains(QLatin1String(line))) << line << " in " << qPrintable(dave.events.join(u'|'));
}

TEST(RealServer, TwoSessionsChatPeerToPeer)
{
    TAccountServerProcess server;
    ASSERT_TRUE(server.Start(DemoConfig())) << qPrintable(server.Log());
    const QString peerPort = QString::number(FreeLoopbackPortOn({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}));
    Session alice(server, QStringLiteral("100000"), QStringLiteral("alice1"), QStringLiteral("127.0.0.2"));
    Session bob(server, QStringLiteral("100001"), QStringLiteral("bob123"), QStringLiteral("127.0.0.3"));
    for (Session* s : {&alice, &bob}) {
        s->t->setServerPort(peerPort);
        s->t->setBuddyInterval(1000);
    }
    // Adding bob's number to alice's buddy list is what puts his record into her presence replies.
    alice.t->BuddyLst() << QStringLiteral("100001");
    // bob accepts every direct connection, so alice's chat request needs no further answer.
    bob.t->OnDirectLogin = [](TClientObject& peer, const QString&, const QString&, const QString&) { peer.Accept(); };
    // chats owns every chat window. The callback only hands TTalvo a raw pointer through chat.
    std::vector<std::unique_ptr<TTalvoChat>> chats;
    FakeView aliceView, bobView;
    // Returns a window callback bound to one view. Each new chat writes its output to that view,
    // and a non-empty opening message is shown there at once.
    auto window = [&](FakeView& view) {
        return [&](TTalvo&, TTalvoChat*& chat, const QString&, const QString& sender, const QString& msg, bool) {
            auto c = std::make_unique<TTalvoChat>();
            c->setOutputColorMemo(&view);
            if (!msg.isEmpty())
                view.AddChatLine(sender, msg);
            chat = c.get();
            chats.push_back(std::move(c));
        };
    };
    alice.t->OnNewchatWindow = window(aliceView);
    bob.t->OnNewchatWindow = window(bobView);
    ASSERT_TRUE(bob.login());
    ASSERT_TRUE(alice.login());
    ASSERT_TRUE(WaitFor([&] { return !alice.buddies.isEmpty() && alice.buddies.last().second == bk_Online; }, 5000));
    // The record taken from alice's latest on-line reply carries bob's address, which
    // ConnectPeerChat gets together with the chat request text.
    const QString record = alice.buddies.last().first.first();
    ASSERT_TRUE(alice.t->ConnectPeerChat(record, QStringLiteral("Chat|Chat?")));
    ASSERT_TRUE(WaitFor([&] { return chats.size() == 1; }, 5000));
    // A short first tag delay keeps the typed message well within the 5000 wait below.
    chats[0]->setFirstTagDelay(50);
    FakeInput input;
    chats[0]->setInputMemo(&input);
    // Text typed into the first window and sent with Return must show up in bob's view, with
    // alice's number in angle brackets before it.
    input.SetText(QStringLiteral("Hi bob"));
    input.Press(Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !bobView.lines.isEmpty(); }, 5000));
    EXPECT_EQ(bobView.lines.first(), QStringLiteral("<100000> Hi bob"));
}
