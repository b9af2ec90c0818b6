// Internet detection with the platform faked, and real echo requests.
#include "netutil/inetdetector.h"
#include "netutil/ping.h"
#include "platform/platform.h"
#include "serverutil.h"
#include "waitfor.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {
// Stands in for the platform's view of the network: tests set the local addresses and the names of
// active dial-up connections directly.
class FakeNet : public TPlatform {
public:
    QStringList addresses;
    QStringList dialUp;
    // Mutable because ActiveDialUpConnections is const yet counts its calls, which shows whether
    // the dial-up list was read.
    mutable int enumerations = 0;
    QStringList LocalAddresses() const override { return addresses; }
    QStringList ActiveDialUpConnections() const override
    {
        ++enumerations;
        return dialUp;
    }
};

// Counts the detector's callbacks: a change to online, a change to offline, and each completed
// check.
struct Counter {
    int connect = 0, disconnect = 0, check = 0;
    void attach(TInetDetector& d)
    {
        d.OnConnect = [this](TInetDetector&) { ++connect; };
        d.OnDisconnect = [this](TInetDetector&) { ++disconnect; };
        d.OnCheck = [this](TInetDetector&) { ++check; };
    }
};

class DetectorTest : public ::testing::Test {
protected:
    // The fake is installed before each test and removed after it, so no later code reaches a
    // destroyed fixture through the platform.
    void SetUp() override { SetPlatform(&net); }
    void TearDown() override { SetPlatform(nullptr); }
    FakeNet net;
};
}  // namespace

TEST_F(DetectorTest, EvaluationTable)
{
    // As the rows show: a permanent line is online; no local address is offline; one address is
    // online unless a named entry is missing from the active dial-up list; two addresses need an
    // active dial-up, and a named entry must be among them, ignoring case.
    struct Case {
        const char* name;
        bool permanent;
        QStringList addresses, dialUp;
        const char* entry;
        bool online;
    } cases[] = {
        {"permanent line", true, {}, {}, "", true},
        {"no address", false, {}, {"DSL"}, "", false},
        {"one address, no dial-up, no entry", false, {"10.0.0.5"}, {}, "", true},
        {"one address, no dial-up, an entry", false, {"10.0.0.5"}, {}, "DSL", false},
        {"one address, dial-up, no entry", false, {"10.0.0.5"}, {"Modem"}, "", true},
        {"one address, dial-up of another entry", false, {"10.0.0.5"}, {"Modem"}, "DSL", false},
        {"entry matches without regard to case", false, {"10.0.0.5"}, {"Modem", "dsl"}, "DSL", true},
        {"two addresses, no dial-up", false, {"10.0.0.5", "192.168.1.2"}, {}, "", false},
        {"two addresses, dial-up", false, {"10.0.0.5", "192.168.1.2"}, {"DSL"}, "", true},
        {"two addresses, dial-up, other entry", false, {"10.0.0.5", "192.168.1.2"}, {"DSL"}, "ISDN", false},
    };
    for (const Case& c : cases) {
        TInetDetector d;
        net.addresses = c.addresses;
        net.dialUp = c.dialUp;
        // Reset per case so the check below counts only this case's reads.
        net.enumerations = 0;
        d.SetPermanent(c.permanent);
        d.SetRasEntry(QLatin1String(c.entry));
        EXPECT_EQ(d.IsOnline(), c.online) << c.name;
        EXPECT_EQ(d.LastState(), c.online) << c.name;
        // A permanent line is decided without reading the dial-up list.
        if (c.permanent) {
            EXPECT_EQ(net.enumerations, 0) << c.name;
        }
    }
    net.dialUp = {QStringLiteral("First"), QStringLiteral("Second")};
    // CurrentRasEntry is the first active dial-up connection.
    EXPECT_EQ(TInetDetector().CurrentRasEntry(), QStringLiteral("First"));
}

TEST_F(DetectorTest, ChangesAreReportedOnlyWhileActive)
{
    TInetDetector d;
    d.SetHosts({QStringLiteral("127.0.0.1")});
    Counter c;
    c.attach(d);
    net.addresses = {QStringLiteral("10.0.0.5")};
    // Inactive: the state is recorded, nothing is reported.
    EXPECT_TRUE(d.IsOnline());
    // While inactive, IsOnline updates the state but fires no callback.
    EXPECT_EQ(c.connect + c.disconnect + c.check, 0);
    d.SetActive(true);
    // Activating sets a check period of 7000.
    EXPECT_EQ(d.CheckPeriod(), 7000);
    EXPECT_TRUE(d.IsOnline());
    EXPECT_EQ(c.connect, 0);  // still on-line: no change to report
    // Each IsOnline while active counts as one check, whether or not the state changed.
    EXPECT_EQ(c.check, 1);
    net.addresses.clear();
    EXPECT_FALSE(d.IsOnline());
    EXPECT_EQ(c.disconnect, 1);
    net.addresses = {QStringLiteral("10.0.0.5")};
    EXPECT_TRUE(d.IsOnline());
    EXPECT_EQ(c.connect, 1);
    // Three active IsOnline calls give three checks; only the two changes fired connect or
    // disconnect.
    EXPECT_EQ(c.check, 3);
    d.SetActive(false);
}

