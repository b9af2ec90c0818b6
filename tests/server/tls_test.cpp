// TLS on the real talvo-server over loopback: the fixture's clients ask for
// it (STARTTLS) and check the certificate; plain clients keep working unless
// the server requires TLS; what comes before the handshake, handshakes that
// never end and floods of them; the certificate read again on SIGHUP; bad
// certificates at start.
#include "serverfixture.h"

#include "config/codec.h"
#include "net/linecipher.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <vector>

namespace {
// The start of a TLS record that promises a ClientHello and never sends it.
const QByteArray kHalfAClientHello = QByteArray::fromHex("160301020001");

bool copyOver(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}
} // namespace

struct TlsServer : ServerFixture {
    // A connection from source that asked for TLS and stopped in the middle
    // of its handshake.
    std::unique_ptr<TLineClient> halfOpen(quint16 port, const QString& source, bool readGreeting)
    {
        auto c = std::make_unique<TLineClient>();
        if (!c->Connect(server.Address(), port, source))
            return nullptr;
        if (readGreeting && !c->Read(3000))
            return nullptr;
        c->Send(QStringLiteral("STARTTLS"));
        if (c->Read(3000).value_or(QString()) != QLatin1String("110"))
            return nullptr;
        c->SendRaw(kHalfAClientHello);
        return c;
    }
};

INSTANTIATE_TEST_SUITE_P(Tls, TlsServer, ::testing::Values(TServerMode(TBackend::SQLite, true)), ModeName);

TEST_P(TlsServer, ALoginInsideTlsNamesTheMainServersCertificateAndTheMainConnectionShowsIt)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    // The fixture checks the greeting's offer, the certificate each
    // handshake shows and the fingerprint in 101.
    const QString reply = login(QStringLiteral("127.0.0.2"), a, QStringLiteral("alice1"));
    ASSERT_TRUE(reply.startsWith(QLatin1String("101 "))) << reply.toStdString();
    EXPECT_EQ(reply.section(S, 4, 4), certificate.Fingerprint);
    EXPECT_EQ(reply.section(S, 4, 4).size(), 64);
    auto m = openMain(QStringLiteral("127.0.0.2"));
    EXPECT_TRUE(m->IsEncrypted());
    EXPECT_EQ(m->PeerFingerprint(), certificate.Fingerprint);
    auto other = online(QStringLiteral("127.0.0.3"), b, QStringLiteral("bob123"));
    EXPECT_EQ(ask(*m, QStringLiteral("ISON %1").arg(b)), QStringLiteral("120 %1@127.0.0.3:N:bob").arg(b));
    // Memo text crosses inside TLS, line cipher and all.
    EXPECT_EQ(ask(*other, QStringLiteral("MEMOHEAD %1\1Hi").arg(a)), QStringLiteral("170"));
    EXPECT_EQ(ask(*other, QStringLiteral("MEMOLINE gr\xfc\xdf dich")), QStringLiteral("171 1"));
    EXPECT_EQ(ask(*other, QStringLiteral("MEMOEND")), QStringLiteral("172"));
    EXPECT_EQ(ask(*m, QStringLiteral("MEMOINFO")), QStringLiteral("160 1"));
    const QString number = m->Read().value_or(QString()).mid(4).section(S, 0, 0);
    m->Send(QStringLiteral("MEMOGET ") + number);
    EXPECT_EQ(m->ReadUntil({QStringLiteral("167")}).value(1), QStringLiteral("166 gr\xfc\xdf dich"));
    EXPECT_EQ(ask(*m, QStringLiteral("QUIT")), QStringLiteral("104"));
    EXPECT_TRUE(m->WaitClosed());
    static const QRegularExpression established(QStringLiteral("main 127\\.0\\.0\\.2:\\d+ TLS: TLSv1\\.[23] "));
    EXPECT_TRUE(server.Log().contains(established)) << server.Log().toStdString();
    EXPECT_TRUE(server.Log().contains(QStringLiteral("TID %1 (alice) logged in from 127.0.0.2, TLS").arg(a)));
}

