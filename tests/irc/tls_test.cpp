// IRC over TLS against a real server (ngircd's TLS port with a certificate
// the test makes): an unverifiable certificate is refused until the user
// accepted it, the accepted one is remembered by fingerprint, and a
// different certificate on the same server is refused (asked about) again.
#include "irc/irctls.h"
#include "irc/tomirc.h"
#include "ngircd.h"
#include "serverutil.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

constexpr int kWait = 10000;

// A session that asks the certificate store, as the chat-room dialog does.
struct TlsClient {
    TTomIRC irc;
    TIrcCertStore& store;
    bool registered = false;
    int errors = 0;
    int asked = 0; // unverifiable certificates seen
    QString seenFingerprint;

    TlsClient(TIrcCertStore& s, quint16 port, const QString& nick) : store(s)
    {
        irc.setAddr(QStringLiteral("127.0.0.1"));
        irc.setPort(QString::number(port));
        irc.setNick(nick);
        irc.setRealName(QStringLiteral("TLS tester"));
        irc.setTls(true, QStringLiteral("127.0.0.1"));
        irc.OnIRCConnected = [this](TTomIRC&, const QString&) { registered = true; };
        irc.OnError = [this](TTomIRC&) { ++errors; };
        irc.OnTlsErrors = [this, port](TAsyncSocket&, const QSslCertificate& cert, const QList<QSslError>&) {
            if (store.IsTrusted(QStringLiteral("127.0.0.1"), port, cert))
                return true;
            ++asked;
            seenFingerprint = TIrcCertStore::Fingerprint(cert);
            return false;
        };
    }
    bool connectAndWait()
    {
        if (irc.Connect() != 0)
            return false;
        return WaitFor([&] { return registered || errors > 0; }, kWait);
    }
};

QString fingerprintOfFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return TIrcCertStore::Fingerprint(QSslCertificate(f.readAll(), QSsl::Pem));
}

// A SOCKS 5 proxy that is itself the TLS server behind it: it answers the
// greeting and the CONNECT (optionally with bytes of its own behind the
// reply), then starts the handshake on the same connection and greets in
// TLS. Everything it receives encrypted is kept.
class TlsBehindSocks : public QTcpServer {
public:
    TlsBehindSocks(const QString& cert, const QString& key, QByteArray extra) : FExtra(std::move(extra))
    {
        QFile c(cert), k(key);
        if (c.open(QIODevice::ReadOnly) && k.open(QIODevice::ReadOnly)) {
            FCert = QSslCertificate(c.readAll(), QSsl::Pem);
            FKey = QSslKey(k.readAll(), QSsl::Ec, QSsl::Pem);
        }
    }
    QByteArray Got; // decrypted bytes from the client

protected:
    void incomingConnection(qintptr fd) override
    {
        auto* s = new QSslSocket(this);
        s->setSocketDescriptor(fd);
        s->setLocalCertificate(FCert);
        s->setPrivateKey(FKey);
        FConn = s;
        connect(s, &QSslSocket::encrypted, s, [s] { s->write(":srv NOTICE * :hello over tls\r\n"); });
        connect(s, &QSslSocket::readyRead, s, [this, s] {
            if (s->isEncrypted()) {
                Got += s->readAll();
                return;
            }
            FBuf += s->readAll();
            if (FStage == 0 && FBuf.size() >= 3) { // 5, 1 method, no authentication
                FBuf.remove(0, 3);
                s->write(QByteArray("\x05\x00", 2));
                FStage = 1;
            }
            if (FStage == 1 && FBuf.size() >= 10) { // CONNECT to an IPv4 address
                FBuf.clear();
                s->write(QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01\x1a\x0b", 10) + FExtra);
                FStage = 2;
                s->startServerEncryption();
            }
        });
    }

private:
    QByteArray FExtra, FBuf;
    QSslCertificate FCert;
    QSslKey FKey;
    QPointer<QSslSocket> FConn;
    int FStage = 0;
};

} // namespace

