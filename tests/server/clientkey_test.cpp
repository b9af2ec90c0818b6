// The client's session against the real server (on both stores): it names
// its session with the key from 101 first on every main connection, also
// when it opens one again, so two clients on one address stay on-line side
// by side; against a server that hands out no key it sends none. With
// several main servers it knows only the one its login named, and comes
// back to it when that one restarts.
#include "accountserver.h"
#include "backends.h"
#include "session/talvo.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QSet>

#include <memory>
#include <vector>

namespace {
struct Client {
    std::unique_ptr<TTalvo> t = std::make_unique<TTalvo>();
    QStringList online; // the last presence report
    QList<int> memoInfo;
    int refused = 0; // 499 replies
    int loggedOut = 0;

    Client(const TAccountServerProcess& server, const QString& tid, const QString& password, const QString& bind)
    {
        t->setcrypt(true);
        t->setTID(tid);
        t->setPasswd(password);
        t->setBindAddress(bind);
        t->setServerPort(QStringLiteral("0"));
        t->setLoginAddr(server.Address());
        t->setLoginPort(QString::number(server.LoginPort()));
        t->setBuddyInterval(300);
        t->OnBuddyEvent = [this](TTalvo&, const QStringList& l, TBuddyEventKind) { online = l; };
        t->OnMemoInfo = [this](TTalvo&, int n) { memoInfo << n; };
        t->OncmdUnKnown = [this](TTalvo&) { ++refused; };
        t->OnMsgLine = [this](QObject&, const QString& verb, const QString&) {
            if (verb == QLatin1String("104"))
                ++loggedOut;
        };
    }

    bool login()
    {
        return t->Login(true) && WaitFor(
                                     [&] {
                                         return t->TalvoMode() == onMain || t->Userstate() == us_loginFailed ||
                                                t->Userstate() == us_CantConnect;
                                     },
                                     10000);
    }
};

struct ClientSessionKey : ::testing::TestWithParam<TBackend> {
    QString conninfo;

    void SetUp() override
    {
        if (GetParam() == TBackend::PostgreSQL) {
            conninfo = FreshPostgresDatabase();
            ASSERT_FALSE(conninfo.isEmpty());
        }
    }

