// Several main servers behind one login server, on one PostgreSQL database:
// each a process of its own (the real binary), every client a scripted line
// client from its own loopback address.
#include "accountserver.h"
#include "backends.h"
#include "lineclient.h"
#include "testcert.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace {
inline const QChar S(1);

struct Login {
    QString reply;
    quint16 port = 0; // of the main server it named
    QString key;
};

struct MainServers : ::testing::Test {
    QString conninfo;
    TAccountServerProcess login;
    TAccountServerProcess mains[2];
    int registrations = 0;

    // Heartbeats every 0.2 s: a main server is passed over after 1 s.
    TAccountServerConfig config(const QString& role, QStringList extra = {}) const
    {
        TAccountServerConfig c;
        c.Postgres = conninfo;
        c.Role = role;
        c.HashIterations = 1000;
        c.ExtraArguments = QStringList{QStringLiteral("--heartbeat"), QStringLiteral("0.2")} + extra;
        return c;
    }

    void SetUp() override
    {
        conninfo = FreshPostgresDatabase();
        ASSERT_FALSE(conninfo.isEmpty());
        for (TAccountServerProcess& m : mains)
            ASSERT_TRUE(m.Start(config(QStringLiteral("main")))) << m.Log().toStdString();
        ASSERT_TRUE(login.Start(config(QStringLiteral("login")))) << login.Log().toStdString();
        EXPECT_EQ(login.MainPort(), 0);
        EXPECT_EQ(mains[0].LoginPort(), 0);
        ASSERT_TRUE(login.WaitForLog(QStringLiteral("2 main servers alive"))) << login.Log().toStdString();
    }

    QString loginRequest(const QString& source, const QString& line)
    {
        TLineClient c;
        EXPECT_TRUE(c.Connect(login.Address(), login.LoginPort(), source));
        const auto greeting = c.Read();
        EXPECT_TRUE(greeting && greeting->startsWith(QLatin1String("100 ")));
        c.Send(line);
        return c.Read().value_or(QString());
    }

    qint64 registerAccount(const QString& nick)
    {
        const QString reply = loginRequest(QStringLiteral("127.0.251.%1").arg(++registrations),
                                           QStringLiteral("NEW %1\1%1-pw\1%1@example.org").arg(nick));
        EXPECT_TRUE(reply.startsWith(QLatin1String("102 "))) << reply.toStdString();
        return reply.mid(4).toLongLong();
    }

    Login logIn(const QString& source, qint64 tid, const QString& nick)
    {
        Login l;
        l.reply = loginRequest(source, QStringLiteral("LOG %1\1%2-pw\1J").arg(tid).arg(nick));
        if (l.reply.startsWith(QLatin1String("101 "))) {
            EXPECT_EQ(l.reply.mid(4).section(S, 0, 0), QStringLiteral("127.0.0.1"));
            l.port = quint16(l.reply.section(S, 1, 1).toUInt());
            l.key = l.reply.section(S, 3, 3);
        }
        return l;
    }

    // A main connection to the server on port that names the session.
    std::unique_ptr<TLineClient> openMain(quint16 port, const QString& source, const QString& key,
                                          const QString& expect = QStringLiteral("200"))
    {
        auto c = std::make_unique<TLineClient>();
        EXPECT_TRUE(c->Connect(QStringLiteral("127.0.0.1"), port, source));
        c->Send(QStringLiteral("AUTH ") + key);
        EXPECT_EQ(c->Read().value_or(QStringLiteral("(nothing)")), expect);
        return c;
    }

    QString ask(TLineClient& c, const QString& line)
    {
        c.Send(line);
        return c.Read().value_or(QStringLiteral("(nothing)"));
    }

    // Asks until the answer is the expected one (the other main servers
    // learn of a change within moments, not at once); the last answer.
    QString askUntil(TLineClient& c, const QString& line, const QString& expected, int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        QString got;
        while ((got = ask(c, line)) != expected && t.elapsed() < timeoutMs)
            QThread::msleep(20);
        return got;
    }

