// The encrypted session against the real account server, seen from the
// path: a relay between client and server records every byte both ways.
// With TLS the relay sees neither the password, a memo's text, a profile
// value nor the session key (and the same relay over a plain server does,
// so the look is real); a relay that strips the server's offer of TLS gets
// no password; a changed certificate of an accepted server is refused.
#include "accountserver.h"
#include "net/certpins.h"
#include "net/linecipher.h"
#include "session/talvo.h"
#include "testcert.h"
#include "waitfor.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
const QString S1 = QStringLiteral("\1");
const QString kRelayAddress = QStringLiteral("127.0.0.3");

// Listens on kRelayAddress at the server's own ports and forwards to the
// server, recording what passes. With strip on it takes the word STARTTLS
// out of the login server's greeting, as an attacker on the path would.
class Relay : public QObject {
public:
    Relay(const QString& target, quint16 loginPort, quint16 mainPort, bool strip)
        : FTarget(target), FStrip(strip), FLoginPort(loginPort)
    {
        for (quint16 port : {loginPort, mainPort}) {
            auto* s = new QTcpServer(this);
            EXPECT_TRUE(s->listen(QHostAddress(kRelayAddress), port)) << port;
            connect(s, &QTcpServer::newConnection, this, [this, s, port] {
                while (QTcpSocket* in = s->nextPendingConnection())
                    pipe(in, port);
            });
        }
    }
    QByteArray fromClient, fromServer;

    // Every line the relay saw, deciphered as the public line cipher allows,
    // beside the bytes as they were.
    QByteArray readable() const
    {
        QByteArray out = fromClient + fromServer;
        for (const QByteArray* stream : {&fromClient, &fromServer}) {
            TLineFramer framer(1 << 20);
            framer.Append(*stream);
            QByteArray line;
            while (framer.Next(line))
                out += DecipherLine(line) + '\n';
        }
        return out;
    }

private:
    void pipe(QTcpSocket* in, quint16 port)
    {
        auto* out = new QTcpSocket(in);
        out->connectToHost(FTarget, port);
        const bool login = port == FLoginPort;
        auto greeted = std::make_shared<bool>(false);
        connect(in, &QTcpSocket::readyRead, out, [this, in, out] {
            const QByteArray b = in->readAll();
            fromClient += b;
            out->write(b);
        });
        connect(out, &QTcpSocket::readyRead, in, [this, in, out, greeted, login] {
            QByteArray b = out->readAll();
            fromServer += b;
            if (FStrip && login && !*greeted && b.contains("\r\n")) {
                // The greeting is the first line: take the offer out of it.
                *greeted = true;
                const qsizetype end = b.indexOf("\r\n");
                QString line = QString::fromLatin1(DecipherLine(b.left(end)));
                line.remove(S1 + QStringLiteral("STARTTLS"));
                b = EncodeWireLine(line.toLatin1(), true) + b.mid(end + 2);
            }
            in->write(b);
        });
        connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
        connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
    }

    QString FTarget;
    bool FStrip;
    quint16 FLoginPort;
};

struct Client {
    TTalvo t;
    QList<TTalvo::TTlsProblem> problems;
    QStringList events;
    Client(const QString& addr, quint16 loginPort, const QString& store, bool allowPlain)
    {
        t.setcrypt(true);
        t.setTID(QStringLiteral("100000"));
        t.setPasswd(QStringLiteral("alice1"));
        t.setBindAddress(QStringLiteral("127.0.0.2"));
        t.setServerPort(QStringLiteral("0"));
        t.setLoginAddr(addr);
        t.setLoginPort(QString::number(loginPort));
        t.setTlsStoreFile(store);
        t.setAllowPlain(allowPlain);
        t.OnTlsProblem = [this](TTalvo&, TTalvo::TTlsProblem p) { problems << p; };
        t.OnMemoSent = [this](TTalvo&, const QString&, const QString&) { events << QStringLiteral("memo sent"); };
        t.OnProfchanged = [this](TTalvo&, const QString& f) { events << QStringLiteral("changed ") + f; };
    }
    bool loggedIn()
    {
        return WaitFor([&] { return (t.TalvoMode() == onMain && t.Userstate() == us_Idle) || !problems.isEmpty(); },
                       15000) &&
               problems.isEmpty();
    }
};
} // namespace

