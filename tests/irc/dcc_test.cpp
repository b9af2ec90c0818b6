// DCC chat and file transfer on loopback without an IRC server: offers go
// to OnCTCPMsg, the other side is either our own object or a raw socket
// that behaves like another client (or an attacker).
#include "dante.h"
#include "dccfiles.h"
#include "irc/dcc.h"
#include "irc/tomirc.h"
#include "serverutil.h"
#include "session/talvodccsend.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the event loop (without sleeping) until pred holds or ms pass.
template <typename Pred>
bool RunUntil(Pred pred, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The words of an offer given to OnCTCPMsg ("PRIVMSG nick \001DCC ...\001").
QStringList offerWords(const QString& text)
{
    QString t = text;
    t.remove(QChar(1));
    return t.split(u' ');
}

quint32 ackValue(const QByteArray& b, qsizetype at)
{
    return qFromBigEndian<quint32>(b.constData() + at);
}

// Our sender with its offer captured.
struct Sender {
    TDCCSend dcc;
    QString offer;
    QStringList events;
    Sender(int packet = 1024)
    {
        dcc.setSndPacketSize(packet);
        dcc.setOfferAddress(QStringLiteral("127.0.0.1"));
        dcc.OnCTCPMsg = [this](TCustomDCC&, const QString& s) { offer = s; };
        dcc.OnComplete = [this](TDCCSend&) { events << QStringLiteral("complete"); };
        dcc.Oncancel = [this](TCustomDCC&) { events << QStringLiteral("cancel"); };
        dcc.OnDisconnect = [this](TCustomDCC&) { events << QStringLiteral("disconnect"); };
        dcc.OnConnect = [this](TCustomDCC&) { events << QStringLiteral("connect"); };
    }
    quint16 port() const { return quint16(offerWords(offer).value(6).toUInt()); }
};

struct Receiver {
    TDCCSend dcc;
    QStringList events;
    Receiver()
    {
        dcc.OnComplete = [this](TDCCSend&) { events << QStringLiteral("complete"); };
        dcc.Oncancel = [this](TCustomDCC&) { events << QStringLiteral("cancel"); };
        dcc.OnDisconnect = [this](TCustomDCC&) { events << QStringLiteral("disconnect"); };
        dcc.OnCantOpenFile = [this](TDCCSend&, const QString& f) { events << QStringLiteral("cantopen ") + f; };
    }
};

} // namespace

TEST(DccHelpers, AddressesPortsAndCounts)
{
    EXPECT_EQ(TCustomDCC::LongAddress(QStringLiteral("192.168.1.2")), QStringLiteral("3232235778"));
    EXPECT_EQ(TCustomDCC::LongAddress(QStringLiteral("127.0.0.1")), QStringLiteral("2130706433"));
    for (const char* bad : {"", "1.2.3", "1.2.3.256", "a.b.c.d", "1.2.3.4.5", "-1.2.3.4"})
        EXPECT_EQ(TCustomDCC::LongAddress(QLatin1String(bad)), QString()) << bad;

    const struct {
        const char* in;
        const char* out;
    } dotted[] = {
        {"3232235778", "192.168.1.2"},
        {"2130706433", "127.0.0.1"},
        {"10.0.0.1", "10.0.0.1"},
        {"0", ""},
        {"4294967295", ""},
        {"4294967296", ""},
        {"-5", ""},
        {"+5", ""},
        {"abc", ""},
        {"", ""},
    };
    for (const auto& c : dotted)
        EXPECT_EQ(TCustomDCC::DottedAddress(QLatin1String(c.in)), QLatin1String(c.out)) << c.in;

    EXPECT_EQ(TCustomDCC::OfferPort(QStringLiteral("5000")), 5000);
    for (const char* bad : {"0", "65536", "-1", "x", "", "99999999999"})
        EXPECT_EQ(TCustomDCC::OfferPort(QLatin1String(bad)), 0) << bad;

    EXPECT_EQ(TDCCSend::AckBytes(0x01020304), QByteArray("\x01\x02\x03\x04", 4));
    EXPECT_EQ(TDCCSend::AckBytes(0x100000005ull), QByteArray("\x00\x00\x00\x05", 4));
    // Counts past 4 GiB: the low 32 bits of what was sent.
    EXPECT_EQ(TDCCSend::AckedCount(5, 0x100000010ll), 0x100000005ll);
    EXPECT_EQ(TDCCSend::AckedCount(0xFFFFFFF0u, 0x100000010ll), 0xFFFFFFF0ll);
    EXPECT_EQ(TDCCSend::AckedCount(100, 100), 100);
    EXPECT_LT(TDCCSend::AckedCount(200, 100), 0); // more than was ever sent

    EXPECT_EQ(TDCCSend::WireName(QStringLiteral("holiday photo 2.jpg")), QStringLiteral("holiday_photo_2.jpg"));
}

TEST(DccHelpers, OfferedNamesStayInTheDownloadFolder)
{
    QTemporaryDir dir;
    const QString base = QDir(dir.path()).absolutePath();
    const struct {
        const char* offered;
        const char* name; // "" = refused
    } cases[] = {
        {"Holiday Photo.JPG", "Holiday Photo.JPG"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\boot.ini", "boot.ini"},
        {"/etc/shadow", "shadow"},
        {"C:\\Windows\\evil.exe", "evil.exe"},
        {"..", ""},
        {".", ""},
        {"...", ""},
        {"dir/", ""},
        {"name\x01.txt", ""},
        {"bad\nname", ""},
        {"c:evil", "evil"},
        {"trailing. . ", "trailing"},
        // As a buddy's offer is checked: device names and leading blanks.
        {"CON.txt", ""},
        {"lpt1", ""},
        {"  lead.txt", "lead.txt"},
    };
    for (const auto& c : cases) {
        QString why;
        const QString target = DccTargetPath(base, QString::fromLatin1(c.offered), &why);
        if (!*c.name) {
            EXPECT_EQ(target, QString()) << c.offered;
            EXPECT_FALSE(why.isEmpty()) << c.offered;
        } else {
            EXPECT_EQ(target, base + u'/' + QLatin1String(c.name)) << c.offered;
        }
    }
    EXPECT_EQ(DccTargetPath(base, QString(300, u'a')), QString());
    // Names in other scripts are fine; a mark that reverses what follows is
    // not ("photo<RLO>gpj.exe" shows as "photoexe.jpg").
    EXPECT_EQ(DccTargetPath(base, QStringLiteral(u"Übersicht café.txt")),
              base + QStringLiteral(u"/Übersicht café.txt"));
    for (const char16_t mark : {u'\u202E', u'\u2067', u'\u200F'}) {
        QString why;
        EXPECT_EQ(DccTargetPath(base, QStringLiteral(u"photo") + QChar(mark) + QStringLiteral(u"gpj.exe"), &why),
                  QString());
        EXPECT_FALSE(why.isEmpty());
    }
}

TEST(DccHelpers, HostileOffersAreRefused)
{
    QTemporaryDir dir;
    const struct {
        const char *address, *port, *size;
        bool usable;
        bool serverHere = true; // the configured IRC server is this machine
    } cases[] = {
        {"2130706433", "5000", "100", true},
        {"127.0.0.1", "1024", "0", true},
        {"127.0.0.1", "5000", "0", true, true},                   // through a server on this machine
        {"127.0.0.1", "5000", "0", false, false},                 // from afar, to a service of ours
        {"2130706434", "5000", "0", false, false},                // 127.0.0.2
        {"3325256706", "5000", "0", true, false},                 // 198.51.100.2: a partner elsewhere
        {"3758096385", "5000", "0", false},                       // 224.0.0.1: multicast
        {"4026531841", "5000", "0", false},                       // 240.0.0.1: reserved
        {"1", "5000", "0", false},                                // 0.0.0.1
        {"0", "5000", "100", false},                              // no address
        {"2130706433", "0", "100", false},                        // passive offer: nothing to connect to
        {"2130706433", "22", "100", false},                       // a service, not a DCC
        {"2130706433", "70000", "100", false},                    // no port
        {"2130706433", "5000", "-1", false},                      // negative size
        {"2130706433", "5000", "12x", false},                     // no number
        {"2130706433", "5000", "99999999999999999999999", false}, // no 64-bit number
        {"2130706433", "5000", "9000000000000000000", false},     // more than the disk holds
    };
    for (const auto& c : cases) {
        QString why;
        EXPECT_EQ(DccOfferUsable(QLatin1String(c.address), QLatin1String(c.port), QLatin1String(c.size), dir.path(),
                                 &why, c.serverHere),
                  c.usable)
            << c.address << ' ' << c.port << ' ' << c.size;
        EXPECT_EQ(why.isEmpty(), c.usable) << qPrintable(why);
    }
    // Every address of this machine's interfaces is this machine, not only
    // loopback: refused from a server elsewhere, taken from one here.
    for (const QHostAddress& own : QNetworkInterface::allAddresses()) {
        if (own.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QString address = TCustomDCC::LongAddress(own.toString());
        QString why;
        EXPECT_FALSE(DccOfferUsable(address, QStringLiteral("5000"), QStringLiteral("0"), dir.path(), &why, false))
            << qPrintable(own.toString());
        EXPECT_TRUE(DccOfferUsable(address, QStringLiteral("5000"), QStringLiteral("0"), dir.path(), &why, true))
            << qPrintable(own.toString());
    }
    // The transfer itself refuses what does not parse, connecting nothing.
    Receiver r;
    EXPECT_FALSE(r.dcc.Receive(QStringLiteral("x"), QStringLiteral("5000"), QStringLiteral("12x"),
                               dir.filePath(QStringLiteral("f")), QStringLiteral("2130706433")));
    EXPECT_FALSE(r.dcc.Receive(QStringLiteral("x"), QStringLiteral("0"), QStringLiteral("12"),
                               dir.filePath(QStringLiteral("f")), QStringLiteral("2130706433")));
    EXPECT_FALSE(r.dcc.Connected());
}

// Own files with blanks go out under '_' names and keep their name on disk.
TEST(DccSend, BlanksAreOfferedAsUnderscoresAndTheFileKeepsItsName)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("holiday photo.jpg"));
    const QByteArray data = randomBytes(3000);
    ASSERT_TRUE(writeFile(file, data));
    // Something under the underscore name must stay as it is.
    const QString other = dir.filePath(QStringLiteral("holiday_photo.jpg"));
    ASSERT_TRUE(writeFile(other, "other"));

    Sender s;
    ASSERT_TRUE(s.dcc.Offer(QStringLiteral("bob"), file, QString()));
    const QStringList w = offerWords(s.offer);
    ASSERT_EQ(w.size(), 8) << qPrintable(s.offer);
    EXPECT_EQ(w.mid(0, 4), (QStringList{"PRIVMSG", "bob", "DCC", "SEND"}));
    EXPECT_EQ(w[4], QStringLiteral("holiday_photo.jpg"));
    EXPECT_EQ(w[5], QStringLiteral("2130706433"));
    EXPECT_EQ(w[7], QStringLiteral("3000"));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(readFile(other), QByteArray("other"));

    Receiver r;
    const QString target = dir.filePath(QStringLiteral("in/got.jpg"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("in"))));
    ASSERT_TRUE(r.dcc.Receive(QStringLiteral("alice"), w[6], w[7], target, w[5]));
    ASSERT_TRUE(RunUntil([&] { return s.dcc.Complete() && r.dcc.Complete(); }));
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(readFile(file), data);
    EXPECT_EQ(readFile(other), QByteArray("other"));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".part")));
}

