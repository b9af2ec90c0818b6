// The account-server session against scripted servers: every reply code,
// the command queue, keep-alive and poll timing, memo sending, presence.
#include "dante.h"
#include "scriptserver.h"
#include "serverutil.h"
#include "session/talvo.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace {
// Field separator inside one protocol line. Lists, reply fields and command arguments are joined
// with it, and a test splits ISON lines on QChar(1) to read them back.
const QString S1 = QStringLiteral("\1");

// Holds what the session's callbacks have reported. init() replaces it with a fresh value, so each
// case in a looping test starts with empty records.
struct Events {
    QList<TUserState> status;
    int errors = 0;
    QList<QPair<QStringList, TBuddyEventKind>> buddies;
    QStringList newOk;
    // Starts at -1 so a test can tell that OnBeatTime never fired. Each report overwrites it, so
    // it holds the last beat value only.
    int beat = -1;
    QStringList log; // other events in order
};

// A session with a scripted login server and a scripted main server.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { init(false); }
    // Builds a fresh pair of scripted servers and a fresh session with the given cipher setting.
    // The old session is destroyed before the servers it talked to are replaced. Looping tests
    // call this once per case.
    void init(bool crypt)
    {
        ev = Events();
        s.reset();
        login = std::make_unique<ScriptServer>(crypt);
        main = std::make_unique<ScriptServer>(crypt);
        s = std::make_unique<TTalvo>();
        s->setcrypt(crypt);
        s->setTID(QStringLiteral("100001"));
        s->setPasswd(QStringLiteral("pw"));
        s->setLoginAddr(QStringLiteral("127.0.0.1"));
        // The login port is taken from the scripted server, so the session connects to wherever
        // that server listens.
        s->setLoginPort(QString::number(login->port()));
        s->setServerPort(QStringLiteral("0"));
        // Every callback captures this and writes into ev, so a session built here reports only
        // into the current Events value.
        s->OnStatus = [this](TTalvo& t) { ev.status << t.Userstate(); };
        s->OnError = [this](TTalvo&) { ++ev.errors; };
        s->OnBuddyEvent = [this](TTalvo&, const QStringList& l, TBuddyEventKind k) { ev.buddies.append({l, k}); };
        s->OnNewOK = [this](TTalvo&, const QString& tid) { ev.newOk << tid; };
        s->OnBeatTime = [this](TTalvo&, int b) { ev.beat = b; };
        // Default greetings: 100 from the login server and 200 from the main server. Tests replace
        // these to delay the greeting, suppress it or close at once.
        login->onConnect = [this] { login->send(QStringLiteral("100 Welcome")); };
        main->onConnect = [this] { main->send(QStringLiteral("200")); };
    }
    // Logs in and waits until the session is on the main server mode.
    void loginToMain()
    {
        // Answers the LOG line with 101, carrying the main server's address, its port and 512
        // joined by S1, then closes. The first test shows the session reports 512 as its beat and
        // reaches the main mode after that close.
        login->onLine = [this](const QString& l) {
            if (l.startsWith(QLatin1String("LOG "))) {
                login->send(QStringLiteral("101 127.0.0.1") + S1 + QString::number(main->port()) + S1 +
                            QStringLiteral("512"));
                login->closeClient();
            }
        };
        ASSERT_TRUE(s->Login(true));
        // Both waits use WaitFor's default time; the main connection is opened by the first poll,
        // not by the login reply itself.
        ASSERT_TRUE(WaitFor([&] { return s->TalvoMode() == onMain; }));
        // The first poll opens the main connection.
        ASSERT_TRUE(WaitFor([&] { return main->hasClient(); }));
    }
    // Held by pointer so that init() can swap in new servers between cases.
    std::unique_ptr<ScriptServer> login, main;
    std::unique_ptr<TTalvo> s;
    Events ev;
};
} // namespace

TEST_F(SessionTest, LoginReachesTheMainServerAndPollsAfterOneSecond)
{
    s->BuddyLst() = QStringList{QStringLiteral("100002"), QStringLiteral("100003")};
    // Started when the login server closes, so the measured delay counts only the wait between
    // leaving the login server and the first poll.
    QElapsedTimer sinceClose;
    login->onLine = [&](const QString& l) {
        if (l.startsWith(QLatin1String("LOG "))) {
            login->send(QStringLiteral("101 127.0.0.1") + S1 + QString::number(main->port()) + S1 +
                        QStringLiteral("512"));
            login->closeClient();
            sinceClose.start();
        }
    };
    ASSERT_TRUE(s->Login(false));
    // The first main-server line may take over a second, hence the longer wait of 5000 ms.
    ASSERT_TRUE(WaitFor([&] { return main->lines.size() >= 1; }, 5000));
    const qint64 firstPoll = sinceClose.elapsed();
    // The login line carries the TID and the password set in init(), then a third field, all
    // joined by S1.
    EXPECT_EQ(login->lines,
              QStringList{QStringLiteral("LOG 100001") + S1 + QStringLiteral("pw") + S1 + QStringLiteral("N")});
    // The buddy list goes out as one ISON line with the TIDs joined by S1 and in list order.
    EXPECT_EQ(main->lines.first(), QStringLiteral("ISON 100002") + S1 + QStringLiteral("100003"));
    // The first poll must come about one second after the close. The window of 900 to 2000 ms
    // leaves room for a slow test machine.
    EXPECT_GE(firstPoll, 900);
    EXPECT_LE(firstPoll, 2000);
    EXPECT_EQ(ev.beat, 512);
    EXPECT_EQ(s->MainPort(), QString::number(main->port()));
    EXPECT_TRUE(s->PeerListening());
    // Connected (us_Login, mode onNone), then the close of the login
    // connection after 101.
    ASSERT_GE(ev.status.size(), 2);
    // The first status is the connect to the login server, and the second comes when that
    // connection closes after the 101 reply.
    EXPECT_EQ(ev.status[0], us_Login);
    EXPECT_EQ(ev.status[1], us_Idle);
    EXPECT_EQ(s->TalvoMode(), onMain);
    ASSERT_TRUE(WaitFor([&] { return s->Userstate() == us_Idle; }));
}