    int mainOn(quint16 port) const { return mains[0].MainPort() == port ? 0 : mains[1].MainPort() == port ? 1 : -1; }

    // The process started again with a certificate (or, with none given,
    // without one), on the ports it had.
    void restart(TAccountServerProcess& p, const QString& role, const TTestCertificate* certificate)
    {
        TAccountServerConfig c = config(role);
        c.LoginPort = p.LoginPort();
        c.MainPort = p.MainPort();
        if (certificate) {
            c.TlsCertificate = certificate->CertificatePath;
            c.TlsKey = certificate->KeyPath;
        }
        p.Stop();
        ASSERT_TRUE(p.Start(c)) << p.Log().toStdString();
    }

    // A login inside TLS; the login server must show its own certificate.
    Login logInTls(const QString& source, qint64 tid, const QString& nick, const QString& loginFingerprint)
    {
        Login l;
        TLineClient c;
        EXPECT_TRUE(c.Connect(login.Address(), login.LoginPort(), source));
        EXPECT_EQ(c.Read().value_or(QString()).section(S, 1), QStringLiteral("STARTTLS"));
        EXPECT_TRUE(c.StartTls()) << c.TlsError().toStdString();
        EXPECT_EQ(c.PeerFingerprint(), loginFingerprint);
        c.Read(); // the greeting inside TLS
        c.Send(QStringLiteral("LOG %1\1%2-pw\1J").arg(tid).arg(nick));
        l.reply = c.Read().value_or(QString());
        if (l.reply.startsWith(QLatin1String("101 "))) {
            l.port = quint16(l.reply.section(S, 1, 1).toUInt());
            l.key = l.reply.section(S, 3, 3);
        }
        return l;
    }

    // A main connection inside TLS to the main server the login named; the
    // certificate it shows must be the one 101 named.
    std::unique_ptr<TLineClient> openMainTls(const Login& l, const QString& source)
    {
        auto c = std::make_unique<TLineClient>();
        EXPECT_TRUE(c->Connect(QStringLiteral("127.0.0.1"), l.port, source));
        EXPECT_TRUE(c->StartTls()) << c->TlsError().toStdString();
        EXPECT_EQ(c->PeerFingerprint(), l.reply.section(S, 4, 4));
        c->Send(QStringLiteral("AUTH ") + l.key);
        EXPECT_EQ(c->Read().value_or(QStringLiteral("(nothing)")), QStringLiteral("200"));
        return c;
    }
};
} // namespace

TEST_F(MainServers, TheLoginSpreadsSessionsOverTheMainServersInTurn)
{
    QList<qint64> tids;
    for (int i = 0; i < 6; ++i)
        tids << registerAccount(QStringLiteral("user%1").arg(i));
    // Equal counts: in turn.
    QList<int> on;
    QList<Login> logins;
    for (int i = 0; i < 4; ++i) {
        logins << logIn(QStringLiteral("127.0.1.%1").arg(i + 1), tids[i], QStringLiteral("user%1").arg(i));
        ASSERT_TRUE(logins.last().reply.startsWith(QLatin1String("101 "))) << logins.last().reply.toStdString();
        on << mainOn(logins.last().port);
    }
    ASSERT_EQ(on.size(), 4);
    EXPECT_NE(on[0], -1);
    EXPECT_NE(on[0], on[1]);
    EXPECT_EQ(on[2], on[0]);
    EXPECT_EQ(on[3], on[1]);
    // Two sessions of the first end: it has the fewest, both next logins go there.
    for (int i : {0, 2}) {
        auto c = openMain(logins[i].port, QStringLiteral("127.0.1.%1").arg(i + 1), logins[i].key);
        EXPECT_EQ(ask(*c, QStringLiteral("QUIT")), QStringLiteral("104"));
    }
    QThread::msleep(300); // the login server hears of the ends
    for (int i = 4; i < 6; ++i) {
        const Login l = logIn(QStringLiteral("127.0.1.%1").arg(i + 1), tids[i], QStringLiteral("user%1").arg(i));
        EXPECT_EQ(mainOn(l.port), on[0]) << l.reply.toStdString();
    }
    EXPECT_TRUE(login.Log().contains(QStringLiteral("main server 127.0.0.1:%1").arg(mains[1].MainPort())));
}

