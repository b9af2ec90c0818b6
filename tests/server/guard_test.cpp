// Password guessing is slowed: the login guard's rules on a fake clock, and
// the real talvo-server with its periods shortened (--guard-time-scale);
// password hashes get stronger at login, and hashing never stalls the
// server.
#include "serverfixture.h"

#include "server/loginguard.h"
#include "server/passwordhash.h"

#include <QElapsedTimer>
#include <QThread>

namespace {
constexpr qint64 kMinute = 60'000;

TEST(LoginGuard, LocksAnAddressAndDoublesEachLockUpToAnHour)
{
    TLoginGuard guard{TGuardSettings{}};
    const quint32 addr = 0x7f000005, other = 0x7f000006;
    qint64 now = 1'000'000;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(guard.AddressFailed(addr, now += 1000), 0);
    EXPECT_EQ(guard.LockedFor(addr, now), 0);
    EXPECT_EQ(guard.AddressFailed(addr, now += 1000), kMinute);
    EXPECT_EQ(guard.LockedFor(addr, now + 1), kMinute - 1);
    EXPECT_EQ(guard.LockedFor(other, now), 0);
    // A check that finishes during the lock neither counts nor extends it.
    EXPECT_EQ(guard.AddressFailed(addr, now + 30'000), 0);
    EXPECT_EQ(guard.LockedFor(addr, now + 30'000), 30'000);
    EXPECT_EQ(guard.LockedFor(addr, now + kMinute), 0);
    // Each wrong password after a lock locks again for twice as long.
    const qint64 expected[] = {2, 4, 8, 16, 32, 60, 60};
    for (qint64 minutes : expected) {
        now += guard.LockedFor(addr, now) + 5000;
        EXPECT_EQ(guard.AddressFailed(addr, now), minutes * kMinute) << minutes;
    }
    // Ten minutes without a wrong password after the lock ended: afresh.
    now += guard.LockedFor(addr, now) + 10 * kMinute + 1;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(guard.AddressFailed(addr, now += 1000), 0);
    EXPECT_EQ(guard.AddressFailed(addr, now += 1000), kMinute);
}

TEST(LoginGuard, CountsFailuresWithinTenMinutes)
{
    TLoginGuard guard{TGuardSettings{}};
    const quint32 addr = 0x0a000001;
    qint64 now = 5'000;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(guard.AddressFailed(addr, now += kMinute), 0);
    // The first of them is older than ten minutes by now.
    now += 7 * kMinute;
    EXPECT_EQ(guard.AddressFailed(addr, now), 0);
    EXPECT_EQ(guard.AddressFailed(addr, now + 1), kMinute);
    // Prune forgets an address only when its last lock is long over.
    EXPECT_GT(guard.Prune(now + 5 * kMinute), 0);
    EXPECT_EQ(guard.Prune(now + 12 * kMinute), 0);
}

TEST(LoginGuard, SlowsAnAccountAfterTwentyFailuresUntilItsOwnerLogsIn)
{
    TLoginGuard guard{TGuardSettings{}};
    const qint64 tid = 100000;
    qint64 now = 1000;
    for (int i = 1; i < 20; ++i) {
        EXPECT_FALSE(guard.AccountFailed(tid, now += 1000));
        EXPECT_EQ(guard.AccountDelay(tid, now), 0);
    }
    EXPECT_TRUE(guard.AccountFailed(tid, now += 1000));
    EXPECT_EQ(guard.AccountDelay(tid, now), 3000);
    EXPECT_EQ(guard.AccountDelay(tid + 1, now), 0);
    EXPECT_FALSE(guard.AccountFailed(tid, now += 1000));
    EXPECT_EQ(guard.AccountDelay(tid, now), 3000);
    guard.AccountSucceeded(tid);
    EXPECT_EQ(guard.AccountDelay(tid, now), 0);
    // A day without failures forgets them too.
    for (int i = 0; i < 20; ++i)
        guard.AccountFailed(tid, now += 1000);
    EXPECT_EQ(guard.AccountDelay(tid, now + 24 * 60 * kMinute), 3000);
    EXPECT_EQ(guard.AccountDelay(tid, now + 24 * 60 * kMinute + 1), 0);
}

TEST(LoginGuard, RegistrationsPerAddressPerHourAndScaledPeriods)
{
    TLoginGuard guard{TGuardSettings{}};
    const quint32 addr = 0x0a000002;
    qint64 now = 1000;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(guard.TakeRegistration(addr, now += 1000));
    EXPECT_FALSE(guard.TakeRegistration(addr, now));
    EXPECT_TRUE(guard.TakeRegistration(addr + 1, now));
    EXPECT_FALSE(guard.TakeRegistration(addr, 2000 + 60 * kMinute - 1));
    EXPECT_TRUE(guard.TakeRegistration(addr, 2000 + 60 * kMinute + 1));

    TGuardSettings s;
    s.Scale(0.01);
    EXPECT_EQ(s.FirstLockMs, 600);
    EXPECT_EQ(s.FailureWindowMs, 6000);
    EXPECT_EQ(s.MaxLockMs, 36'000);
    EXPECT_EQ(s.AccountDelayMs, 30);
    EXPECT_EQ(s.RegistrationWindowMs, 36'000);
}
} // namespace

TEST_P(ServerFixture, RepeatedWrongPasswordsLockTheAddress)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    server.Stop();
    TAccountServerConfig config;
    // A lock of 0.6 s at first, failures counted over 6 s.
    config.ExtraArguments = {QStringLiteral("--guard-time-scale"), QStringLiteral("0.01")};
    start(config);
    const QString guesser = QStringLiteral("127.0.0.40");
    const QString wrong = QStringLiteral("LOG %1\1guess\1J").arg(a);
    const QString right = QStringLiteral("LOG %1\1alice1\1J").arg(a);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(loginRequest(guesser, wrong), QStringLiteral("401 4"));
    // An unknown account counts as a failure as well; the fifth locks.
    EXPECT_EQ(loginRequest(guesser, QStringLiteral("LOG 999999\1x\1J")), QStringLiteral("401 2"));
    QElapsedTimer since;
    since.start();
    // Locked: the right password is refused too, with 401 5.
    EXPECT_EQ(loginRequest(guesser, right), QStringLiteral("401 5"));
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("login guard: 127.0.0.40 locked for 0.6 s")))
        << server.Log().toStdString();

    // Wrong passwords tried again and again: refused while the lock lasts,
    // without extending it; the first one after it is judged (401 4) and
    // locks again, twice as long.
    QList<qint64> locks;
    while (locks.size() < 3 && since.elapsed() < 20'000) {
        const QString reply = loginRequest(guesser, wrong);
        if (reply == QLatin1String("401 4")) {
            locks << since.restart();
        } else {
            ASSERT_EQ(reply, QStringLiteral("401 5"));
            QThread::msleep(20);
        }
    }
    ASSERT_EQ(locks.size(), 3) << server.Log().toStdString();
    // (Generous upper bounds: the machine may be busy; a lock that the
    // refused attempts extended would not end at all.)
    EXPECT_GE(locks[0], 550);
    EXPECT_LT(locks[0], 2600);
    EXPECT_GE(locks[1], 1150);
    EXPECT_LT(locks[1], 3200);
    EXPECT_GE(locks[2], 2350);
    EXPECT_LT(locks[2], 4400);
    for (const char* logged : {"locked for 1.2 s", "locked for 2.4 s", "locked for 4.8 s"})
        EXPECT_TRUE(server.Log().contains(QLatin1String(logged))) << logged;
    // The owner logging in from another address is not affected.
    EXPECT_TRUE(login(QStringLiteral("127.0.0.41"), a, QStringLiteral("alice1")).startsWith(QLatin1String("101 ")));
}

TEST_P(ServerFixture, RegistrationsAreLimitedPerAddress)
{
    const QString source = QStringLiteral("127.0.0.42");
    for (int i = 0; i < 5; ++i)
        registerAccount(QStringLiteral("user%1").arg(i), QStringLiteral("secret%1").arg(i), source);
    EXPECT_EQ(loginRequest(source, QStringLiteral("NEW user9\1secret9\1u9@example.org")), QStringLiteral("401 5"));
    EXPECT_TRUE(server.Log().contains(
        QLatin1String("registration refused from 127.0.0.42: too many registrations from this address")));
    // Refused registration data does not use up the allowance of others.
    EXPECT_EQ(loginRequest(QStringLiteral("127.0.0.43"), QStringLiteral("NEW bad:nick\1secret\1b@example.org")),
              QStringLiteral("401 7"));
    registerAccount(QStringLiteral("user9"), QStringLiteral("secret9"), QStringLiteral("127.0.0.43"));
    // The allowance is the operator's choice.
    server.Stop();
    TAccountServerConfig config;
    config.ExtraArguments = {QStringLiteral("--registrations-per-hour"), QStringLiteral("1")};
    start(config);
    registerAccount(QStringLiteral("solo"), QStringLiteral("secret1"), QStringLiteral("127.0.0.44"));
    EXPECT_EQ(loginRequest(QStringLiteral("127.0.0.44"), QStringLiteral("NEW duo\1secret2\1d@example.org")),
              QStringLiteral("401 5"));
}

TEST_P(ServerFixture, ManyFailuresForOneAccountSlowItsAnswersButNeverLockIt)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    server.Stop();
    TAccountServerConfig config;
    // Answers about a much-tried account wait 0.6 s.
    config.ExtraArguments = {QStringLiteral("--guard-time-scale"), QStringLiteral("0.2")};
    start(config);
    auto mb = online(QStringLiteral("127.0.0.50"), b, QStringLiteral("bob123"));
    const QString wrong = QStringLiteral("LOG %1\1guess\1J").arg(a);
    // Twenty failures from five addresses, four each (no address is locked).
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(loginRequest(QStringLiteral("127.0.1.%1").arg(i / 4 + 1), wrong), QStringLiteral("401 4"));
    EXPECT_TRUE(server.Log().contains(QStringLiteral("login guard: TID %1 failed 20 times").arg(a)));

    // The next attempt waits; the server serves others meanwhile.
    QElapsedTimer t;
    auto slow = connectLogin(QStringLiteral("127.0.1.9"));
    t.start();
    slow->Send(wrong);
    EXPECT_EQ(ask(*mb, QStringLiteral("CU")), QStringLiteral("200"));
    EXPECT_EQ(slow->Pending(), 0);
    EXPECT_EQ(slow->Read().value_or(QString()), QStringLiteral("401 4"));
    EXPECT_GE(t.elapsed(), 550);
    // The right password waits as well, and gets in.
    t.restart();
    EXPECT_TRUE(login(QStringLiteral("127.0.1.10"), a, QStringLiteral("alice1")).startsWith(QLatin1String("101 ")));
    EXPECT_GE(t.elapsed(), 550);
    // That login clears the count.
    auto ma = openMain(QStringLiteral("127.0.1.10"));
    EXPECT_EQ(ask(*ma, QStringLiteral("QUIT")), QStringLiteral("104"));
    t.restart();
    EXPECT_EQ(loginRequest(QStringLiteral("127.0.1.11"), wrong), QStringLiteral("401 4"));
    EXPECT_LT(t.elapsed(), 550);
}

TEST_P(ServerFixture, PasswordHashesAreRenewedAtLoginAndHashedBesideTheLoop)
{
    auto storedIterations = [&](qint64 tid) { return HashIterationsOf(storedPasswordHash(tid)); };
    server.Stop();
    TAccountServerConfig config;
    config.HashIterations = 2000;
    start(config);
    // New hashes take at least 100,000 iterations unless told otherwise.
    const qint64 strong = addAccount(QStringLiteral("strong"), QStringLiteral("strong1"), 0);
    EXPECT_GE(storedIterations(strong), 100'000);

    // A hash with fewer iterations than the server's is renewed at the next
    // successful login, and the password still works.
    const qint64 old = addAccount(QStringLiteral("old"), QStringLiteral("oldpw1"), 500);
    ASSERT_EQ(storedIterations(old), 500);
    EXPECT_EQ(login(QStringLiteral("127.0.0.60"), old, QStringLiteral("nope")), QStringLiteral("401 4"));
    EXPECT_EQ(storedIterations(old), 500);
    auto m = online(QStringLiteral("127.0.0.60"), old, QStringLiteral("oldpw1"));
    EXPECT_EQ(storedIterations(old), 2000);
    EXPECT_TRUE(server.Log().contains(QStringLiteral("TID %1: password hash renewed with 2000 iterations").arg(old)));
    EXPECT_EQ(ask(*m, QStringLiteral("QUIT")), QStringLiteral("104"));
    EXPECT_TRUE(login(QStringLiteral("127.0.0.60"), old, QStringLiteral("oldpw1")).startsWith(QLatin1String("101 ")));
    // A stronger hash than the server's keeps its count.
    const qint64 slow = addAccount(QStringLiteral("slow"), QStringLiteral("slowpw"), 800'000);

    // Checking that slow password takes a while; the server answers others
    // meanwhile.
    auto ms = online(QStringLiteral("127.0.0.61"), strong, QStringLiteral("strong1"));
    auto l = connectLogin(QStringLiteral("127.0.0.62"));
    l->Send(QStringLiteral("LOG %1\1slowpw\1J").arg(slow));
    QThread::msleep(50);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask(*ms, QStringLiteral("CU")), QStringLiteral("200"));
    EXPECT_EQ(l->Pending(), 0);
    EXPECT_FALSE(l->Read(0).has_value()) << "the login was answered before the others";
    const auto reply = l->Read(60'000);
    EXPECT_TRUE(reply && reply->startsWith(QLatin1String("101 "))) << reply.value_or("none").toStdString();
    EXPECT_EQ(storedIterations(slow), 800'000);
}