    TAccountServerConfig demo(QStringList extra = {}) const
    {
        TAccountServerConfig c;
        c.Demo = true;
        c.HashIterations = 1000;
        c.Postgres = conninfo;
        c.ExtraArguments = std::move(extra);
        return c;
    }
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, ClientSessionKey, ::testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         BackendName);

TEST_P(ClientSessionKey, TwoClientsOnOneAddressStayOnlineAcrossReconnects)
{
    TAccountServerProcess server;
    ASSERT_TRUE(server.Start(demo())) << qPrintable(server.Log());
    Client alice(server, QStringLiteral("100000"), QStringLiteral("alice1"), QStringLiteral("127.0.0.2"));
    Client bob(server, QStringLiteral("100001"), QStringLiteral("bob123"), QStringLiteral("127.0.0.2"));
    Client carol(server, QStringLiteral("100002"), QStringLiteral("carol1"), QStringLiteral("127.0.0.3"));
    carol.t->BuddyLst() << QStringLiteral("100000") << QStringLiteral("100001");
    ASSERT_TRUE(alice.login());
    ASSERT_TRUE(bob.login());
    ASSERT_TRUE(carol.login());
    const QStringList both{QStringLiteral("100000@127.0.0.2:N:alice"), QStringLiteral("100001@127.0.0.2:N:bob")};
    ASSERT_TRUE(WaitFor([&] { return carol.online == both; }, 5000)) << qPrintable(carol.online.join(u' '));

    // Each opens its main connection again (as after a network hiccup) and
    // is served as itself.
    for (Client* c : {&alice, &bob}) {
        c->t->Socket().Abort();
        ASSERT_TRUE(WaitFor([&] { return c->t->Socket().State() == wsClosed; }));
        c->t->MemoInfo();
    }
    ASSERT_TRUE(WaitFor([&] { return !alice.memoInfo.isEmpty() && !bob.memoInfo.isEmpty(); }, 5000))
        << qPrintable(server.Log());
    EXPECT_EQ(alice.memoInfo.last(), 2); // the demo memos waiting for alice
    EXPECT_EQ(bob.memoInfo.last(), 1);
    Pump(1000); // a few more presence polls on both sides
    for (Client* c : {&alice, &bob, &carol}) {
        EXPECT_EQ(c->t->TalvoMode(), onMain);
        EXPECT_EQ(c->loggedOut, 0);
        EXPECT_EQ(c->refused, 0);
    }
    EXPECT_EQ(carol.online, both);
    EXPECT_FALSE(server.Log().contains(QLatin1String("refused"))) << qPrintable(server.Log());
}

TEST_P(ClientSessionKey, NoKeyNoAuthForAServerWithAddressSessions)
{
    TAccountServerProcess server;
    ASSERT_TRUE(server.Start(demo({QStringLiteral("--address-sessions")}))) << qPrintable(server.Log());
    Client alice(server, QStringLiteral("100000"), QStringLiteral("alice1"), QStringLiteral("127.0.0.2"));
    Client bob(server, QStringLiteral("100001"), QStringLiteral("bob123"), QStringLiteral("127.0.0.3"));
    alice.t->BuddyLst() << QStringLiteral("100001");
    ASSERT_TRUE(alice.login());
    ASSERT_TRUE(bob.login());
    ASSERT_TRUE(WaitFor([&] { return alice.online == QStringList{QStringLiteral("100001@127.0.0.3:N:bob")}; }, 5000));
    alice.t->Socket().Abort();
    ASSERT_TRUE(WaitFor([&] { return alice.t->Socket().State() == wsClosed; }));
    alice.t->MemoInfo();
    ASSERT_TRUE(WaitFor([&] { return !alice.memoInfo.isEmpty(); }, 5000));
    // An AUTH line would have been an unknown command here (499).
    EXPECT_EQ(alice.refused, 0);
    EXPECT_EQ(alice.loggedOut, 0);
}

// A mailbox of more memos than one MEMOINFO lists: the client fetches and
// deletes what it is told of, and gets the rest at its next polls, each memo
// once.
TEST_P(ClientSessionKey, AClientGetsALongMailboxOverSeveralPolls)
{
    TAccountServerProcess server;
    ASSERT_TRUE(server.Start(demo())) << qPrintable(server.Log());
    // Bob and Carol send 30 memos each to Alice, as clients do.
    int sent = 0;
    std::vector<std::unique_ptr<Client>> senders;
    senders.push_back(std::make_unique<Client>(server, QStringLiteral("100001"), QStringLiteral("bob123"),
                                               QStringLiteral("127.0.0.3")));
    senders.push_back(std::make_unique<Client>(server, QStringLiteral("100002"), QStringLiteral("carol1"),
                                               QStringLiteral("127.0.0.4")));
    for (auto& s : senders) {
        ASSERT_TRUE(s->login());
        s->t->OnMemoSent = [&sent](TTalvo&, const QString&, const QString&) { ++sent; };
        for (int i = 0; i < 30; ++i)
            s->t->SendMemo(QStringLiteral("100000"), s->t->TID() + QStringLiteral(" #%1").arg(i),
                           {QStringLiteral("line of %1").arg(i)});
    }
    ASSERT_TRUE(WaitFor([&] { return sent == 60; }, 30000)) << sent;

    Client alice(server, QStringLiteral("100000"), QStringLiteral("alice1"), QStringLiteral("127.0.0.2"));
    QStringList subjects;
    int ended = 0;
    alice.t->OnMemoHeaderlist = [&](TTalvo& t, const QString& number, const QString&, const QString&, const QString&) {
        t.MemoGet(number.toInt());
        t.MemoDelete(number.toInt());
    };
    alice.t->OnMemoHeader = [&](TTalvo&, const QString&, const QString&, const QString& subject) {
        subjects << subject;
    };
    alice.t->OnMemoEnds = [&](TTalvo&) { ++ended; };
    ASSERT_TRUE(alice.login());
    int listed = 0;
    for (int poll = 0; poll < 5; ++poll) {
        const qsizetype polls = alice.memoInfo.size();
        alice.t->MemoInfo();
        ASSERT_TRUE(WaitFor([&] { return alice.memoInfo.size() > polls; }, 10000));
        listed += alice.memoInfo.last();
        ASSERT_TRUE(WaitFor([&] { return ended == listed; }, 20000)) << ended << " of " << listed;
        if (alice.memoInfo.last() == 0)
            break;
    }
    // 62 memos (two from the demo): 50 at the first poll, the rest at the
    // next, then none.
    EXPECT_EQ(alice.memoInfo, (QList<int>{50, 12, 0}));
    EXPECT_EQ(subjects.size(), 62);
    EXPECT_EQ(QSet<QString>(subjects.begin(), subjects.end()).size(), 62);
    EXPECT_EQ(alice.refused, 0);
    EXPECT_EQ(alice.loggedOut, 0);
}

// A login server and two main servers on PostgreSQL; the client's main
// server is killed and started again on its port: the client comes back to
// it by itself with its key and is served, without a new login.
TEST(ClientSeveralMainServers, TheClientComesBackToItsRestartedMainServer)
{
    const QString conninfo = FreshPostgresDatabase();
    ASSERT_FALSE(conninfo.isEmpty());
    auto config = [&](const QString& role, bool demo) {
        TAccountServerConfig c;
        c.Demo = demo;
        c.HashIterations = 1000;
        c.Postgres = conninfo;
        c.Role = role;
        c.ExtraArguments = {QStringLiteral("--heartbeat"), QStringLiteral("0.2")};
        return c;
    };
    TAccountServerProcess mains[2], login;
    ASSERT_TRUE(mains[0].Start(config(QStringLiteral("main"), true))) << qPrintable(mains[0].Log());
    ASSERT_TRUE(mains[1].Start(config(QStringLiteral("main"), false))) << qPrintable(mains[1].Log());
    ASSERT_TRUE(login.Start(config(QStringLiteral("login"), false))) << qPrintable(login.Log());
    ASSERT_TRUE(login.WaitForLog(QStringLiteral("2 main servers alive")));

    TAccountServerProcess& loginSide = login;
    Client alice(loginSide, QStringLiteral("100000"), QStringLiteral("alice1"), QStringLiteral("127.0.0.2"));
    Client bob(loginSide, QStringLiteral("100001"), QStringLiteral("bob123"), QStringLiteral("127.0.0.3"));
    bob.t->BuddyLst() << QStringLiteral("100000");
    ASSERT_TRUE(alice.login());
    ASSERT_TRUE(bob.login());
    // Logins in turn: one on each main server.
    const quint16 alicePort = quint16(alice.t->MainPort().toUInt());
    ASSERT_NE(alicePort, quint16(bob.t->MainPort().toUInt()));
    ASSERT_TRUE(WaitFor([&] { return bob.online == QStringList{QStringLiteral("100000@127.0.0.2:N:alice")}; }, 5000))
        << qPrintable(bob.online.join(u' '));

    TAccountServerProcess& dying = mains[0].MainPort() == alicePort ? mains[0] : mains[1];
    dying.Stop(SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return alice.t->Socket().State() == wsClosed; }));
    alice.t->MemoInfo(); // the client wants the server: it tries again and again
    Pump(500);
    TAccountServerConfig again = config(QStringLiteral("main"), false);
    again.MainPort = alicePort;
    ASSERT_TRUE(dying.Start(again)) << qPrintable(dying.Log());
    ASSERT_TRUE(WaitFor([&] { return !alice.memoInfo.isEmpty(); }, 20000)) << qPrintable(dying.Log());
    EXPECT_EQ(alice.memoInfo.last(), 2); // the demo memos waiting for alice
    EXPECT_EQ(alice.t->TalvoMode(), onMain);
    EXPECT_EQ(alice.loggedOut, 0);
    // One login each: the session was served again, not made anew.
    EXPECT_EQ(login.Log().count(QLatin1String("TID 100000 (alice) logged in")), 1) << qPrintable(login.Log());
    EXPECT_EQ(bob.online, QStringList{QStringLiteral("100000@127.0.0.2:N:alice")});
}