TEST_F(MainServers, PresenceAndMemosReachUsersOnTheOtherMainServer)
{
    const qint64 anna = registerAccount(QStringLiteral("anna"));
    const qint64 ben = registerAccount(QStringLiteral("ben"));
    const Login la = logIn(QStringLiteral("127.0.2.1"), anna, QStringLiteral("anna"));
    const Login lb = logIn(QStringLiteral("127.0.2.2"), ben, QStringLiteral("ben"));
    ASSERT_NE(la.port, lb.port);
    auto a = openMain(la.port, QStringLiteral("127.0.2.1"), la.key);
    auto b = openMain(lb.port, QStringLiteral("127.0.2.2"), lb.key);
    const QString isonAnna = QStringLiteral("ISON %1").arg(anna);
    EXPECT_EQ(askUntil(*b, isonAnna, QStringLiteral("120 %1@127.0.2.1:N:anna").arg(anna)),
              QStringLiteral("120 %1@127.0.2.1:N:anna").arg(anna));
    // Away, a new nick, invisible: the other main server follows.
    EXPECT_EQ(ask(*a, QStringLiteral("AWAY")), QStringLiteral("107 J"));
    EXPECT_EQ(askUntil(*b, isonAnna, QStringLiteral("120 %1@127.0.2.1:J:anna").arg(anna)),
              QStringLiteral("120 %1@127.0.2.1:J:anna").arg(anna));
    EXPECT_EQ(ask(*a, QStringLiteral("CHG USERNAME\1annie")), QStringLiteral("200"));
    EXPECT_EQ(askUntil(*b, isonAnna, QStringLiteral("120 %1@127.0.2.1:J:annie").arg(anna)),
              QStringLiteral("120 %1@127.0.2.1:J:annie").arg(anna));
    EXPECT_EQ(ask(*a, QStringLiteral("INVI")), QStringLiteral("105"));
    EXPECT_EQ(askUntil(*b, isonAnna, QStringLiteral("120")), QStringLiteral("120"));
    EXPECT_EQ(ask(*a, QStringLiteral("VISI")), QStringLiteral("106"));

    // A memo sent through one main server reaches the recipient on the
    // other: stored before 172, and the other main server's copy of Ben's
    // mailbox list (he polled it just before) goes when the store announces
    // the memo, long before the copy would be too old.
    EXPECT_EQ(ask(*b, QStringLiteral("MEMOINFO")), QStringLiteral("160 0"));
    EXPECT_EQ(ask(*a, QStringLiteral("MEMOHEAD %1\1Across").arg(ben)), QStringLiteral("170"));
    EXPECT_EQ(ask(*a, QStringLiteral("MEMOLINE over there")), QStringLiteral("171 1"));
    EXPECT_EQ(ask(*a, QStringLiteral("MEMOEND")), QStringLiteral("172"));
    EXPECT_EQ(askUntil(*b, QStringLiteral("MEMOINFO"), QStringLiteral("160 1"), 3000), QStringLiteral("160 1"));
    const QStringList info = b->ReadUntil({QStringLiteral("161")});
    ASSERT_EQ(info.size(), 1);
    EXPECT_EQ(info[0].section(S, 1, 1), QString::number(anna));
    // Read and deleted there: gone from the list at once.
    const QString number = info[0].mid(4).section(S, 0, 0);
    b->Send(QStringLiteral("MEMOGET ") + number);
    EXPECT_EQ(b->ReadUntil({QStringLiteral("167")}).value(1), QStringLiteral("166 over there"));
    EXPECT_EQ(ask(*b, QStringLiteral("MEMODEL ") + number), QStringLiteral("200"));
    EXPECT_EQ(ask(*b, QStringLiteral("MEMOINFO")), QStringLiteral("160 0"));

    // QUIT on one: gone on the other.
    EXPECT_EQ(ask(*a, QStringLiteral("QUIT")), QStringLiteral("104"));
    EXPECT_EQ(askUntil(*b, isonAnna, QStringLiteral("120")), QStringLiteral("120"));
}