// Every size, both lock-step and read-ahead, byte for byte.
TEST(DccSend, FilesArriveByteIdentical)
{
    QTemporaryDir dir;
    const struct {
        qint64 size;
        int packet;
        bool announce;
    } cases[] = {
        {0, 1024, true},    {1, 1024, true},     {512, 512, false},    {1024, 1024, false},
        {8096, 1024, true}, {8097, 8096, false}, {300000, 512, false}, {300000, 1024, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 bytes, packets of %2").arg(c.size).arg(c.packet).toStdString());
        const QString src = dir.filePath(QStringLiteral("src%1").arg(c.size));
        const QByteArray data = randomBytes(c.size, quint32(c.size));
        ASSERT_TRUE(writeFile(src, data));
        Sender s(c.packet);
        int progress = 0;
        qint64 lastDone = -1;
        s.dcc.OnProgress = [&](TDCCSend&, qint64 total, qint64 done, qint64) {
            EXPECT_EQ(total, c.size);
            EXPECT_GT(done, lastDone);
            lastDone = done;
            ++progress;
        };
        ASSERT_TRUE(s.dcc.Offer(QStringLiteral("bob"), src, QStringLiteral("x")));
        const QStringList w = offerWords(s.offer);
        Receiver r;
        r.dcc.setAnnounceReadAhead(c.announce);
        const QString target = dir.filePath(QStringLiteral("dst%1-%2").arg(c.size).arg(c.packet));
        ASSERT_TRUE(r.dcc.Receive(QStringLiteral("alice"), w[6], w[7], target, w[5]));
        ASSERT_TRUE(RunUntil([&] { return s.dcc.Complete() && r.dcc.Complete(); }, 60000));
        EXPECT_EQ(readFile(target), data);
        EXPECT_EQ(r.events, QStringList{"complete"});
        EXPECT_EQ(s.events, (QStringList{"connect", "complete"}));
        EXPECT_EQ(s.dcc.PartnerReadsAhead(), c.announce && c.size > 0);
        if (c.size > 0) {
            EXPECT_EQ(lastDone, c.size);
        }
    }
}

namespace {
// Our receiver on a thread of its own: it answers faster than a turn of the
// sender's event loop. cutAt > 0: it hangs up after that many bytes.
struct ThreadedReceiver : QThread {
    QString offer, target;
    qint64 cutAt = 0;
    std::atomic<bool> complete{false};
    void run() override
    {
        TDCCSend d;
        d.setAnnounceReadAhead(false); // lock-step: one block per answer
        d.OnComplete = [this](TDCCSend&) {
            complete = true;
            quit();
        };
        d.OnProgress = [this](TDCCSend& t, qint64, qint64 done, qint64) {
            if (cutAt > 0 && done >= cutAt)
                t.Cancel();
        };
        d.Oncancel = [this](TCustomDCC&) { quit(); };
        d.OnDisconnect = [this](TCustomDCC&) { quit(); };
        const QStringList w = offerWords(offer);
        if (d.Receive(QStringLiteral("alice"), w.value(6), w.value(7), target, w.value(5)))
            exec();
    }
};
} // namespace

// With such a partner the sender waits for its answers in place, yet the
// event loop still gets its turns all through the transfer.
TEST(DccSend, AFastPartnerLeavesTheEventLoopItsTurns)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src"));
    const QByteArray data = randomBytes(8 * 1024 * 1024, 11);
    ASSERT_TRUE(writeFile(src, data));
    Sender s(512);
    ASSERT_TRUE(s.dcc.Offer(QStringLiteral("bob"), src, QString()));
    ThreadedReceiver receiver;
    receiver.offer = s.offer;
    receiver.target = dir.filePath(QStringLiteral("dst"));

    // A timer of the sender's thread: how long it ever had to wait.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        ++ticks;
    });
    sinceTick.start();
    tick.start(5);
    receiver.start();
    const bool done = RunUntil([&] { return s.dcc.Complete() && receiver.isFinished(); }, 120000);
    tick.stop();
    receiver.wait();
    ASSERT_TRUE(done);
    EXPECT_TRUE(receiver.complete);
    EXPECT_EQ(readFile(receiver.target), data);
    EXPECT_GT(s.dcc.QuickWaits(), 0);
    // Each turn waits a few milliseconds at most. A loaded test machine
    // adds delays of its own, hence the margin: what it catches is a turn
    // that keeps the loop for a good part of the transfer.
    EXPECT_GT(ticks, 1);
    EXPECT_LT(longestGap, 300) << ticks << " ticks";
}

// The quick partner hangs up in the middle: the sender learns of it after
// its wait, ends as a broken transfer, and nothing is touched after it went.
TEST(DccSend, AFastPartnerThatHangsUpEndsTheTransfer)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src"));
    ASSERT_TRUE(writeFile(src, randomBytes(4 * 1024 * 1024, 12)));
    auto* d = new TDCCSend;
    QPointer<TDCCSend> sender(d);
    d->setSndPacketSize(512);
    d->setOfferAddress(QStringLiteral("127.0.0.1"));
    QString offer;
    bool ended = false, completed = false;
    d->OnCTCPMsg = [&](TCustomDCC&, const QString& o) { offer = o; };
    d->OnComplete = [&](TDCCSend&) { completed = true; };
    // The window lets go of its transfer when told of the end; so does this.
    const auto end = [&](TCustomDCC& t) {
        ended = true;
        t.deleteLater();
    };
    d->OnDisconnect = end;
    d->Oncancel = end;
    ASSERT_TRUE(d->Offer(QStringLiteral("bob"), src, QString()));
    ThreadedReceiver receiver;
    receiver.offer = offer;
    receiver.target = dir.filePath(QStringLiteral("dst"));
    receiver.cutAt = 1024 * 1024;
    receiver.start();
    const bool over = RunUntil([&] { return ended && receiver.isFinished(); }, 60000);
    receiver.wait();
    ASSERT_TRUE(over);
    EXPECT_FALSE(receiver.complete);
    EXPECT_FALSE(completed);
    EXPECT_TRUE(RunUntil([&] { return sender.isNull(); }, 5000));
    delete sender.data();
}

// A connection that cannot be made non-blocking again after a wait in
// place would freeze the program at its next read: the transfer ends there.
TEST(DccSend, AConnectionLeftBlockingAfterAWaitIsGivenUp)
{
    static std::atomic<int> refused{0};
    refused = 0;
    // Only the sender's waits (on this thread) fail.
    SetDccRestoreFlagsForTesting([](int fd, int flags) -> int {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++refused;
            errno = EIO;
            return -1;
        }
        return ::fcntl(fd, F_SETFL, flags);
    });
    const auto restore = qScopeGuard([] { SetDccRestoreFlagsForTesting(nullptr); });
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src"));
    ASSERT_TRUE(writeFile(src, randomBytes(4 * 1024 * 1024, 13)));
    Sender s(512);
    ASSERT_TRUE(s.dcc.Offer(QStringLiteral("bob"), src, QString()));
    ThreadedReceiver receiver;
    receiver.offer = s.offer;
    receiver.target = dir.filePath(QStringLiteral("dst"));
    receiver.start();
    const bool over = RunUntil(
        [&] { return receiver.isFinished() && !s.events.isEmpty() && s.events.last() != QStringLiteral("connect"); },
        60000);
    receiver.wait();
    ASSERT_TRUE(over) << qPrintable(s.events.join(u' '));
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(s.events, (QStringList{"connect", "cancel"}));
    EXPECT_TRUE(s.dcc.Cancelled());
    EXPECT_FALSE(receiver.complete);
}