TEST(IrcTls, VerifiedCertificateMustNameTheServerTheUserGave)
{
    // The test's certificate is made a trusted authority: then only the name
    // decides. The session connects to an address, so the name it checks
    // must be the one it was given, not the address.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString cert, key, error;
    ASSERT_TRUE(TestNgircd::MakeCertificate(dir.path(), QStringLiteral("named"), QStringLiteral("irc.test.local"),
                                            &cert, &key, &error))
        << error.toStdString();
    QFile c(cert), k(key);
    ASSERT_TRUE(c.open(QIODevice::ReadOnly) && k.open(QIODevice::ReadOnly));
    const QSslCertificate crt(c.readAll(), QSsl::Pem);
    const QSslKey pkey(k.readAll(), QSsl::Ec, QSsl::Pem);
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(crt);
    QSslConfiguration::setDefaultConfiguration(trusting);
    struct Restore {
        QSslConfiguration conf;
        ~Restore() { QSslConfiguration::setDefaultConfiguration(conf); }
    } restore{before};

    QSslServer server;
    QSslConfiguration serverConf = before;
    serverConf.setLocalCertificate(crt);
    serverConf.setPrivateKey(pkey);
    server.setSslConfiguration(serverConf);
    QList<QPointer<QTcpSocket>> conns;
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [&] {
        while (QTcpSocket* s = server.nextPendingConnection())
            conns << s;
    });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

    struct Case {
        const char* peerName;
        int error;
        bool asked;
    };
    const Case cases[] = {
        {"irc.test.local", 0, false},
        {"IRC.Test.Local", 0, false},
        {"other.test.local", SocketError::TlsUntrusted, true},
        {"", SocketError::TlsUntrusted, true}, // the address itself
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.peerName);
        TAsyncSocket sock;
        sock.setTls(true, QString::fromLatin1(k.peerName));
        QList<QSslError> seen;
        sock.OnTlsErrors = [&](TAsyncSocket&, const QSslCertificate&, const QList<QSslError>& errors) {
            seen = errors;
            return false;
        };
        bool done = false;
        int result = -1;
        sock.OnSessionConnected = [&](TAsyncSocket&, int e) {
            result = e;
            done = true;
        };
        ASSERT_TRUE(sock.Connect(QStringLiteral("127.0.0.1"), server.serverPort()));
        ASSERT_TRUE(WaitFor([&] { return done; }, kWait));
        EXPECT_EQ(result, k.error);
        EXPECT_EQ(!seen.isEmpty(), k.asked);
        if (k.asked) {
            ASSERT_EQ(seen.size(), 1);
            EXPECT_EQ(seen.first().error(), QSslError::HostNameMismatch);
        } else {
            EXPECT_TRUE(sock.Encrypted());
        }
        sock.Abort();
    }
}

TEST(IrcTls, ThroughSocksOnlyEncryptedBytesCountAndRawSendsAreEncrypted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString cert, key, error;
    ASSERT_TRUE(TestNgircd::MakeCertificate(dir.path(), QStringLiteral("proxy"), QStringLiteral("irc.test.local"),
                                            &cert, &key, &error))
        << error.toStdString();
    struct Case {
        const char* name;
        QByteArray extra; // what the proxy sends unencrypted behind its reply
        int error;
    };
    const Case cases[] = {
        {"clean proxy", QByteArray(), 0},
        {"plain text slipped in behind the reply", QByteArray(":evil PRIVMSG you :INJECTED\r\n"),
         SocketError::SocksProtocol},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TlsBehindSocks proxy(cert, key, k.extra);
        ASSERT_TRUE(proxy.listen(QHostAddress::LocalHost, 0));
        TAsyncSocket sock;
        TSocksSettings socks;
        socks.Server = QStringLiteral("127.0.0.1");
        socks.Port = QString::number(proxy.serverPort());
        sock.setSocks(socks);
        sock.setTls(true, QStringLiteral("irc.test.local"));
        sock.OnTlsErrors = [](TAsyncSocket&, const QSslCertificate&, const QList<QSslError>&) { return true; };
        bool done = false;
        int connectError = -1;
        QByteArray received;
        sock.OnSessionConnected = [&](TAsyncSocket&, int e) {
            connectError = e;
            done = true;
        };
        sock.OnDataAvailable = [&](TAsyncSocket& s, int) { received += s.Receive(); };
        ASSERT_TRUE(sock.Connect(QStringLiteral("127.0.0.1"), 6667));
        ASSERT_TRUE(WaitFor([&] { return done; }, kWait));
        EXPECT_EQ(connectError, k.error);
        if (k.error == 0) {
            EXPECT_TRUE(WaitFor([&] { return received.contains("hello over tls"); }, kWait));
            // The switch for the next connection changes; this one stays
            // encrypted, the send that bypasses the queue included.
            sock.setTls(false);
            ASSERT_TRUE(sock.SendNow("PING :raw path\r\n"));
            EXPECT_TRUE(WaitFor([&] { return proxy.Got.contains("PING :raw path"); }, kWait));
            EXPECT_EQ(sock.State(), wsConnected);
        }
        Pump(100);
        EXPECT_FALSE(received.contains("INJECTED")) << received.toStdString();
    }
}