TEST_P(TlsServer, PlainClientsKeepWorkingAndStartTlsCountsOnlyAsTheFirstLine)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    // A client that knows no TLS reads only the code of the greeting.
    TLineClient old;
    ASSERT_TRUE(old.Connect(server.Address(), server.LoginPort(), QStringLiteral("127.0.0.10")));
    EXPECT_EQ(old.Read().value_or(QString()), QStringLiteral("100 talvo-server ready\1STARTTLS"));
    // Anything first, then STARTTLS: as any unknown line.
    EXPECT_EQ(ask(old, QStringLiteral("HELLO")), QStringLiteral("499"));
    EXPECT_EQ(ask(old, QStringLiteral("STARTTLS")), QStringLiteral("499"));
    const QString reply = ask(old, QStringLiteral("LOG %1\1alice1\1J").arg(a));
    ASSERT_TRUE(reply.startsWith(QLatin1String("101 "))) << reply.toStdString();
    // Four fields as before: no fingerprint after a login in plain text.
    EXPECT_EQ(reply.count(S), 3);
    EXPECT_TRUE(old.WaitClosed());
    TLineClient main;
    ASSERT_TRUE(main.Connect(server.Address(), server.MainPort(), QStringLiteral("127.0.0.10")));
    main.Send(QStringLiteral("AUTH ") + reply.section(S, 3, 3));
    EXPECT_EQ(main.Read().value_or(QString()), QStringLiteral("200"));
    EXPECT_EQ(ask(main, QStringLiteral("STARTTLS")), QStringLiteral("499"));
    EXPECT_EQ(ask(main, QStringLiteral("ISON %1").arg(a)), QStringLiteral("120 %1@127.0.0.10:N:alice").arg(a));
    EXPECT_FALSE(main.IsEncrypted());
}

TEST_P(TlsServer, RequireTlsRefusesPlainLoginsAndPlainSessions)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    server.Stop();
    TAccountServerConfig config;
    config.RequireTls = true;
    start(config);
    for (const QString& line :
         {QStringLiteral("LOG %1\1alice1\1J").arg(a), QStringLiteral("NEW erin\1erin12\1erin@example.org")}) {
        TLineClient plain;
        ASSERT_TRUE(plain.Connect(server.Address(), server.LoginPort(), QStringLiteral("127.0.0.20")));
        plain.Read();
        EXPECT_EQ(ask(plain, line), QStringLiteral("401 5")) << line.toStdString();
        EXPECT_TRUE(plain.WaitClosed());
    }
    EXPECT_EQ(server.Log().count(QLatin1String("in plain text, TLS is required")), 2) << server.Log().toStdString();
    // The refused LOG made no session: a login from elsewhere is not "on-line
    // elsewhere".
    const QString ok = login(QStringLiteral("127.0.0.21"), a, QStringLiteral("alice1"));
    ASSERT_TRUE(ok.startsWith(QLatin1String("101 "))) << ok.toStdString();
    TLineClient plainMain;
    ASSERT_TRUE(plainMain.Connect(server.Address(), server.MainPort(), QStringLiteral("127.0.0.21")));
    plainMain.Send(QStringLiteral("AUTH ") + keys.value(QStringLiteral("127.0.0.21")));
    EXPECT_EQ(plainMain.Read().value_or(QString()), QStringLiteral("104"));
    EXPECT_TRUE(plainMain.WaitClosed());
    // Inside TLS the same key is served.
    auto m = openMain(QStringLiteral("127.0.0.21"));
    EXPECT_EQ(ask(*m, QStringLiteral("CU")), QStringLiteral("200"));
}

