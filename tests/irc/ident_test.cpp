// The ident server on loopback: what it answers, when it listens, how long a
// connection may stay, what a stranger cannot make it echo or hold open, and
// a real IRC server (ngircd with ident lookups) asking it who we are.
#include "irc/ident.h"
#include "irc/tomirc.h"
#include "ngircd.h"
#include "rawircpeer.h"
#include "serverutil.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Someone asking: connects from a loopback address of its choice and keeps
// everything that comes back.
struct Asker {
    QTcpSocket sock;
    QByteArray got;

    bool connected = false;
    QByteArray request; // sent as soon as connected, when set

    Asker()
    {
        QObject::connect(&sock, &QTcpSocket::connected, [this] {
            connected = true;
            if (!request.isEmpty())
                send(request);
        });
        QObject::connect(&sock, &QTcpSocket::readyRead, [this] { got += sock.readAll(); });
    }
    // True once connected, even when the server closed it again at once.
    bool open(quint16 port, const char* from = "127.0.0.1")
    {
        if (!sock.bind(QHostAddress(QLatin1String(from)), 0))
            return false;
        sock.connectToHost(QHostAddress::LocalHost, port);
        WaitFor([&] { return connected || closed(); });
        return connected;
    }
    void send(const QByteArray& bytes)
    {
        sock.write(bytes);
        sock.flush();
    }
    bool closed() const { return sock.state() == QAbstractSocket::UnconnectedState; }
    bool waitClosed(int ms = 5000)
    {
        const bool ok = WaitFor([&] { return closed(); }, ms);
        got += sock.readAll();
        return ok;
    }
};

// A connection to the port is refused (nothing listens there).
bool refused(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    WaitFor(
        [&] { return s.state() != QAbstractSocket::ConnectingState && s.state() != QAbstractSocket::HostLookupState; });
    return s.state() != QAbstractSocket::ConnectedState;
}

class IdentServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ident.setListenAddress(QStringLiteral("127.0.0.1"));
        ident.setPort(QStringLiteral("0"));
        ident.OnIdentRequest = [this](Tident&, const QString& addr, const QString& request, QString&) {
            asked << addr + u'|' + request;
        };
        ident.setEnabled(true);
        ASSERT_TRUE(ident.Enabled()) << ident.LastError();
        port = ident.ListeningPort();
    }
    // The whole answer to one request sent at once.
    QByteArray ask(const QByteArray& request, const char* from = "127.0.0.1")
    {
        Asker a;
        if (!a.open(port, from))
            return "(no connection)";
        a.send(request);
        if (!a.waitClosed())
            return "(left open) " + a.got;
        return a.got;
    }

    Tident ident;
    quint16 port = 0;
    QStringList asked; // OnIdentRequest as "addr|request"
};

} // namespace