TEST(IrcTls, UnverifiedCertificateRefusedAcceptedOnceRememberedAndAskedAgainWhenChanged)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString cert1, key1, cert2, key2, error;
    ASSERT_TRUE(TestNgircd::MakeCertificate(dir.path(), QStringLiteral("one"), QStringLiteral("irc.test.local"), &cert1,
                                            &key1, &error))
        << error.toStdString();
    ASSERT_TRUE(TestNgircd::MakeCertificate(dir.path(), QStringLiteral("two"), QStringLiteral("irc.test.local"), &cert2,
                                            &key2, &error))
        << error.toStdString();
    const QString fp1 = fingerprintOfFile(cert1), fp2 = fingerprintOfFile(cert2);
    ASSERT_EQ(fp1.size(), 32 * 3 - 1); // SHA-256 as colon-separated hex pairs
    ASSERT_NE(fp1, fp2);

    TIrcCertStore store(dir.filePath(QStringLiteral("irccerts.ini")));
    quint16 tlsPort = 0;
    {
        TestNgircd server;
        server.SetTls(cert1, key1);
        ASSERT_TRUE(server.Start(&error)) << error.toStdString();
        tlsPort = server.TlsPort();

        // Self-signed and for another name: refused, nothing registered,
        // and the certificate the user would be asked about is the server's.
        TlsClient first(store, tlsPort, QStringLiteral("tlsuser1"));
        ASSERT_TRUE(first.connectAndWait());
        EXPECT_FALSE(first.registered);
        EXPECT_EQ(first.errors, 1);
        EXPECT_EQ(first.asked, 1);
        EXPECT_EQ(first.irc.LastError(), SocketError::TlsUntrusted);
        EXPECT_EQ(first.seenFingerprint, fp1);
        EXPECT_EQ(TIrcCertStore::Fingerprint(first.irc.TlsPeerCertificate()), fp1);
        EXPECT_FALSE(first.irc.TlsErrors().isEmpty());

        // The user accepts it: the next connection goes through without a
        // question and speaks IRC over TLS.
        ASSERT_TRUE(store.Trust(QStringLiteral("127.0.0.1"), tlsPort, first.irc.TlsPeerCertificate()));
        TIrcCertStore reread(dir.filePath(QStringLiteral("irccerts.ini")));
        EXPECT_EQ(reread.Remembered(QStringLiteral("127.0.0.1"), tlsPort), fp1);
        TlsClient second(store, tlsPort, QStringLiteral("tlsuser2"));
        ASSERT_TRUE(second.connectAndWait());
        EXPECT_TRUE(second.registered);
        EXPECT_EQ(second.asked, 0);
        EXPECT_EQ(second.errors, 0);
        bool joined = false;
        second.irc.OnRoomJoin = [&](TTomIRC&, const QString& room, const QString&) { joined = room == "#secure"; };
        ASSERT_TRUE(second.irc.Execute(QStringLiteral("/JOIN #secure")));
        EXPECT_TRUE(WaitFor([&] { return joined; }, kWait));
        second.irc.Disconnect();

        // The choice belongs to this host and port, not to the certificate
        // wherever it shows up.
        EXPECT_FALSE(
            store.IsTrusted(QStringLiteral("127.0.0.1"), quint16(tlsPort + 1), first.irc.TlsPeerCertificate()));
        EXPECT_FALSE(store.IsTrusted(QStringLiteral("localhost"), tlsPort, first.irc.TlsPeerCertificate()));
    }
    {
        // Another certificate on the same host and port: asked about again.
        TestNgircd server;
        server.SetTls(cert2, key2, tlsPort);
        ASSERT_TRUE(server.Start(&error)) << error.toStdString();
        TlsClient third(store, tlsPort, QStringLiteral("tlsuser4"));
        ASSERT_TRUE(third.connectAndWait());
        EXPECT_FALSE(third.registered);
        EXPECT_EQ(third.asked, 1);
        EXPECT_EQ(third.seenFingerprint, fp2);
        EXPECT_EQ(third.irc.LastError(), SocketError::TlsUntrusted);
        EXPECT_EQ(store.Remembered(QStringLiteral("127.0.0.1"), tlsPort), fp1);
    }
}

