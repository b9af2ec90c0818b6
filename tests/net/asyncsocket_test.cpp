// The socket layer over loopback: connect, accept, data both ways, closes,
// errors, the source address, name lookup, and SOCKS through a real dante.
#include "dante.h"
#include "net/asyncsocket.h"
#include "serverutil.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace {
// A listening TAsyncSocket that accepts into new TAsyncSockets and echoes
// every byte back in upper case.
struct EchoServer {
    // The listener's port is never fixed: Listen is given port 0 below, so tests read the chosen
    // port back through port().
    TAsyncSocket listener;
    // Owns every accepted connection so the sockets, and the callbacks that capture this, live as
    // long as the server; tests reach the newest one through clients.back().
    std::vector<std::unique_ptr<TAsyncSocket>> clients;
    // PeerAddress of each accepted connection in accept order, which the bind-address test
    // compares with the client source addresses.
    QStringList peers;
    // Counts OnSessionClosed calls summed over all accepted connections.
    int closed = 0;
    explicit EchoServer(const QString& addr = QStringLiteral("127.0.0.1"))
    {
        // Each pending session is taken with Accept and handed to a fresh TAsyncSocket through
        // Attach, and its callbacks are set after Attach; the int argument is ignored.
        listener.OnSessionAvailable = [this](TAsyncSocket& l, int) {
            auto c = std::make_unique<TAsyncSocket>();
            c->Attach(l.Accept());
            peers << c->PeerAddress();
            // Whatever arrives is read in full and sent back upper-cased, so echoed data differs
            // from what was sent: "hello " comes back as "HELLO ".
            c->OnDataAvailable = [](TAsyncSocket& s, int) { s.Send(s.Receive().toUpper()); };
            c->OnSessionClosed = [this](TAsyncSocket&, int) { ++closed; };
            clients.push_back(std::move(c));
        };
        // Port 0 asks the system for any free port; a failed Listen is recorded as a test failure,
        // but construction still finishes.
        EXPECT_TRUE(listener.Listen(addr, 0));
    }
    quint16 port() const { return listener.LocalPort(); }
};

// Records every callback of one TAsyncSocket: the codes given to connect and close, the received
// bytes concatenated, and each new state in order.
struct Client {
    TAsyncSocket s;
    QList<int> connected, closed;
    QByteArray data;
    QList<TSocketState> states;
    Client()
    {
        s.OnSessionConnected = [this](TAsyncSocket&, int e) { connected << e; };
        s.OnSessionClosed = [this](TAsyncSocket&, int e) { closed << e; };
        // Appending keeps a reply that arrives over several DataAvailable calls as one byte array.
        s.OnDataAvailable = [this](TAsyncSocket& x, int) { data += x.Receive(); };
        // Only the new state is kept; the old one is not recorded.
        s.OnChangeState = [this](TAsyncSocket&, TSocketState, TSocketState n) { states << n; };
    }
};
}  // namespace

