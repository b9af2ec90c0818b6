// The SASL login against a real network that supports it: InspIRCd with
// Anope services on loopback, an account registered through NickServ.
#include "inspircd.h"
#include "irc/tomirc.h"
#include "waitfor.h"

#include <gtest/gtest.h>

namespace {
// Milliseconds each WaitFor below may take before it gives up and returns false; it bounds every
// wait on the network and its services.
constexpr int kWait = 15000;

// One client connection with its SASL account, plus the flags, result list, last detail text and
// system messages its handlers collect for the checks.
struct Session {
    TTomIRC irc;
    bool registered = false, closed = false;
    QList<TSaslResult> results;
    QString detail;
    QStringList system;

    // The handlers capture this, so a Session has to stay where it was built; optional decides
    // whether a failed or missing login lets registration go on or ends the session.
    Session(quint16 port, const QString& nick, const QString& account, const QString& password, bool optional)
    {
        irc.setAddr(QStringLiteral("127.0.0.1"));
        irc.setPort(QString::number(port));
        irc.setNick(nick);
        irc.setRealName(QStringLiteral("SASL tester"));
        irc.Sasl().setAccount(account, password);
        irc.Sasl().setOptional(optional);
        // This test network has no TLS port: the password may go readable
        // over loopback.
        irc.Sasl().setAllowPlain(true);
        irc.OnIRCConnected = [this](TTomIRC&, const QString&) { registered = true; };
        irc.OnSessionClosed = [this](TAsyncSocket&, int) { closed = true; };
        irc.OnSaslResult = [this](TTomIRC&, TSaslResult r, const QString& d) {
            results << r;
            detail = d;
        };
        irc.OnSystemMessage = [this](TTomIRC&, const QString&, const QString&, const QString& m, TSystemMessageKind) {
            system << m;
        };
    }
    // True only when Connect returned 0 and the welcome or the end of the session came within
    // kWait; a network that stays silent gives false.
    bool run()
    {
        return irc.Connect() == 0 && WaitFor([&] { return registered || closed; }, kWait);
    }
};
} // namespace

TEST(IrcSaslServices, LoginWithRegisteredAccountAndRefusedPassword)
{
    TestInspircd net;
    QString error;
    ASSERT_TRUE(net.Start(&error)) << error.toStdString();
    // The account has to exist on the network before any session logs in with it; the later
    // sessions use this same account with the right and a wrong password.
    ASSERT_TRUE(net.RegisterAccount(QStringLiteral("talvouser"), QStringLiteral("correct-horse"), &error))
        << error.toStdString();

    {
        // Logged in under another nick: the network says whose account.
        Session s(net.Port(), QStringLiteral("talvonick"), QStringLiteral("talvouser"), QStringLiteral("correct-horse"),
                  false);
        ASSERT_TRUE(s.run());
        EXPECT_TRUE(s.registered);
        // Exactly one SASL result for the whole connection, and it is a successful login.
        ASSERT_EQ(s.results, QList<TSaslResult>{sasl_LoggedIn});
        EXPECT_TRUE(s.detail.contains(QLatin1String("talvouser"))) << s.detail.toStdString();
        bool logged = false;
        // Installed only after registration, so the check sees the WHOIS reply that names the
        // account the session is logged in as.
        s.irc.OnIRCMessage = [&](TTomIRC&, const QString&, const QString& cmd, const QString&, const QString& rest) {
            if (cmd == QLatin1String("330") && rest.contains(QLatin1String("talvouser")))
                logged = true; // WHOIS: is logged in as
        };
        ASSERT_TRUE(s.irc.Execute(QStringLiteral("/WHOIS talvonick")));
        EXPECT_TRUE(WaitFor([&] { return logged; }, kWait));
    }
    // The wrong password twice, required then optional; each run has its own nick and its own
    // connection to the same network.
    for (const bool optional : {false, true}) {
        SCOPED_TRACE(optional ? "optional" : "required");
        Session s(net.Port(), optional ? QStringLiteral("guest2") : QStringLiteral("guest1"),
                  QStringLiteral("talvouser"), QStringLiteral("wrong"), optional);
        ASSERT_TRUE(s.run());
        ASSERT_EQ(s.results, QList<TSaslResult>{sasl_Failed});
        EXPECT_FALSE(s.detail.isEmpty());
        // A refused login registers only when it was optional; when required, the session must
        // also close.
        EXPECT_EQ(s.registered, optional);
        if (!optional) {
            EXPECT_TRUE(WaitFor([&] { return s.closed; }, kWait));
        }
    }
}