namespace {
// A sender on a thread of its own that writes as fast as the connection
// takes it, whatever the receiver answers; it reads the answers after.
struct PumpingSender : QThread {
    int listener = -1;
    quint16 listenPort = 0;
    QByteArray data;
    std::atomic<qint64> answers{0};
    PumpingSender()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            listenPort = ntohs(a.sin_port);
    }
    ~PumpingSender() override { ::close(listener); }
    QString port() const { return QString::number(listenPort); }
    void run() override
    {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        for (qsizetype at = 0; at < data.size();) {
            const ssize_t n =
                ::send(fd, data.constData() + at, size_t(std::min<qsizetype>(data.size() - at, 65536)), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            at += n;
        }
        ::shutdown(fd, SHUT_WR);
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            answers += n;
        ::close(fd);
    }
};
} // namespace

// A sender faster than the receiver can write: the receiver takes a bounded
// share per turn of the event loop and comes back for the rest, also for
// what already sits in the socket's buffer.
TEST(DccReceive, AFastSenderGetsABoundedShareOfEachTurn)
{
    QTemporaryDir dir;
    PumpingSender s;
    s.data = randomBytes(16 * 1024 * 1024, 14);
    Receiver r;
    qint64 last = 0, largestStep = 0;
    r.dcc.OnProgress = [&](TDCCSend&, qint64, qint64 done, qint64) {
        largestStep = std::max(largestStep, done - last);
        last = done;
    };
    const QString target = dir.filePath(QStringLiteral("dst"));
    ASSERT_TRUE(r.dcc.Receive(QStringLiteral("mallory"), s.port(), QString::number(s.data.size()), target,
                              QStringLiteral("127.0.0.1")));
    s.start();
    const bool done = RunUntil([&] { return r.dcc.Complete() || r.dcc.Cancelled(); }, 60000);
    s.wait();
    ASSERT_TRUE(done) << r.dcc.Position() << ' ' << last << ' ' << s.answers << ' ' << qPrintable(r.events.join(u' '));
    EXPECT_TRUE(r.dcc.Complete()) << qPrintable(r.events.join(u' '));
    EXPECT_EQ(readFile(target), s.data);
    EXPECT_LE(largestStep, 256 * 1024 + TDCCSend::kMaxPacketSize);
}

// A raw receiver: connects to an offer, and acknowledges as the test says.
struct RawReceiver {
    QTcpSocket sock;
    QByteArray got;
    explicit RawReceiver(quint16 port)
    {
        QObject::connect(&sock, &QTcpSocket::readyRead, [this] { got += sock.readAll(); });
        sock.connectToHost(QHostAddress::LocalHost, port);
    }
    void ack(quint32 n) { sock.write(TDCCSend::AckBytes(n)); }
};

// Acknowledgements that come together count by the last complete one;
// one split over two reads waits for its last bytes.
TEST(DccSend, CoalescedAndSplitAcknowledgementsKeepTheTransferGoing)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src"));
    const QByteArray data = randomBytes(4096);
    ASSERT_TRUE(writeFile(src, data));
    Sender s(1024);
    ASSERT_TRUE(s.dcc.Offer(QStringLiteral("bob"), src, QString()));
    RawReceiver r(s.port());
    ASSERT_TRUE(RunUntil([&] { return r.got.size() == 1024; }));
    // Two counts in one write: the older one and the current one.
    r.sock.write(TDCCSend::AckBytes(512) + TDCCSend::AckBytes(1024));
    ASSERT_TRUE(RunUntil([&] { return r.got.size() == 2048; }));
    // A count in two pieces.
    const QByteArray a = TDCCSend::AckBytes(2048);
    r.sock.write(a.left(1));
    r.sock.flush();
    RunUntil([] { return false; }, 100);
    EXPECT_EQ(r.got.size(), 2048); // nothing more before the count is whole
    r.sock.write(a.mid(1));
    ASSERT_TRUE(RunUntil([&] { return r.got.size() == 3072; }));
    // A count with a stray byte before the next: the whole counts decide.
    r.sock.write(TDCCSend::AckBytes(3072) + QByteArray(1, '\0'));
    ASSERT_TRUE(RunUntil([&] { return r.got.size() == 4096; }));
    r.sock.write(QByteArray("\x00\x10\x00", 3)); // with the stray byte: 0x00001000 = 4096
    ASSERT_TRUE(RunUntil([&] { return s.dcc.Complete(); }));
    EXPECT_EQ(r.got, data);
}

namespace {
// Connects to 127.0.0.1:port and writes counts of "nothing new" as fast as
// the connection takes them, 64 MB at most.
struct CountFlooder : QThread {
    quint16 port = 0;
    std::atomic<qint64> written{0};
    void run() override
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const QByteArray zeros(65536, '\0');
            while (written < qint64(64) * 1024 * 1024) {
                const ssize_t n = ::send(fd, zeros.constData(), size_t(zeros.size()), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                written += n;
            }
        }
        ::close(fd);
    }
};
} // namespace

// A receiver that floods the sender with counts faster than they are read:
// the sender gives up once it holds megabytes of them, not after it took in
// all the partner sends. (Whether the flood outruns the reader is up to the
// scheduler; a few rounds make it near certain once.)
TEST(DccSend, AFloodOfCountsIsCutOff)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src"));
    ASSERT_TRUE(writeFile(src, randomBytes(100000)));
    bool cutOff = false;
    for (int round = 0; round < 5 && !cutOff; ++round) {
        Sender s(1024);
        ASSERT_TRUE(s.dcc.Offer(QStringLiteral("bob"), src, QString()));
        CountFlooder flooder;
        flooder.port = s.port();
        flooder.start();
        const bool over = RunUntil([&] { return flooder.isFinished() && s.events.size() > 1; }, 60000);
        flooder.wait();
        ASSERT_TRUE(over) << qPrintable(s.events.join(u' '));
        EXPECT_FALSE(s.dcc.Complete());
        if (s.events.contains(QStringLiteral("cancel"))) {
            cutOff = true;
            EXPECT_LT(flooder.written, qint64(32) * 1024 * 1024);
        }
    }
    EXPECT_TRUE(cutOff);
}

// Lock-step keeps one block in flight for a receiver that does not read
// ahead; SendAhead (or our receiver) keeps a window of blocks.
TEST(DccSend, BlocksInFlightFollowTheReceiver)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src"));
    const QByteArray data = randomBytes(100000);
    ASSERT_TRUE(writeFile(src, data));
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "send-ahead" : "lock-step");
        Sender s(1000);
        s.dcc.setSendAhead(ahead);
        s.dcc.setSendAheadBlocks(8);
        ASSERT_TRUE(s.dcc.Offer(QStringLiteral("bob"), src, QString()));
        RawReceiver r(s.port());
        const int expect = ahead ? 8000 : 1000;
        ASSERT_TRUE(RunUntil([&] { return r.got.size() >= expect; }));
        RunUntil([] { return false; }, 150);
        EXPECT_EQ(r.got.size(), expect);
        // A hostile count beyond what was sent changes nothing.
        r.ack(50000);
        RunUntil([] { return false; }, 100);
        EXPECT_EQ(r.got.size(), expect);
        EXPECT_EQ(s.dcc.Acked(), 0);
        // Acknowledge everything as it comes: the rest flows.
        QObject::connect(&r.sock, &QTcpSocket::readyRead, [&] { r.ack(quint32(r.got.size())); });
        r.ack(quint32(r.got.size()));
        ASSERT_TRUE(RunUntil([&] { return s.dcc.Complete(); }));
        EXPECT_EQ(r.got, data);
        EXPECT_FALSE(s.dcc.PartnerReadsAhead());
    }
}

// A raw sender: listens, and sends what the test gives it.
struct RawSender {
    QTcpServer server;
    QTcpSocket* peer = nullptr;
    QByteArray acks;
    RawSender()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, [this] { acks += peer->readAll(); });
        });
    }
    QString port() const { return QString::number(server.serverPort()); }
};

