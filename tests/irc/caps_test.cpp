// The capability negotiation at connect and after it, against a scripted
// server: what is requested of what a server offers, answers that grant,
// refuse or answer something else, servers without CAP or that fall silent,
// hostile LS answers, and capabilities that come and go (CAP NEW and DEL).
#include "irc/tomirc.h"
#include "scriptircserver.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace {

constexpr int kWait = 8000;

struct CapClient {
    TTomIRC irc;
    bool registered = false;

    explicit CapClient(quint16 port)
    {
        irc.setAddr(QStringLiteral("127.0.0.1"));
        irc.setPort(QString::number(port));
        irc.setNick(QStringLiteral("alice"));
        irc.setRealName(QStringLiteral("Alice"));
        irc.OnIRCConnected = [this](TTomIRC&, const QString&) { registered = true; };
    }
    bool run()
    {
        return irc.Connect() == 0 && WaitFor([&] { return registered; }, kWait);
    }
};

QString join(const QStringList& l)
{
    return l.join(QStringLiteral(" / "));
}

} // namespace

TEST(IrcCaps, RequestsWhatTheServerOffersAmongWhatItUses)
{
    // How the server answers CAP LS and CAP REQ; what goes out and what is
    // on afterwards.
    enum Answer { Grant, Refuse, OtherList };
    struct Case {
        const char* name;
        QStringList ls;  // the LS answer
        Answer answer;   // to the REQ
        QString request; // the REQ we expect (empty: none)
        TIrcCapSet on;   // enabled once registered
    };
    const QString all = QStringLiteral(
        "account-notify away-notify batch cap-notify chghost echo-message extended-join invite-notify message-tags "
        "multi-prefix server-time userhost-in-names");
    const TIrcCapSet allOn = cap_AccountNotify | cap_AwayNotify | cap_Batch | cap_CapNotify | cap_Chghost |
                             cap_EchoMessage | cap_ExtendedJoin | cap_InviteNotify | cap_MessageTags | cap_MultiPrefix |
                             cap_ServerTime | cap_UserhostInNames;
    const Case cases[] = {
        {"everything offered, among others we do not use",
         {QStringLiteral(":srv CAP * LS :znc.in/playback draft/chathistory=100 ") + all +
          QStringLiteral(" sts=port=6697 labeled-response")},
         Grant,
         QStringLiteral("CAP REQ :") + all,
         allOn},
        {"an answer in three lines",
         {QStringLiteral(":srv CAP * LS * :multi-prefix foo"), QStringLiteral(":srv CAP * LS * :bar=baz server-time"),
          QStringLiteral(":srv CAP * LS :away-notify")},
         Grant,
         QStringLiteral("CAP REQ :multi-prefix server-time away-notify"),
         cap_MultiPrefix | cap_ServerTime | cap_AwayNotify},
        {"the request refused",
         {QStringLiteral(":srv CAP * LS :multi-prefix batch")},
         Refuse,
         QStringLiteral("CAP REQ :multi-prefix batch"),
         0},
        {"an ACK of another list",
         {QStringLiteral(":srv CAP * LS :multi-prefix batch")},
         OtherList,
         QStringLiteral("CAP REQ :multi-prefix batch"),
         0},
        {"nothing we use offered", {QStringLiteral(":srv CAP * LS :foo bar=1 draft/x")}, Grant, QString(), 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptIrcServer server;
        server.Script = [&k](ScriptIrcServer& s, const QString& l) {
            if (l == QLatin1String("CAP LS 302")) {
                s.Send(k.ls);
                return true;
            }
            if (l.startsWith(QLatin1String("CAP REQ :"))) {
                const QString list = l.mid(9);
                if (k.answer == Grant)
                    s.Send(QStringLiteral(":srv CAP alice ACK :") + list);
                else if (k.answer == Refuse)
                    s.Send(QStringLiteral(":srv CAP alice NAK :") + list);
                else
                    s.Send(QStringLiteral(":srv CAP alice ACK :multi-prefix"));
                return true;
            }
            return false;
        };
        ASSERT_TRUE(server.Start());
        CapClient c(server.Port());
        ASSERT_TRUE(c.run()) << join(server.Got).toStdString();
        EXPECT_EQ(server.Got.value(0), QStringLiteral("CAP LS 302"));
        EXPECT_EQ(server.CountGot(QStringLiteral("CAP REQ")), k.request.isEmpty() ? 0 : 1);
        if (!k.request.isEmpty()) {
            EXPECT_TRUE(server.Got.contains(k.request)) << join(server.Got).toStdString();
        }
        EXPECT_EQ(server.CountGot(QStringLiteral("CAP END")), 1);
        EXPECT_GT(server.Got.indexOf(QStringLiteral("CAP END")), server.Got.indexOf(k.request));
        EXPECT_EQ(c.irc.Caps().Enabled(), k.on);
    }
}

TEST(IrcCaps, ServersWithoutCapOrThatFallSilentStillRegisterUs)
{
    struct Case {
        const char* name;
        bool unknown; // 421 to CAP LS; otherwise no answer at all
        bool hold;    // the server waits for CAP END before it registers us
        bool capEnd;  // we end a negotiation the server knows of
    };
    const Case cases[] = {
        {"421 unknown command", true, false, false},
        {"ignores CAP and registers", false, false, false},
        {"holds registration and says nothing", false, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptIrcServer server;
        server.HoldForCap = k.hold;
        server.Script = [&k](ScriptIrcServer& s, const QString& l) {
            if (l == QLatin1String("CAP LS 302")) {
                if (k.unknown)
                    s.Send(QStringLiteral(":srv 421 * CAP :Unknown command"));
                return true;
            }
            return false;
        };
        ASSERT_TRUE(server.Start());
        CapClient c(server.Port());
        c.irc.setCapTimeOut(300);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(c.run()) << join(server.Got).toStdString();
        EXPECT_EQ(server.Got.contains(QStringLiteral("CAP END")), k.capEnd);
        EXPECT_EQ(c.irc.Caps().Enabled(), TIrcCapSet(0));
        // The time-out does not fire later into a registered session.
        Pump(400);
        EXPECT_EQ(server.CountGot(QStringLiteral("CAP END")), k.capEnd ? 1 : 0);
    }
}

TEST(IrcCaps, HostileListsAreBounded)
{
    // An LS answer that never ends (each line full of names), then junk
    // where answers belong: the client reads a bounded part, asks for
    // what it uses in one line and registers.
    ScriptIrcServer server;
    server.Script = [](ScriptIrcServer& s, const QString& l) {
        if (l == QLatin1String("CAP LS 302")) {
            QStringList lines{QStringLiteral(":srv CAP * ACK :multi-prefix"), // unasked
                              QStringLiteral(":srv CAP * LS * :multi-prefix")};
            QString junk;
            for (int i = 0; i < 40; ++i)
                junk += QStringLiteral("x-cap-%1=%2 ").arg(i).arg(QString(8, u'v'));
            for (int i = 0; i < 2000; ++i)
                lines << QStringLiteral(":srv CAP * LS * :") + junk;
            lines << QStringLiteral(":srv CAP * LS :away-notify");
            s.Send(lines);
            return true;
        }
        if (l.startsWith(QLatin1String("CAP REQ :"))) {
            s.Send({QStringLiteral(":srv CAP alice ACK :") + l.mid(9), QStringLiteral(":srv CAP alice ACK :batch"),
                    QStringLiteral(":srv CAP alice NAK")});
            return true;
        }
        return false;
    };
    ASSERT_TRUE(server.Start());
    CapClient c(server.Port());
    ASSERT_TRUE(c.run()) << join(server.Got.mid(0, 10)).toStdString();
    // The answer's tail (away-notify) came after the bound: not asked for.
    EXPECT_EQ(server.CountGot(QStringLiteral("CAP REQ")), 1);
    EXPECT_TRUE(server.Got.contains(QStringLiteral("CAP REQ :multi-prefix")));
    EXPECT_EQ(c.irc.Caps().Enabled(), TIrcCapSet(cap_MultiPrefix));
    EXPECT_EQ(server.CountGot(QStringLiteral("CAP END")), 1);
}

TEST(IrcCaps, CapabilitiesComeAndGoAfterRegistration)
{
    ScriptIrcServer server;
    server.Script = [](ScriptIrcServer& s, const QString& l) {
        if (l == QLatin1String("CAP LS 302")) {
            s.Send(QStringLiteral(":srv CAP * LS :cap-notify multi-prefix"));
            return true;
        }
        if (l.startsWith(QLatin1String("CAP REQ :"))) {
            s.Send(QStringLiteral(":srv CAP alice ACK :") + l.mid(9));
            return true;
        }
        return false;
    };
    ASSERT_TRUE(server.Start());
    CapClient c(server.Port());
    ASSERT_TRUE(c.run());
    EXPECT_EQ(c.irc.Caps().Enabled(), TIrcCapSet(cap_CapNotify | cap_MultiPrefix));

    // New ones we use are asked for (those we have or do not use are not).
    server.Send(QStringLiteral(":srv CAP alice NEW :echo-message multi-prefix x-other away-notify"));
    ASSERT_TRUE(server.WaitGot(QStringLiteral("CAP REQ :echo-message away-notify")));
    ASSERT_TRUE(WaitFor([&] { return c.irc.Caps().Has(cap_EchoMessage); }, kWait));
    EXPECT_TRUE(c.irc.Caps().Has(cap_AwayNotify));

    // Gone ones are off at once, without a word from us.
    const int before = int(server.Got.size());
    server.Send(QStringLiteral(":srv CAP alice DEL :echo-message x-other"));
    ASSERT_TRUE(WaitFor([&] { return !c.irc.Caps().Has(cap_EchoMessage); }, kWait));
    EXPECT_TRUE(c.irc.Caps().Has(cap_AwayNotify));
    Pump(100);
    EXPECT_EQ(int(server.Got.size()), before);
}