TEST_F(MainServers, AnyMainServerServesASessionByItsKey)
{
    const qint64 anna = registerAccount(QStringLiteral("anna"));
    const qint64 ben = registerAccount(QStringLiteral("ben"));
    const Login la = logIn(QStringLiteral("127.0.3.1"), anna, QStringLiteral("anna"));
    ASSERT_TRUE(la.reply.startsWith(QLatin1String("101 ")));
    auto first = openMain(la.port, QStringLiteral("127.0.3.1"), la.key);
    // The other main server knows the key from the store and takes the
    // session over; the first lets its connection go without a word.
    const quint16 other = mains[0].MainPort() == la.port ? mains[1].MainPort() : mains[0].MainPort();
    auto second = openMain(other, QStringLiteral("127.0.3.1"), la.key);
    EXPECT_EQ(ask(*second, QStringLiteral("ISON %1").arg(anna)), QStringLiteral("120 %1@127.0.3.1:N:anna").arg(anna));
    EXPECT_TRUE(first->WaitClosed());
    EXPECT_EQ(first->Pending(), 0);
    // A key nobody handed out is refused by every main server.
    for (const TAccountServerProcess& m : mains)
        openMain(m.MainPort(), QStringLiteral("127.0.3.2"), QStringLiteral("0123456789abcdef0123456789abcdef"),
                 QStringLiteral("104"));
    // A new login of the account, wherever it is sent: the connection of
    // the old session is told, and so is its key on every main server.
    const Login again = logIn(QStringLiteral("127.0.3.1"), anna, QStringLiteral("anna"));
    ASSERT_TRUE(again.reply.startsWith(QLatin1String("101 ")));
    EXPECT_EQ(second->Read().value_or(QString()), QStringLiteral("104 replaced"));
    for (const TAccountServerProcess& m : mains)
        openMain(m.MainPort(), QStringLiteral("127.0.3.1"), la.key, QStringLiteral("104 replaced"));
    // From another address while on-line: refused as before.
    EXPECT_EQ(logIn(QStringLiteral("127.0.3.9"), anna, QStringLiteral("anna")).reply, QStringLiteral("401 1"));
    EXPECT_TRUE(logIn(QStringLiteral("127.0.3.9"), ben, QStringLiteral("ben")).reply.startsWith(QLatin1String("101")));
}

TEST_F(MainServers, AMainServerThatDiesLosesNothingAndServesItsSessionsAgain)
{
    const qint64 anna = registerAccount(QStringLiteral("anna"));
    const qint64 ben = registerAccount(QStringLiteral("ben"));
    const qint64 cleo = registerAccount(QStringLiteral("cleo"));
    const Login la = logIn(QStringLiteral("127.0.4.1"), anna, QStringLiteral("anna"));
    const Login lb = logIn(QStringLiteral("127.0.4.2"), ben, QStringLiteral("ben"));
    ASSERT_NE(la.port, lb.port);
    const int dying = mainOn(la.port);
    auto a = openMain(la.port, QStringLiteral("127.0.4.1"), la.key);
    auto b = openMain(lb.port, QStringLiteral("127.0.4.2"), lb.key);
    EXPECT_EQ(ask(*a, QStringLiteral("MEMOHEAD %1\1Before").arg(ben)), QStringLiteral("170"));
    EXPECT_EQ(ask(*a, QStringLiteral("MEMOLINE sent just before")), QStringLiteral("171 1"));
    EXPECT_EQ(ask(*a, QStringLiteral("MEMOEND")), QStringLiteral("172"));

    // Killed: no goodbye, nothing flushed on the way out.
    ASSERT_TRUE(mains[dying].IsRunning());
    mains[dying].Stop(SIGKILL);
    EXPECT_TRUE(a->WaitClosed());
    // The memo is there, read through the other one.
    b->Send(QStringLiteral("MEMOINFO"));
    const QStringList info = b->ReadUntil({QStringLiteral("161")});
    EXPECT_EQ(info.value(0), QStringLiteral("160 1"));
    // Anna is still on-line (her client comes back), and new logins go to
    // the main server that beats.
    EXPECT_EQ(ask(*b, QStringLiteral("ISON %1").arg(anna)), QStringLiteral("120 %1@127.0.4.1:N:anna").arg(anna));
    QThread::msleep(1500);
    const Login lc = logIn(QStringLiteral("127.0.4.3"), cleo, QStringLiteral("cleo"));
    EXPECT_EQ(lc.port, lb.port) << lc.reply.toStdString();

    // Back on its port: the client reconnects with its key and is served.
    TAccountServerConfig again = config(QStringLiteral("main"));
    again.MainPort = la.port;
    ASSERT_TRUE(mains[dying].Start(again)) << mains[dying].Log().toStdString();
    auto back = openMain(la.port, QStringLiteral("127.0.4.1"), la.key);
    EXPECT_EQ(ask(*back, QStringLiteral("ISON %1").arg(ben)), QStringLiteral("120 %1@127.0.4.2:N:ben").arg(ben));
    EXPECT_EQ(ask(*back, QStringLiteral("AWAY")), QStringLiteral("107 J"));
    EXPECT_EQ(askUntil(*b, QStringLiteral("ISON %1").arg(anna), QStringLiteral("120 %1@127.0.4.1:J:anna").arg(anna)),
              QStringLiteral("120 %1@127.0.4.1:J:anna").arg(anna));
}

