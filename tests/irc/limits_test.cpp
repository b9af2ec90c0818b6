// What the server says its names and lists take (NICKLEN, CHANNELLEN,
// TOPICLEN, TARGMAX in its 005 lines), from a scripted server with small
// values: a nick too long is not sent, rooms too long are not joined, a
// topic is cut at a character's end, and messages to many targets go out
// in as many lines as the server takes. And what a server that reads
// nothing can make us keep.
#include "irc/tomirc.h"
#include "scriptircserver.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

namespace {
constexpr int kWait = 8000;

struct LimitClient {
    ScriptIrcServer server;
    TTomIRC irc;
    bool registered = false;
    QStringList limits;

    explicit LimitClient(const QStringList& isupport)
    {
        server.AfterWelcome = isupport;
        irc.setAddr(QStringLiteral("127.0.0.1"));
        irc.setNick(QStringLiteral("alice"));
        irc.setRealName(QStringLiteral("Alice"));
        irc.setFloodLinesperSec(50);
        irc.OnIRCConnected = [this](TTomIRC&, const QString&) { registered = true; };
        irc.OnLimit = [this](TTomIRC&, TLimitKind kind, const QString& name, int limit) {
            limits << QStringLiteral("%1:%2:%3").arg(int(kind)).arg(name).arg(limit);
        };
    }
    bool start()
    {
        if (!server.Start())
            return false;
        irc.setPort(QString::number(server.Port()));
        return irc.Connect() == 0 && WaitFor([&] { return registered; }, kWait);
    }
    // Runs a typed line, then a marker line; the lines the server got in
    // between.
    QStringList run(const QString& typed)
    {
        const int from = int(server.Got.size());
        const int markers = server.CountGot(QStringLiteral("MARKER"));
        irc.Execute(typed);
        irc.Execute(QStringLiteral("/RFC MARKER"));
        if (!WaitFor([&] { return server.CountGot(QStringLiteral("MARKER")) > markers; }, kWait))
            return {QStringLiteral("(no marker)")};
        QStringList got = server.Got.mid(from);
        got.removeAll(QStringLiteral("MARKER"));
        return got;
    }
};
} // namespace