TEST(DccReceive, NeverWritesMoreThanOfferedAndNeverReplacesUnasked)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("Notes Of Mine.TXT"));
    ASSERT_TRUE(writeFile(target, "keep me"));
    {
        // An existing file stays as it is while nobody allowed replacing it.
        Receiver r;
        RawSender s;
        EXPECT_FALSE(r.dcc.Receive(QStringLiteral("mallory"), s.port(), QStringLiteral("10"), target,
                                   QStringLiteral("127.0.0.1")));
        RunUntil([] { return false; }, 100);
        EXPECT_EQ(s.peer, nullptr);
        EXPECT_EQ(readFile(target), QByteArray("keep me"));
    }
    // Allowed: replaced only when complete; bytes past the offered size are
    // not written.
    Receiver r;
    RawSender s;
    r.dcc.setAllowOverwrite(true);
    ASSERT_TRUE(
        r.dcc.Receive(QStringLiteral("mallory"), s.port(), QStringLiteral("10"), target, QStringLiteral("2130706433")));
    ASSERT_TRUE(RunUntil([&] { return s.peer != nullptr; }));
    // Our receiver's first count: where it starts.
    ASSERT_TRUE(RunUntil([&] { return s.acks.size() >= 4; }));
    EXPECT_EQ(ackValue(s.acks, 0), 0u);
    s.peer->write("12345");
    ASSERT_TRUE(RunUntil([&] { return s.acks.size() >= 8; }));
    EXPECT_EQ(ackValue(s.acks, 4), 5u);
    EXPECT_EQ(readFile(target), QByteArray("keep me"));
    s.peer->write("67890ABCDEFGHIJ");
    ASSERT_TRUE(RunUntil([&] { return r.dcc.Complete(); }));
    EXPECT_EQ(readFile(target), QByteArray("1234567890"));
    ASSERT_TRUE(RunUntil([&] { return s.acks.size() >= 12; }));
    EXPECT_EQ(ackValue(s.acks, s.acks.size() - 4), 10u);
}

// Two transfers never share a file: a receive into a file another transfer
// writes (or its part file, or a file being sent) is refused until that
// transfer is over.
TEST(DccReceive, AFileAnotherTransferHoldsIsRefused)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("shared"));
    const QString sent = dir.filePath(QStringLiteral("mine"));
    ASSERT_TRUE(writeFile(sent, "1234567890"));
    RawSender s;
    auto first = std::make_unique<Receiver>();
    ASSERT_TRUE(first->dcc.Receive(QStringLiteral("mallory"), s.port(), QStringLiteral("100"), target,
                                   QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(RunUntil([&] { return s.peer != nullptr; }));
    s.peer->write(QByteArray(40, 'x'));
    ASSERT_TRUE(RunUntil([&] { return first->dcc.Position() == 40; }));
    Sender own;
    ASSERT_TRUE(own.dcc.Offer(QStringLiteral("bob"), sent, QString()));

    RawSender other;
    for (const QString& path :
         {target, target + QStringLiteral(".part"), sent, dir.filePath(QStringLiteral("./mine"))}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(TDCCSend::FileInUse(path));
        Receiver second;
        second.dcc.setAllowOverwrite(true);
        EXPECT_FALSE(second.dcc.Receive(QStringLiteral("eve"), other.port(), QStringLiteral("100"), path,
                                        QStringLiteral("127.0.0.1")));
    }
    // A part file named like the first target would clash as well.
    EXPECT_TRUE(TDCCSend::FileInUse(dir.filePath(QStringLiteral("shared.part"))));
    EXPECT_FALSE(TDCCSend::FileInUse(dir.filePath(QStringLiteral("shared2"))));
    RunUntil([] { return false; }, 100);
    EXPECT_EQ(other.peer, nullptr);

    // Over (cancelled, or gone): the file is free again.
    first->dcc.Cancel();
    own.dcc.Cancel();
    EXPECT_FALSE(TDCCSend::FileInUse(target));
    EXPECT_FALSE(TDCCSend::FileInUse(sent));
    first.reset();
    EXPECT_EQ(readFile(target + QStringLiteral(".part")), QByteArray(40, 'x'));
    Receiver again;
    EXPECT_TRUE(again.dcc.Receive(QStringLiteral("eve"), other.port(), QStringLiteral("100"), target,
                                  QStringLiteral("127.0.0.1")));
}

// A sender that stops half-way: the receiver keeps its part file and says
// the connection ended, without completing.
TEST(DccReceive, ACutConnectionKeepsThePartFile)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("big"));
    Receiver r;
    RawSender s;
    ASSERT_TRUE(
        r.dcc.Receive(QStringLiteral("mallory"), s.port(), QStringLiteral("100"), target, QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(RunUntil([&] { return s.peer != nullptr; }));
    s.peer->write(QByteArray(40, 'x'));
    ASSERT_TRUE(RunUntil([&] { return r.dcc.Position() == 40; }));
    s.peer->abort();
    ASSERT_TRUE(RunUntil([&] { return !r.events.isEmpty(); }));
    EXPECT_EQ(r.events, QStringList{"disconnect"});
    EXPECT_FALSE(r.dcc.Complete());
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(readFile(target + QStringLiteral(".part")), QByteArray(40, 'x'));
}

// No connection within TimeOut seconds cancels the offer; nobody gets in
// afterwards.
TEST(DccOffer, TimesOutWithoutAConnection)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src"));
    ASSERT_TRUE(writeFile(src, "abc"));
    Sender s;
    s.dcc.setTimeOut(1);
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(s.dcc.Offer(QStringLiteral("bob"), src, QString()));
    const quint16 port = s.port();
    ASSERT_TRUE(RunUntil([&] { return s.events.contains(QStringLiteral("cancel")); }, 5000));
    EXPECT_GE(t.elapsed(), 900);
    EXPECT_LE(t.elapsed(), 3000);
    EXPECT_EQ(s.dcc.ListenPort(), 0);
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(late.waitForConnected(1000) && late.waitForReadyRead(300));

    // The chat offer too.
    TDCCChat chat;
    chat.setTimeOut(1);
    bool cancelled = false;
    chat.OnCTCPMsg = [](TCustomDCC&, const QString&) {};
    chat.Oncancel = [&](TCustomDCC&) { cancelled = true; };
    ASSERT_TRUE(chat.Offer(QStringLiteral("bob")));
    EXPECT_TRUE(RunUntil([&] { return cancelled; }, 5000));

    // A missing file: cancelled at once, no offer.
    Sender gone;
    EXPECT_FALSE(gone.dcc.Offer(QStringLiteral("bob"), dir.filePath(QStringLiteral("none")), QString()));
    EXPECT_EQ(gone.events, QStringList{"cancel"});
    EXPECT_TRUE(gone.offer.isEmpty());
}

// What the chat partner sends is text to show: lines of at most
// kMaxChatLine bytes, each taken as it stands.
TEST(DccChat, PeerLinesAreBoundedData)
{
    TDCCChat chat;
    chat.setOfferAddress(QStringLiteral("127.0.0.1"));
    QString offer;
    QStringList lines, events;
    chat.OnCTCPMsg = [&](TCustomDCC&, const QString& s) { offer = s; };
    chat.OnMessage = [&](TCustomDCC&, bool self, const QString& nick, const QString& text) {
        lines << QStringLiteral("%1|%2|%3").arg(self).arg(nick, text);
    };
    chat.OnConnect = [&](TCustomDCC&) { events << QStringLiteral("connect"); };
    chat.OnDisconnect = [&](TCustomDCC&) { events << QStringLiteral("disconnect"); };
    ASSERT_TRUE(chat.Offer(QStringLiteral("bob")));
    const QStringList w = offerWords(offer);
    ASSERT_EQ(w.size(), 7) << qPrintable(offer);
    EXPECT_EQ(w.mid(0, 5), (QStringList{"PRIVMSG", "bob", "DCC", "CHAT", "chat"}));
    EXPECT_EQ(w[5], QStringLiteral("2130706433"));

    QTcpSocket peer;
    QByteArray fromUs;
    QObject::connect(&peer, &QTcpSocket::readyRead, [&] { fromUs += peer.readAll(); });
    peer.connectToHost(QHostAddress::LocalHost, quint16(w[6].toUInt()));
    ASSERT_TRUE(RunUntil([&] { return chat.Connected(); }));
    EXPECT_EQ(events, QStringList{"connect"});

    const QByteArray longLine(TDCCChat::kMaxChatLine * 3, 'A');
    peer.write("/join #evil\r\n\001DCC SEND x 1 2 3\001\r\n");
    peer.write(longLine.left(5000));
    peer.flush();
    RunUntil([] { return false; }, 50);
    peer.write(longLine.mid(5000) + "TAIL\r\nafter\n");
    peer.write("gr\xc3\xbc\xc3\x9f\r\nlatin \xfc \x80uro\n");
    ASSERT_TRUE(RunUntil([&] { return lines.size() == 6; }));
    EXPECT_EQ(lines[0], QStringLiteral("0|bob|/join #evil"));
    EXPECT_EQ(lines[1], QStringLiteral("0|bob|\001DCC SEND x 1 2 3\001"));
    EXPECT_EQ(lines[2], QStringLiteral("0|bob|") + QString(TDCCChat::kMaxChatLine, u'A'));
    EXPECT_EQ(lines[3], QStringLiteral("0|bob|after"));
    EXPECT_EQ(lines[4], QStringLiteral("0|bob|gr\u00fc\u00df"));
    EXPECT_EQ(lines[5], QStringLiteral("0|bob|latin \u00fc \u20acuro")); // Windows-1252, as IRC lines

    // An own line over the limit is cut between characters.
    {
        fromUs.clear();
        const QString euros(TDCCChat::kMaxChatLine, QChar(0x20AC)); // 3 bytes each
        EXPECT_TRUE(chat.Send(u'x' + euros));
        ASSERT_TRUE(RunUntil([&] { return fromUs.endsWith("\r\n"); }));
        const QByteArray sent = fromUs.chopped(2);
        EXPECT_LE(sent.size(), TDCCChat::kMaxChatLine);
        EXPECT_EQ(sent.size(), 1 + (TDCCChat::kMaxChatLine - 1) / 3 * 3);
        EXPECT_EQ(QString::fromUtf8(sent).toUtf8(), sent); // valid UTF-8 to its end
        lines.removeLast();
        fromUs.clear();
    }

    // Own lines: one line each, never more.
    EXPECT_FALSE(chat.Send(QStringLiteral("   ")));
    EXPECT_TRUE(chat.Send(QStringLiteral("hi\r\nPRIVMSG x :y")));
    ASSERT_TRUE(RunUntil([&] { return fromUs.endsWith("\r\n"); }));
    EXPECT_EQ(fromUs, QByteArray("hi  PRIVMSG x :y\r\n"));
    EXPECT_EQ(lines.last(), QStringLiteral("1|bob|hi  PRIVMSG x :y"));

    peer.disconnectFromHost();
    ASSERT_TRUE(RunUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events.last(), QStringLiteral("disconnect"));
    EXPECT_FALSE(chat.Send(QStringLiteral("anyone?")));
}