TEST_F(MainServers, SessionsOfAMainServerThatStaysAwayExpire)
{
    login.Stop();
    ASSERT_TRUE(
        login.Start(config(QStringLiteral("login"), {QStringLiteral("--session-timeout"), QStringLiteral("1")})))
        << login.Log().toStdString();
    const qint64 anna = registerAccount(QStringLiteral("anna"));
    const qint64 ben = registerAccount(QStringLiteral("ben"));
    const Login la = logIn(QStringLiteral("127.0.5.1"), anna, QStringLiteral("anna"));
    const Login lb = logIn(QStringLiteral("127.0.5.2"), ben, QStringLiteral("ben"));
    ASSERT_NE(la.port, lb.port);
    auto b = openMain(lb.port, QStringLiteral("127.0.5.2"), lb.key);
    mains[mainOn(la.port)].Stop(SIGKILL);
    // Gone for longer than a session lasts: the session ends as expired.
    EXPECT_EQ(askUntil(*b, QStringLiteral("ISON %1").arg(anna), QStringLiteral("120"), 10000), QStringLiteral("120"));
    EXPECT_TRUE(login.WaitForLog(QStringLiteral("sessions of silent main servers expired")));
    openMain(lb.port, QStringLiteral("127.0.5.1"), la.key, QStringLiteral("104 expired"));
}

TEST_F(MainServers, AMainServerThatStopsEndsItsSessionsAndLeavesTheList)
{
    // A login server that reads the list of main servers every 10 s by
    // itself: what it learns sooner, it learns from the main server's
    // announcement that it goes.
    login.Stop();
    ASSERT_TRUE(login.Start(config(QStringLiteral("login"), {QStringLiteral("--heartbeat"), QStringLiteral("10")})))
        << login.Log().toStdString();
    const qint64 anna = registerAccount(QStringLiteral("anna"));
    const qint64 ben = registerAccount(QStringLiteral("ben"));
    const Login la = logIn(QStringLiteral("127.0.6.1"), anna, QStringLiteral("anna"));
    const Login lb = logIn(QStringLiteral("127.0.6.2"), ben, QStringLiteral("ben"));
    ASSERT_NE(la.port, lb.port);
    auto a = openMain(la.port, QStringLiteral("127.0.6.1"), la.key);
    auto b = openMain(lb.port, QStringLiteral("127.0.6.2"), lb.key);
    EXPECT_TRUE(mains[mainOn(la.port)].Stop(SIGTERM));
    EXPECT_EQ(a->Read().value_or(QString()), QStringLiteral("104"));
    EXPECT_EQ(askUntil(*b, QStringLiteral("ISON %1").arg(anna), QStringLiteral("120")), QStringLiteral("120"));
    // The login server hears of it within moments (the announcement comes
    // through the database; under load a little later than the end of the
    // sessions), not at its next look: the next login goes to the one left.
    EXPECT_TRUE(login.WaitForLog(QStringLiteral("main servers alive: 1 (127.0.0.1:%1)").arg(lb.port), 3000))
        << login.Log().toStdString();
    EXPECT_EQ(logIn(QStringLiteral("127.0.6.1"), anna, QStringLiteral("anna")).port, lb.port);
    // With no main server at all, a login is refused as a server problem
    // (once the login server heard of it, a moment later).
    const qint64 cleo = registerAccount(QStringLiteral("cleo"));
    EXPECT_TRUE(mains[mainOn(lb.port)].Stop(SIGTERM));
    QString refused;
    QElapsedTimer t;
    t.start();
    while ((refused = logIn(QStringLiteral("127.0.6.3"), cleo, QStringLiteral("cleo")).reply) !=
               QLatin1String("401 5") &&
           t.elapsed() < 2000)
        QThread::msleep(50);
    EXPECT_EQ(refused, QStringLiteral("401 5"));
    EXPECT_TRUE(login.Log().contains(QLatin1String("no main server is running"))) << login.Log().toStdString();
}