TEST(IrcLimits, NamesAndTopicsFitWhatTheServerTakes)
{
    LimitClient c({QStringLiteral(":srv 005 alice NICKLEN=9 CHANNELLEN=10 TOPICLEN=20 :are supported by this server")});
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.irc.Support().TopicLen(), 20); // the 005 line came with the welcome
    struct Case {
        const char* typed;
        QStringList sent;
        QStringList limits;
    };
    const Case cases[] = {
        {"/nick averyverylongnick", {}, {"0:averyverylongnick:9"}},
        {"/nick ninechars", {"NICK ninechars"}, {}},
        {"/join #fits,#far-too-long,#alsofits k1,k2,k3", {"JOIN #fits,#alsofits k1,k3"}, {"1:#far-too-long:10"}},
        {"/join #far-too-long", {}, {"1:#far-too-long:10"}},
        {"/join #room", {"JOIN #room"}, {}},
        {"/topic #room short topic", {"TOPIC #room :short topic"}, {}},
        // Cut after 20 bytes, not inside the two-byte "é".
        {"/topic #room nineteen characters\u00e9 and more", {"TOPIC #room :nineteen characters"}, {"2:#room:20"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        c.limits.clear();
        EXPECT_EQ(c.run(QString::fromUtf8(k.typed)), k.sent);
        EXPECT_EQ(c.limits, k.limits);
    }
}

TEST(IrcLimits, MessagesToManyTargetsGoInAsManyLinesAsTheServerTakes)
{
    struct Case {
        const char* name;
        QString isupport;
        const char* typed;
        QStringList sent;
    };
    const Case cases[] = {
        {"TARGMAX",
         QStringLiteral("TARGMAX=PRIVMSG:2,NOTICE:1,JOIN:"),
         "/msg a,b,c,d,e hi all",
         {"PRIVMSG a,b :hi all", "PRIVMSG c,d :hi all", "PRIVMSG e :hi all"}},
        {"TARGMAX for notices",
         QStringLiteral("TARGMAX=PRIVMSG:2,NOTICE:1"),
         "/NOTICE x,y :n",
         {"NOTICE x :n", "NOTICE y :n"}},
        {"MAXTARGETS", QStringLiteral("MAXTARGETS=3"), "/msg a,b,c,d hey", {"PRIVMSG a,b,c :hey", "PRIVMSG d :hey"}},
        {"no limit named", QStringLiteral("TARGMAX=PRIVMSG:,JOIN:1"), "/msg a,b,c x", {"PRIVMSG a,b,c :x"}},
        {"few enough targets", QStringLiteral("TARGMAX=PRIVMSG:4"), "/msg a,b,c x", {"PRIVMSG a,b,c :x"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LimitClient c({QStringLiteral(":srv 005 alice ") + k.isupport + QStringLiteral(" :are supported")});
        ASSERT_TRUE(c.start());
        EXPECT_EQ(c.run(QLatin1String(k.typed)), k.sent);
    }
}

// Commands other than messages take lists of targets too: joined, left,
// kicked and asked about in as many lines as the server takes.
TEST(IrcLimits, CommandsToManyTargetsGoInAsManyLinesAsTheServerTakes)
{
    LimitClient c(
        {QStringLiteral(":srv 005 alice TARGMAX=JOIN:2,PART:2,KICK:1,WHOIS:1,NAMES:2,WHOWAS:1 :are supported")});
    ASSERT_TRUE(c.start());
    struct Case {
        const char* typed;
        QStringList sent;
    };
    const Case cases[] = {
        {"/join #a,#b,#c,#d,#e", {"JOIN #a,#b", "JOIN #c,#d", "JOIN #e"}},
        // Keys go with their rooms; rooms past the keys have none.
        {"/join #a,#b,#c k1,k2,k3", {"JOIN #a,#b k1,k2", "JOIN #c k3"}},
        {"/join #a,#b,#c k1", {"JOIN #a,#b k1", "JOIN #c"}},
        {"/join #a,#b", {"JOIN #a,#b"}},
        {"/part #a,#b,#c", {"PART #a,#b", "PART #c"}},
        {"/RFC PART #a,#b,#c :bye now", {"PART #a,#b :bye now", "PART #c :bye now"}},
        {"/kick #a bob,carol too noisy", {"KICK #a bob :too noisy", "KICK #a carol :too noisy"}},
        {"/whois bob,carol", {"WHOIS bob", "WHOIS carol"}},
        {"/RFC WHOIS srv.test bob,carol", {"WHOIS srv.test bob", "WHOIS srv.test carol"}},
        {"/RFC NAMES #a,#b,#c", {"NAMES #a,#b", "NAMES #c"}},
        {"/RFC WHOWAS bob,carol 3", {"WHOWAS bob 3", "WHOWAS carol 3"}},
        // A command without a limit goes as it was.
        {"/RFC ISON a,b,c", {"ISON a,b,c"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        EXPECT_EQ(c.run(QString::fromUtf8(k.typed)), k.sent);
    }
}

TEST(IrcLimits, AServerThatPingsButNeverReadsGetsNoPileOfAnswers)
{
    // A server floods PINGs and reads nothing: answers that cannot leave
    // must not gather in our memory for as long as it keeps on.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    TTomIRC irc;
    irc.setAddr(QStringLiteral("127.0.0.1"));
    irc.setPort(QString::number(listener.serverPort()));
    irc.setNick(QStringLiteral("alice"));
    irc.setRealName(QStringLiteral("Alice"));
    bool registered = false;
    int pings = 0;
    irc.OnIRCConnected = [&](TTomIRC&, const QString&) { registered = true; };
    irc.OnIRCMessage = [&](TTomIRC&, const QString&, const QString& verb, const QString&, const QString&) {
        pings += verb == QLatin1String("PING");
    };
    ASSERT_EQ(irc.Connect(), 0);
    ASSERT_TRUE(WaitFor([&] { return listener.hasPendingConnections(); }, kWait));
    QTcpSocket* conn = listener.nextPendingConnection();
    // What the kernel holds for us is small; what Qt reads for us, too.
    conn->setReadBufferSize(4096);
    conn->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    conn->write(":srv 001 alice :Welcome\r\n");
    ASSERT_TRUE(WaitFor([&] { return registered; }, kWait));
    constexpr int kPings = 50000;
    const QByteArray ping = "PING :" + QByteArray(400, 'p') + "\r\n";
    for (int sent = 0; sent < kPings;) {
        QByteArray burst;
        for (int i = 0; i < 500 && sent < kPings; ++i, ++sent)
            burst += ping;
        conn->write(burst);
        ASSERT_TRUE(WaitFor([&] { return conn->bytesToWrite() < 1 << 20; }, kWait));
    }
    ASSERT_TRUE(WaitFor([&] { return pings == kPings; }, 60000)) << pings;
    // About 20 MB of answers were due; what is waiting stays within what
    // an honest server's pause could explain.
    EXPECT_LT(irc.BytesToWrite(), 1 << 20);
    delete conn;
}