// Empty lines are dropped; a flood of lines is shown a bounded number per
// turn of the event loop, and none is lost.
TEST(DccChat, AFloodOfLinesIsHandledInTurns)
{
    TDCCChat chat;
    chat.setOfferAddress(QStringLiteral("127.0.0.1"));
    QString offer;
    QStringList lines;
    int turn = 0, inThisTurn = 0, mostInATurn = 0, lastTurn = -1;
    chat.OnCTCPMsg = [&](TCustomDCC&, const QString& s) { offer = s; };
    chat.OnMessage = [&](TCustomDCC&, bool, const QString&, const QString& text) {
        lines << text;
        inThisTurn = turn == lastTurn ? inThisTurn + 1 : 1;
        lastTurn = turn;
        mostInATurn = std::max(mostInATurn, inThisTurn);
    };
    ASSERT_TRUE(chat.Offer(QStringLiteral("bob")));
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, quint16(offerWords(offer).value(6).toUInt()));
    ASSERT_TRUE(RunUntil([&] { return chat.Connected(); }));
    // Every turn of the event loop counts.
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] { ++turn; });
    turns.start(0);

    QByteArray flood = QByteArray(200000, '\n') + QByteArray("\r\n\r\r\n").repeated(1000);
    QStringList expect;
    for (int i = 0; i < 1000; ++i) {
        flood += "line " + QByteArray::number(i) + (i % 2 ? "\r\n" : "\n");
        if (i % 100 == 0)
            flood += "\n\r\n";
        expect << QStringLiteral("line %1").arg(i);
    }
    peer.write(flood);
    int turnOfTheFirstLine = -1;
    ASSERT_TRUE(RunUntil(
        [&] {
            if (turnOfTheFirstLine < 0 && !lines.isEmpty())
                turnOfTheFirstLine = turn;
            return lines.size() >= expect.size();
        },
        60000));
    RunUntil([] { return false; }, 50);
    EXPECT_EQ(lines, expect);
    EXPECT_LE(mostInATurn, TDCCChat::kLinesPerTurn);
    EXPECT_GT(mostInATurn, 1);
    // The bare line feeds in front are work too: they took their turns
    // instead of one long stall before the first line.
    EXPECT_GE(turnOfTheFirstLine, 200000 / TDCCChat::kLinesPerTurn / 2);

    // Lines that came right before the end are all shown, then the end.
    bool ended = false;
    int linesAtEnd = -1;
    chat.OnDisconnect = [&](TCustomDCC&) {
        ended = true;
        linesAtEnd = int(lines.size());
    };
    lines.clear();
    peer.write(flood);
    peer.disconnectFromHost();
    ASSERT_TRUE(RunUntil([&] { return ended; }));
    EXPECT_EQ(lines, expect);
    EXPECT_EQ(linesAtEnd, expect.size());
}