TEST(AsyncSocket, ConnectSendReceiveAndClose)
{
    EchoServer server;
    Client c;
    // Connecting by name, so the connect path includes resolving localhost.
    ASSERT_TRUE(c.s.Connect(QStringLiteral("localhost"), server.port()));
    ASSERT_TRUE(WaitFor([&] { return !c.connected.isEmpty(); }));
    // Code 0 means the connect succeeded; failures pass a SocketError code, as the next test
    // checks.
    EXPECT_EQ(c.connected, QList<int>{0});
    EXPECT_EQ(c.s.State(), wsConnected);
    EXPECT_EQ(c.s.PeerAddress(), QStringLiteral("127.0.0.1"));
    // A second Connect while connected is refused instead of replacing the session.
    EXPECT_FALSE(c.s.Connect(QStringLiteral("127.0.0.1"), server.port()));  // busy

    QByteArray big(200000, 'x');
    ASSERT_TRUE(c.s.Send("hello "));
    ASSERT_TRUE(c.s.Send(big));
    // The echo is checked by its total size, 6 + 200000 = 200006 bytes, rather than per callback.
    ASSERT_TRUE(WaitFor([&] { return c.data.size() == 6 + big.size(); }));
    EXPECT_TRUE(c.data.startsWith("HELLO "));

    // Our close: the peer sees its close, and we get ours exactly once.
    c.s.Close();
    // Waits for both sides: the server's OnSessionClosed and the client's own.
    ASSERT_TRUE(WaitFor([&] { return server.closed == 1 && !c.closed.isEmpty(); }));
    // Turning the event loop a while longer gives a duplicate close callback the chance to show up
    // before the count is checked.
    Pump(50);
    EXPECT_EQ(c.closed, QList<int>{0});
    EXPECT_EQ(c.s.State(), wsClosed);
    EXPECT_FALSE(c.s.Send("late"));
    // The first session's whole state history: nothing between connecting, connected and closed.
    EXPECT_EQ(c.states, (QList<TSocketState>{wsConnecting, wsConnected, wsClosed}));

    // The socket can be used again.
    ASSERT_TRUE(c.s.Connect(QStringLiteral("127.0.0.1"), server.port()));
    ASSERT_TRUE(WaitFor([&] { return c.connected.size() == 2; }));
    // The peer closes: we see it.
    server.clients.back()->Close();
    ASSERT_TRUE(WaitFor([&] { return c.closed.size() == 2; }));
    // A close started by the peer is reported with code 0 as well.
    EXPECT_EQ(c.closed.last(), 0);
}

TEST(AsyncSocket, ConnectFailuresReportAndClose)
{
    struct Case {
        QString host;
        quint16 port;
        int error;
    } cases[] = {
        {QStringLiteral("127.0.0.1"), FreeLoopbackPort(), SocketError::ConnRefused},
        {QStringLiteral("no-such-host.invalid"), 20000, SocketError::HostNotFound},
    };
    // Each case gets a fresh Client, so its recorded lists start empty.
    for (const Case& k : cases) {
        Client c;
        // Connect still returns true: the failure arrives later through the callbacks.
        ASSERT_TRUE(c.s.Connect(k.host, k.port));
        // The long wait allows for the resolver answering a name in the reserved .invalid domain.
        ASSERT_TRUE(WaitFor([&] { return !c.closed.isEmpty(); }, 10000)) << qPrintable(k.host);
        // A failed connect fires OnSessionConnected with the error, then OnSessionClosed with the
        // same error.
        EXPECT_EQ(c.connected, QList<int>{k.error}) << qPrintable(k.host);
        EXPECT_EQ(c.closed, QList<int>{k.error});
        EXPECT_EQ(c.s.State(), wsClosed);
        EXPECT_EQ(c.s.LastError(), k.error);
    }
    Client c;
    // Port 0 and an empty host are refused by Connect itself, with no callback to wait for.
    EXPECT_FALSE(c.s.Connect(QStringLiteral("127.0.0.1"), 0));
    EXPECT_FALSE(c.s.Connect(QString(), 80));
}

TEST(AsyncSocket, BindAddressIsTheSourceAddress)
{
    EchoServer server(QStringLiteral("0.0.0.0"));
    for (const char* addr : {"127.0.0.2", "127.0.0.3"}) {
        Client c;
        c.s.setBindAddress(QLatin1String(addr));
        ASSERT_TRUE(c.s.Connect(QStringLiteral("127.0.0.1"), server.port()));
        ASSERT_TRUE(WaitFor([&] { return !c.connected.isEmpty(); }));
        EXPECT_EQ(c.s.LocalAddress(), QLatin1String(addr));
    }
    // Accepts can lag behind the client's connect callback, so the server's peer list is awaited
    // separately.
    ASSERT_TRUE(WaitFor([&] { return server.peers.size() == 2; }));
    EXPECT_EQ(server.peers, (QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}));

    Client bad;
    bad.s.setBindAddress(QStringLiteral("10.255.255.1"));  // not an address of this machine
    // An unusable bind address makes Connect fail at once, with the reason in LastError.
    EXPECT_FALSE(bad.s.Connect(QStringLiteral("127.0.0.1"), server.port()));
    EXPECT_EQ(bad.s.LastError(), SocketError::AddrNotAvail);
}