TEST_F(SessionTest, RefusalsCarryTheirReason)
{
    // Each 401 tail maps to one reason. A non-numeric tail, an empty tail and a number outside 1
    // to 6 all give Wcl_unknown.
    struct Case {
        const char* tail;
        TWhyCantLogin why;
    } cases[] = {
        {"1", wcl_Isonline},        {"2", wcl_invaliduser},   {"3", wcl_inactiveUser},
        {"4", wcl_invalidpassword}, {"5", wcl_serverproblem}, {"6", wcl_loginTimeout},
        {"x", Wcl_unknown},         {"", Wcl_unknown},        {"42", Wcl_unknown},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh session and fresh servers with the cipher on, so the reply codes
        // are also read through the deciphering path.
        init(true);
        // Captures the loop variable by reference. That is sound only because the session is
        // rebuilt by init() before the next case can reach this script.
        login->onLine = [&](const QString&) {
            login->send(QStringLiteral("401 ") + QLatin1String(c.tail));
            login->closeClient();
        };
        ASSERT_TRUE(s->Login(true));
        // Exactly two statuses: the connect, then us_loginFailed when the 401 arrives.
        ASSERT_TRUE(WaitFor([&] { return ev.status.size() == 2; })) << c.tail;
        EXPECT_EQ(s->WhyCantLogin(), c.why) << c.tail;
        EXPECT_EQ(ev.status[1], us_loginFailed);
        EXPECT_EQ(s->TalvoMode(), onNone);
        EXPECT_FALSE(s->PeerListening());
    }
}

TEST_F(SessionTest, ConnectFailuresGiveCantConnect)
{
    // Nothing listens on this port, so the connect is refused. That yields one OnError call and a
    // status list holding only us_CantConnect, without us_Login.
    s->setLoginPort(QString::number(FreeLoopbackPort()));
    ASSERT_TRUE(s->Login(true));
    ASSERT_TRUE(WaitFor([&] { return !ev.status.isEmpty(); }));
    EXPECT_EQ(ev.errors, 1);
    EXPECT_EQ(ev.status, QList<TUserState>{us_CantConnect});
    EXPECT_EQ(s->Socket().LastError(), SocketError::ConnRefused);

    // A server that closes without a single line.
    init(false);
    // The server accepts and closes at once. The session first reports the connect, then ends at
    // us_CantConnect, and OnError is not called because no socket error occurred.
    login->onConnect = [this] { login->closeClient(); };
    ASSERT_TRUE(s->Login(true));
    ASSERT_TRUE(WaitFor([&] { return ev.status.size() == 2; }));
    EXPECT_EQ(ev.status.last(), us_CantConnect);
    EXPECT_EQ(ev.errors, 0);

    // A port that is not a number is refused by Login itself, which returns false before any
    // connect.
    s->setLoginPort(QStringLiteral("notaport"));
    EXPECT_FALSE(s->Login(true));
}

TEST_F(SessionTest, Registration)
{
    // LoginNewUser sends these values in a NEW line. The 102 reply carries the new TID to OnNewOK,
    // and the mode stays onNone.
    s->setUserName(QStringLiteral("anna"));
    s->setEMAIL(QStringLiteral("anna@example.org"));
    login->onLine = [&](const QString&) {
        login->send(QStringLiteral("102 100123"));
        login->closeClient();
    };
    ASSERT_TRUE(s->LoginNewUser());
    ASSERT_TRUE(WaitFor([&] { return ev.status.size() == 2; }));
    EXPECT_EQ(login->lines, QStringList{QStringLiteral("NEW anna") + S1 + QStringLiteral("pw") + S1 +
                                        QStringLiteral("anna@example.org")});
    EXPECT_EQ(ev.newOk, QStringList{QStringLiteral("100123")});
    EXPECT_EQ(ev.status.last(), us_NewUser);
    EXPECT_EQ(s->TalvoMode(), onNone);
}

TEST_F(SessionTest, QueueSemanticsKeepAliveAndReconnect)
{
    loginToMain();
    // With an empty buddy list the poll is the bare word ISON, with no trailing blank.
    ASSERT_TRUE(WaitFor([&] { return main->lines.contains(QStringLiteral("ISON")); })); // empty list: no blank
    // Idle: CU about every 5 s.
    main->onLine = [this](const QString& l) {
        // Keep-alives are answered so that they do not pile up as unanswered commands.
        if (l == QLatin1String("CU"))
            main->send(QStringLiteral("200"));
    };
    QElapsedTimer t;
    t.start();
    // The first CU must not come before 4 s of idle time; the test waits up to 8 s for it.
    ASSERT_TRUE(WaitFor([&] { return main->lines.contains(QStringLiteral("CU")); }, 8000));
    EXPECT_GE(t.elapsed(), 4000);
    // Marks where the later commands start in the server's line list.
    const int cuAt = int(main->lines.size());

    // Into an empty queue while connected: sent at once, also while an
    // earlier command is still unanswered.
    main->onLine = nullptr;
    s->Whois(QStringLiteral("100002"));
    s->MemoInfo();
    ASSERT_TRUE(WaitFor([&] { return main->lines.size() == cuAt + 2; }));
    EXPECT_EQ(main->lines.mid(cuAt), (QStringList{QStringLiteral("WHOIS 100002"), QStringLiteral("MEMOINFO")}));

    // Commands queued while the connection is closed wait for 200, then
    // two go out; the rest follow one per server line.
    main->closeClient();
    ASSERT_TRUE(WaitFor([&] { return s->Socket().State() == wsClosed; }));
    EXPECT_EQ(s->TalvoMode(), onMain);
    main->lines.clear();
    // Suppressing the greeting shows that queued commands wait for 200 even though the connection
    // is already up.
    main->onConnect = nullptr;
    // Queuing into a closed session opens the connection again, which the next wait confirms.
    s->MemoGet(1);
    s->MemoGet(2);
    s->MemoGet(3);
    ASSERT_TRUE(WaitFor([&] { return main->hasClient(); }));
    // After 100 ms with no greeting, nothing may have been sent.
    Pump(100);
    EXPECT_TRUE(main->lines.isEmpty());
    // The greeting releases two commands at once. MEMOGET 3 and the later MEMOGET 4 stay in the
    // queue.
    main->send(QStringLiteral("200"));
    ASSERT_TRUE(WaitFor([&] { return main->lines.size() == 2; }));
    s->MemoGet(4); // the queue is not empty: this one waits its turn
    Pump(150);
    EXPECT_EQ(main->lines, (QStringList{QStringLiteral("MEMOGET 1"), QStringLiteral("MEMOGET 2")}));
    EXPECT_EQ(s->CommandQueue(), (QStringList{QStringLiteral("MEMOGET 3"), QStringLiteral("MEMOGET 4")}));
    // Any server line moves the queue on by one command: 165 sends MEMOGET 3, and 167 then sends
    // MEMOGET 4.
    main->send(QStringLiteral("165 a\1b\1c"));
    ASSERT_TRUE(WaitFor([&] { return main->lines.size() == 3; }));
    main->send(QStringLiteral("167"));
    ASSERT_TRUE(WaitFor([&] { return main->lines.size() == 4; }));
    EXPECT_EQ(main->lines.mid(2), (QStringList{QStringLiteral("MEMOGET 3"), QStringLiteral("MEMOGET 4")}));

    main->onConnect = [this] { main->send(QStringLiteral("200")); };
    main->closeClient();
    ASSERT_TRUE(WaitFor([&] { return s->Socket().State() == wsClosed; }));
    // Away queued on a closed socket opens the third connection of this test: the first, the one
    // after the first close, and this one.
    s->Away();
    ASSERT_TRUE(WaitFor([&] { return main->connections == 3 && main->lines.last() == QLatin1String("AWAY"); }));
    main->send(QStringLiteral("107 J"));
    ASSERT_TRUE(WaitFor([&] { return s->Userstate() == us_IdleAway; }));
    // A plain 200 after 107 J leaves the away state as it is.
    main->send(QStringLiteral("200")); // 200 keeps away
    Pump(100);
    EXPECT_EQ(s->Userstate(), us_IdleAway);
    // Each tail is tried from the away state. An empty tail, N and any other letter all clear it;
    // only J sets it.
    for (const char* tail : {"", "N", "x"}) {
        main->send(QStringLiteral("107 J"));
        ASSERT_TRUE(WaitFor([&] { return s->Userstate() == us_IdleAway; }));
        main->send(QStringLiteral("107 ") + QLatin1String(tail));
        ASSERT_TRUE(WaitFor([&] { return s->Userstate() == us_Idle; })) << tail;
    }
}