TEST_F(MainServers, WithTlsEachLoginNamesItsMainServersOwnCertificate)
{
    QTemporaryDir dir;
    TTestCertificate loginCert, cert[2], renewed;
    ASSERT_TRUE(MakeTestCertificate(dir.path(), QStringLiteral("login"), loginCert));
    ASSERT_TRUE(MakeTestCertificate(dir.path(), QStringLiteral("main0"), cert[0]));
    ASSERT_TRUE(MakeTestCertificate(dir.path(), QStringLiteral("main1"), cert[1]));
    ASSERT_TRUE(MakeTestCertificate(dir.path(), QStringLiteral("renewed"), renewed));
    for (int i : {0, 1})
        restart(mains[i], QStringLiteral("main"), &cert[i]);
    restart(login, QStringLiteral("login"), &loginCert);
    ASSERT_TRUE(login.WaitForLog(QStringLiteral("2 main servers alive"))) << login.Log().toStdString();
    QList<qint64> tids;
    for (int i = 0; i < 12; ++i)
        tids << registerAccount(QStringLiteral("user%1").arg(i));

    // Spread over both, each 101 with the certificate of the one it names,
    // and that one shows it; sessions on both see each other.
    std::vector<std::unique_ptr<TLineClient>> open;
    QSet<int> used;
    for (int i = 0; i < 2; ++i) {
        const QString source = QStringLiteral("127.0.7.%1").arg(i + 1);
        const Login l = logInTls(source, tids[i], QStringLiteral("user%1").arg(i), loginCert.Fingerprint);
        ASSERT_TRUE(l.reply.startsWith(QLatin1String("101 "))) << l.reply.toStdString();
        const int on = mainOn(l.port);
        ASSERT_NE(on, -1);
        used.insert(on);
        EXPECT_EQ(l.reply.section(S, 4, 4), cert[on].Fingerprint);
        open.push_back(openMainTls(l, source));
    }
    EXPECT_EQ(used.size(), 2);
    EXPECT_EQ(askUntil(*open[0], QStringLiteral("ISON %1").arg(tids[1]),
                       QStringLiteral("120 %1@127.0.7.2:N:user1").arg(tids[1])),
              QStringLiteral("120 %1@127.0.7.2:N:user1").arg(tids[1]));
    // In plain text: four fields, whichever main server.
    const Login plain = logIn(QStringLiteral("127.0.7.3"), tids[2], QStringLiteral("user2"));
    EXPECT_EQ(plain.reply.count(S), 3) << plain.reply.toStdString();

    // A main server's renewed certificate (SIGHUP) is what the login server
    // hands out from then on.
    ASSERT_TRUE(QFile::remove(cert[1].CertificatePath) &&
                QFile::copy(renewed.CertificatePath, cert[1].CertificatePath));
    ASSERT_TRUE(QFile::remove(cert[1].KeyPath) && QFile::copy(renewed.KeyPath, cert[1].KeyPath));
    mains[1].Reload();
    ASSERT_TRUE(mains[1].WaitForLog(QStringLiteral("TLS certificate read again"))) << mains[1].Log().toStdString();
    QString handedOut;
    QElapsedTimer t;
    t.start();
    for (int i = 3; handedOut != renewed.Fingerprint && i < 8 && t.elapsed() < 5000; ++i) {
        const Login l = logInTls(QStringLiteral("127.0.7.%1").arg(i + 1), tids[i], QStringLiteral("user%1").arg(i),
                                 loginCert.Fingerprint);
        if (mainOn(l.port) == 1) {
            handedOut = l.reply.section(S, 4, 4);
            openMainTls(l, QStringLiteral("127.0.7.%1").arg(i + 1));
        }
    }
    EXPECT_EQ(handedOut, renewed.Fingerprint);

    // A main server without a certificate: logins inside TLS go to the one
    // with a certificate, however many sessions it has.
    restart(mains[1], QStringLiteral("main"), nullptr);
    QThread::msleep(1500); // the login server reads the heartbeats again
    for (int i = 8; i < 11; ++i) {
        const Login l = logInTls(QStringLiteral("127.0.8.%1").arg(i), tids[i], QStringLiteral("user%1").arg(i),
                                 loginCert.Fingerprint);
        EXPECT_EQ(mainOn(l.port), 0) << l.reply.toStdString();
        EXPECT_EQ(l.reply.section(S, 4, 4), cert[0].Fingerprint);
    }
    // Only when none has one: the four fields (the client goes no further
    // than its own rules let it), and the log says why.
    EXPECT_TRUE(mains[0].Stop(SIGTERM));
    EXPECT_TRUE(login.WaitForLog(QStringLiteral("main servers alive: 1 (127.0.0.1:%1)").arg(mains[1].MainPort()), 3000))
        << login.Log().toStdString();
    const Login none =
        logInTls(QStringLiteral("127.0.8.11"), tids[11], QStringLiteral("user11"), loginCert.Fingerprint);
    ASSERT_TRUE(none.reply.startsWith(QLatin1String("101 "))) << none.reply.toStdString();
    EXPECT_EQ(mainOn(none.port), 1);
    EXPECT_EQ(none.reply.count(S), 3);
    EXPECT_TRUE(login.Log().contains(QStringLiteral("TID %1 (user11) logged in from 127.0.8.11, main server "
                                                    "127.0.0.1:%2, TLS (the main server has no certificate)")
                                         .arg(tids[11])
                                         .arg(mains[1].MainPort())))
        << login.Log().toStdString();
}