TEST_F(IdentServer, AnswersWithTheRequestAndTheFixedNames)
{
    const QByteArray longest(Tident::kMaxRequest, '7');
    struct Case {
        QByteArray request, answer;
        QString seen; // the request the handler saw, empty when it was not asked
    };
    const Case cases[] = {
        {"6667, 1234\r\n", "6667, 1234 : USERID : UNIX : user\n", "6667, 1234"},
        // No line end at all, or only half of one.
        {"6667, 1234", "6667, 1234 : USERID : UNIX : user\n", "6667, 1234"},
        {"6667 , 1234\n", "6667 , 1234 : USERID : UNIX : user\n", "6667 , 1234"},
        // Only the first CR and the first LF go, wherever they are.
        {"\r66\n67, 1234", "6667, 1234 : USERID : UNIX : user\n", "6667, 1234"},
        // Not checked against the protocol's syntax: echoed as it came.
        {"hello there", "hello there : USERID : UNIX : user\n", "hello there"},
        {"6667, 1234 \xe4\x80", "6667, 1234 \xe4\x80 : USERID : UNIX : user\n",
         QStringLiteral("6667, 1234 \u00e4\u20ac")},
        {longest + "\r\n", longest + " : USERID : UNIX : user\n", QString::fromLatin1(longest)},
        // What is not echoed: over-long requests and control characters.
        {longest + "7", "0 , 0 : ERROR : INVALID-PORT\n", {}},
        {QByteArray(200000, 'x'), "0 , 0 : ERROR : INVALID-PORT\n", {}},
        {"6667, 1234\r\n\r\n", "0 , 0 : ERROR : INVALID-PORT\n", {}},
        {"6667, 1234\r\nINJECTED : USERID : UNIX : root\n", "0 , 0 : ERROR : INVALID-PORT\n", {}},
        {QByteArray("66\0"
                    "67, 1234",
                    10),
         "0 , 0 : ERROR : INVALID-PORT\n",
         {}},
        {"\x1b[2J6667, 1234", "0 , 0 : ERROR : INVALID-PORT\n", {}},
        {"6667,\t1234", "0 , 0 : ERROR : INVALID-PORT\n", {}},
        {"6667, 1234\x7f", "0 , 0 : ERROR : INVALID-PORT\n", {}},
        // A byte Windows-1252 leaves undefined decodes to a C1 control.
        {"6667, 1234\x81", "0 , 0 : ERROR : INVALID-PORT\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.left(60).toStdString());
        asked.clear();
        EXPECT_EQ(ask(c.request), c.answer);
        if (c.seen.isEmpty())
            EXPECT_TRUE(asked.isEmpty()) << qPrintable(asked.join(u','));
        else
            EXPECT_EQ(asked, QStringList{QStringLiteral("127.0.0.1|") + c.seen});
    }
    EXPECT_TRUE(WaitFor([&] { return ident.ClientCount() == 0; }));
}

TEST_F(IdentServer, ARequestInTwoPiecesIsAnsweredAfterTheFirst)
{
    Asker a;
    ASSERT_TRUE(a.open(port));
    a.send("6667, ");
    ASSERT_TRUE(WaitFor([&] { return a.got.endsWith('\n'); })) << a.got.constData();
    EXPECT_EQ(a.got, QByteArray("6667,  : USERID : UNIX : user\n"));
    a.send("1234\r\n");
    ASSERT_TRUE(a.waitClosed());
    // One answer per connection: the second piece got none.
    EXPECT_EQ(a.got, QByteArray("6667,  : USERID : UNIX : user\n"));
    EXPECT_EQ(asked, QStringList{QStringLiteral("127.0.0.1|6667, ")});
}

TEST_F(IdentServer, EveryAskerGetsTheSameUserUnlessTheHandlerSaysOtherwise)
{
    EXPECT_EQ(ask("113, 6667\r\n", "127.0.0.1"), QByteArray("113, 6667 : USERID : UNIX : user\n"));
    EXPECT_EQ(ask("4000, 6668\r\n", "127.0.0.2"), QByteArray("4000, 6668 : USERID : UNIX : user\n"));
    EXPECT_EQ(ask("5000, 6669\r\n", "127.0.0.3"), QByteArray("5000, 6669 : USERID : UNIX : user\n"));
    EXPECT_EQ(asked, (QStringList{"127.0.0.1|113, 6667", "127.0.0.2|4000, 6668", "127.0.0.3|5000, 6669"}));

    // New names apply to the next answer; the handler sees the asker and may
    // change the reply. Line breaks in any of them cannot split the line.
    ident.setIdent(QStringLiteral("talvo"));
    ident.setSystem(QStringLiteral("OTHER"));
    EXPECT_EQ(ask("1, 2\r\n"), QByteArray("1, 2 : USERID : OTHER : talvo\n"));
    ident.OnIdentRequest = [](Tident&, const QString& addr, const QString&, QString& reply) {
        if (addr == QLatin1String("127.0.0.2"))
            reply = QStringLiteral("guest\r\n0, 0 : USERID : UNIX : root");
    };
    EXPECT_EQ(ask("1, 2\r\n", "127.0.0.2"), QByteArray("1, 2 : USERID : OTHER : guest0, 0 : USERID : UNIX : root\n"));
    EXPECT_EQ(ask("1, 2\r\n", "127.0.0.3"), QByteArray("1, 2 : USERID : OTHER : talvo\n"));
    ident.setSystem(QStringLiteral("UN\nIX"));
    EXPECT_EQ(ask("1, 2\r\n", "127.0.0.3"), QByteArray("1, 2 : USERID : UNIX : talvo\n"));
}

TEST_F(IdentServer, ASilentConnectionIsClosedAfterTheTimeLimit)
{
    EXPECT_EQ(Tident().ClientTimeout(), 60000);
    ident.setClientTimeout(400);
    Asker a;
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(a.open(port));
    ASSERT_TRUE(WaitFor([&] { return ident.ClientCount() == 1; }));
    ASSERT_TRUE(a.waitClosed(5000));
    EXPECT_GE(t.elapsed(), 350);
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_TRUE(a.got.isEmpty());
    // Closed and gone.
    EXPECT_TRUE(WaitFor([&] { return ident.ClientCount() == 0; }));
}

TEST_F(IdentServer, AFloodIsTurnedAwayWhileOthersAreStillAnswered)
{
    ident.setClientTimeout(30000);
    ident.setMaxClients(5);
    ident.setMaxClientsPerAddress(3);
    std::vector<std::unique_ptr<Asker>> idle;
    const auto openIdle = [&](const char* from) {
        idle.push_back(std::make_unique<Asker>());
        return idle.back()->open(port, from);
    };
    // Three silent connections from one address are its share.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(openIdle("127.0.0.1"));
    ASSERT_TRUE(WaitFor([&] { return ident.ClientCount() == 3; }));
    // The fourth from there is closed at once, unanswered, long before the
    // time limit...
    Asker extra;
    ASSERT_TRUE(extra.open(port, "127.0.0.1"));
    extra.send("1, 2\r\n");
    EXPECT_TRUE(extra.waitClosed(3000));
    EXPECT_TRUE(extra.got.isEmpty()) << extra.got.constData();
    // ...while another address is still answered.
    EXPECT_EQ(ask("6667, 1234\r\n", "127.0.0.2"), QByteArray("6667, 1234 : USERID : UNIX : user\n"));

    // Five at once is the whole server's share.
    ASSERT_TRUE(openIdle("127.0.0.2"));
    ASSERT_TRUE(openIdle("127.0.0.2"));
    ASSERT_TRUE(WaitFor([&] { return ident.ClientCount() == 5; }));
    EXPECT_EQ(ask("6667, 1234\r\n", "127.0.0.3"), QByteArray());

    // Many connections at once from many addresses: none gets through, and
    // none is kept. (Each asks, so that one whose handshake the system
    // answered with a SYN cookie while its queue was full still arrives.)
    std::vector<std::unique_ptr<Asker>> flood;
    for (int i = 0; i < 200; ++i) {
        flood.push_back(std::make_unique<Asker>());
        flood.back()->request = "1, 2\r\n";
        const QByteArray from = "127.0.1." + QByteArray::number(1 + i % 250);
        flood.back()->sock.bind(QHostAddress(QString::fromLatin1(from)), 0);
        flood.back()->sock.connectToHost(QHostAddress::LocalHost, port);
    }
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const auto& f : flood)
                if (!f->closed())
                    return false;
            return true;
        },
        10000));
    EXPECT_LE(ident.ClientCount(), 5);
    for (const auto& f : flood)
        EXPECT_TRUE(f->got.isEmpty());

    // Room again once someone leaves.
    idle.front()->sock.abort();
    ASSERT_TRUE(WaitFor([&] { return ident.ClientCount() == 4; }));
    EXPECT_EQ(ask("6667, 1234\r\n", "127.0.0.3"), QByteArray("6667, 1234 : USERID : UNIX : user\n"));
    idle.clear();
    EXPECT_TRUE(WaitFor([&] { return ident.ClientCount() == 0; }));
}