TEST_P(TlsServer, BytesThatFollowStartTlsBeforeTheHandshakeCloseTheConnectionUnread)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const QString home = QStringLiteral("127.0.0.30");
    ASSERT_TRUE(login(home, a, QStringLiteral("alice1")).startsWith(QLatin1String("101 ")));
    const QString key = keys.value(home);
    // Each in one packet with the STARTTLS line: on the login port a login
    // that must not happen, on the main port a QUIT that must not end the
    // session, and the first bytes of a handshake sent without waiting.
    struct Case {
        const char* name;
        bool login;
        QByteArray after;
    } cases[] = {
        {"a login line", true, EncodeWireLine(ToAnsi(QStringLiteral("LOG %1\1alice1\1J").arg(a)), true)},
        {"a handshake not waiting for 110", true, kHalfAClientHello},
        {"an AUTH and a QUIT", false,
         EncodeWireLine(ToAnsi(QStringLiteral("AUTH ") + key), true) + EncodeWireLine("QUIT", true)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLineClient t;
        ASSERT_TRUE(t.Connect(server.Address(), c.login ? server.LoginPort() : server.MainPort(),
                              QStringLiteral("127.0.0.%1").arg(31 + n++)));
        if (c.login)
            t.Read();
        t.SendRaw(EncodeWireLine("STARTTLS", true) + c.after);
        EXPECT_EQ(t.Read().value_or(QString()), QStringLiteral("110"));
        EXPECT_TRUE(t.WaitClosed());
        EXPECT_EQ(t.Pending(), 0);
    }
    EXPECT_EQ(server.Log().count(QLatin1String("bytes after STARTTLS, before the TLS handshake")), 3)
        << server.Log().toStdString();
    // Nothing of it was read: no login of alice from there, her session goes on.
    EXPECT_FALSE(server.Log().contains(QLatin1String("logged in from 127.0.0.31")));
    auto m = openMain(home);
    EXPECT_EQ(ask(*m, QStringLiteral("ISON %1").arg(a)), QStringLiteral("120 %1@127.0.0.30:N:alice").arg(a));
}

TEST_P(TlsServer, PlainTextWhereTheHandshakeShouldBeIsDroppedWithTheReason)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    // A client that asked for TLS and goes on in plain text (or somebody on
    // the path who answers in its place): nothing of it is read as a line.
    TLineClient t;
    ASSERT_TRUE(t.Connect(server.Address(), server.LoginPort(), QStringLiteral("127.0.0.35")));
    t.Read();
    t.Send(QStringLiteral("STARTTLS"));
    ASSERT_EQ(t.Read().value_or(QString()), QStringLiteral("110"));
    t.Send(QStringLiteral("LOG %1\1alice1\1J").arg(a));
    EXPECT_TRUE(t.WaitClosed());
    EXPECT_EQ(t.Pending(), 0);
    EXPECT_TRUE(server.Log().contains(QLatin1String("login 127.0.0.35:")) &&
                server.Log().contains(QLatin1String("dropped: TLS handshake failed: ")))
        << server.Log().toStdString();
    EXPECT_FALSE(server.Log().contains(QLatin1String("logged in from 127.0.0.35")));
}

TEST_P(TlsServer, AStalledHandshakeEndsAtTheDeadlineAndHoldsAPlaceOfItsAddressMeanwhile)
{
    server.Stop();
    TAccountServerConfig config;
    config.LoginTimeoutSec = 1.0;
    config.ExtraArguments = {QStringLiteral("--auth-timeout"), QStringLiteral("1"),
                             QStringLiteral("--max-connections-per-address"), QStringLiteral("2")};
    start(config);
    const QString stalling = QStringLiteral("127.0.0.40");
    QElapsedTimer t;
    t.start();
    auto first = halfOpen(server.LoginPort(), stalling, true);
    auto second = halfOpen(server.MainPort(), stalling, false);
    ASSERT_TRUE(first && second);
    // Both places of the address are taken: a third connection is refused.
    TLineClient third;
    ASSERT_TRUE(third.Connect(server.Address(), server.LoginPort(), stalling));
    EXPECT_FALSE(third.Read(1000));
    EXPECT_TRUE(third.WaitClosed(1000));
    // Closed at the deadline, counted from the connect.
    EXPECT_TRUE(first->WaitClosed(5000));
    EXPECT_TRUE(second->WaitClosed(5000));
    EXPECT_GE(t.elapsed(), 800);
    EXPECT_LT(t.elapsed(), 4000);
    // The places are free again.
    bool again = false;
    for (int i = 0; i < 50 && !again; ++i) {
        TLineClient c;
        again = c.Connect(server.Address(), server.LoginPort(), stalling) && c.Read(1000);
        if (!again)
            QThread::msleep(50);
    }
    EXPECT_TRUE(again);
}

