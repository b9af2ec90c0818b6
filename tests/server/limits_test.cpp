// The real talvo-server against floods from one address: connections that
// hold the login port open, logins that never finish, and password checks
// sent side by side to keep the hashing threads busy.
#include "serverfixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <vector>

namespace {
// A connection to the login port; true when the server greeted it, false
// when it refused it (closed without a word).
bool greeted(TLineClient& c, const QString& host, quint16 port, const QString& source)
{
    if (!c.Connect(host, port, source))
        return false;
    const auto greeting = c.Read(3000);
    return greeting && greeting->startsWith(QLatin1String("100 "));
}
} // namespace

TEST_P(ServerFixture, OneAddressCannotFillTheLoginPort)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    server.Stop();
    TAccountServerConfig config;
    config.ExtraArguments = {QStringLiteral("--max-connections"), QStringLiteral("10")};
    start(config);

    // Ten connections from one address that never log in: eight are taken
    // (the default), the rest refused at once.
    const QString loris = QStringLiteral("127.0.0.70");
    std::vector<std::unique_ptr<TLineClient>> held;
    int taken = 0;
    for (int i = 0; i < 10; ++i) {
        held.push_back(std::make_unique<TLineClient>());
        if (greeted(*held.back(), server.Address(), server.LoginPort(), loris))
            ++taken;
        else
            EXPECT_TRUE(held.back()->WaitClosed()) << i;
    }
    EXPECT_EQ(taken, 8);
    EXPECT_TRUE(server.Log().contains(QLatin1String("refused: too many connections from this address")))
        << server.Log().toStdString();
    // Somebody else still gets in.
    const QString ok = login(QStringLiteral("127.0.0.71"), a, QStringLiteral("alice1"));
    EXPECT_TRUE(ok.startsWith(QLatin1String("101 "))) << ok.toStdString();
    // A place given up is free again for that address.
    held.front()->Close();
    bool again = false;
    for (int i = 0; i < 50 && !again; ++i) {
        QThread::msleep(50);
        TLineClient c;
        again = greeted(c, server.Address(), server.LoginPort(), loris);
    }
    EXPECT_TRUE(again);
}

TEST_P(ServerFixture, SessionsBehindOneAddressAreNotCappedButEachHoldsFewConnections)
{
    const QStringList nicks{QStringLiteral("anna"), QStringLiteral("ben"), QStringLiteral("cleo")};
    QList<qint64> tids;
    for (const QString& nick : nicks)
        tids << registerAccount(nick, nick + QStringLiteral("99"));
    server.Stop();
    TAccountServerConfig config;
    config.ExtraArguments = {QStringLiteral("--max-connections-per-address"), QStringLiteral("2")};
    start(config);

    // Three users behind one NAT address, each with a main connection: more
    // than the cap, and one more may still log in.
    const QString nat = QStringLiteral("127.0.0.72");
    std::vector<std::unique_ptr<TLineClient>> mains;
    QStringList natKeys;
    for (int i = 0; i < 3; ++i) {
        mains.push_back(online(nat, tids[i], nicks[i] + QStringLiteral("99")));
        natKeys << keys.value(nat);
    }
    for (auto& m : mains)
        EXPECT_EQ(ask(*m, QStringLiteral("CU")), QStringLiteral("200"));
    TLineClient fourth;
    EXPECT_TRUE(greeted(fourth, server.Address(), server.LoginPort(), nat));
    fourth.Close();

    // Main connections that have not named their session count like login
    // connections.
    const QString other = QStringLiteral("127.0.0.73");
    TLineClient silent1, silent2, third;
    ASSERT_TRUE(silent1.Connect(server.Address(), server.MainPort(), other));
    ASSERT_TRUE(silent2.Connect(server.Address(), server.MainPort(), other));
    static const QRegularExpression accepted(QStringLiteral("main 127\\.0\\.0\\.73:\\d+ connected"));
    for (int i = 0; i < 500 && server.Log().count(accepted) < 2; ++i)
        QThread::msleep(10);
    EXPECT_FALSE(greeted(third, server.Address(), server.LoginPort(), other));

    // One session holds at most four main connections: the oldest give way,
    // closed without a 104, and the session goes on.
    std::vector<std::unique_ptr<TLineClient>> extra;
    for (int i = 0; i < 5; ++i) {
        extra.push_back(std::make_unique<TLineClient>());
        ASSERT_TRUE(extra.back()->Connect(server.Address(), server.MainPort(), nat));
        extra.back()->Send(QStringLiteral("AUTH ") + natKeys[0]);
        EXPECT_EQ(extra.back()->Read().value_or(QString()), QStringLiteral("200"));
    }
    // Anna's connections, oldest first: mains[0], extra[0..4].
    EXPECT_TRUE(mains[0]->WaitClosed());
    EXPECT_EQ(mains[0]->Pending(), 0);
    EXPECT_TRUE(extra[0]->WaitClosed());
    EXPECT_EQ(extra[0]->Pending(), 0);
    for (size_t i = 1; i < extra.size(); ++i)
        EXPECT_EQ(ask(*extra[i], QStringLiteral("CU")), QStringLiteral("200")) << i;
    EXPECT_EQ(ask(*mains[1], QStringLiteral("ISON %1").arg(tids[0])),
              QStringLiteral("120 %1@127.0.0.72:N:anna").arg(tids[0]));
}