TEST(Ident, SwitchingOnAndOff)
{
    const quint16 p1 = FreeLoopbackPort(), p2 = FreeLoopbackPort();
    ASSERT_NE(p1, p2);
    auto ident = std::make_unique<Tident>();
    EXPECT_FALSE(ident->Enabled());
    EXPECT_EQ(ident->Port(), QStringLiteral("113"));
    EXPECT_EQ(ident->Ident(), QStringLiteral("user"));
    EXPECT_EQ(ident->System(), QStringLiteral("UNIX"));
    EXPECT_EQ(ident->ListenAddress(), QStringLiteral("0.0.0.0"));

    ident->setListenAddress(QStringLiteral("127.0.0.1"));
    ident->setPort(QString::number(p1));
    ident->setEnabled(true);
    ASSERT_TRUE(ident->Enabled());
    EXPECT_EQ(ident->ListeningPort(), p1);
    EXPECT_EQ(ident->LastError(), 0);

    // A new port waits for the next enabling; enabling again changes nothing.
    ident->setPort(QString::number(p2));
    ident->setEnabled(true);
    EXPECT_EQ(ident->ListeningPort(), p1);
    EXPECT_EQ(ident->LastError(), 0);
    EXPECT_FALSE(refused(p1));
    EXPECT_TRUE(refused(p2));

    ident->setEnabled(false);
    EXPECT_FALSE(ident->Enabled());
    EXPECT_TRUE(refused(p1));
    ident->setEnabled(false);
    EXPECT_FALSE(ident->Enabled());

    ident->setEnabled(true);
    ASSERT_TRUE(ident->Enabled());
    EXPECT_EQ(ident->ListeningPort(), p2);
    EXPECT_FALSE(refused(p2));

    // Going away closes the listening socket and any connection still open.
    Asker open;
    ASSERT_TRUE(open.open(p2));
    ASSERT_TRUE(WaitFor([&] { return ident->ClientCount() == 1; }));
    ident.reset();
    EXPECT_TRUE(refused(p2));
    EXPECT_TRUE(open.waitClosed(3000));
}