TEST(AsyncSocket, ListenErrorsLookupAndLocalAddresses)
{
    TAsyncSocket a, b;
    ASSERT_TRUE(a.Listen(QStringLiteral("127.0.0.1"), 0));
    EXPECT_EQ(a.State(), wsListening);
    // Same address and port as a live listener: refused with AddrInUse.
    EXPECT_FALSE(b.Listen(QStringLiteral("127.0.0.1"), a.LocalPort()));
    EXPECT_EQ(b.LastError(), SocketError::AddrInUse);
    // With nothing pending, Accept returns null.
    EXPECT_EQ(a.Accept(), nullptr);
    a.Close();
    EXPECT_EQ(a.State(), wsClosed);
    // b can listen again after its failed attempt.
    EXPECT_TRUE(b.Listen(QStringLiteral("127.0.0.1"), 0));

    // -1 means not called yet, since 0 is the success code.
    int done = -1;
    TAsyncSocket d;
    d.OnDnsLookupDone = [&](TAsyncSocket&, int e) { done = e; };
    d.DnsLookup(QStringLiteral("localhost"));
    ASSERT_TRUE(WaitFor([&] { return done >= 0; }));
    EXPECT_EQ(done, 0);
    // DnsResult may hold several addresses; only the IPv4 loopback one is required.
    EXPECT_TRUE(d.DnsResult().contains(QStringLiteral("127.0.0.1")));
    done = -1;
    d.DnsLookup(QStringLiteral("no-such-host.invalid"));
    ASSERT_TRUE(WaitFor([&] { return done >= 0; }, 10000));
    EXPECT_EQ(done, SocketError::HostNotFound);

    const QStringList ips = TAsyncSocket::LocalIPList();
    ASSERT_FALSE(ips.isEmpty());
    // Every entry must be a dotted IPv4 address, three dots each.
    for (const QString& ip : ips)
        EXPECT_EQ(ip.count(u'.'), 3) << qPrintable(ip);
}

TEST(AsyncSocket, DataAlreadyWaitingWhenAttachedIsDelivered)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(raw.waitForConnected(3000));
    raw.write("early\r\n");
    raw.flush();
    ASSERT_TRUE(server.waitForNewConnection(3000));
    QTcpSocket* accepted = server.nextPendingConnection();
    // The bytes are made to wait in the accepted socket before Attach, so Attach itself must
    // deliver what is already buffered.
    ASSERT_TRUE(WaitFor([&] { return accepted->bytesAvailable() > 0; }));
    Client c;
    c.s.Attach(accepted);
    ASSERT_TRUE(WaitFor([&] { return !c.data.isEmpty(); }));
    EXPECT_EQ(c.data, QByteArray("early\r\n"));
}

TEST(AsyncSocket, SendNowWritesAtOnceAndKeepsTheOrder)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    Client c;
    ASSERT_TRUE(c.s.Connect(QStringLiteral("127.0.0.1"), server.serverPort()));
    // Waits for both the client's connect callback and a connection pending on the server.
    ASSERT_TRUE(WaitFor([&] { return !c.connected.isEmpty() && server.hasPendingConnections(); }));
    QTcpSocket* peer = server.nextPendingConnection();
    // Without the event loop turning: SendNow's bytes are there, Send's are
    // still queued.
    ASSERT_TRUE(c.s.SendNow("now"));
    // Only the peer's socket is waited on, so bytes arriving here prove SendNow wrote without the
    // client's event loop.
    ASSERT_TRUE(peer->waitForReadyRead(2000));
    EXPECT_EQ(peer->readAll(), QByteArray("now"));
    ASSERT_TRUE(c.s.Send("queued,"));
    // 200 ms of silence shows Send only queued its bytes.
    EXPECT_FALSE(peer->waitForReadyRead(200));
    // Behind queued bytes SendNow queues too, so nothing overtakes them.
    ASSERT_TRUE(c.s.SendNow("after"));
    QByteArray got;
    // Reads are accumulated because the two pieces may arrive separately; 12 is the length of
    // "queued," (7) plus "after" (5).
    ASSERT_TRUE(WaitFor([&] {
        got += peer->readAll();
        return got.size() >= 12;
    }));
    EXPECT_EQ(got, QByteArray("queued,after"));
    c.s.Close();
    // After Close, SendNow fails like Send.
    EXPECT_FALSE(c.s.SendNow("closed"));
}