TEST_F(DetectorTest, OneFailedEchoChangesNothingTwoGoOffline)
{
    TInetDetector d;
    Counter c;
    c.attach(d);
    net.addresses = {QStringLiteral("10.0.0.5")};
    d.IsOnline();  // on-line, inactive
    ASSERT_TRUE(d.LastState());
    // A name that cannot be resolved makes every echo check fail.
    d.SetHosts({QStringLiteral("no-such-host.invalid")});
    d.StartEchoCheck();
    // The first failure only raises FailureCount to 1; the state stays online.
    ASSERT_TRUE(WaitFor([&] { return d.FailureCount() == 1; }, 10000));
    EXPECT_TRUE(d.LastState());
    d.StartEchoCheck();
    // The second failure switches to offline and resets FailureCount to 0.
    ASSERT_TRUE(WaitFor([&] { return d.FailureCount() == 0; }, 10000));
    EXPECT_FALSE(d.LastState());
    EXPECT_EQ(c.check, 0);  // failed checks report nothing
}

TEST_F(DetectorTest, RealEchoToLoopbackGoesOnlineAndHostsRotate)
{
    TInetDetector d;
    Counter c;
    c.attach(d);
    d.SetHosts({QStringLiteral("localhost"), QStringLiteral("127.0.0.1")});
    d.SetActive(true);  // starts an echo check to the first host
    // On failure, the ping's error text is printed.
    ASSERT_TRUE(WaitFor([&] { return c.check >= 1; }, 10000)) << qPrintable(d.Ping().ErrorText());
    EXPECT_TRUE(d.LastState());
    EXPECT_EQ(c.connect, 1);
    d.StartEchoCheck();  // second host
    ASSERT_TRUE(WaitFor([&] { return c.check >= 2; }, 10000));
    // The second check went to the next host in the list.
    EXPECT_EQ(d.Ping().Address(), QStringLiteral("127.0.0.1"));
    d.SetActive(false);
}

TEST(Ping, BlockingEchoAndErrors)
{
    TPing p;
    p.setAddress(QStringLiteral("127.0.0.1"));
    p.setTimeout(3000);
    // Ping returns 1 when the echo came back; the 1000-byte payload below must round-trip as well.
    EXPECT_EQ(p.Ping(), 1) << qPrintable(p.ErrorText());
    p.setSize(1000);
    EXPECT_EQ(p.Ping(), 1) << qPrintable(p.ErrorText());
    p.setAddress(QStringLiteral("no-such-host.invalid"));
    // 0 on failure, with the reason in ErrorText.
    EXPECT_EQ(p.Ping(), 0);
    EXPECT_TRUE(p.ErrorText().startsWith(QStringLiteral("Unable to resolve "))) << qPrintable(p.ErrorText());

    int err = -1;
    p.OnDnsLookupDone = [&](TPing&, int e) { err = e; };
    p.DnsLookup(QStringLiteral("10.1.2.3"));  // a dotted address completes at once
    EXPECT_EQ(err, 0);
    EXPECT_EQ(p.DnsResult(), QStringLiteral("10.1.2.3"));
}

TEST_F(DetectorTest, WithoutPingTheHostIsAskedOverTcp)
{
    net.addresses = {QStringLiteral("10.0.0.5")};
    QTcpServer open;
    ASSERT_TRUE(open.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const quint16 closed = FreeLoopbackPort();
    struct Case {
        const char* name;
        QString host;
        bool online;
    } cases[] = {
        {"a listening port answers", QStringLiteral("127.0.0.1:%1").arg(open.serverPort()), true},
        {"a refusal comes from the host too", QStringLiteral("127.0.0.1:%1").arg(closed), true},
    };
    // Both a listening port and a refusal count as online: either answer comes from the host.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TInetDetector d;
        Counter counter;
        counter.attach(d);
        // A user who may open no ping socket: the echo cannot even be sent.
        d.Ping().setSocketKinds(false, false);
        // The host:port form makes the TCP probe use that port.
        d.SetHosts({c.host});
        d.StartEchoCheck();
        // Waits for any of three outcomes, so a wrong outcome fails the checks below instead of
        // timing out.
        ASSERT_TRUE(WaitFor([&] { return counter.check >= 1 || d.FailureCount() > 0 || d.UnknownCount() > 0; }, 10000));
        // Unavailable confirms the echo could not be sent and the TCP probe decided.
        EXPECT_TRUE(d.Ping().Unavailable());
        EXPECT_EQ(d.LastState(), c.online);
        EXPECT_EQ(d.FailureCount(), 0);
        EXPECT_EQ(counter.check, 1);
    }
    // Without ping and without an answer in time nobody knows: the state
    // stays as it was, however often it is tried. A listener whose accept
    // queue is full never answers a new connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Nothing ever calls accept on fd, so with a backlog of 0 the connections below fill its
    // queue.
    ASSERT_EQ(::listen(fd, 0), 0);
    // Reads back the port the system chose when binding to port 0.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const quint16 full = ntohs(a.sin_port);
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QStringLiteral("127.0.0.1"), full);
        // Short waits: a filler that cannot complete just stays pending.
        fillers.back()->waitForConnected(300);
    }
    TInetDetector d;
    d.Ping().setSocketKinds(false, false);
    d.IsOnline();
    ASSERT_TRUE(d.LastState());
    // A short probe timeout keeps each of the three tries well inside the 5000 wait.
    d.SetProbeTimeout(300);
    d.SetHosts({QStringLiteral("127.0.0.1:%1").arg(full)});
    for (int i = 0; i < 3; ++i) {
        // Progress is either counter growing, so a try counted as a failure still ends the wait
        // and is caught below.
        const int before = d.UnknownCount() + d.FailureCount();
        d.StartEchoCheck();
        ASSERT_TRUE(WaitFor([&] { return d.UnknownCount() + d.FailureCount() > before; }, 5000));
    }
    // All three tries are unknown, none a failure, and the online state is kept.
    EXPECT_EQ(d.UnknownCount(), 3);
    EXPECT_EQ(d.FailureCount(), 0);
    EXPECT_TRUE(d.LastState());
    ::close(fd);
}