TEST(TlsRealServer, ARelaySeesNothingSecretOfAnEncryptedSessionButAllOfAPlainOne)
{
    QTemporaryDir dir;
    TTestCertificate cert;
    QString error;
    ASSERT_TRUE(MakeTestCertificate(dir.path(), QStringLiteral("server"), cert, &error)) << qPrintable(error);

    struct Case {
        const char* name;
        bool tls;
    } cases[] = {{"TLS", true}, {"plain (the relay's look is real)", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TAccountServerProcess server;
        TAccountServerConfig config;
        config.Demo = true;
        config.AnnounceAddress = kRelayAddress;
        if (k.tls) {
            config.TlsCertificate = cert.CertificatePath;
            config.TlsKey = cert.KeyPath;
        }
        ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());
        Relay relay(server.Address(), server.LoginPort(), server.MainPort(), false);
        const QString store = dir.filePath(QStringLiteral("certs-%1.ini").arg(k.tls));
        QFile pem(cert.CertificatePath);
        ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
        TCertPinStore(store).Trust(kRelayAddress, server.LoginPort(), QSslCertificate(pem.readAll(), QSsl::Pem));

        Client c(kRelayAddress, server.LoginPort(), store, !k.tls);
        ASSERT_TRUE(c.t.Login(true));
        ASSERT_TRUE(c.loggedIn()) << qPrintable(server.Log());
        // The main connection opens a second after the login.
        if (k.tls) {
            EXPECT_TRUE(WaitFor([&] { return c.t.SessionEncrypted(); }, 5000));
        }
        c.t.SendMemo(QStringLiteral("100001"), QStringLiteral("hello"), {QStringLiteral("the-memo-text-42")});
        c.t.ChangeProfile(QStringLiteral("City"), QStringLiteral("Secret-City-Value"));
        ASSERT_TRUE(WaitFor([&] { return c.events.size() >= 2; }, 15000)) << qPrintable(c.events.join(u','));
        EXPECT_EQ(c.t.SessionEncrypted(), k.tls);
        if (k.tls) {
            EXPECT_EQ(c.t.MainFingerprint().remove(u':'), cert.Fingerprint);
        }

        const QByteArray seen = relay.readable();
        // "AUTH " stands for the session key that follows it on the line.
        for (const char* secret : {"alice1", "the-memo-text-42", "Secret-City-Value", "AUTH "}) {
            EXPECT_EQ(seen.contains(secret), !k.tls) << secret;
        }
        c.t.Quit();
        WaitFor([&] { return c.t.TalvoMode() == onNone; }, 5000);
    }
}

TEST(TlsRealServer, NoPasswordGoesWhereTheOfferWasStrippedOrTheCertificateChanged)
{
    QTemporaryDir dir;
    TTestCertificate first, second;
    ASSERT_TRUE(MakeTestCertificate(dir.path(), QStringLiteral("first"), first));
    ASSERT_TRUE(MakeTestCertificate(dir.path(), QStringLiteral("second"), second));

    TAccountServerProcess server;
    TAccountServerConfig config;
    config.Demo = true;
    config.AnnounceAddress = kRelayAddress;
    config.TlsCertificate = first.CertificatePath;
    config.TlsKey = first.KeyPath;
    ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());
    const QString store = dir.filePath(QStringLiteral("certs.ini"));

    // Once over TLS with the accepted certificate: the server is remembered.
    {
        QFile pem(first.CertificatePath);
        ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
        TCertPinStore(store).Trust(kRelayAddress, server.LoginPort(), QSslCertificate(pem.readAll(), QSsl::Pem));
        Relay relay(server.Address(), server.LoginPort(), server.MainPort(), false);
        Client c(kRelayAddress, server.LoginPort(), store, true);
        ASSERT_TRUE(c.t.Login(true));
        ASSERT_TRUE(c.loggedIn()) << qPrintable(server.Log());
        EXPECT_TRUE(WaitFor([&] { return c.t.SessionEncrypted(); }, 5000));
        c.t.Quit();
        ASSERT_TRUE(WaitFor([&] { return c.t.TalvoMode() == onNone; }, 5000));
    }
    // The offer stripped on the path: even with old servers allowed, this
    // one spoke TLS before; and a new program directory allows no plain text.
    for (const bool allowPlain : {true, false}) {
        SCOPED_TRACE(allowPlain ? "plain allowed, server spoke TLS before" : "plain not allowed");
        const QString s = allowPlain ? store : dir.filePath(QStringLiteral("fresh.ini"));
        Relay relay(server.Address(), server.LoginPort(), server.MainPort(), true);
        Client c(kRelayAddress, server.LoginPort(), s, allowPlain);
        ASSERT_TRUE(c.t.Login(true));
        ASSERT_TRUE(WaitFor([&] { return !c.problems.isEmpty(); }, 15000));
        EXPECT_EQ(c.problems.first(), TTalvo::tp_Downgrade);
        Pump(300);
        EXPECT_FALSE(relay.readable().contains("alice1"));
        EXPECT_FALSE(relay.readable().contains("LOG "));
        EXPECT_EQ(c.t.TalvoMode(), onNone);
    }
    // The server comes back with another certificate.
    server.Stop();
    config.LoginPort = server.LoginPort();
    config.MainPort = server.MainPort();
    config.TlsCertificate = second.CertificatePath;
    config.TlsKey = second.KeyPath;
    ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());
    Relay relay(server.Address(), server.LoginPort(), server.MainPort(), false);
    Client c(kRelayAddress, server.LoginPort(), store, true);
    const qsizetype loginsBefore = server.Log().count(QStringLiteral("logged in"));
    ASSERT_TRUE(c.t.Login(true));
    ASSERT_TRUE(WaitFor([&] { return !c.problems.isEmpty(); }, 15000));
    EXPECT_EQ(c.problems.first(), TTalvo::tp_PinChanged);
    // The password never reached the server (inside TLS or out of it).
    Pump(300);
    EXPECT_EQ(server.Log().count(QStringLiteral("logged in")), loginsBefore) << qPrintable(server.Log());
    EXPECT_EQ(TCertPinStore::Fingerprint(c.t.TlsProblemCertificate()).remove(u':'), second.Fingerprint);
    Pump(300);
    EXPECT_FALSE(relay.readable().contains("alice1"));
    // The accepted certificate is still the first one: nothing replaced it.
    EXPECT_EQ(TCertPinStore(store).Remembered(kRelayAddress, server.LoginPort()).remove(u':'), first.Fingerprint);
}