// A command whose answer the caller waits for hears the line that ended the
// server's answer to it; one whose answer will not come (the connection
// closed) hears an empty text, and without a session it hears so at once.
// Nothing goes out before the main server's greeting, also when the poll is
// renewed meanwhile, so the greeting is never taken for an answer.
TEST_F(SessionTest, AskedCommandsHearTheirOwnAnswer)
{
    QStringList heard;
    const auto ask = [&](const QString& line) {
        s->AskServer(line, [&heard, line](const QString& reply) { heard << line + u'=' + reply; });
    };
    // With no session, the callback fires inside AskServer with an empty text, so heard is checked
    // without waiting.
    ask(QStringLiteral("CHG PASSWD\1x"));
    EXPECT_EQ(heard, QStringList{QStringLiteral("CHG PASSWD\1x=")});
    heard.clear();

    // A 200 ms interval makes polls come due several times during the 700 ms pump, yet none may go
    // out before the greeting.
    s->setBuddyInterval(200);
    main->onConnect = nullptr; // the greeting comes when the test sends it
    loginToMain();
    Pump(700);
    EXPECT_TRUE(main->lines.isEmpty()) << qPrintable(main->lines.join(u'|'));
    // ISON is answered with an empty 120, while CHG EMAIL is refused with 499 and CHG PASSWD
    // accepted with 200. Each question must hear only its own answer, in spite of the poll lines
    // between them.
    main->onLine = [this](const QString& l) {
        if (l.startsWith(QLatin1String("ISON")))
            main->send(QStringLiteral("120 "));
        else if (l.startsWith(QLatin1String("CHG EMAIL")))
            main->send(QStringLiteral("499"));
        else if (l.startsWith(QLatin1String("CHG PASSWD")))
            main->send(QStringLiteral("200"));
    };
    ask(QStringLiteral("CHG EMAIL\1a@b.c"));
    ask(QStringLiteral("CHG PASSWD\1p2"));
    // The greeting arrives only now, after both questions were queued.
    main->send(QStringLiteral("200"));
    ASSERT_TRUE(WaitFor([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (QStringList{QStringLiteral("CHG EMAIL\1a@b.c=499"), QStringLiteral("CHG PASSWD\1p2=200")}));

    // The server keeps the next one unanswered and the connection closes.
    heard.clear();
    // No script branch answers CHG USERNAME, so the question stays open until the close ends it
    // with an empty text.
    ask(QStringLiteral("CHG USERNAME\1nick"));
    ASSERT_TRUE(WaitFor([&] { return main->lines.contains(QStringLiteral("CHG USERNAME\1nick")); }));
    main->closeClient();
    ASSERT_TRUE(WaitFor([&] { return !heard.isEmpty(); }));
    EXPECT_EQ(heard, QStringList{QStringLiteral("CHG USERNAME\1nick=")});
}

// A command left unanswered past the reply time ends the connection, so a
// late answer to it can never be taken for the next command's: an e-mail
// change the server never took is not told "200" when the password change
// after it is refused.
TEST_F(SessionTest, ALateAnswerIsNeverTakenForTheNextCommand)
{
    // A question left unanswered for 400 ms ends the connection.
    s->setReplyTimeout(400);
    // QPointer becomes null if the socket object is deleted after the session leaves that
    // connection, so the check below never touches a dead object.
    QPointer<QTcpSocket> unanswered;
    main->onLine = [&](const QString& l) {
        if (l.startsWith(QLatin1String("ISON")))
            main->send(QStringLiteral("120 "));
        else if (l == QLatin1String("CU"))
            main->send(QStringLiteral("200"));
        else if (l.startsWith(QLatin1String("CHG EMAIL")))
            unanswered = main->client();
        else if (l.startsWith(QLatin1String("CHG PASSWD"))) {
            // The e-mail's answer comes now, on its own connection.
            if (unanswered && unanswered->state() == QAbstractSocket::ConnectedState)
                unanswered->write(EncodeWireLine("200", false));
            main->send(QStringLiteral("499"));
        }
    };
    loginToMain();
    ASSERT_TRUE(WaitFor([&] { return main->lines.contains(QStringLiteral("ISON")); }));
    Pump(100);
    QStringList heard;
    const auto ask = [&](const QString& line) {
        s->AskServer(line, [&heard, line](const QString& reply) { heard << line + u'=' + reply; });
    };
    ask(QStringLiteral("CHG EMAIL\1a@b.c"));
    // After the timeout, the e-mail change hears an empty text, not an answer.
    ASSERT_TRUE(WaitFor([&] { return !heard.isEmpty(); }));
    EXPECT_EQ(heard, QStringList{QStringLiteral("CHG EMAIL\1a@b.c=")});
    ask(QStringLiteral("CHG PASSWD\1p2"));
    // The password change goes out on a new connection, which needs the greeting and the poll
    // first, hence the 8 s wait.
    ASSERT_TRUE(WaitFor([&] { return heard.size() == 2; }, 8000)) << qPrintable(main->lines.join(u'|'));
    EXPECT_EQ(heard.last(), QStringLiteral("CHG PASSWD\1p2=499"));
    // Two connections: the first one, and the one opened after the timeout closed it.
    EXPECT_EQ(main->connections, 2);
}

TEST_F(SessionTest, CommandLinesAndSearch)
{
    loginToMain();
    ASSERT_TRUE(WaitFor([&] { return main->lines.contains(QStringLiteral("ISON")); }));
    main->lines.clear();
    // Answer everything so the queue moves.
    main->onLine = [this](const QString&) { main->send(QStringLiteral("200")); };
    s->ChangeProfile(QStringLiteral("CITY"), QStringLiteral("Bern"));
    s->ChangeUserName(QStringLiteral("u"));
    s->ChangeEmail(QStringLiteral("e@x.org"));
    s->ChangePassword(QStringLiteral("p2"));
    s->MemoGet(3);
    s->MemoDelete(4);
    // SetVisible(true) while visible sends nothing; SetVisible(false) then sends INVI.
    s->SetVisible(true); // unchanged: nothing
    s->SetVisible(false);
    s->Back();
    // Judging by the expected lines, each name pairs with the value three places later. In this
    // search every pair is cleared, so it sends no line at all. In the next one the blanks around
    // NICK and an% are trimmed, CITY with value % and the blank name with orphan become empty
    // fields, and six fields still go out.
    s->SearchProfile(QStringLiteral("%"), QString(), QString(), QStringLiteral("%"), QStringLiteral("x"), QString());
    s->SearchProfile(QStringLiteral(" NICK "), QStringLiteral("CITY"), QString(), QStringLiteral(" an% "),
                     QStringLiteral("%"), QStringLiteral("orphan"));
    s->Quit();
    const QStringList expected = {
        QStringLiteral("PROFCHG CITY") + S1 + QStringLiteral("Bern"),
        QStringLiteral("CHG USERNAME") + S1 + QStringLiteral("u"),
        QStringLiteral("CHG EMAIL") + S1 + QStringLiteral("e@x.org"),
        QStringLiteral("CHG PASSWD") + S1 + QStringLiteral("p2"),
        QStringLiteral("MEMOGET 3"),
        QStringLiteral("MEMODEL 4"),
        QStringLiteral("INVI"),
        QStringLiteral("BACK"),
        // Name "%" with value "%": both cleared; value "x" without a name: cleared.
        QStringLiteral("PROFSRCH NICK") + S1 + S1 + S1 + QStringLiteral("an%") + S1 + S1,
        QStringLiteral("QUIT"),
    };
    // Only the prefix is compared, so polls or keep-alives sent after QUIT do not matter.
    ASSERT_TRUE(WaitFor([&] { return main->lines.size() >= expected.size(); }));
    EXPECT_EQ(main->lines.mid(0, expected.size()), expected);
}

TEST_F(SessionTest, MemoSendingLineByLine)
{
    loginToMain();
    ASSERT_TRUE(WaitFor([&] { return main->lines.contains(QStringLiteral("ISON")); }));
    // The greeting lets queued commands move before the memo script is installed.
    main->send(QStringLiteral("200"));
    Pump(50);
    main->lines.clear();
    // A server that acknowledges memo lines like the real one.
    int lineNo = 0;
    // Mimics the server's memo flow: 170 after the head, 171 with a running line count after each
    // line, and 172 after the end.
    main->onLine = [&](const QString& l) {
        if (l.startsWith(QLatin1String("MEMOHEAD"))) {
            lineNo = 0;
            main->send(QStringLiteral("170"));
        } else if (l.startsWith(QLatin1String("MEMOLINE"))) {
            main->send(QStringLiteral("171 ") + QString::number(++lineNo));
        } else if (l.startsWith(QLatin1String("MEMOEND"))) {
            main->send(QStringLiteral("172"));
        } else {
            main->send(QStringLiteral("200"));
        }
    };
    s->SendMemo(QStringLiteral("100002"), QStringLiteral("Hello"),
                {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    // Queued while the first memo is still being sent; its head must wait for the 172 of the
    // first.
    s->SendMemo(QStringLiteral("100003"), QStringLiteral("Empty"), {});
    const QStringList expected = {
        QStringLiteral("MEMOHEAD 100002") + S1 + QStringLiteral("Hello"),
        QStringLiteral("MEMOLINE one"),
        QStringLiteral("MEMOLINE two"),
        QStringLiteral("MEMOLINE three"),
        QStringLiteral("MEMOEND"),
        // The second memo starts when the first is stored; an empty memo
        // ends with a trailing blank.
        QStringLiteral("MEMOHEAD 100003") + S1 + QStringLiteral("Empty"),
        QStringLiteral("MEMOEND "),
    };
    ASSERT_TRUE(WaitFor([&] { return main->lines.size() >= expected.size(); }));
    EXPECT_EQ(main->lines.mid(0, expected.size()), expected);
    // Another 100 ms with no new lines shows that nothing is resent once both memos are stored.
    Pump(100);
    EXPECT_EQ(main->lines.size(), expected.size());
    // A negative line count starts the memo from its first line.
    main->onLine = nullptr;
    main->lines.clear();
    s->SendMemo(QStringLiteral("100004"), QStringLiteral("Neg2"), {QStringLiteral("y")});
    ASSERT_TRUE(WaitFor([&] { return !main->lines.isEmpty(); }));
    // A negative line count is taken as zero lines stored, so the memo goes on from its first
    // line.
    main->send(QStringLiteral("171 -4"));
    ASSERT_TRUE(WaitFor([&] { return main->lines.contains(QStringLiteral("MEMOLINE y")); }));
    main->send(QStringLiteral("172"));
    Pump(100);
    const int settled = int(main->lines.size());
    // Memo codes with no memo pending do nothing.
    main->onLine = nullptr;
    // With no memo pending, 170 and 171 send nothing.
    main->send(QStringLiteral("170"));
    main->send(QStringLiteral("171 2"));
    Pump(100);
    EXPECT_EQ(main->lines.size(), settled);
}

TEST_F(SessionTest, PresenceKinds)
{
    loginToMain();
    // Entries are TID@address:state:name. b and bBack differ only in the state letter.
    const QString a = QStringLiteral("100002@10.0.0.2:N:Anna"), b = QStringLiteral("100003@10.0.0.3:J:Bert");
    const QString bBack = QStringLiteral("100003@10.0.0.3:N:Bert");
    struct Step {
        QString tail;
        QStringList online;
        TBuddyEventKind kind;
    } steps[] = {
        {a + S1 + b, {a, b}, bk_Online},
        {b + S1 + a, {a, b}, bk_NoChange},
        {a, {a}, bk_Offline},
        {a + S1 + bBack, {a, bBack}, bk_Online},
        {a + S1 + b, {a, b}, bk_Online}, // a changed state is one added, one removed
        {QString(), {}, bk_Empty},
        {QString(), {}, bk_Empty},
        {QStringLiteral("100009@1.2.3.4:N:Zed"), {QStringLiteral("100009@1.2.3.4:N:Zed")}, bk_Online},
    };
    for (const Step& st : steps) {
        const int before = int(ev.buddies.size());
        main->send(QStringLiteral("120 ") + st.tail);
        ASSERT_TRUE(WaitFor([&] { return ev.buddies.size() == before + 1; })) << qPrintable(st.tail);
        EXPECT_EQ(ev.buddies.last().first, st.online) << qPrintable(st.tail);
        EXPECT_EQ(ev.buddies.last().second, st.kind) << qPrintable(st.tail);
    }
}

TEST_F(SessionTest, ProfileAndMemoReplies)
{
    loginToMain();
    QStringList got;
    s->OnProfileStart = [&](TTalvo&, const QString& t) { got << QStringLiteral("start ") + t; };
    s->OnProfileLine = [&](TTalvo&, const QString& t, const QString& f, const QString& v) {
        got << QStringLiteral("line %1 %2 %3").arg(t, f, v);
    };
    s->OnProfileEnd = [&](TTalvo&, const QString& t) { got << QStringLiteral("end ") + t; };
    s->OnNoProfile = [&](TTalvo&, const QString& t) { got << QStringLiteral("none ") + t; };
    s->OnProfchanged = [&](TTalvo&, const QString& t) { got << QStringLiteral("changed ") + t; };
    s->onSearchProfileHeader = [&](TTalvo&, const QString& t) { got << QStringLiteral("header ") + t; };
    s->onSearchProfileLine = [&](TTalvo&, const QString& t) { got << QStringLiteral("result ") + t; };
    s->onSearchProfileEnd = [&](TTalvo&) { got << QStringLiteral("search end"); };
    s->OnMemoInfo = [&](TTalvo&, int n) { got << QStringLiteral("memoinfo %1").arg(n); };
    s->OnMemoHeaderlist = [&](TTalvo&, const QString& n, const QString& f, const QString& d, const QString& sub) {
        got << QStringLiteral("list %1 %2 %3 %4").arg(n, f, d, sub);
    };
    s->OnMemoHeader = [&](TTalvo&, const QString& f, const QString& d, const QString& sub) {
        got << QStringLiteral("head %1 %2 %3").arg(f, d, sub);
    };
    s->OnMemoLine = [&](TTalvo&, const QString& t) { got << QStringLiteral("mline ") + t; };
    s->OnMemoEnds = [&](TTalvo&) { got << QStringLiteral("mend"); };
    s->OnMemoNotFound = [&](TTalvo&, int n) { got << QStringLiteral("notfound %1").arg(n); };
    s->OncmdUnKnown = [&](TTalvo&) { got << QStringLiteral("unknown"); };
    // All replies are sent in one go; the callbacks must fire in this order and only these. A
    // non-numeric count (160 many) and a missing number (460) both become -1. Code 499 reaches
    // OncmdUnKnown, while 999 and a line without a code fire nothing.
    const QStringList replies = {
        QStringLiteral("130 100002"),
        QStringLiteral("131 100002") + S1 + QStringLiteral("CITY") + S1 + QStringLiteral("Bern"),
        QStringLiteral("132 100002"),
        QStringLiteral("430 999"),
        QStringLiteral("135 CITY"),
        QStringLiteral("150 TID") + S1 + QStringLiteral("NICK"),
        QStringLiteral("151 100002") + S1 + QStringLiteral("anna"),
        QStringLiteral("152"),
        QStringLiteral("160 2"),
        QStringLiteral("160 many"),
        QStringLiteral("161 7") + S1 + QStringLiteral("100002") + S1 + QStringLiteral("46000.5") + S1 +
            QStringLiteral("Hi"),
        QStringLiteral("165 100002") + S1 + QStringLiteral("46000.5") + S1 + QStringLiteral("Hi"),
        QStringLiteral("166   text  "),
        QStringLiteral("167"),
        QStringLiteral("460 7"),
        QStringLiteral("460"),
        QStringLiteral("499"),
        QStringLiteral("999 ignored"),
        QStringLiteral("garbage"),
    };
    for (const QString& r : replies)
        main->send(r);
    const QStringList expected = {
        QStringLiteral("start 100002"),
        QStringLiteral("line 100002 CITY Bern"),
        QStringLiteral("end 100002"),
        QStringLiteral("none 999"),
        QStringLiteral("changed CITY"),
        QStringLiteral("header TID\1NICK"),
        QStringLiteral("result 100002\1anna"),
        QStringLiteral("search end"),
        QStringLiteral("memoinfo 2"),
        QStringLiteral("memoinfo -1"),
        QStringLiteral("list 7 100002 46000.5 Hi"),
        QStringLiteral("head 100002 46000.5 Hi"),
        QStringLiteral("mline   text  "),
        QStringLiteral("mend"),
        QStringLiteral("notfound 7"),
        QStringLiteral("notfound -1"),
        QStringLiteral("unknown"),
    };
    ASSERT_TRUE(WaitFor([&] { return got.size() >= expected.size(); }));
    // The extra 100 ms catches any callback fired late by the last two lines, which the equality
    // check would then reject.
    Pump(100);
    EXPECT_EQ(got, expected);
}

TEST_F(SessionTest, VisibilityAndLogout)
{
    loginToMain();
    EXPECT_TRUE(s->Visible());
    // 105 makes the session invisible and 106 visible again.
    main->send(QStringLiteral("105"));
    ASSERT_TRUE(WaitFor([&] { return !s->Visible(); }));
    main->send(QStringLiteral("106"));
    ASSERT_TRUE(WaitFor([&] { return s->Visible(); }));
    ASSERT_TRUE(s->PeerListening());
    // 104 followed by a close logs out. The mode becomes onNone, peer listening stops, and
    // commands queued after that are dropped instead of kept.
    main->send(QStringLiteral("104"));
    main->closeClient();
    ASSERT_TRUE(WaitFor([&] { return s->Userstate() == us_Offline && s->Socket().State() == wsClosed; }));
    EXPECT_EQ(s->TalvoMode(), onNone);
    EXPECT_FALSE(s->PeerListening());
    // Outside the main mode commands are dropped.
    s->MemoInfo();
    EXPECT_TRUE(s->CommandQueue().isEmpty());
}

TEST_F(SessionTest, EncipheredLinesAndOverlongLines)
{
    // The cipher is switched on for both servers and the session before logging in.
    init(true);
    loginToMain();
    ASSERT_TRUE(WaitFor([&] { return main->lines.contains(QStringLiteral("ISON")); }));
    // What the server received on the wire was enciphered.
    EXPECT_EQ(login->rawLines.first(), EncipherLine(login->lines.first().toLatin1()));
    EXPECT_NE(login->rawLines.first(), login->lines.first().toLatin1());

    // A server that never ends its line: the session drops the connection
    // instead of buffering without limit.
    main->sendRaw(QByteArray(70 * 1024, 'x'));
    ASSERT_TRUE(WaitFor([&] { return s->Socket().State() == wsClosed; }));
}

TEST_F(SessionTest, LaterPollsFollowTheBuddyInterval)
{
    s->setBuddyInterval(400);
    s->BuddyLst() << QStringLiteral("100002");
    // Polls during login are answered too, so the session is not left waiting on an unanswered
    // ISON.
    main->onLine = [this](const QString&) { main->send(QStringLiteral("120 ")); };
    loginToMain();
    QList<qint64> at;
    QElapsedTimer t;
    t.start();
    // Records when each poll arrives, measured from after login.
    main->onLine = [&](const QString& l) {
        if (l.startsWith(QLatin1String("ISON")))
            at << t.elapsed();
        main->send(QStringLiteral("120 "));
    };
    ASSERT_TRUE(WaitFor([&] { return at.size() >= 3; }, 5000));
    for (int i = 1; i < at.size(); ++i) {
        // With a 400 ms interval the gap between polls must lie between 300 and 900 ms.
        EXPECT_GE(at[i] - at[i - 1], 300) << i;
        EXPECT_LE(at[i] - at[i - 1], 900) << i;
    }
    // A poll on demand.
    const int before = int(at.size());
    s->RefreshBuddies();
    // RefreshBuddies must bring a poll within 200 ms, without waiting for the next interval.
    ASSERT_TRUE(WaitFor([&] { return at.size() > before; }, 200));
}

TEST_F(SessionTest, LoginThroughSocks)
{
    QString err;
    // Prepares the proxy user once; each case then starts its own proxy.
    ASSERT_TRUE(TestDante::EnsureUser(&err)) << qPrintable(err);
    struct Case {
        const char* name;
        TestDante::Auth auth;
        const char* level;
    } cases[] = {
        {"SOCKS 5", TestDante::NoAuth, "5"},
        {"SOCKS 5 with user and password", TestDante::UserPassword, "5"},
        {"SOCKS 4", TestDante::NoAuth, "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh session and servers with the cipher on, then routes both
        // connections through the proxy.
        init(true);
        TestDante dante;
        ASSERT_TRUE(dante.Start(c.auth, &err)) << qPrintable(err);
        TSocksSettings socks;
        socks.Server = QStringLiteral("127.0.0.1");
        socks.Port = QString::number(dante.Port());
        socks.Level = QLatin1String(c.level);
        if (c.auth == TestDante::UserPassword) {
            socks.Authentication = socksAuthenticateUsercode;
            socks.Usercode = QLatin1String(TestDante::kUser);
            socks.Password = QLatin1String(TestDante::kPassword);
        }
        s->setSocks(socks);
        loginToMain();
        // The login server still sees exactly one LOG line through the proxy.
        EXPECT_EQ(login->lines.size(), 1);
        ASSERT_TRUE(WaitFor([&] { return main->lines.contains(QStringLiteral("ISON")); }));
    }
}

TEST_F(SessionTest, LostMainServerIsRetriedWithGrowingDelayAndComesBack)
{
    loginToMain();
    ASSERT_TRUE(WaitFor([&] { return main->lines.contains(QStringLiteral("ISON")); }));
    main->send(QStringLiteral("200"));
    Pump(50);
    // The main server goes away; the user asks for things meanwhile (and
    // several QUITs pile up, as they did when every refusal queued one).
    main->stopListening();
    ASSERT_TRUE(WaitFor([&] { return s->Socket().State() == wsClosed; }));
    // Counts only the failures after the drop.
    ev.errors = 0;
    ev.status.clear();
    QElapsedTimer t;
    t.start();
    // One WHOIS and three QUITs wait in the queue; only one QUIT may be kept.
    s->QueueCommand(QStringLiteral("WHOIS 100002"));
    for (int i = 0; i < 3; ++i)
        s->Quit();
    // First try at once, then after about 2 s and 4 s: a handful of tries in
    // five seconds, not thousands.
    Pump(5000);
    // Two or three failed tries in five seconds show the delay between tries grows.
    EXPECT_GE(ev.errors, 2);
    EXPECT_LE(ev.errors, 3);
    EXPECT_TRUE(s->Reconnecting());
    // The delay has grown past its first value, and the session is still reconnecting in the main
    // mode.
    EXPECT_GT(s->ReconnectDelay(), TTalvo::kReconnectFirstMs);
    EXPECT_EQ(s->CommandQueue().count(QStringLiteral("QUIT")), 1);
    EXPECT_EQ(s->TalvoMode(), onMain);
    EXPECT_TRUE(ev.status.contains(us_CantConnect));
    // Back again: the session reaches it by itself, is on-line and sends
    // what waited, the QUIT once.
    main->lines.clear();
    // Everything but QUIT is answered, so QUIT stays the last line once it goes out.
    main->onConnect = [&] { main->send(QStringLiteral("200")); };
    main->onLine = [&](const QString& l) {
        if (l != QLatin1String("QUIT"))
            main->send(QStringLiteral("200"));
    };
    // Listening again does not trigger a try at once; the session reaches the server at its next
    // scheduled try, hence at least 5.5 s.
    ASSERT_TRUE(main->listenAgain());
    ASSERT_TRUE(WaitFor([&] { return main->lines.contains(QStringLiteral("QUIT")); }, 15000));
    EXPECT_GE(t.elapsed(), 5500);
    EXPECT_EQ(ev.status.last(), us_Idle);
    EXPECT_FALSE(s->Reconnecting());
    // A successful reconnect resets the attempt count to zero and ends the reconnecting state.
    EXPECT_EQ(s->ReconnectAttempts(), 0);
    EXPECT_EQ(main->lines.count(QStringLiteral("QUIT")), 1);
    EXPECT_TRUE(main->lines.contains(QStringLiteral("WHOIS 100002")));
}

// A main server that takes the connection and never greets: what the user
// asked for does not wait for it for ever. The connection is given up as an
// unanswered one is, the session tries again, and a server that greets gets
// what waited.
TEST_F(SessionTest, AMainServerThatNeverGreetsIsGivenUpAndTriedAgain)
{
    // The 600 ms reply time also bounds the wait for the greeting.
    s->setReplyTimeout(600);
    // The server accepts but never greets.
    main->onConnect = [] {};
    loginToMain();
    s->QueueCommand(QStringLiteral("WHOIS 100002"));
    // A second connection shows the silent one was given up and tried again. WHOIS must not have
    // gone out on it.
    ASSERT_TRUE(WaitFor([&] { return main->connections >= 2; }, 10000)) << main->connections;
    EXPECT_FALSE(main->lines.contains(QStringLiteral("WHOIS 100002")));
    EXPECT_EQ(s->TalvoMode(), onMain);
    main->onConnect = [&] { main->send(QStringLiteral("200")); };
    main->onLine = [&](const QString&) { main->send(QStringLiteral("200")); };
    ASSERT_TRUE(WaitFor([&] { return main->lines.contains(QStringLiteral("WHOIS 100002")); }, 15000));
    // However many connections it took, WHOIS goes out exactly once.
    EXPECT_EQ(main->lines.count(QStringLiteral("WHOIS 100002")), 1);
}

TEST_F(SessionTest, ANewLoginDropsAQuitLeftFromTheOldSession)
{
    loginToMain();
    main->stopListening();
    ASSERT_TRUE(WaitFor([&] { return s->Socket().State() == wsClosed; }));
    // QUIT is queued while the session is reconnecting.
    s->Quit();
    ASSERT_TRUE(WaitFor([&] { return s->Reconnecting(); }));
    ASSERT_EQ(s->CommandQueue().count(QStringLiteral("QUIT")), 1);
    // The user logs in again: that session must not be ended by the QUIT.
    ASSERT_TRUE(main->listenAgain());
    main->lines.clear();
    login->lines.clear();
    ASSERT_TRUE(s->Login(true));
    // Login ends the reconnecting state at once, before any reply.
    EXPECT_FALSE(s->Reconnecting());
    ASSERT_TRUE(WaitFor([&] { return main->lines.contains(QStringLiteral("ISON")); }));
    main->send(QStringLiteral("200"));
    Pump(200);
    // The new session's queue must not carry the old QUIT, even after the greeting lets commands
    // go out.
    EXPECT_FALSE(main->lines.contains(QStringLiteral("QUIT")));
}

TEST_F(SessionTest, AwaySurvivesAReconnect)
{
    loginToMain();
    ASSERT_TRUE(WaitFor([&] { return main->lines.contains(QStringLiteral("ISON")); }));
    main->send(QStringLiteral("107 J"));
    ASSERT_TRUE(WaitFor([&] { return s->Userstate() == us_IdleAway; }));
    // The server closes the connection; the next command opens a new one.
    main->closeClient();
    ASSERT_TRUE(WaitFor([&] { return s->Socket().State() == wsClosed; }));
    // A new connection must follow the next command.
    const int connections = main->connections;
    s->Whois(QStringLiteral("100002"));
    ASSERT_TRUE(WaitFor(
        [&] { return main->connections > connections && main->lines.contains(QStringLiteral("WHOIS 100002")); }));
    // The reconnect keeps the away state; only the server's 107 N clears it.
    EXPECT_EQ(s->Userstate(), us_IdleAway);
    main->send(QStringLiteral("107 N"));
    ASSERT_TRUE(WaitFor([&] { return s->Userstate() == us_Idle; }));
}

TEST_F(SessionTest, MemosThatAreNotStoredAreReportedAndDoNotStallTheNext)
{
    QStringList notSent, sent;
    s->OnMemoNotSent = [&](TTalvo&, const QString& tid, const QString& subject, const QStringList& lines) {
        notSent << tid + u' ' + subject + u' ' + lines.join(u'/');
    };
    s->OnMemoSent = [&](TTalvo&, const QString& tid, const QString& subject) { sent << tid + u' ' + subject; };
    // Before the session reached the main server.
    s->SendMemo(QStringLiteral("100009"), QStringLiteral("Early"), {QStringLiteral("x")});
    EXPECT_EQ(notSent, QStringList{QStringLiteral("100009 Early x")});
    EXPECT_EQ(s->PendingMemos(), 0);

    loginToMain();
    ASSERT_TRUE(WaitFor([&] { return main->lines.contains(QStringLiteral("ISON")); }));
    main->send(QStringLiteral("200"));
    Pump(50);
    // A server that refuses memos to 100002 and drops the connection on
    // memos to 100003; others are stored.
    int lineNo = 0;
    // Memos to 100002 are refused at the head, and memos to 100003 end the connection. Every other
    // memo goes through the full head, line and end flow.
    main->onLine = [&](const QString& l) {
        if (l.startsWith(QLatin1String("MEMOHEAD 100002"))) {
            main->send(QStringLiteral("499"));
        } else if (l.startsWith(QLatin1String("MEMOHEAD 100003"))) {
            main->closeClient();
        } else if (l.startsWith(QLatin1String("MEMOHEAD"))) {
            lineNo = 0;
            main->send(QStringLiteral("170"));
        } else if (l.startsWith(QLatin1String("MEMOLINE"))) {
            main->send(QStringLiteral("171 ") + QString::number(++lineNo));
        } else if (l.startsWith(QLatin1String("MEMOEND"))) {
            main->send(QStringLiteral("172"));
        } else {
            main->send(QStringLiteral("200"));
        }
    };
    // A greeting on reconnect lets the memo after the dropped one go out.
    main->onConnect = [&] { main->send(QStringLiteral("200")); };
    notSent.clear();
    s->SendMemo(QStringLiteral("100002"), QStringLiteral("Refused"), {QStringLiteral("a")});
    s->SendMemo(QStringLiteral("100004"), QStringLiteral("Fine"), {QStringLiteral("b")});
    s->SendMemo(QStringLiteral("100003"), QStringLiteral("Lost"), {QStringLiteral("c")});
    s->SendMemo(QStringLiteral("100005"), QStringLiteral("After"), {QStringLiteral("d")});
    // Both stored memos are reported as sent, in order, despite the refusal and the drop between
    // them.
    ASSERT_TRUE(WaitFor([&] { return sent.size() == 2; }, 10000)) << qPrintable(main->lines.join(u'|'));
    EXPECT_EQ(sent, (QStringList{QStringLiteral("100004 Fine"), QStringLiteral("100005 After")}));
    EXPECT_EQ(notSent, (QStringList{QStringLiteral("100002 Refused a"), QStringLiteral("100003 Lost c")}));
    // Each stored memo's line went out exactly once, so nothing was resent after the reconnect.
    EXPECT_EQ(main->lines.count(QStringLiteral("MEMOLINE b")), 1);
    EXPECT_EQ(main->lines.count(QStringLiteral("MEMOLINE d")), 1);
    // A logout ends what is still waiting.
    main->onLine = [&](const QString&) {};
    s->SendMemo(QStringLiteral("100006"), QStringLiteral("Pending"), {QStringLiteral("e")});
    ASSERT_TRUE(WaitFor([&] { return main->lines.last().startsWith(QLatin1String("MEMOHEAD 100006")); }));
    s->SendMemo(QStringLiteral("100007"), QStringLiteral("Queued"), {});
    // The 104 logout reports both as not sent. The empty memo shows with nothing after the
    // subject's separating blank.
    main->send(QStringLiteral("104"));
    ASSERT_TRUE(WaitFor([&] { return notSent.size() == 4; }));
    EXPECT_EQ(notSent.mid(2), (QStringList{QStringLiteral("100006 Pending e"), QStringLiteral("100007 Queued ")}));
    EXPECT_EQ(s->PendingMemos(), 0);
}

TEST_F(SessionTest, ALongBuddyListIsPolledInPartsAndReportedOnce)
{
    QStringList tids;
    // 2500 TIDs, from 200000 to 202499.
    for (int i = 0; i < 2500; ++i)
        tids << QString::number(200000 + i);
    s->BuddyLst() = tids;
    // Every poll is answered with its first and last TID on-line.
    main->onLine = [&](const QString& l) {
        if (!l.startsWith(QLatin1String("ISON ")))
            return;
        const QStringList asked = l.mid(5).split(QChar(1));
        main->send(QStringLiteral("120 ") + asked.first() + QStringLiteral("@10.0.0.1:N:a") + S1 + asked.last() +
                   QStringLiteral("@10.0.0.2:N:b"));
    };
    loginToMain();
    ASSERT_TRUE(WaitFor([&] { return !ev.buddies.isEmpty(); }));
    // Another 200 ms with no extra polls or reports confirms three polls and one report.
    Pump(200);
    QStringList polls;
    for (const QString& l : main->lines)
        if (l.startsWith(QLatin1String("ISON")))
            polls << l;
    ASSERT_EQ(polls.size(), 3);
    int asked = 0;
    for (const QString& p : polls) {
        const int n = int(p.mid(5).split(QChar(1)).size());
        // No part exceeds kIsonChunk, and together they ask for every TID once.
        EXPECT_LE(n, TTalvo::kIsonChunk);
        asked += n;
    }
    EXPECT_EQ(asked, 2500);
    // One presence report with the answers of all three polls.
    ASSERT_EQ(ev.buddies.size(), 1);
    EXPECT_EQ(ev.buddies.first().first.size(), 6);
    // 202499 is the last TID of the last part, so that part's answer is in the single report.
    EXPECT_TRUE(ev.buddies.first().first.contains(QStringLiteral("202499@10.0.0.2:N:b")));
    EXPECT_EQ(ev.buddies.first().second, bk_Online);
}

TEST_F(SessionTest, FetchedMemoLinesKeepTheirText)
{
    QStringList got;
    s->OnMemoLine = [&](TTalvo&, const QString& l) { got << l; };
    loginToMain();
    // Everything after the blank following 166 is kept as sent, including leading blanks and
    // control characters.
    main->send(QStringLiteral("166   indented"));
    main->send(QStringLiteral("166 \x02") + QStringLiteral("bold"));
    main->send(QStringLiteral("166 \x03") + QStringLiteral("4red"));
    ASSERT_TRUE(WaitFor([&] { return got.size() == 3; }));
    EXPECT_EQ(got, (QStringList{QStringLiteral("  indented"), QStringLiteral("\x02") + QStringLiteral("bold"),
                                QStringLiteral("\x03") + QStringLiteral("4red")}));
}