TEST_P(ServerFixture, ALoginConnectionHasItsDeadlineFromTheStart)
{
    server.Stop();
    TAccountServerConfig config;
    config.LoginTimeoutSec = 1.0;
    start(config);
    // A byte now and then does not keep a login connection open.
    auto trickle = connectLogin(QStringLiteral("127.0.0.75"));
    QElapsedTimer t;
    t.start();
    bool closed = false;
    while (!closed && t.elapsed() < 6000) {
        trickle->SendRaw("L");
        closed = trickle->WaitClosed(150);
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(t.elapsed(), 800);
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_TRUE(server.Log().contains(QLatin1String("no answer within 1000 ms of connecting")))
        << server.Log().toStdString();
}

TEST_P(ServerFixture, PasswordChecksSentSideBySideAreRefusedUnhashed)
{
    // A hash that takes a while, so that the checks overlap.
    const qint64 slow = addAccount(QStringLiteral("slow"), QStringLiteral("slowpw"), 200'000);
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const QString attacker = QStringLiteral("127.0.0.80");
    const QString wrong = QStringLiteral("LOG %1\1wrong\1J").arg(slow);
    std::vector<std::unique_ptr<TLineClient>> guesses;
    for (int i = 0; i < 8; ++i)
        guesses.push_back(connectLogin(attacker));
    for (auto& g : guesses)
        g->Send(wrong);
    // Somebody else logs in meanwhile, after at most the two checks.
    auto user = connectLogin(QStringLiteral("127.0.0.81"));
    user->Send(QStringLiteral("LOG %1\1alice1\1J").arg(a));
    const QString ok = user->Read(30'000).value_or(QString());
    EXPECT_TRUE(ok.startsWith(QLatin1String("101 "))) << ok.toStdString();
    // Two checks ran and failed; the rest were refused without one (so the
    // address did not get as far as its lock).
    QStringList answers;
    for (auto& g : guesses)
        answers << g->Read(30'000).value_or(QStringLiteral("(none)"));
    EXPECT_EQ(answers.count(QStringLiteral("401 4")), 2) << answers.join(u',').toStdString();
    EXPECT_EQ(answers.count(QStringLiteral("401 5")), 6) << answers.join(u',').toStdString();
    EXPECT_EQ(server.Log().count(QStringLiteral("too many password checks at once from this address")), 6);
    EXPECT_FALSE(server.Log().contains(QLatin1String("login guard: 127.0.0.80 locked")));
    // The places are free again once the checks are done.
    EXPECT_EQ(loginRequest(attacker, wrong), QStringLiteral("401 4"));

    // In all, no more checks wait than the server allows.
    server.Stop();
    TAccountServerConfig config;
    config.ExtraArguments = {QStringLiteral("--max-password-checks"), QStringLiteral("3")};
    start(config);
    guesses.clear();
    for (int i = 0; i < 4; ++i)
        guesses.push_back(connectLogin(QStringLiteral("127.0.0.%1").arg(82 + i)));
    for (auto& g : guesses)
        g->Send(wrong);
    answers.clear();
    for (auto& g : guesses)
        answers << g->Read(30'000).value_or(QStringLiteral("(none)"));
    EXPECT_EQ(answers.count(QStringLiteral("401 4")), 3) << answers.join(u',').toStdString();
    EXPECT_EQ(answers.count(QStringLiteral("401 5")), 1) << answers.join(u',').toStdString();
    EXPECT_TRUE(server.Log().contains(QLatin1String("too many password checks waiting")));
}