TEST_P(TlsServer, AFloodOfHalfOpenHandshakesDoesNotStopOtherLogins)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    // Twenty addresses, each with all eight of its places in handshakes
    // that never end, on both ports.
    std::vector<std::unique_ptr<TLineClient>> flood;
    for (int address = 0; address < 20; ++address)
        for (int i = 0; i < 8; ++i) {
            const bool login = i % 2 == 0;
            flood.push_back(halfOpen(login ? server.LoginPort() : server.MainPort(),
                                     QStringLiteral("127.0.1.%1").arg(address + 1), login));
            ASSERT_TRUE(flood.back()) << address << ' ' << i;
        }
    // One more from a flooding address is refused at once.
    TLineClient ninth;
    ASSERT_TRUE(ninth.Connect(server.Address(), server.LoginPort(), QStringLiteral("127.0.1.1")));
    EXPECT_TRUE(ninth.WaitClosed(3000));
    EXPECT_EQ(ninth.Pending(), 0);
    // Everybody else logs in, inside TLS and in plain text.
    auto m = online(QStringLiteral("127.0.0.50"), a, QStringLiteral("alice1"));
    EXPECT_EQ(ask(*m, QStringLiteral("CU")), QStringLiteral("200"));
    TLineClient plain;
    ASSERT_TRUE(plain.Connect(server.Address(), server.LoginPort(), QStringLiteral("127.0.0.51")));
    plain.Read();
    EXPECT_TRUE(ask(plain, QStringLiteral("LOG %1\1bob123\1J").arg(b)).startsWith(QLatin1String("101 ")));
    // The flood is still waiting, not served.
    for (auto& c : flood)
        EXPECT_EQ(c->Pending(), 0);
}

TEST_P(TlsServer, SighupReadsTheCertificateAgainForNewConnections)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    const qint64 c = registerAccount(QStringLiteral("carol"), QStringLiteral("carol1"));
    auto before = online(QStringLiteral("127.0.0.60"), a, QStringLiteral("alice1"));
    const QString oldFingerprint = certificate.Fingerprint;

    // A renewed certificate in the same files.
    QTemporaryDir renewed;
    TTestCertificate next;
    QString error;
    ASSERT_TRUE(MakeTestCertificate(renewed.path(), QStringLiteral("renewed"), next, &error)) << error.toStdString();
    ASSERT_NE(next.Fingerprint, oldFingerprint);
    ASSERT_TRUE(copyOver(next.CertificatePath, certificate.CertificatePath));
    ASSERT_TRUE(copyOver(next.KeyPath, certificate.KeyPath));
    server.Reload();
    ASSERT_TRUE(server.WaitForLog(QStringLiteral("SIGHUP: TLS certificate read again"))) << server.Log().toStdString();
    EXPECT_TRUE(server.Log().contains(QStringLiteral("SHA-256 ") + next.Fingerprint));
    // New handshakes show it, new logins hand it out (the fixture checks both).
    certificate.Fingerprint = next.Fingerprint;
    auto after = online(QStringLiteral("127.0.0.61"), b, QStringLiteral("bob123"));
    EXPECT_EQ(after->PeerFingerprint(), next.Fingerprint);
    // The connection made before goes on with the certificate it began with.
    EXPECT_EQ(before->PeerFingerprint(), oldFingerprint);
    EXPECT_EQ(ask(*before, QStringLiteral("ISON %1").arg(b)), QStringLiteral("120 %1@127.0.0.61:N:bob").arg(b));

    // A reload that fails keeps what works, and says why.
    QFile broken(certificate.CertificatePath);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    broken.close();
    server.Reload();
    ASSERT_TRUE(server.WaitForLog(QStringLiteral("SIGHUP: the TLS certificate stays as it was: certificate ") +
                                  certificate.CertificatePath))
        << server.Log().toStdString();
    auto later = online(QStringLiteral("127.0.0.62"), c, QStringLiteral("carol1"));
    EXPECT_EQ(later->PeerFingerprint(), next.Fingerprint);
}

