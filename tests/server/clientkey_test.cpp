// The client's session against the real server: it names its session with
// the key from 101 first on every main connection, also when it opens one
// again, so two clients on one address stay on-line side by side; against a
// server that hands out no key it sends none.
#include "accountserver.h"
#include "session/talvo.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <memory>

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

TAccountServerConfig demo(QStringList extra = {})
{
    TAccountServerConfig c;
    c.Demo = true;
    c.HashIterations = 1000;
    c.ExtraArguments = std::move(extra);
    return c;
}
} // namespace

TEST(ClientSessionKey, TwoClientsOnOneAddressStayOnlineAcrossReconnects)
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

TEST(ClientSessionKey, NoKeyNoAuthForAServerWithAddressSessions)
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