// The roles need the shared store; a bad choice is refused at the start.
TEST(ServerRoles, ALoginOrMainServerAloneNeedsTheSharedStore)
{
    TAccountServerProcess p;
    TAccountServerConfig c;
    c.Role = QStringLiteral("main");
    EXPECT_FALSE(p.Start(c, 5000));
    EXPECT_EQ(p.ExitCode(), 2);
    EXPECT_TRUE(p.Log().contains(QLatin1String("needs --postgres"))) << p.Log().toStdString();
    c.Role = QStringLiteral("gateway");
    c.Postgres = QStringLiteral("dbname=x");
    EXPECT_FALSE(p.Start(c, 5000));
    EXPECT_TRUE(p.Log().contains(QLatin1String("--role is login, main or both"))) << p.Log().toStdString();
    // A main server beats well within a session's time-out: the others
    // end the sessions of one whose last heartbeat is older than that, its
    // live ones too.
    c.Role = QStringLiteral("main");
    c.SessionTimeoutSec = 2;
    c.ExtraArguments = {QStringLiteral("--heartbeat"), QStringLiteral("4")};
    EXPECT_FALSE(p.Start(c, 5000));
    EXPECT_EQ(p.ExitCode(), 2);
    EXPECT_TRUE(p.Log().contains(QLatin1String("--heartbeat needs to be at most half the session time-out")))
        << p.Log().toStdString();
}