TEST_P(TlsServer, AddressSessionsGreetAgainInsideTls)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    server.Stop();
    TAccountServerConfig config;
    config.ExtraArguments = {QStringLiteral("--address-sessions"), QStringLiteral("--auth-timeout"),
                             QStringLiteral("1")};
    start(config);
    // 101 with an empty key, then the fingerprint; the main server greets
    // in plain text, and again inside TLS (the fixture reads both).
    const QString reply = login(QStringLiteral("127.0.0.70"), a, QStringLiteral("alice1"));
    EXPECT_EQ(reply.section(S, 3, 3), QString());
    auto m = openMain(QStringLiteral("127.0.0.70"));
    EXPECT_TRUE(m->IsEncrypted());
    EXPECT_EQ(ask(*m, QStringLiteral("ISON %1").arg(a)), QStringLiteral("120 %1@127.0.0.70:N:alice").arg(a));
    // Greeted at once, such a connection names no session later: its
    // handshake has the auth time-out all the same.
    QElapsedTimer t;
    t.start();
    auto stalled = halfOpen(server.MainPort(), QStringLiteral("127.0.0.70"), true);
    ASSERT_TRUE(stalled);
    EXPECT_TRUE(stalled->WaitClosed(5000));
    EXPECT_GE(t.elapsed(), 800);
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_TRUE(server.Log().contains(QLatin1String("TLS handshake not done within 1000 ms of connecting")))
        << server.Log().toStdString();
    EXPECT_EQ(ask(*m, QStringLiteral("CU")), QStringLiteral("200"));
}

TEST_P(TlsServer, BadCertificatesAndOptionsStopTheStartWithAClearMessage)
{
    server.Stop();
    const QString dir = tlsDir.path();
    TTestCertificate other;
    ASSERT_TRUE(MakeTestCertificate(dir, QStringLiteral("other"), other));
    // The key, protected by a passphrase the server has no way to ask for.
    const QString locked = dir + QStringLiteral("/locked.key");
    ASSERT_EQ(QProcess::execute(QStringLiteral("openssl"),
                                {QStringLiteral("pkey"), QStringLiteral("-in"), certificate.KeyPath,
                                 QStringLiteral("-aes256"), QStringLiteral("-passout"), QStringLiteral("pass:secret"),
                                 QStringLiteral("-out"), locked}),
              0);
    const QString garbage = dir + QStringLiteral("/garbage.pem");
    QFile g(garbage);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write("hello\n");
    g.close();
    const QString missing = dir + QStringLiteral("/missing.pem");
    struct Case {
        const char* name;
        QString cert, key;
        bool require;
        int exitCode;
        QString message;
    } cases[] = {
        {"a certificate without its key",
         certificate.CertificatePath,
         {},
         false,
         2,
         QStringLiteral("--tls-cert and --tls-key go together")},
        {"TLS required without a certificate", {}, {}, true, 2, QStringLiteral("--require-tls needs a certificate")},
        {"no such file", missing, certificate.KeyPath, false, 1,
         QStringLiteral("certificate %1: no such file").arg(missing)},
        {"no certificate in it", garbage, certificate.KeyPath, false, 1,
         QStringLiteral("certificate %1: ").arg(garbage)},
        {"the key of another certificate", certificate.CertificatePath, other.KeyPath, false, 1,
         QStringLiteral("key %1 does not belong to certificate %2").arg(other.KeyPath, certificate.CertificatePath)},
        {"a key with a passphrase", certificate.CertificatePath, locked, false, 1,
         QStringLiteral("key %1: ").arg(locked)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAccountServerProcess p;
        TAccountServerConfig config;
        config.TlsCertificate = c.cert;
        config.TlsKey = c.key;
        config.RequireTls = c.require;
        EXPECT_FALSE(p.Start(config, 10000));
        EXPECT_EQ(p.ExitCode(), c.exitCode);
        EXPECT_TRUE(p.Log().contains(c.message)) << p.Log().toStdString();
    }
}