// A partner that sends faster than the chat shows its lines is slowed down
// by TCP: the socket holds a bounded amount we have not read, whatever the
// partner tries to send, on own offers, on offers we take, and through a
// proxy.
TEST(DccChat, APartnerFasterThanTheViewIsSlowedDownNotBuffered)
{
    TestDante dante;
    QString error;
    ASSERT_TRUE(dante.Start(TestDante::NoAuth, &error)) << qPrintable(error);
    enum Way { OwnOffer, TakenOffer, ThroughAProxy };
    for (Way way : {OwnOffer, TakenOffer, ThroughAProxy}) {
        SCOPED_TRACE(int(way));
        TDCCChat chat;
        chat.setOfferAddress(QStringLiteral("127.0.0.1"));
        QString offer;
        qint64 shown = 0;
        chat.OnCTCPMsg = [&](TCustomDCC&, const QString& s) { offer = s; };
        chat.OnMessage = [&](TCustomDCC&, bool, const QString&, const QString&) { ++shown; };

        // The partner: a plain non-blocking socket that writes all it can.
        int fd = -1;
        const auto closeFd = qScopeGuard([&fd] {
            if (fd >= 0)
                ::close(fd);
        });
        if (way == OwnOffer) {
            ASSERT_TRUE(chat.Offer(QStringLiteral("bob")));
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(quint16(offerWords(offer).value(6).toUInt()));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        } else {
            QTcpServer partner;
            ASSERT_TRUE(partner.listen(QHostAddress::LocalHost, 0));
            if (way == ThroughAProxy) {
                TSocksSettings socks;
                socks.Server = QStringLiteral("127.0.0.1");
                socks.Port = QString::number(dante.Port());
                chat.setProxy(socks);
            }
            ASSERT_TRUE(
                chat.Accept(QStringLiteral("bob"), QString::number(partner.serverPort()), QStringLiteral("127.0.0.1")));
            ASSERT_TRUE(RunUntil([&] { return partner.hasPendingConnections(); }));
            QTcpSocket* s = partner.nextPendingConnection();
            fd = ::dup(int(s->socketDescriptor()));
            s->abort();
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ASSERT_TRUE(RunUntil([&] { return chat.Connected(); }));
        QList<QTcpSocket*> sockets = chat.findChildren<QTcpSocket*>();
        ASSERT_FALSE(sockets.isEmpty());

        const QByteArray block = QByteArray("x\n").repeated(32 * 1024);
        constexpr qint64 kTries = 128LL * 1024 * 1024;
        qint64 written = 0, mostHeld = 0;
        QElapsedTimer clock;
        clock.start();
        while (written < kTries && clock.elapsed() < 4000) {
            const ssize_t n = ::send(fd, block.constData(), size_t(block.size()), MSG_NOSIGNAL);
            if (n > 0)
                written += n;
            RunUntil([] { return false; }, 1);
            for (QTcpSocket* s : chat.findChildren<QTcpSocket*>())
                mostHeld = std::max(mostHeld, s->bytesAvailable());
        }
        EXPECT_LE(mostHeld, TCustomDCC::kReadBufferBytes);
        // The rest waits in the kernel's buffers (a few megabytes on
        // loopback), not in ours: the partner could not hand over all it tried.
        EXPECT_LT(written, kTries);
        EXPECT_GT(shown, 0);
    }
}

// Where this machine's address goes: the rules for the address of own
// offers, and whether the configured IRC server is this machine.
TEST(DccAddresses, OwnOffersCarryAnAddressPartnersCanReach)
{
    const QList<QHostAddress> interfaces{
        QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(QStringLiteral("169.254.3.4")),
        QHostAddress(QStringLiteral("192.0.2.10")), QHostAddress(QStringLiteral("::1"))};
    const struct {
        const char *configured, *local;
        bool serverHere;
        const char* offered;
        bool guessed;
    } cases[] = {
        {"203.0.113.5", "127.0.0.1", false, "203.0.113.5", false}, // the user's word
        {"", "198.51.100.4", false, "198.51.100.4", false},        // where the connection goes out
        {"", "127.0.0.1", true, "127.0.0.1", false},               // server here: loopback is right
        {"", "127.0.0.1", false, "192.0.2.10", true},              // a proxy or tunnel here
        {"", "169.254.9.9", false, "192.0.2.10", true},            // link-local
        {"", "", false, "192.0.2.10", false},                      // no session
    };
    for (const auto& c : cases) {
        bool guessed = !c.guessed;
        EXPECT_EQ(TCustomDCC::ChooseOfferAddress(QLatin1String(c.configured), QLatin1String(c.local), c.serverHere,
                                                 interfaces, &guessed),
                  QLatin1String(c.offered))
            << c.local;
        EXPECT_EQ(guessed, c.guessed) << c.local;
    }
    // Nothing but loopback: right for a server here, no offer for one elsewhere.
    EXPECT_EQ(TCustomDCC::ChooseOfferAddress(QString(), QString(), true, {}, nullptr), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(TCustomDCC::ChooseOfferAddress(QString(), QStringLiteral("127.0.0.1"), false, {}, nullptr), QString());

    const struct {
        const char* server;
        bool socks;
        bool here;
    } servers[] = {
        {"127.0.0.1", false, true},        {"127.0.0.1", true, true},      {"localhost", true, true},
        {"LOCALHOST", false, true},        {"irc.localhost", false, true}, {"198.51.100.1", false, false},
        {"irc.example.org", false, false}, // not connected: not known to be here
        {"irc.example.org", true, false},
    };
    for (const auto& c : servers) {
        TTomIRC irc;
        irc.setAddr(QLatin1String(c.server));
        if (c.socks) {
            TSocksSettings socks;
            socks.Server = QStringLiteral("127.0.0.1");
            socks.Port = QStringLiteral("1080");
            irc.setSocks(socks);
        }
        EXPECT_EQ(DccServerIsHere(irc), c.here) << c.server;
    }
    for (const QHostAddress& own : QNetworkInterface::allAddresses()) {
        TTomIRC irc;
        irc.setAddr(own.toString());
        EXPECT_TRUE(DccServerIsHere(irc)) << qPrintable(own.toString());
    }
}

// An own offer goes through the IRC server, where anybody may read it: once
// the partner's address is known, nobody else gets in, and the offer waits
// for the partner.
TEST(DccOffer, OnlyThePartnersAddressGetsIn)
{
    TDCCChat chat;
    chat.setOfferAddress(QStringLiteral("127.0.0.1"));
    chat.setPartnerAddress(QStringLiteral("127.0.0.2"));
    QString offer;
    chat.OnCTCPMsg = [&](TCustomDCC&, const QString& s) { offer = s; };
    ASSERT_TRUE(chat.Offer(QStringLiteral("bob")));
    const quint16 port = quint16(offerWords(offer).value(6).toUInt());

    QTcpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.1"))));
    stranger.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(RunUntil([&] { return stranger.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_FALSE(chat.Connected());
    EXPECT_EQ(chat.ListenPort(), port);

    QTcpSocket partner;
    ASSERT_TRUE(partner.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    partner.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(RunUntil([&] { return chat.Connected(); }));
    EXPECT_EQ(chat.Adr(), QStringLiteral("127.0.0.2"));
}

// While the IRC session goes through a proxy, DCC does too, or not at all:
// a connection to an offer never leaves this machine directly.
TEST(DccProxy, ConnectionsGoThroughTheSessionsProxyOrNowhere)
{
    const auto proxyAt = [](quint16 port, const char* level = "5") {
        TSocksSettings s;
        s.Level = QLatin1String(level);
        s.Server = QStringLiteral("127.0.0.1");
        s.Port = QString::number(port);
        return s;
    };
    const auto offerChat = [](TDCCChat& chat, QString& offer) {
        chat.setOfferAddress(QStringLiteral("127.0.0.1"));
        chat.OnCTCPMsg = [&offer](TCustomDCC&, const QString& s) { offer = s; };
        return chat.Offer(QStringLiteral("me"));
    };

    // The session's proxy is the DCC's.
    {
        TTomIRC irc;
        irc.setSocks(proxyAt(1080, "4"));
        TDCCChat chat;
        chat.setIRC(&irc);
        EXPECT_EQ(chat.Proxy().Server, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(chat.Proxy().Level, QStringLiteral("4"));
        QString offer;
        EXPECT_FALSE(offerChat(chat, offer)); // and own offers wait for a direct connection
    }
    // A proxy that is not there: the partner is never reached directly.
    {
        TDCCChat partner;
        QString offer;
        ASSERT_TRUE(offerChat(partner, offer));
        TDCCChat chat;
        bool cancelled = false;
        chat.Oncancel = [&](TCustomDCC&) { cancelled = true; };
        chat.setProxy(proxyAt(FreeLoopbackPort()));
        chat.Accept(QStringLiteral("bob"), offerWords(offer).value(6), QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(RunUntil([&] { return cancelled; }));
        RunUntil([] { return false; }, 100);
        EXPECT_FALSE(partner.Connected());
    }
    // Settings that name no usable proxy: refused before anything is sent.
    {
        TDCCChat chat;
        TSocksSettings broken = proxyAt(0);
        chat.setProxy(broken);
        EXPECT_FALSE(chat.Accept(QStringLiteral("bob"), QStringLiteral("5000"), QStringLiteral("127.0.0.1")));
        EXPECT_FALSE(chat.Refusal().isEmpty());
        TDCCSend receive;
        receive.setProxy(broken);
        QTemporaryDir dir;
        EXPECT_FALSE(receive.Receive(QStringLiteral("bob"), QStringLiteral("5000"), QStringLiteral("10"),
                                     dir.filePath(QStringLiteral("f")), QStringLiteral("127.0.0.1")));
        EXPECT_FALSE(receive.Refusal().isEmpty());
    }
    // Own offers would show partners this computer: refused, nothing sent.
    {
        TDCCChat chat;
        chat.setProxy(proxyAt(1080));
        QString offer;
        EXPECT_FALSE(offerChat(chat, offer));
        EXPECT_TRUE(offer.isEmpty());
        EXPECT_FALSE(chat.Refusal().isEmpty());
        EXPECT_EQ(chat.ListenPort(), 0);
    }
    // Through a real proxy (SOCKS 5 and 4) the chat works, and a file comes
    // whole: the transfer reads and writes the proxied connection as any.
    TestDante dante;
    QString error;
    ASSERT_TRUE(dante.Start(TestDante::NoAuth, &error)) << qPrintable(error);
    for (const char* level : {"5", "4"}) {
        SCOPED_TRACE(level);
        TDCCChat partner;
        QString offer;
        QStringList got;
        ASSERT_TRUE(offerChat(partner, offer));
        partner.OnMessage = [&](TCustomDCC&, bool, const QString&, const QString& text) { got << text; };
        TDCCChat chat;
        chat.setProxy(proxyAt(dante.Port(), level));
        ASSERT_TRUE(chat.Accept(QStringLiteral("bob"), offerWords(offer).value(6), QStringLiteral("127.0.0.1")));
        ASSERT_TRUE(RunUntil([&] { return chat.Connected() && partner.Connected(); }));
        EXPECT_EQ(chat.Adr(), QStringLiteral("127.0.0.1"));
        EXPECT_TRUE(chat.Send(QStringLiteral("through the proxy")));
        ASSERT_TRUE(RunUntil([&] { return !got.isEmpty(); }));
        EXPECT_EQ(got, QStringList{"through the proxy"});
    }
    QTemporaryDir dir;
    const QByteArray data = randomBytes(300000);
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    ASSERT_TRUE(writeFile(source, data));
    Sender s(1024);
    ASSERT_TRUE(s.dcc.Offer(QStringLiteral("bob"), source, QString()));
    Receiver r;
    r.dcc.setProxy(proxyAt(dante.Port()));
    const QString target = dir.filePath(QStringLiteral("target.bin"));
    ASSERT_TRUE(r.dcc.Receive(QStringLiteral("alice"), QString::number(s.port()), QString::number(data.size()), target,
                              QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(RunUntil([&] { return r.dcc.Complete() && s.dcc.Complete(); }, 30000))
        << qPrintable(r.events.join(u','));
    EXPECT_EQ(readFile(target), data);
}

// The partner's address for an own offer comes from what the session saw of
// the partner, or from asking the server (USERHOST).
TEST(DccOffer, ThePartnersAddressComesFromTheSession)
{
    TTomIRC irc;
    irc.setNick(QStringLiteral("me"));
    QStringList sent;
    irc.setWireSink([&](const QByteArray& b) { sent << QString::fromUtf8(b).trimmed(); });
    irc.ProcessLine(QStringLiteral(":bob!b@198.51.100.7 PRIVMSG me :hi"));
    TDCCChat toBob;
    toBob.setIRC(&irc);
    toBob.setServerHere(true);
    toBob.setOfferAddress(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(toBob.Offer(QStringLiteral("bob")));
    EXPECT_EQ(toBob.PartnerAddress(), QStringLiteral("198.51.100.7"));
    EXPECT_TRUE(sent.filter(QStringLiteral("USERHOST")).isEmpty());

    TDCCChat toCarol;
    toCarol.setIRC(&irc);
    toCarol.setOfferAddress(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(toCarol.Offer(QStringLiteral("carol")));
    EXPECT_TRUE(toCarol.PartnerAddress().isEmpty());
    EXPECT_TRUE(sent.contains(QStringLiteral("USERHOST carol")));
    // The answer comes before the partner: a stranger is refused.
    irc.ProcessLine(QStringLiteral(":srv 302 me :carol=+c@127.0.0.2"));
    bool refused = false;
    toCarol.OnStrangerRefused = [&](TCustomDCC&, const QString& from) { refused = from == QLatin1String("127.0.0.1"); };
    QTcpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.1"))));
    stranger.connectToHost(QHostAddress::LocalHost, toCarol.ListenPort());
    ASSERT_TRUE(RunUntil([&] { return refused; }));
    EXPECT_EQ(toCarol.PartnerAddress(), QStringLiteral("127.0.0.2"));
    EXPECT_FALSE(toCarol.Connected());
}

// Resuming without a session: the receiver asks with DCC RESUME, the
// sender answers DCC ACCEPT and sends the rest; a sender that does not
// answer gets a plain receive from the start.
// Resuming, when the user agreed to continue the part file: the receiver
// asks with DCC RESUME, the sender answers DCC ACCEPT and sends the rest; a
// sender that does not answer gets a plain receive from the start, into a
// part file of its own (the earlier one stays as it was).
TEST(DccResume, ContinuesAPartFileOrStartsOver)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src file"));
    const QByteArray data = randomBytes(50000);
    ASSERT_TRUE(writeFile(src, data));
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "resumed" : "not answered");
        const QString target = dir.filePath(answer ? QStringLiteral("a") : QStringLiteral("b"));
        ASSERT_TRUE(writeFile(target + QStringLiteral(".part"), data.left(20000)));
        Sender s;
        ASSERT_TRUE(s.dcc.Offer(QStringLiteral("bob"), src, QString()));
        const QStringList w = offerWords(s.offer);
        Receiver r;
        r.dcc.setTimeOut(1);
        QString asked;
        r.dcc.OnCTCPMsg = [&](TCustomDCC&, const QString& text) { asked = text; };
        {
            // With the usual time-out the answer is awaited a short time
            // only: the offer must still be open for a plain receive.
            Receiver patient;
            patient.dcc.OnCTCPMsg = r.dcc.OnCTCPMsg;
            patient.dcc.setAllowResume(true);
            ASSERT_TRUE(patient.dcc.Receive(QStringLiteral("alice"), w[6], w[7], target, w[5], w[4]));
            EXPECT_TRUE(patient.dcc.Resuming());
            EXPECT_EQ(patient.dcc.TimeOut(), 60);
            EXPECT_EQ(patient.dcc.ResumeWaitMs(), TDCCSend::kResumeAnswerSeconds * 1000);
            // Given up meanwhile: a late answer connects nothing.
            patient.dcc.Cancel();
            EXPECT_FALSE(TDCCSend::HandleResumeCtcp(nullptr, QStringLiteral("alice"), QStringLiteral("ACCEPT"), w[4],
                                                    w[6], QStringLiteral("20000")));
        }
        r.dcc.OnCTCPMsg = [&](TCustomDCC&, const QString& text) { asked = text; };
        r.dcc.setAllowResume(true);
        ASSERT_TRUE(r.dcc.Receive(QStringLiteral("alice"), w[6], w[7], target, w[5], w[4]));
        EXPECT_TRUE(r.dcc.Resuming());
        EXPECT_EQ(r.dcc.ResumeWaitMs(), 1000);
        QStringList q = offerWords(asked);
        EXPECT_EQ(q, (QStringList{"PRIVMSG", "alice", "DCC", "RESUME", "src_file", w[6], "20000"}));
        if (answer) {
            EXPECT_FALSE(TDCCSend::HandleResumeCtcp(nullptr, QStringLiteral("mallory"), QStringLiteral("RESUME"), q[4],
                                                    q[5], q[6]));
            ASSERT_TRUE(
                TDCCSend::HandleResumeCtcp(nullptr, QStringLiteral("bob"), QStringLiteral("RESUME"), q[4], q[5], q[6]));
            q = offerWords(s.offer);
            EXPECT_EQ(q, (QStringList{"PRIVMSG", "bob", "DCC", "ACCEPT", "src_file", w[6], "20000"}));
            ASSERT_TRUE(TDCCSend::HandleResumeCtcp(nullptr, QStringLiteral("ALICE"), QStringLiteral("ACCEPT"), q[4],
                                                   q[5], q[6]));
        }
        ASSERT_TRUE(RunUntil([&] { return s.dcc.Complete() && r.dcc.Complete(); }, 10000));
        EXPECT_EQ(readFile(target), data);
        EXPECT_EQ(s.dcc.StartPosition(), answer ? 20000 : 0);
        EXPECT_EQ(r.dcc.StartPosition(), answer ? 20000 : 0);
        if (!answer) {
            EXPECT_EQ(readFile(target + QStringLiteral(".part")), data.left(20000));
        }
    }
}

// An earlier part file is never opened unasked: not cut when the new offer
// is smaller, not continued with a stranger's bytes when it is larger; the
// new bytes go to a part file of their own.
TEST(DccResume, AnEarlierPartFileIsLeftAloneUnlessTheUserContinuesIt)
{
    QTemporaryDir dir;
    const QByteArray earlier = "bytes of an earlier file";
    for (const qint64 size : {qint64(5), qint64(5000)}) {
        SCOPED_TRACE(size);
        const QString src = dir.filePath(QStringLiteral("src%1").arg(size));
        const QByteArray data = randomBytes(size, 3);
        ASSERT_TRUE(writeFile(src, data));
        const QString target = dir.filePath(QStringLiteral("dst%1").arg(size));
        ASSERT_TRUE(writeFile(target + QStringLiteral(".part"), earlier));
        Sender s;
        ASSERT_TRUE(s.dcc.Offer(QStringLiteral("bob"), src, QString()));
        const QStringList w = offerWords(s.offer);
        Receiver r;
        QString asked;
        r.dcc.OnCTCPMsg = [&](TCustomDCC&, const QString& text) { asked = text; };
        ASSERT_TRUE(r.dcc.Receive(QStringLiteral("alice"), w[6], w[7], target, w[5], w[4]));
        EXPECT_FALSE(r.dcc.Resuming());
        EXPECT_EQ(r.dcc.PartFilename(), target + QStringLiteral(".1.part"));
        ASSERT_TRUE(RunUntil([&] { return s.dcc.Complete() && r.dcc.Complete(); }, 10000));
        EXPECT_TRUE(asked.isEmpty());
        EXPECT_EQ(readFile(target), data);
        EXPECT_EQ(readFile(target + QStringLiteral(".part")), earlier);
    }
}

// A sender answers one DCC RESUME per offer: repeats, with the same or
// another position, get no answer and do not keep the offer open.
TEST(DccResume, OneAnswerPerOffer)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src"));
    ASSERT_TRUE(writeFile(src, randomBytes(5000)));
    Sender s;
    s.dcc.setTimeOut(1);
    QStringList sent;
    s.dcc.OnCTCPMsg = [&](TCustomDCC&, const QString& text) { sent << text; };
    ASSERT_TRUE(s.dcc.Offer(QStringLiteral("bob"), src, QString()));
    const QString port = offerWords(sent.value(0)).value(6);
    const auto resume = [&](const char* position) {
        return TDCCSend::HandleResumeCtcp(nullptr, QStringLiteral("bob"), QStringLiteral("RESUME"),
                                          QStringLiteral("src"), port, QLatin1String(position));
    };
    ASSERT_TRUE(resume("100"));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(offerWords(sent[1]).mid(2), (QStringList{"DCC", "ACCEPT", "src", port, "100"}));
    // Repeats keep coming, more often than the time-out: the offer still
    // ends a time-out after the answer.
    QElapsedTimer t;
    t.start();
    const bool ended = RunUntil(
        [&] {
            if (s.events.contains(QStringLiteral("cancel")))
                return true;
            EXPECT_FALSE(resume("100"));
            EXPECT_FALSE(resume("200"));
            RunUntil([] { return false; }, 100);
            return false;
        },
        4000);
    EXPECT_TRUE(ended);
    EXPECT_LT(t.elapsed(), 2500);
    EXPECT_EQ(sent.size(), 2);
    EXPECT_EQ(s.dcc.StartPosition(), 100);
}

// An owner may delete the transfer from inside its own events.
TEST(DccTransfer, DeletedFromItsOwnConnectEvent)
{
    QTemporaryDir dir;
    for (bool sending : {false, true}) {
        SCOPED_TRACE(sending ? "sender" : "receiver");
        QPointer<TDCCSend> dcc = new TDCCSend;
        dcc->OnConnect = [&dcc](TCustomDCC&) { delete dcc.data(); };
        RawSender s;
        std::unique_ptr<RawReceiver> r;
        if (sending) {
            const QString src = dir.filePath(QStringLiteral("src"));
            ASSERT_TRUE(writeFile(src, randomBytes(5000)));
            QString offer;
            dcc->setOfferAddress(QStringLiteral("127.0.0.1"));
            dcc->OnCTCPMsg = [&](TCustomDCC&, const QString& text) { offer = text; };
            ASSERT_TRUE(dcc->Offer(QStringLiteral("bob"), src, QString()));
            r = std::make_unique<RawReceiver>(quint16(offerWords(offer).value(6).toUInt()));
        } else {
            ASSERT_TRUE(dcc->Receive(QStringLiteral("mallory"), s.port(), QStringLiteral("10"),
                                     dir.filePath(QStringLiteral("t")), QStringLiteral("127.0.0.1")));
        }
        ASSERT_TRUE(RunUntil([&] { return dcc.isNull(); }));
        RunUntil([] { return false; }, 50);
    }
}

// A link or a special file in the download folder under the target's name
// or its part file's name: the receive does not start, and what the link
// points to stays as it is.
TEST(DccReceive, LinksAndSpecialFilesInTheDownloadFolderAreRefused)
{
    QTemporaryDir dir, elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(writeFile(victim, "precious"));
    const QString missing = elsewhere.filePath(QStringLiteral("missing"));
    const struct {
        const char* what;
        const char* at; // "part" or "target"
        bool dangling;
        bool fifo;
    } cases[] = {
        {"link as part file", "part", false, false}, {"dangling link as part file", "part", true, false},
        {"link as target", "target", false, false},  {"dangling link as target", "target", true, false},
        {"pipe as part file", "part", false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString target = dir.filePath(QStringLiteral("t%1").arg(++n));
        const QString at = qstrcmp(c.at, "part") == 0 ? target + QStringLiteral(".part") : target;
        if (c.fifo)
            ASSERT_EQ(mkfifo(QFile::encodeName(at).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link(c.dangling ? missing : victim, at));
        Receiver r;
        r.dcc.setAllowOverwrite(true); // even when the user said yes
        RawSender s;
        if (at == target) {
            ASSERT_FALSE(r.dcc.Receive(QStringLiteral("mallory"), s.port(), QStringLiteral("10"), target,
                                       QStringLiteral("127.0.0.1")));
            RunUntil([] { return false; }, 100);
            EXPECT_EQ(s.peer, nullptr);
        } else {
            // A part file that is none of ours is passed over, never opened.
            ASSERT_TRUE(r.dcc.Receive(QStringLiteral("mallory"), s.port(), QStringLiteral("10"), target,
                                      QStringLiteral("127.0.0.1")));
            EXPECT_EQ(r.dcc.PartFilename(), target + QStringLiteral(".1.part"));
            ASSERT_TRUE(RunUntil([&] { return s.peer != nullptr && r.dcc.Connected(); }));
            s.peer->write("0123456789");
            ASSERT_TRUE(RunUntil([&] { return r.dcc.Complete(); }));
            EXPECT_EQ(readFile(target), QByteArray("0123456789"));
        }
        EXPECT_EQ(readFile(victim), QByteArray("precious"));
        EXPECT_FALSE(QFile::exists(missing));
    }
}

// The disk takes no more bytes near the end (the process's file size limit
// stands in for a full disk): the receive fails and keeps its part file; it
// is never reported complete under the final name.
TEST(DccReceive, AFileTheDiskDidNotTakeIsNotComplete)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src"));
    const QByteArray data = randomBytes(300000);
    ASSERT_TRUE(writeFile(src, data));
    Sender s(8096);
    ASSERT_TRUE(s.dcc.Offer(QStringLiteral("bob"), src, QString()));
    const QStringList w = offerWords(s.offer);
    Receiver r;
    const QString target = dir.filePath(QStringLiteral("dst"));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = data.size() - 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ASSERT_TRUE(r.dcc.Receive(QStringLiteral("alice"), w[6], w[7], target, w[5]));
    const bool ended = RunUntil([&] { return !r.events.isEmpty(); });
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(r.dcc.Complete());
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(r.events.first().startsWith(QStringLiteral("cantopen"))) << qPrintable(r.events.join(u','));
}

// IRC transfers and a buddy's transfers share the download folder: neither
// kind receives into a file (or its part file) the other kind holds.
TEST(DccReceive, FilesInUseAreSharedWithBuddyTransfers)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("shared.bin"));
    // A buddy's transfer receives into it.
    RawSender buddy;
    TTalvoDCCSend peer;
    ASSERT_TRUE(peer.StartReceive(QStringLiteral("100002"), buddy.port(), QStringLiteral("10"), target,
                                  TTalvoDCCSend::LongAddress(QStringLiteral("127.0.0.1"))));
    ASSERT_TRUE(RunUntil([&] { return buddy.peer != nullptr && peer.Connected(); }));
    EXPECT_TRUE(TDCCSend::FileInUse(target));
    RawSender stranger;
    Receiver irc;
    EXPECT_FALSE(irc.dcc.Receive(QStringLiteral("mallory"), stranger.port(), QStringLiteral("10"), target,
                                 QStringLiteral("127.0.0.1")));
    buddy.peer->write("0123456789");
    ASSERT_TRUE(RunUntil([&] { return peer.Complete(); }));
    EXPECT_FALSE(TDCCSend::FileInUse(target));

    // An IRC transfer receives into another: the buddy's offer is refused.
    const QString second = dir.filePath(QStringLiteral("second.bin"));
    RawSender ircSender;
    Receiver r;
    ASSERT_TRUE(r.dcc.Receive(QStringLiteral("bob"), ircSender.port(), QStringLiteral("10"), second,
                              QStringLiteral("127.0.0.1")));
    RawSender other;
    TTalvoDCCSend late;
    EXPECT_FALSE(late.StartReceive(QStringLiteral("100002"), other.port(), QStringLiteral("10"), second,
                                   TTalvoDCCSend::LongAddress(QStringLiteral("127.0.0.1"))));
}

// The last count says the file is there under its name: a name the file
// cannot take (a folder took it meanwhile) gets no last count, and the
// sender does not take the transfer as complete.
TEST(DccReceive, TheLastCountOnlyOnceTheFileHasItsName)
{
    QTemporaryDir dir;
    RawSender raw;
    Receiver r;
    const QString target = dir.filePath(QStringLiteral("dst"));
    ASSERT_TRUE(r.dcc.Receive(QStringLiteral("bob"), raw.port(), QStringLiteral("6"), target,
                              QStringLiteral("127.0.0.1"), QStringLiteral("dst")));
    ASSERT_TRUE(RunUntil([&] { return raw.peer != nullptr && r.dcc.Connected(); }));
    ASSERT_TRUE(QDir().mkpath(target));
    raw.peer->write("abcdef");
    ASSERT_TRUE(RunUntil([&] { return !r.events.isEmpty(); }));
    RunUntil([] { return false; }, 100);
    EXPECT_FALSE(r.dcc.Complete());
    EXPECT_TRUE(r.events.first().startsWith(QStringLiteral("cantopen"))) << qPrintable(r.events.join(u','));
    for (qsizetype at = 0; at + 4 <= raw.acks.size(); at += 4)
        EXPECT_NE(ackValue(raw.acks, at), 6u);
}

// RESUME and ACCEPT lines a partner (or anybody) may send: only the one that
// names the offer's port, a position inside the file and, for ACCEPT, the
// position we asked for is taken.
TEST(DccResume, HostileResumeAndAcceptLinesAreIgnored)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src"));
    ASSERT_TRUE(writeFile(src, randomBytes(5000)));
    Sender s;
    ASSERT_TRUE(s.dcc.Offer(QStringLiteral("bob"), src, QString()));
    const QString port = QString::number(s.port());
    const QString other = QString::number(s.port() == 65535 ? 65534 : s.port() + 1);
    const struct {
        const char* kind;
        bool portOk;
        const char* position;
    } toSender[] = {
        {"RESUME", false, "100"}, // another transfer's port
        {"RESUME", true, "5001"}, // beyond the size
        {"RESUME", true, "-1"},   // no position
        {"RESUME", true, "+100"}, // no plain number
        {"ACCEPT", true, "100"},  // nobody asked the sender
    };
    for (const auto& c : toSender) {
        SCOPED_TRACE(std::string(c.kind) + ' ' + c.position);
        const QString offer = s.offer;
        EXPECT_FALSE(TDCCSend::HandleResumeCtcp(nullptr, QStringLiteral("bob"), QLatin1String(c.kind),
                                                QStringLiteral("src"), c.portOk ? port : other,
                                                QLatin1String(c.position)));
        EXPECT_EQ(s.offer, offer); // no DCC ACCEPT went out
        EXPECT_EQ(s.dcc.StartPosition(), 0);
    }

    // A receiver waiting for its ACCEPT takes only the one it asked for.
    const QString target = dir.filePath(QStringLiteral("dst"));
    ASSERT_TRUE(writeFile(target + QStringLiteral(".part"), "12345"));
    RawSender raw;
    Receiver r;
    r.dcc.OnCTCPMsg = [](TCustomDCC&, const QString&) {};
    r.dcc.setAllowResume(true);
    ASSERT_TRUE(r.dcc.Receive(QStringLiteral("bob"), raw.port(), QStringLiteral("100"), target,
                              QStringLiteral("127.0.0.1"), QStringLiteral("dst")));
    ASSERT_TRUE(r.dcc.Resuming());
    for (const auto& [p, pos] : {std::pair{other, QStringLiteral("5")}, std::pair{raw.port(), QStringLiteral("0")},
                                 std::pair{raw.port(), QStringLiteral("6")}}) {
        EXPECT_FALSE(TDCCSend::HandleResumeCtcp(nullptr, QStringLiteral("bob"), QStringLiteral("ACCEPT"),
                                                QStringLiteral("dst"), p, pos))
            << qPrintable(p + u' ' + pos);
        EXPECT_TRUE(r.dcc.Resuming());
    }
    EXPECT_FALSE(TDCCSend::HandleResumeCtcp(nullptr, QStringLiteral("bob"), QStringLiteral("RESUME"),
                                            QStringLiteral("dst"), raw.port(), QStringLiteral("5")));
    EXPECT_TRUE(TDCCSend::HandleResumeCtcp(nullptr, QStringLiteral("bob"), QStringLiteral("ACCEPT"),
                                           QStringLiteral("dst"), raw.port(), QStringLiteral("5")));
    EXPECT_FALSE(r.dcc.Resuming());
    EXPECT_EQ(r.dcc.StartPosition(), 5);
}