TEST(Ident, APortThatCannotBeBoundLeavesItOffWithTheReason)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const QString taken = QString::number(holder.serverPort());
    struct Case {
        QString port;
        int error;
    };
    const Case cases[] = {
        {taken, SocketError::AddrInUse},
        {QStringLiteral("abc"), SocketError::Invalid},
        {QStringLiteral("70000"), SocketError::Invalid},
        {QStringLiteral("-1"), SocketError::Invalid},
        {QString(), SocketError::Invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port.toStdString());
        Tident ident;
        ident.setListenAddress(QStringLiteral("127.0.0.1"));
        ident.setPort(c.port);
        ident.setEnabled(true);
        EXPECT_FALSE(ident.Enabled());
        EXPECT_EQ(ident.LastError(), c.error);
        EXPECT_EQ(ident.FailedPort(), c.port);
        // Nothing is left half-done: a good port works at the next try.
        ident.setPort(QStringLiteral("0"));
        ident.setEnabled(true);
        EXPECT_TRUE(ident.Enabled());
        EXPECT_EQ(ident.LastError(), 0);
        EXPECT_TRUE(ident.FailedPort().isEmpty());
    }
}

TEST(Ident, AFailingListeningSocketSwitchesItOff)
{
    Tident ident;
    ident.setListenAddress(QStringLiteral("127.0.0.1"));
    ident.setPort(QStringLiteral("0"));
    ident.setEnabled(true);
    ASSERT_TRUE(ident.Enabled());
    const quint16 port = ident.ListeningPort();

    // Out of descriptors: the asker takes the last one the process may
    // have, so the server cannot accept it.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    const int lowest = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(lowest) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    {
        QTcpSocket asker;
        asker.connectToHost(QHostAddress::LocalHost, port);
        WaitFor([&] { return !ident.Enabled(); }, 3000);
        setrlimit(RLIMIT_NOFILE, &old);
    }
    EXPECT_FALSE(ident.Enabled());
    EXPECT_NE(ident.LastError(), 0);
    EXPECT_TRUE(refused(port));
}

// ngircd asks the ident service on port 113 of the client's address, so this
// one needs that port on 127.0.0.1 (root, and nobody else on it).
TEST(IdentWithIrcServer, TheServerShowsTheConfiguredIdentName)
{
    Tident ident;
    ident.setListenAddress(QStringLiteral("127.0.0.1"));
    ident.setPort(QStringLiteral("113"));
    ident.setIdent(QStringLiteral("talvoid"));
    QStringList asked;
    ident.OnIdentRequest = [&](Tident&, const QString& addr, const QString& request, QString&) {
        asked << addr + u'|' + request;
    };
    ident.setEnabled(true);
    if (!ident.Enabled())
        GTEST_SKIP() << "port 113 on 127.0.0.1 cannot be bound here (" << qPrintable(SocketErrorText(ident.LastError()))
                     << "): it is taken or needs privileges, and the IRC server asks only there";

    TestNgircd server;
    server.SetIdentLookups(true);
    QString error;
    ASSERT_TRUE(server.Start(&error)) << qPrintable(error);

    TTomIRC alice;
    bool registered = false;
    alice.OnIRCConnected = [&](TTomIRC&, const QString&) { registered = true; };
    alice.setAddr(QStringLiteral("127.0.0.1"));
    alice.setPort(QString::number(server.Port()));
    alice.setNick(QStringLiteral("alice"));
    alice.setRealName(QStringLiteral("Alice A."));
    alice.setEMail(QStringLiteral("alice@example.org"));
    ASSERT_EQ(alice.Connect(), 0);
    ASSERT_TRUE(WaitFor([&] { return registered; }, 15000));

    // The server asked about our connection: our port, its port.
    const QString ours = QStringLiteral("127.0.0.1|%1 , %2").arg(alice.LocalPort()).arg(server.Port());
    const QRegularExpression spaced(
        QStringLiteral("^127\\.0\\.0\\.1\\|\\s*%1\\s*,\\s*%2\\s*$").arg(alice.LocalPort()).arg(server.Port()));
    EXPECT_FALSE(asked.filter(spaced).isEmpty())
        << qPrintable(asked.join(u'\n')) << " expected like " << qPrintable(ours);

    RawIrcPeer bob;
    ASSERT_TRUE(bob.Connect(server.Port(), QStringLiteral("bob")));
    bob.Send(QStringLiteral("WHOIS alice"));
    EXPECT_TRUE(bob.WaitLine(QStringLiteral(" 311 bob alice talvoid "), 8000)) << qPrintable(bob.Lines.join(u'\n'));

    // Without an answer the server marks the name it could not check: the
    // lookups are real.
    ident.setEnabled(false);
    RawIrcPeer carol;
    ASSERT_TRUE(carol.Connect(server.Port(), QStringLiteral("carol")));
    bob.Send(QStringLiteral("WHOIS carol"));
    EXPECT_TRUE(bob.WaitLine(QStringLiteral(" 311 bob carol ~carol "), 8000)) << qPrintable(bob.Lines.join(u'\n'));
}
