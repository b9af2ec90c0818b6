// Two sessions on their own loopback addresses talk over real peer
// connections; raw peers check the answers to every verb.
#include "fakechat.h"
#include "scriptserver.h"
#include "serverutil.h"
#include "session/clientobject.h"
#include "session/talvo.h"
#include "session/talvochat.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <memory>

namespace {
// The one-character \1 string that separates fields in wire arguments, as in the 101 answer, the
// DCCSEND offer and the HELLO lines below.
const QString S1 = QStringLiteral("\1");

// A logged-in session: a scripted login server answers 101, which opens the
// peer listener on the session's own address.
struct Client {
    std::unique_ptr<TTalvo> t = std::make_unique<TTalvo>();
    ScriptServer login{true};
    QString address;
    QStringList log;
    std::vector<std::unique_ptr<TTalvoChat>> chats;
    std::vector<std::unique_ptr<FakeView>> views;
    // QPointer, so an entry turns null when the session deletes that peer object;
    // LateAnswerDoesNotReachARemovedConnection depends on it.
    QList<QPointer<TClientObject>> asked;
    // autoRefuse is checked first and wins over autoAccept; with both false the question stays
    // open and can be answered later only through asked.
    bool autoAccept = true;
    bool autoRefuse = false;

    // All handlers are set before loginNow is called. Both clients get the same peer port and
    // differ only in bind address, which is why each session listens on its own loopback address.
    Client(const QString& tid, const QString& name, const QString& addr, quint16 peerPort) : address(addr)
    {
        t->setTID(tid);
        t->setUserName(name);
        t->setcrypt(true);
        t->setBindAddress(addr);
        t->setServerPort(QString::number(peerPort));
        t->setLoginAddr(QStringLiteral("127.0.0.1"));
        t->setLoginPort(QString::number(login.port()));
        // Both sessions know both TID|name pairs; B's window line "<100001 Anna>" in the chat test
        // comes from DisplayName of the sender.
        t->TidNames() << QStringLiteral("100001|Anna") << QStringLiteral("100002|Bert");
        login.onConnect = [this] { login.send(QStringLiteral("100 hi")); };
        // The script answers any line from the session with 101 and closes the login connection;
        // only this answer starts the peer listener that loginNow waits for.
        login.onLine = [this](const QString&) {
            login.send(QStringLiteral("101 127.0.0.1") + S1 + QStringLiteral("1") + S1 + QStringLiteral("0"));
            login.closeClient();
        };
        // The peer is logged and stored before any decision, so a test that disables both auto
        // flags can still answer it through asked.
        t->OnDirectLogin = [this](TClientObject& peer, const QString& tid, const QString& n, const QString& hello) {
            log << QStringLiteral("ask %1 %2 %3").arg(tid, n, hello);
            asked << &peer;
            if (autoRefuse)
                peer.Refuse();
            else if (autoAccept)
                peer.Accept();
        };
        t->OnDirect = [this](TTalvo&, bool in, const QString& p) {
            log << (in ? QStringLiteral("in ") : QStringLiteral("out ")) + p;
        };
        // The handler builds the chat and its view and hands the raw chat back through the
        // reference parameter, while the Client keeps ownership in chats and views. Clearing chats
        // is how a test closes a window. The bool query is formatted as 0 or 1, and an empty
        // message leaves two spaces, as in "window 100002 100001  1".
        t->OnNewchatWindow = [this](TTalvo&, TTalvoChat*& chat, const QString& chatTid, const QString& sender,
                                    const QString& msg, bool query) {
            log << QStringLiteral("window %1 %2 %3 %4").arg(chatTid, sender, msg).arg(query);
            auto c = std::make_unique<TTalvoChat>();
            auto v = std::make_unique<FakeView>();
            c->setOutputColorMemo(v.get());
            chat = c.get();
            // A new window shows the message that opened it, as the main
            // window does.
            if (!msg.isEmpty())
                v->AddChatLine(t->DisplayName(sender), msg);
            chats.push_back(std::move(c));
            views.push_back(std::move(v));
        };
        // self is formatted as 1 or 0. Empty address and port fields leave runs of spaces, as in
        // the initiator's "dcc 1 100002   photo.jpg 12345".
        t->OnDCCSend = [this](TTalvo&, bool self, const QString& tid, const QString& a, const QString& p,
                              const QString& f, const QString& size) {
            log << QStringLiteral("dcc %1 %2 %3 %4 %5 %6").arg(self).arg(tid, a, p, f, size);
        };
        t->OnUserAway = [this](TTalvo&, const QString& tid, const QString& text) {
            log << QStringLiteral("away %1 %2").arg(tid, text);
        };
        t->OnMemoHeader = [this](TTalvo&, const QString& f, const QString&, const QString& sub) {
            log << QStringLiteral("memohead %1 %2").arg(f, sub);
        };
        t->OnMemoLine = [this](TTalvo&, const QString& l) { log << QStringLiteral("memoline ") + l; };
        t->OnMemoEnds = [this](TTalvo&) { log << QStringLiteral("memoend"); };
        t->OnMsgLine = [this](QObject&, const QString& verb, const QString&) { log << QStringLiteral("line ") + verb; };
    }
    // Logs in and blocks until the peer listener is up. It fails the test with the listen error
    // text if the listener reports one.
    void loginNow()
    {
        QString listenError;
        // The handler captures a local by reference, so it is cleared once the wait has ended.
        t->OnListenError = [&](TTalvo&, const QString& where, const QString& why) { listenError = where + u' ' + why; };
        ASSERT_TRUE(t->Login(true));
        // The wait also ends on a listen error, so a failed bind stops at once instead of running
        // into the WaitFor timeout.
        ASSERT_TRUE(WaitFor([&] { return t->PeerListening() || !listenError.isEmpty(); }));
        t->OnListenError = nullptr;
        ASSERT_TRUE(t->PeerListening()) << listenError.toStdString();
    }
    QString record(const QString& state = QStringLiteral("N")) const
    {
        return t->TID() + u'@' + address + u':' + state + u':' + t->UserName();
    }
    bool has(const QString& entry) const { return log.contains(entry); }
};

// A hand-driven peer for the answering side.
struct RawPeer {
    QTcpSocket s;
    TLineFramer framer;
    QStringList got;
    // Binding to the chosen source address before connecting lets tests appear as different
    // strangers. The per-address limits tested below count by this address, and the default is
    // 127.0.0.9.
    bool connect(const QString& addr, quint16 port, const QString& from = QStringLiteral("127.0.0.9"))
    {
        s.bind(QHostAddress(from));
        s.connectToHost(addr, port);
        // The framer collects bytes across reads and yields whole lines only. Empty lines are
        // dropped and each other line is deciphered into got, so got holds the answers in arrival
        // order.
        QObject::connect(&s, &QTcpSocket::readyRead, [this] {
            framer.Append(s.readAll());
            QByteArray l;
            while (framer.Next(l))
                if (!l.isEmpty())
                    got << QString::fromLatin1(DecipherLine(l));
        });
        // Returns false if the connection is not made within 3000 ms; the readyRead handler is
        // already attached by then.
        return s.waitForConnected(3000);
    }
    void send(const QString& line) { s.write(EncodeWireLine(line.toLatin1(), true)); }
    // Only UnconnectedState counts as closed, so a socket still in its closing state reads as
    // open.
    bool closed() { return s.state() == QAbstractSocket::UnconnectedState; }
};

class PeerTest : public ::testing::Test {
protected:
    // Both sessions need one port number free on both addresses, and 0 means none was found. A
    // logs in fully before B starts.
    void SetUp() override
    {
        port = FreeLoopbackPortOn({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")});
        ASSERT_NE(port, 0);
        a = std::make_unique<Client>(QStringLiteral("100001"), QStringLiteral("Anna"), QStringLiteral("127.0.0.2"),
                                     port);
        b = std::make_unique<Client>(QStringLiteral("100002"), QStringLiteral("Bert"), QStringLiteral("127.0.0.3"),
                                     port);
        a->loginNow();
        b->loginNow();
    }
    quint16 port = 0;
    std::unique_ptr<Client> a, b;
};
} // namespace

TEST_F(PeerTest, ChatBothWaysWithTheAvatarTagHidden)
{
    // The hello text "Chat|Chat?" reaches B's question unchanged, as the ask entry below shows.
    ASSERT_TRUE(a->t->ConnectPeerChat(b->record(), QStringLiteral("Chat|Chat?")));
    // B is asked and accepts; A opens its window as the querying side.
    ASSERT_TRUE(WaitFor([&] { return a->chats.size() == 1; }));
    EXPECT_TRUE(b->has(QStringLiteral("ask 100001 Anna Chat|Chat?")));
    EXPECT_TRUE(b->has(QStringLiteral("in 127.0.0.2")));
    EXPECT_TRUE(a->has(QStringLiteral("window 100002 100001  1")));
    TTalvoChat& chatA = *a->chats[0];
    EXPECT_EQ(chatA.TID(), QStringLiteral("100002"));
    EXPECT_EQ(chatA.OwnTid(), QStringLiteral("100001"));

    // A types two lines; B's window opens with the first message.
    FakeInput input;
    chatA.setInputMemo(&input);
    // The avatar tag is sent this many milliseconds after the first message; the check further
    // down waits for it.
    chatA.setFirstTagDelay(100);
    QCoreApplication::processEvents();
    // CR LF splits the input into two messages. B's window is opened by the first, shown with
    // DisplayName "100001 Anna", and the chat then adds the second under "<Anna>".
    input.SetText(QStringLiteral("Hello Bert\r\nsecond line"));
    EXPECT_TRUE(input.Press(Qt::Key_Return));
    ASSERT_TRUE(WaitFor([&] { return b->chats.size() == 1 && b->views[0]->lines.size() == 2; }));
    EXPECT_TRUE(b->has(QStringLiteral("window 100001 100001 Hello Bert 0")));
    EXPECT_EQ(b->views[0]->lines,
              (QStringList{QStringLiteral("<100001 Anna> Hello Bert"), QStringLiteral("<Anna> second line")}));
    // A's own view shows what A sent, under A's own name.
    EXPECT_EQ(a->views[0]->lines,
              (QStringList{QStringLiteral("<Anna> Hello Bert"), QStringLiteral("<Anna> second line")}));

    // The avatar tag follows after the pause: B's chat hears it, nobody sees it.
    QStringList heard;
    // Set after B's window exists, so heard receives only later messages. The tag reaches this
    // handler but adds no view line, so B's view stays at 2.
    b->chats[0]->OnIncommingMessage = [&](TTalvoChat&, const QString& m) { heard << m; };
    ASSERT_TRUE(WaitFor([&] { return !heard.isEmpty(); }));
    EXPECT_TRUE(heard.first().startsWith(QStringLiteral("TAICAV319:")));
    EXPECT_EQ(b->views[0]->lines.size(), 2);

    // B answers through its window.
    FakeInput inputB;
    b->chats[0]->setInputMemo(&inputB);
    inputB.SetText(QStringLiteral("Hi Anna"));
    // Enter sends as Return does.
    inputB.Press(Qt::Key_Enter);
    ASSERT_TRUE(WaitFor([&] { return a->views[0]->lines.size() == 3; }));
    EXPECT_EQ(a->views[0]->lines.last(), QStringLiteral("<Bert> Hi Anna"));

    // Closing A's chat window closes the connection on both sides within
    // the removal delay.
    bool bClosed = false;
    b->chats[0]->onSessionCloses = [&](TTalvoChat&) { bClosed = true; };
    // Destroying A's chat is the window close. Both sessions must drop the peer within 3000 ms,
    // and B's chat must report the closed session.
    a->chats.clear();
    ASSERT_TRUE(WaitFor([&] { return a->t->ServerClients().isEmpty() && b->t->ServerClients().isEmpty(); }, 3000));
    EXPECT_TRUE(bClosed);
    EXPECT_FALSE(b->chats[0]->Connected());
}

TEST_F(PeerTest, RefusedWrongTargetAndAway)
{
    // Refused: 401 0 (answered with 499 by the initiator), both sides clean up.
    b->autoRefuse = true;
    ASSERT_TRUE(a->t->ConnectPeerChat(b->record(), QStringLiteral("Chat|Chat?")));
    ASSERT_TRUE(WaitFor([&] { return a->has(QStringLiteral("line 401")); }));
    ASSERT_TRUE(WaitFor([&] { return a->t->ServerClients().isEmpty() && b->t->ServerClients().isEmpty(); }, 3000));
    EXPECT_TRUE(a->chats.empty());

    // A HELLO for another TID: 401 1, and no question.
    b->log.clear();
    QString wrong = b->record();
    // Only the TID in the record changes, so the HELLO names a TID that B does not have, while the
    // address and port still reach B.
    wrong.replace(QStringLiteral("100002@"), QStringLiteral("100777@"));
    ASSERT_TRUE(a->t->ConnectPeerChat(wrong, QStringLiteral("Chat|Chat?")));
    ASSERT_TRUE(WaitFor([&] { return a->has(QStringLiteral("line 401")) && b->t->ServerClients().isEmpty(); }, 3000));
    // b->log was cleared after the refused case, so an ask entry here could only come from the
    // wrong-TID HELLO.
    EXPECT_FALSE(
        std::any_of(b->log.begin(), b->log.end(), [](const QString& l) { return l.startsWith(QLatin1String("ask")); }));

    // Away: 311 with the away text.
    b->t->setAwayMsg(QStringLiteral("back at five"));
    ASSERT_TRUE(a->t->ConnectPeerChat(b->record(QStringLiteral("J")), QStringLiteral("Chat|Chat?")));
    ASSERT_TRUE(WaitFor([&] { return a->has(QStringLiteral("away 100002 back at five")); }));
}

TEST_F(PeerTest, FileOfferReachesBothSides)
{
    ASSERT_TRUE(
        a->t->ConnectPeerFile(b->record(), QStringLiteral("File Send|photo"), 12345, QStringLiteral("photo.jpg")));
    // The initiator reports its own offer with self 1 and with empty address and port.
    ASSERT_TRUE(WaitFor([&] { return a->has(QStringLiteral("dcc 1 100002   photo.jpg 12345")); }));
    // The initiator offers its transfer endpoint; the receiver hears it.
    TClientObject* peer = a->t->ServerClients().value(0);
    ASSERT_NE(peer, nullptr);
    // The offer fields are address, port, file name and size, joined by S1. B logs them with self
    // 0 and A's TID.
    peer->SendPeer(QStringLiteral("DCCSEND"), QStringLiteral("127.0.0.2") + S1 + QStringLiteral("4711") + S1 +
                                                  QStringLiteral("photo.jpg") + S1 + QStringLiteral("12345"));
    ASSERT_TRUE(WaitFor([&] { return b->has(QStringLiteral("dcc 0 100001 127.0.0.2 4711 photo.jpg 12345")); }));
    // In file mode DCCSEND ends the connection.
    ASSERT_TRUE(WaitFor([&] { return a->t->ServerClients().isEmpty(); }, 3000));
}

TEST_F(PeerTest, AnsweringRawPeers)
{
    // closes means the answering side must end the connection itself; for the other cases the test
    // aborts it.
    struct Case {
        const char* name;
        QStringList send;
        QStringList expect; // lines the answering side must send, in order
        QStringList events; // entries expected in B's log
        bool closes;
    } cases[] = {
        {"verb before HELLO", {"MSG hi"}, {"401 1"}, {}, true},
        {"user info",
         {"HELLO 100005\1Carl\1Info|x\0011\001100002", "UINFO"},
         {"100", "310 100002\1Bert\1irc-info"},
         {},
         true},
        {"memo by peer",
         {"HELLO 100005\1Carl\1Memo|Hi\0013\001100002", "MEMOHEAD 100005\00146000.5\1Subject", "MEMOLINE first",
          "MEMOEND"},
         {"100", "172"},
         {"memohead 100005 Subject", "memoline first", "memoend"},
         false},
        {"a memo is from the TID the user let in, whatever its head says",
         {"HELLO 100005\1Carl\1Memo|Hi\0013\001100002", "MEMOHEAD 100001\00146000.5\1From Anna?", "MEMOEND"},
         {"100", "172"},
         {"memohead 100005 From Anna?"},
         false},
        {"memo lines keep leading blanks and codes",
         {"HELLO 100005\1Carl\1Memo|Hi\0013\001100002", "MEMOHEAD 100005\00146000.5\1S", "MEMOLINE   two blanks",
          "MEMOLINE \002bold", "MEMOEND"},
         {"100", "172"},
         {"memoline   two blanks", "memoline \002bold"},
         false},
        {"unknown verbs after acceptance",
         {"HELLO 100005\1Carl\1x|y\0014\001100002", "BOGUS", "MEMOLINE x", "499"},
         {"100", "499", "499"},
         {},
         false},
        {"second HELLO before the answer",
         {"HELLO 100005\1Carl\1x|y\0010\001100002", "HELLO 100005\1Carl\1x|y\0010\001100002"},
         {"401 1"},
         {},
         true},
    };
    b->t->setIRCINFO(QStringLiteral("irc-info"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b->log.clear();
        // The question stays open only for the second-HELLO case, so its second HELLO arrives
        // before any answer.
        b->autoAccept = QLatin1String(c.name) != QLatin1String("second HELLO before the answer");
        RawPeer p;
        ASSERT_TRUE(p.connect(b->address, port));
        for (const QString& l : c.send) {
            p.send(l);
            Pump(30);
        }
        // Waits for at least as many answers as expected and prints what came on failure. Only the
        // first expect.size() answers are compared, so later lines do not fail a case.
        ASSERT_TRUE(WaitFor([&] { return p.got.size() >= c.expect.size(); })) << qPrintable(p.got.join(u'|'));
        EXPECT_EQ(p.got.mid(0, c.expect.size()), c.expect);
        for (const QString& e : c.events)
            EXPECT_TRUE(b->has(e)) << qPrintable(e) << " in " << qPrintable(b->log.join(u'|'));
        if (c.closes) {
            EXPECT_TRUE(WaitFor([&] { return p.closed(); }, 3000));
        }
        // Each case ends with B holding no peer, so connections left from one case do not count
        // against the next.
        p.s.abort();
        ASSERT_TRUE(WaitFor([&] { return b->t->ServerClients().isEmpty(); }, 3000));
    }

    // Mode 7 or a non-numeric mode is a chat, but gets no away answer.
    b->autoAccept = true;
    b->t->setAwayMsg(QStringLiteral("gone"));
    // (From another address: the one above just left its question open,
    // and is refused without asking for a while.)
    for (const char* mode : {"7", "x", "0"}) {
        b->log.clear();
        RawPeer p;
        ASSERT_TRUE(p.connect(b->address, port, QStringLiteral("127.0.0.10")));
        p.send(QStringLiteral("HELLO 100005\1Carl\1Chat|x\1") + QLatin1String(mode) + S1 + QStringLiteral("100002"));
        ASSERT_TRUE(WaitFor([&] { return !p.got.isEmpty(); })) << mode;
        EXPECT_EQ(p.got.first(),
                  QLatin1String(mode) == QLatin1String("0") ? QStringLiteral("311 gone") : QStringLiteral("100"))
            << mode;
        p.s.abort();
        ASSERT_TRUE(WaitFor([&] { return b->t->ServerClients().isEmpty(); }, 3000));
    }
}

// A memo connection carries one memo of bounded size: a peer cannot store a
// stream of memos (under the TID it was let in with) or one without end. A
// memo past the bounds is refused whole (499), never stored cut.
TEST_F(PeerTest, AMemoConnectionCarriesOneBoundedMemo)
{
    b->autoAccept = true;
    const int maxLines = TClientObject::kMaxPeerMemoLines;
    const int maxChars = int(TClientObject::kMaxPeerMemoChars);
    struct Case {
        const char* name;
        int lines;
        int lineChars;
        bool taken;
        // The default 5 is the length of "First", the subject's fixed start.
        int subjectChars = 5;
    } cases[] = {
        {"as many lines as allowed", maxLines, 8, true},
        {"one line too many", maxLines + 1, 8, false},
        {"many lines too many", maxLines + 50, 8, false},
        {"as many characters as allowed", 4, maxChars / 4, true},
        {"one character too many", 4, maxChars / 4 + 1, false},
        {"a subject as long as allowed", 1, 8, true, TClientObject::kMaxPeerMemoSubject},
        {"a subject one character too long", 1, 8, false, TClientObject::kMaxPeerMemoSubject + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b->log.clear();
        RawPeer p;
        ASSERT_TRUE(p.connect(b->address, port));
        p.send(QStringLiteral("HELLO 100005\1Carl\1Memo|Hi\0013\001100002"));
        ASSERT_TRUE(WaitFor([&] { return p.got.contains(QStringLiteral("100")); }));
        // The subject's length is exactly subjectChars: the default gives "First", and 8 would
        // give "Firstsss".
        const QString subject = QStringLiteral("First") + QString(c.subjectChars - 5, u's');
        p.send(QStringLiteral("MEMOHEAD 100005\00146000.5\1") + subject);
        for (int i = 0; i < c.lines; ++i)
            p.send(QStringLiteral("MEMOLINE %1").arg(i, c.lineChars, 10, QLatin1Char('0')));
        p.send(QStringLiteral("MEMOEND"));
        if (c.taken) {
            // The long wait allows for maxLines + 50 lines to be processed one by one.
            ASSERT_TRUE(WaitFor([&] { return p.got.contains(QStringLiteral("172")); }, 10000));
            EXPECT_EQ(b->log.filter(QStringLiteral("memoline ")).size(), c.lines);
            EXPECT_TRUE(b->has(QStringLiteral("memoend")));
            EXPECT_TRUE(b->has(QStringLiteral("memohead 100005 ") + subject));
            // A second memo on the same connection: refused, the connection ends.
            p.send(QStringLiteral("MEMOHEAD 100005\00146000.5\1Second"));
            p.send(QStringLiteral("MEMOLINE more"));
            p.send(QStringLiteral("MEMOEND"));
            EXPECT_TRUE(WaitFor([&] { return p.closed(); }, 3000));
            EXPECT_FALSE(b->has(QStringLiteral("memohead 100005 Second")));
            EXPECT_EQ(b->log.filter(QStringLiteral("memoend")).size(), 1);
        } else {
            // Refused, not reported as taken, and the memo never ends (the
            // owner stores a memo only at its end).
            ASSERT_TRUE(WaitFor([&] { return p.got.contains(QStringLiteral("499")); }, 10000))
                << qPrintable(p.got.join(u'|'));
            EXPECT_TRUE(WaitFor([&] { return p.closed(); }, 3000));
            EXPECT_FALSE(p.got.contains(QStringLiteral("172")));
            EXPECT_FALSE(b->has(QStringLiteral("memoend")));
        }
        p.s.abort();
        ASSERT_TRUE(WaitFor([&] { return b->t->ServerClients().isEmpty(); }, 3000));
    }
    // The sending side holds to the same bounds before it connects.
    struct Sent {
        int lines;
        int lineChars;
        bool fits;
    } sent[] = {{maxLines, 1, true},      {maxLines + 1, 1, false},     {1, maxChars, true},
                {1, maxChars + 1, false}, {2, maxChars / 2 + 1, false}, {0, 0, true}};
    for (const Sent& m : sent) {
        // lines holds m.lines copies of one string of m.lineChars 'x' characters.
        const QStringList lines(m.lines, QString(m.lineChars, u'x'));
        EXPECT_EQ(TClientObject::PeerMemoFits(lines), m.fits) << m.lines << " x " << m.lineChars;
    }
}

TEST_F(PeerTest, MessagesKeepALeadingFormattingCode)
{
    RawPeer p;
    ASSERT_TRUE(p.connect(b->address, port));
    p.send(QStringLiteral("HELLO 100005\1Carl\1Chat|x\0010\001100002"));
    ASSERT_TRUE(WaitFor([&] { return p.got.contains(QStringLiteral("100")); }));
    // The literal is split so the hex escapes \x03 and \x02 stop before the following "4" and
    // "bold"; a hex escape would otherwise swallow the digit 4. The expected line drops the
    // leading and trailing blanks but keeps the leading colour code. Because the peer's TID is
    // unknown to B, the sender is shown as 100005.
    p.send(QStringLiteral("MSG   \x03"
                          "4red\x03 and \x02"
                          "bold\x02  "));
    ASSERT_TRUE(WaitFor([&] { return !b->views.empty() && !b->views[0]->lines.isEmpty(); }));
    EXPECT_EQ(b->views[0]->lines.first(), QStringLiteral("<100005> \x03"
                                                         "4red\x03 and \x02"
                                                         "bold"));
}

TEST_F(PeerTest, LateAnswerDoesNotReachARemovedConnection)
{
    b->autoAccept = false;
    RawPeer p;
    ASSERT_TRUE(p.connect(b->address, port));
    p.send(QStringLiteral("HELLO 100005\1Carl\1Chat|x\0010\001100002"));
    ASSERT_TRUE(WaitFor([&] { return b->asked.size() == 1; }));
    // Held as a QPointer: once B deletes the peer after the abort, pending reads null rather than
    // dangling.
    QPointer<TClientObject> pending = b->asked.first();
    p.s.abort(); // the peer gives up while the user still thinks
    ASSERT_TRUE(WaitFor([&] { return pending.isNull(); }, 3000));
    EXPECT_FALSE(b->t->IsPeer(pending.data()));
}

TEST_F(PeerTest, OverlongPeerLineClosesTheConnection)
{
    RawPeer p;
    ASSERT_TRUE(p.connect(b->address, port));
    ASSERT_TRUE(WaitFor([&] { return b->t->ServerClients().size() == 1; }));
    // 70 KiB with no line end at all; B must close the connection rather than keep buffering.
    p.s.write(QByteArray(70 * 1024, 'z'));
    ASSERT_TRUE(WaitFor([&] { return p.closed(); }, 5000));
    ASSERT_TRUE(WaitFor([&] { return b->t->ServerClients().isEmpty(); }, 3000));
}

TEST_F(PeerTest, StrangersCannotPileUpConnectionsOrQuestions)
{
    b->autoAccept = false;
    // Silent connections from one address: a few are kept, the rest closed.
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < 5; ++i) {
        silent.push_back(std::make_unique<RawPeer>());
        silent.back()->connect(b->address, port);
    }
    ASSERT_TRUE(WaitFor([&] {
        int closed = 0;
        for (auto& p : silent)
            closed += p->closed() ? 1 : 0;
        return closed == 5 - TTalvo::kMaxUnansweredPerAddress;
    }));
    EXPECT_EQ(b->t->ServerClients().size(), TTalvo::kMaxUnansweredPerAddress);
    // Another address is still welcome, and one question per address: a
    // second request while the first is being asked is refused unasked.
    RawPeer first, second;
    ASSERT_TRUE(first.connect(b->address, port, QStringLiteral("127.0.0.8")));
    // first and second come from one new address. While first's question is open, second's HELLO
    // gets 401 0 and B asks nothing.
    ASSERT_TRUE(second.connect(b->address, port, QStringLiteral("127.0.0.8")));
    const QString hello = QStringLiteral("HELLO 100005\1Carl\1Chat|x\0010\001100002");
    first.send(hello);
    ASSERT_TRUE(WaitFor([&] { return b->asked.size() == 1; }));
    second.send(hello);
    ASSERT_TRUE(WaitFor([&] { return second.got.contains(QStringLiteral("401 0")); }));
    EXPECT_TRUE(WaitFor([&] { return second.closed(); }, 3000));
    EXPECT_EQ(b->asked.size(), 1);
    // Who says nothing for ten seconds is closed.
    QElapsedTimer t;
    // The clock starts after the earlier checks, so the silent peers have already waited a while.
    // The bound therefore allows 2000 ms less than kHelloTimeoutMs, and the wait allows up to
    // 15000 ms.
    t.start();
    ASSERT_TRUE(WaitFor(
        [&] {
            for (auto& p : silent)
                if (!p->closed())
                    return false;
            return true;
        },
        15000));
    EXPECT_GE(t.elapsed(), TClientObject::kHelloTimeoutMs - 2000);
    // The connection whose question is open stays.
    EXPECT_FALSE(first.closed());
}

TEST_F(PeerTest, OneQuestionAtATimeAndNoneSoonAfterARefusal)
{
    b->autoAccept = false;
    const QString hello = QStringLiteral("HELLO 100005\1Carl\1Chat|x\0010\001100002");
    RawPeer first, other;
    ASSERT_TRUE(first.connect(b->address, port, QStringLiteral("127.0.0.11")));
    first.send(hello);
    ASSERT_TRUE(WaitFor([&] { return b->asked.size() == 1; }));
    // While the user is asked, a request from any other address is refused
    // unasked.
    ASSERT_TRUE(other.connect(b->address, port, QStringLiteral("127.0.0.12")));
    other.send(hello);
    ASSERT_TRUE(WaitFor([&] { return other.got.contains(QStringLiteral("401 0")); }));
    EXPECT_EQ(b->asked.size(), 1);
    // The user refuses; the same address may not ask again at once.
    b->asked.first()->Refuse();
    ASSERT_TRUE(WaitFor([&] { return first.got.contains(QStringLiteral("401 0")); }));
    RawPeer again;
    // Same address as the refused request: answered 401 0 without a new question.
    ASSERT_TRUE(again.connect(b->address, port, QStringLiteral("127.0.0.11")));
    again.send(hello);
    ASSERT_TRUE(WaitFor([&] { return again.got.contains(QStringLiteral("401 0")); }));
    EXPECT_EQ(b->asked.size(), 1);
    // Another address is asked again once nothing else is open.
    ASSERT_TRUE(WaitFor([&] { return b->t->ServerClients().isEmpty(); }, 3000));
    RawPeer third;
    ASSERT_TRUE(third.connect(b->address, port, QStringLiteral("127.0.0.13")));
    third.send(hello);
    ASSERT_TRUE(WaitFor([&] { return b->asked.size() == 2; }));
    // A stranger who leaves while being asked is not asked again soon either.
    third.s.abort();
    ASSERT_TRUE(WaitFor([&] { return b->t->ServerClients().isEmpty(); }, 3000));
    RawPeer back;
    ASSERT_TRUE(back.connect(b->address, port, QStringLiteral("127.0.0.13")));
    back.send(hello);
    ASSERT_TRUE(WaitFor([&] { return back.got.contains(QStringLiteral("401 0")); }));
    EXPECT_EQ(b->asked.size(), 2);
}