namespace {
// level is the SOCKS version as text; expectError is the code the connect callback must get, 0 for
// success.
struct SocksCase {
    const char* name;
    TestDante::Auth auth;
    const char* level;
    TSocksAuthentication clientAuth;
    const char* password;
    int expectError;
};
}  // namespace

TEST(AsyncSocket, SocksThroughDante)
{
    EchoServer target(QStringLiteral("127.0.0.1"));
    QString err;
    // Creating the proxy user is tried once; only the cases that need it fail when it could not be
    // made.
    const bool haveUser = TestDante::EnsureUser(&err);
    const SocksCase cases[] = {
        {"SOCKS 5 without authentication", TestDante::NoAuth, "5", socksNoAuthentication, "", 0},
        {"SOCKS 4", TestDante::NoAuth, "4", socksNoAuthentication, "", 0},
        {"SOCKS 5 user and password", TestDante::UserPassword, "5", socksAuthenticateUsercode, TestDante::kPassword, 0},
        {"SOCKS 5 wrong password", TestDante::UserPassword, "5", socksAuthenticateUsercode, "wrong",
         SocketError::SocksAuthFailed},
        {"SOCKS 5 proxy wants a password we do not offer", TestDante::UserPassword, "5", socksNoAuthentication, "",
         SocketError::SocksNoMethod},
    };
    for (const SocksCase& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.auth == TestDante::UserPassword) {
            ASSERT_TRUE(haveUser) << qPrintable(err);
        }
        // A new proxy per case, started with the authentication mode of that case.
        TestDante dante;
        ASSERT_TRUE(dante.Start(k.auth, &err)) << qPrintable(err);
        Client c;
        QList<int> socksErrors;
        QList<TSocksAuthState> authStates;
        c.s.OnSocksError = [&](TAsyncSocket&, int e, const QString&) { socksErrors << e; };
        c.s.OnSocksAuthState = [&](TAsyncSocket&, TSocksAuthState s) { authStates << s; };
        TSocksSettings socks;
        socks.Server = QStringLiteral("127.0.0.1");
        // TSocksSettings takes the port as text.
        socks.Port = QString::number(dante.Port());
        socks.Level = QLatin1String(k.level);
        socks.Authentication = k.clientAuth;
        socks.Usercode = QLatin1String(TestDante::kUser);
        socks.Password = QLatin1String(k.password);
        c.s.setSocks(socks);
        ASSERT_TRUE(c.s.Connect(QStringLiteral("127.0.0.1"), target.port()));
        ASSERT_TRUE(WaitFor([&] { return !c.connected.isEmpty(); }, 10000)) << qPrintable(dante.Log());
        // Proxy failures arrive as the connect callback's error code.
        EXPECT_EQ(c.connected.first(), k.expectError) << qPrintable(dante.Log());
        if (k.expectError == 0) {
            EXPECT_TRUE(socksErrors.isEmpty());
            c.s.Send("through the proxy");
            ASSERT_TRUE(WaitFor([&] { return c.data == "THROUGH THE PROXY"; }));
            if (k.clientAuth == socksAuthenticateUsercode) {
                // With user and password the authentication states are exactly start, then
                // success.
                EXPECT_EQ(authStates, (QList<TSocksAuthState>{socksAuthStart, socksAuthSuccess}));
            }
        } else {
            // A refused handshake also fires OnSocksError once with the same code, and then the
            // socket closes.
            EXPECT_EQ(socksErrors, QList<int>{k.expectError});
            ASSERT_TRUE(WaitFor([&] { return !c.closed.isEmpty(); }));
            EXPECT_EQ(c.s.State(), wsClosed);
        }
    }
}