TEST(IrcTls, PeerThatNeverAnswersTheHandshakeEndsTheAttempt)
{
    // TLS switched on for a port that speaks plain text (or nothing): the
    // attempt ends instead of hanging in "connecting".
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    TIrcCertStore store(QString{});
    TlsClient c(store, silent.serverPort(), QStringLiteral("tlsuser"));
    c.irc.setTlsHandshakeTimeout(500);
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(c.connectAndWait());
    EXPECT_EQ(c.errors, 1);
    EXPECT_FALSE(c.registered);
    EXPECT_EQ(c.irc.LastError(), SocketError::TlsHandshake);
    EXPECT_EQ(c.irc.State(), wsClosed);
    EXPECT_LT(t.elapsed(), 5000);
}

TEST(IrcTls, ServerSecurityStoredBesideTheServerListWithoutTouchingItsLines)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("servers.ini"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Servers]\r\nirc.example.net=6667\r\nirc.other.org=7000\r\n");
    }
    TIrcServerSecurity s;
    s.Tls = true;
    s.SaslAccount = QStringLiteral("alice");
    s.SaslPassword = QStringLiteral("s3cr=t pass");
    s.SaslOptional = true;
    ASSERT_TRUE(IrcServerSecurity::Write(path, QStringLiteral("IRC.Example.net"), s));

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("[Servers]\r\nirc.example.net=6667\r\nirc.other.org=7000\r\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("s3cr=t")) << "the password is stored scrambled";

    const TIrcServerSecurity back = IrcServerSecurity::Read(path, QStringLiteral("irc.example.net"));
    EXPECT_TRUE(back.Tls);
    EXPECT_EQ(back.SaslAccount, QStringLiteral("alice"));
    EXPECT_EQ(back.SaslPassword, QStringLiteral("s3cr=t pass"));
    EXPECT_TRUE(back.SaslOptional);
    EXPECT_FALSE(back.SaslWithoutTls);
    EXPECT_FALSE(IrcServerSecurity::Read(path, QStringLiteral("irc.other.org")).Tls);

    // Passwords in any script come back as they were typed, also when the
    // next one written is a plain one again.
    for (const QString& password : {QStringLiteral(u"пароль"), QStringLiteral(u"密码🔑 100%"),
                                    QStringLiteral(u"café%41"), QStringLiteral("s3cr=t pass")}) {
        TIrcServerSecurity p = s;
        p.SaslPassword = password;
        ASSERT_TRUE(IrcServerSecurity::Write(path, QStringLiteral("irc.example.net"), p));
        EXPECT_EQ(IrcServerSecurity::Read(path, QStringLiteral("irc.example.net")).SaslPassword, password);
    }

    // Names that would break the file are refused, not written.
    for (const char* bad : {"evil]\r\n[Servers", "a=b", "host;comment", ""})
        EXPECT_FALSE(IrcServerSecurity::Write(path, QString::fromLatin1(bad), s)) << bad;
    TIrcCertStore store(dir.filePath(QStringLiteral("certs.ini")));
    EXPECT_FALSE(store.Trust(QStringLiteral("bad\nhost"), 6697, QSslCertificate()));
}
