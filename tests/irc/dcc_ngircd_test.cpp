// DCC between two of our sessions through a real IRC server (ngircd on
// loopback): offers, RESUME and ACCEPT travel through the server, the data
// goes over direct connections.
#include "dccfiles.h"
#include "irc/dcc.h"
#include "irc/tomirc.h"
#include "ngircd.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <vector>

namespace {

// Default wait in milliseconds for RunUntil and Peer::connect; tests pass longer limits where
// multi-megabyte transfers or an external process need them.
constexpr int kWait = 8000;

// Runs the Qt event loop in slices of about 2 ms until pred returns true, so socket and timer
// events of the sessions and DCC objects are delivered while the test waits. It returns false once
// more than ms have passed. pred is checked before the first slice, so a condition that already
// holds returns at once.
template <typename Pred>
bool RunUntil(Pred pred, int ms = kWait)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        // A fresh nested loop per slice, ended by a single-shot timer, hands control back to the
        // check about every 2 ms instead of blocking.
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A session that takes every offer the way the chat-room dialog does:
// chats at once, files into its download folder after the same checks.
struct Peer {
    // The session under test. The handlers set in the constructor decide what happens to each
    // incoming offer, and tests read the outcome from the lists below.
    TTomIRC irc;
    // Set only by OnIRCConnected; connect() waits on it, so a Peer is ready only after the server
    // accepted its registration.
    bool registered = false;
    // Each Peer has its own temporary download folder, so received files and part files never
    // reach another test.
    QTemporaryDir downloads;
    // Owned here so the DCC objects live exactly as long as the Peer; TearDown's reset ends them.
    std::vector<std::unique_ptr<TDCCChat>> chats;
    std::vector<std::unique_ptr<TDCCSend>> receives;
    QStringList chatLines; // "nick|text" of received chat lines
    QStringList refused;   // "file|why" of offers not taken
    QStringList offers;    // "nick|addr|port|file|size" as they came
    // When false, offers are still recorded in offers, but nothing is received or refused, so the
    // sender's offer stays unanswered.
    bool takeFiles = true;
    bool announce = true;
    // Called on each new receive after setAnnounceReadAhead and before Receive, so a test can
    // change resume, timeout or progress handling before the transfer starts.
    std::function<void(TDCCSend&)> onNewReceive;

    // Only configures the session for the loopback server; nothing connects until connect() is
    // called.
    Peer(const QString& nick, quint16 port)
    {
        irc.setAddr(QStringLiteral("127.0.0.1"));
        irc.setPort(QString::number(port));
        irc.setNick(nick);
        irc.setRealName(nick);
        irc.setFloodLinesperSec(50);
        irc.OnIRCConnected = [this](TTomIRC&, const QString&) { registered = true; };
        // self marks the session's own offers; these are skipped so only the partner's offers
        // create a chat.
        irc.OnDCCChat = [this](TTomIRC& s, bool self, const QString& nick, const QString& addr, const QString& port) {
            if (self)
                return;
            auto c = std::make_unique<TDCCChat>();
            c->setIRC(&s);
            // Only the partner's lines are kept, as "nick|text"; the session's own echoed lines
            // are dropped.
            c->OnMessage = [this](TCustomDCC&, bool own, const QString& n, const QString& text) {
                if (!own)
                    chatLines << n + u'|' + text;
            };
            c->Accept(nick, port, addr);
            chats.push_back(std::move(c));
        };
        irc.OnDCCSend = [this](TTomIRC& s, bool self, const QString& nick, const QString& addr, const QString& port,
                               const QString& file, const QString& size) {
            if (self)
                return;
            // Recorded before any check, so offers holds refused and untaken offers too.
            offers << QStringList{nick, addr, port, file, size}.join(u'|');
            if (!takeFiles)
                return;
            QString why;
            // An empty target or a failed DccOfferUsable check adds "file|why" to refused and
            // starts nothing; why is filled by whichever check failed.
            const QString target = DccTargetPath(downloads.path(), file, &why);
            if (target.isEmpty() || !DccOfferUsable(addr, port, size, downloads.path(), &why)) {
                refused << file + u'|' + why;
                return;
            }
            auto r = std::make_unique<TDCCSend>();
            r->setIRC(&s);
            // Set before onNewReceive runs, so the hook can still override it.
            r->setAnnounceReadAhead(announce);
            if (onNewReceive)
                onNewReceive(*r);
            // A receive that fails to start is still kept in receives, so lastReceive returns it
            // as well.
            if (!r->Receive(nick, port, size, target, addr, file))
                refused << file + QStringLiteral("|not started");
            receives.push_back(std::move(r));
        };
        // RESUME and ACCEPT CTCPs are handed to the static TDCCSend::HandleResumeCtcp.
        // ACutTransferResumes clears this on alice to get a sender that ignores RESUME.
        irc.OnDCCResume = [](TTomIRC& s, const QString& nick, const QString& kind, const QString& file,
                             const QString& port,
                             const QString& pos) { TDCCSend::HandleResumeCtcp(&s, nick, kind, file, port, pos); };
    }
    bool connect()
    {
        // Connect must return 0, and registration must then finish within kWait.
        return irc.Connect() == 0 && WaitFor([this] { return registered; }, kWait);
    }
    // nullptr until some offer has been taken.
    TDCCSend* lastReceive() { return receives.empty() ? nullptr : receives.back().get(); }
};

// One ngircd process serves the whole suite; each test gets two freshly registered Peers.
class DccServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // On a failed start the server is deleted and left null, and startError keeps the reason
        // for SetUp to print.
        server = new TestNgircd;
        if (!server->Start(&startError)) {
            delete server;
            server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        // Stops each test with the server's start error instead of running it without a server.
        ASSERT_NE(server, nullptr) << qPrintable(startError);
        alice = std::make_unique<Peer>(QStringLiteral("alice"), server->Port());
        bob = std::make_unique<Peer>(QStringLiteral("bob"), server->Port());
        ASSERT_TRUE(alice->connect());
        ASSERT_TRUE(bob->connect());
    }
    void TearDown() override
    {
        // Both Peers and their sessions and DCC objects are destroyed before the next test creates
        // new ones.
        alice.reset();
        bob.reset();
    }
    static TestNgircd* server;
    static QString startError;
    std::unique_ptr<Peer> alice, bob;
};
TestNgircd* DccServer::server = nullptr;
QString DccServer::startError;

} // namespace

TEST_F(DccServer, ChatBothWays)
{
    // Alice offers and bob's Peer accepts at once; alice's chat receives her own lines with own
    // set and bob's lines without it.
    TDCCChat chat;
    chat.setIRC(&alice->irc);
    QStringList got, events;
    chat.OnMessage = [&](TCustomDCC&, bool own, const QString& n, const QString& text) {
        got << QStringLiteral("%1|%2|%3").arg(own).arg(n, text);
    };
    chat.OnConnect = [&](TCustomDCC&) { events << QStringLiteral("connect"); };
    chat.OnDisconnect = [&](TCustomDCC&) { events << QStringLiteral("disconnect"); };
    ASSERT_TRUE(chat.Offer(QStringLiteral("bob")));
    // bob's chat exists only after his OnDCCChat ran, so both sides must be connected before
    // anything is sent.
    ASSERT_TRUE(RunUntil([&] { return chat.Connected() && !bob->chats.empty() && bob->chats[0]->Connected(); }));
    EXPECT_EQ(chat.Adr(), QStringLiteral("127.0.0.1"));

    EXPECT_TRUE(chat.Send(QStringLiteral("hello bob \u00e4\u20ac")));
    ASSERT_TRUE(RunUntil([&] { return !bob->chatLines.isEmpty(); }));
    EXPECT_EQ(bob->chatLines, QStringList{QStringLiteral("alice|hello bob \u00e4\u20ac")});
    // Taken before a line that starts like a command is sent, so the later check proves it was not
    // run.
    const quint64 runs = bob->irc.InterpreterRuns();
    EXPECT_TRUE(bob->chats[0]->Send(QStringLiteral("/quit bye")));
    EXPECT_TRUE(bob->chats[0]->Send(QStringLiteral("second")));
    // Three entries: alice's own line with own=1, then bob's two lines with own=0, in order.
    ASSERT_TRUE(RunUntil([&] { return got.size() == 3; }));
    EXPECT_EQ(got, (QStringList{QStringLiteral("1|bob|hello bob \u00e4\u20ac"), QStringLiteral("0|bob|/quit bye"),
                                QStringLiteral("0|bob|second")}));
    // A line that looks like a command was shown, not run, on either side.
    EXPECT_EQ(bob->irc.InterpreterRuns(), runs);
    EXPECT_TRUE(alice->irc.IsConnected());
    EXPECT_TRUE(bob->irc.IsConnected());

    // Destroying bob's chat closes the connection, which alice's chat reports as disconnect after
    // its connect.
    bob->chats.clear();
    ASSERT_TRUE(RunUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (QStringList{"connect", "disconnect"}));
}

TEST_F(DccServer, FilesOfEverySizeArriveByteIdentical)
{
    QTemporaryDir dir;
    // Empty, one-byte, small and 10 MB files, each sent once in read-ahead and once in lock-step
    // mode: ten transfers.
    const qint64 sizes[] = {0, 1, 512, 8096, 10000000};
    int n = 0;
    for (const qint64 size : sizes) {
        for (bool announce : {true, false}) {
            SCOPED_TRACE(
                QStringLiteral("%1 bytes, %2").arg(size).arg(announce ? "read-ahead" : "lock-step").toStdString());
            const QString name = QStringLiteral("file %1 %2.bin").arg(size).arg(announce);
            const QString src = dir.filePath(name);
            // ++n gives each file its own seed, 1 to 10, so no two files share content.
            const QByteArray data = randomBytes(size, quint32(++n));
            ASSERT_TRUE(writeFile(src, data));
            bob->announce = announce;
            TDCCSend send;
            send.setIRC(&alice->irc);
            // Only the 10 MB lock-step run uses 8096-byte packets; all other runs send 1024 bytes
            // at a time.
            send.setSndPacketSize(size == 10000000 && !announce ? 8096 : 1024);
            ASSERT_TRUE(send.Offer(QStringLiteral("bob"), src, QString()));
            // The sender finishing does not prove the receiver finished writing, so the receive is
            // waited on separately below.
            ASSERT_TRUE(RunUntil([&] { return send.Complete(); }, 120000));
            // receives only grows, so the newest entry is the receive this offer created.
            TDCCSend* r = bob->lastReceive();
            ASSERT_NE(r, nullptr);
            ASSERT_TRUE(RunUntil([&] { return r->Complete(); }));
            // The name travelled with '_' for its blanks, the source kept its name.
            const QString wire = QStringLiteral("file_%1_%2.bin").arg(size).arg(announce);
            // Example: "file 0 1.bin" is offered as "file_0_1.bin" and lands under that name in
            // bob's folder.
            EXPECT_EQ(r->Filename(), QDir(bob->downloads.path()).absoluteFilePath(wire));
            const QStringList offer = bob->offers.last().split(u'|');
            ASSERT_EQ(offer.size(), 5);
            EXPECT_EQ(offer[0], QStringLiteral("alice"));
            EXPECT_EQ(offer[1], QStringLiteral("2130706433")); // the session's own address
            EXPECT_EQ(offer[3], wire);
            EXPECT_EQ(offer[4], QString::number(size));
            EXPECT_TRUE(readFile(r->Filename()) == data);
            EXPECT_TRUE(QFile::exists(src));
            // The sender sees read-ahead only when bob announced it and data flowed; size 0 with
            // announce true expects false.
            EXPECT_EQ(send.PartnerReadsAhead(), announce && size > 0);
        }
    }
    EXPECT_TRUE(bob->refused.isEmpty()) << qPrintable(bob->refused.join(u'\n'));
}

TEST_F(DccServer, AnOfferNobodyTakesTimesOut)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("f"));
    ASSERT_TRUE(writeFile(src, "abc"));
    bob->takeFiles = false;
    TDCCSend send;
    send.setIRC(&alice->irc);
    // Combined with the 1800 to 5000 ms bounds below, an offer left unanswered is cancelled after
    // about 2 seconds.
    send.setTimeOut(2);
    bool cancelled = false;
    send.Oncancel = [&](TCustomDCC&) { cancelled = true; };
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(send.Offer(QStringLiteral("bob"), src, QString()));
    // Waits until bob has recorded the offer, so the timeout runs against an offer that arrived
    // and was ignored.
    ASSERT_TRUE(RunUntil([&] { return !bob->offers.isEmpty(); }));
    ASSERT_TRUE(RunUntil([&] { return cancelled; }, 10000));
    EXPECT_GE(t.elapsed(), 1800);
    EXPECT_LE(t.elapsed(), 5000);
    // After the cancel the sender no longer reports a listening port.
    EXPECT_EQ(send.ListenPort(), 0);
}

// Offers made to do harm, sent raw through the server: none connects
// anywhere or creates a file outside the download folder.
TEST_F(DccServer, HostileOffersAreRefused)
{
    const QString dir = bob->downloads.path();
    const struct {
        const char* line;
        // An empty refusal means the session drops the line or the receive starts, so nothing is
        // expected in refused.
        const char* refusal; // "" = the core already drops it
    } cases[] = {
        {"DCC SEND ../../../../tmp/talvo-evil 2130706433 5000 10", ""}, // taken as "talvo-evil" in the folder
        {"DCC SEND .. 2130706433 5000 10", ""},                         // dropped by the session
        {"DCC SEND big.iso 2130706433 5000 9000000000000000000", "big.iso|larger than the free space"},
        {"DCC SEND huge.iso 2130706433 5000 99999999999999999999999", "huge.iso|no usable size"},
        {"DCC SEND ssh.txt 2130706433 22 10", "ssh.txt|privileged port"},
        {"DCC SEND port.txt 2130706433 70000 10", "port.txt|no usable port"},
        {"DCC SEND addr.txt 0 5000 10", "addr.txt|no usable address"},
        {"DCC SEND neg.txt 2130706433 5000 -10", "neg.txt|no usable size"},
    };
    QStringList expected;
    for (const auto& c : cases) {
        // Wrapping the line in \001 makes the server deliver it to bob as a CTCP, unchecked by
        // alice's own DCC code.
        alice->irc.SendRaw(QStringLiteral("PRIVMSG bob :\001") + QLatin1String(c.line) + QChar(1));
        if (*c.refusal)
            expected << QLatin1String(c.refusal);
    }
    // A harmless line after them: when it is there, all were handled.
    alice->irc.SendRaw(QStringLiteral("PRIVMSG bob :\001DCC SEND last.txt 0 5000 10\001"));
    // Its address is 0, so it is refused; since lines keep their order, its refusal marks that all
    // earlier lines were handled.
    expected << QStringLiteral("last.txt|no usable address");
    // Uses >= so unexpected extra refusals still show up in the comparison below.
    ASSERT_TRUE(RunUntil([&] { return bob->refused.size() >= expected.size(); }));
    EXPECT_EQ(bob->refused, expected);
    // Only the path name was taken, as a plain name inside the folder.
    ASSERT_EQ(bob->receives.size(), 1u);
    // The one receive started is for the path's last component, placed inside bob's folder.
    EXPECT_EQ(bob->receives[0]->Filename(), QDir(dir).absoluteFilePath(QStringLiteral("talvo-evil")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/talvo-evil")));
    // No file or part file was left in the download folder either.
    EXPECT_TRUE(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// A receive cut half-way continues from its part file when offered again;
// a sender that does not resume gets a plain transfer from the start.
TEST_F(DccServer, ACutTransferResumes)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("movie.bin"));
    const QByteArray data = randomBytes(3000000, 99);
    ASSERT_TRUE(writeFile(src, data));
    // Lock-step gives the receive time to be cut after 1,000,000 bytes.
    bob->announce = false; // lock-step: slow enough to cut in the middle

    bool cut = false;
    // Only the first receive gets the cutting progress handler; once cut is set, later receives
    // are left alone.
    bob->onNewReceive = [&](TDCCSend& r) {
        if (cut)
            return;
        r.OnProgress = [&](TDCCSend& self, qint64, qint64 done, qint64) {
            if (done >= 1000000 && !cut) {
                cut = true;
                // deleteLater, not delete, because the object is running its own callback.
                self.deleteLater(); // the user closed the window: the connection goes down
            }
        };
    };
    auto first = std::make_unique<TDCCSend>();
    first->setIRC(&alice->irc);
    bool firstDown = false;
    first->OnDisconnect = [&](TCustomDCC&) { firstDown = true; };
    ASSERT_TRUE(first->Offer(QStringLiteral("bob"), src, QString()));
    ASSERT_TRUE(RunUntil([&] { return cut && firstDown; }, 60000));
    EXPECT_FALSE(first->Complete());
    // release before pop_back, so the vector does not free the object deleteLater frees.
    bob->receives.back().release(); // freed by deleteLater
    bob->receives.pop_back();
    const QString target = QDir(bob->downloads.path()).absoluteFilePath(QStringLiteral("movie.bin"));
    // The part file keeps what arrived before the cut, for example 1,2xx,xxx of 3,000,000 bytes.
    const qint64 had = QFileInfo(target + QStringLiteral(".part")).size();
    ASSERT_GE(had, 1000000);
    ASSERT_LT(had, data.size());

    // The user agrees to continue the part file.
    bob->onNewReceive = [](TDCCSend& r) { r.setAllowResume(true); };
    TDCCSend again;
    again.setIRC(&alice->irc);
    ASSERT_TRUE(again.Offer(QStringLiteral("bob"), src, QString()));
    ASSERT_TRUE(RunUntil([&] { return again.Complete(); }, 60000));
    TDCCSend* r = bob->lastReceive();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(RunUntil([&] { return r->Complete(); }));
    // Both ends agree through RESUME and ACCEPT to start at the part file's size rather than 0.
    EXPECT_EQ(r->StartPosition(), had);
    EXPECT_EQ(again.StartPosition(), had);
    EXPECT_TRUE(readFile(target) == data);

    // A partner that does not resume (no RESUME handling): plain from 0.
    ASSERT_TRUE(writeFile(target + QStringLiteral("2.part"), data.left(5000)));
    const QString src2 = dir.filePath(QStringLiteral("movie.bin2"));
    ASSERT_TRUE(writeFile(src2, data.left(100000)));
    alice->irc.OnDCCResume = nullptr;
    bob->onNewReceive = [](TDCCSend& r) {
        // With resume allowed but RESUME unanswered, the receive must give up on it after a
        // 1-second timeout and take the plain transfer.
        r.setTimeOut(1);
        r.setAllowResume(true);
    };
    TDCCSend plain;
    plain.setIRC(&alice->irc);
    ASSERT_TRUE(plain.Offer(QStringLiteral("bob"), src2, QString()));
    ASSERT_TRUE(RunUntil([&] { return plain.Complete(); }, 20000));
    r = bob->lastReceive();
    ASSERT_TRUE(RunUntil([&] { return r->Complete(); }));
    // Started from 0, so movie.bin2 is written anew and the old part file stays untouched.
    EXPECT_EQ(r->StartPosition(), 0);
    EXPECT_TRUE(readFile(target + QStringLiteral("2")) == data.left(100000));
    EXPECT_TRUE(readFile(target + QStringLiteral("2.part")) == data.left(5000)); // the earlier part as it was
}

// DCC both ways with a client that is not ours: Debian's Python irc library
// run headless (tests/servers/pydccpeer.py) on the same server.
TEST_F(DccServer, WorksWithAThirdPartyClient)
{
    QTemporaryDir pyDir, dir;
    QProcess py;
    QStringList out;
    // Each stdout line is trimmed into out; the script reports READY, RECEIVED, SENT and CHAT
    // lines that the test waits for.
    QObject::connect(&py, &QProcess::readyReadStandardOutput, [&] {
        while (py.canReadLine())
            out << QString::fromUtf8(py.readLine()).trimmed();
    });
    py.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    py.start(QStringLiteral("/usr/bin/python3"),
             {(TestSourceDir() + QStringLiteral("/tests/servers/pydccpeer.py")), QStringLiteral("127.0.0.1"),
              QString::number(server->Port()), QStringLiteral("pypeer"), pyDir.path()});
    // READY appears only after the script has connected; its absence usually means the Python
    // library is not installed.
    ASSERT_TRUE(RunUntil([&] { return out.contains(QStringLiteral("READY")); }, 20000))
        << "python3-irc missing? " << qPrintable(out.join(u'\n'));

    // Our files to it: it reads in lock-step and does not announce itself,
    // so ours sends in lock-step too.
    int n = 100;
    // Seeds 101 to 104 keep these files distinct from each other.
    for (const qint64 size : {qint64(0), qint64(1), qint64(8096), qint64(300000)}) {
        SCOPED_TRACE(size);
        const QString name = QStringLiteral("to_py_%1.bin").arg(size);
        const QByteArray data = randomBytes(size, quint32(++n));
        ASSERT_TRUE(writeFile(dir.filePath(name), data));
        TDCCSend send;
        send.setIRC(&alice->irc);
        ASSERT_TRUE(send.Offer(QStringLiteral("pypeer"), dir.filePath(name), QString()));
        const QString done = QStringLiteral("RECEIVED %1 %2").arg(name).arg(size);
        ASSERT_TRUE(RunUntil([&] { return out.contains(done); }, 30000)) << qPrintable(out.join(u'\n'));
        ASSERT_TRUE(RunUntil([&] { return send.Complete(); }));
        // The script reads in lock-step without announcing, so the sender must not report
        // read-ahead.
        EXPECT_FALSE(send.PartnerReadsAhead());
        EXPECT_TRUE(readFile(QDir(pyDir.path()).filePath(name)) == data);
    }

    // Its file to us.
    const QByteArray data = randomBytes(200000, 5);
    const QString pyFile = QDir(pyDir.path()).filePath(QStringLiteral("from_py.bin"));
    ASSERT_TRUE(writeFile(pyFile, data));
    // The script takes "send <path>" in a private message as a request to offer that file to the
    // sender.
    ASSERT_TRUE(bob->irc.SendRaw(QStringLiteral("PRIVMSG pypeer :send ") + pyFile));
    ASSERT_TRUE(RunUntil([&] { return bob->lastReceive() && bob->lastReceive()->Complete(); }, 30000))
        << qPrintable(bob->refused.join(u'\n'));
    EXPECT_TRUE(readFile(QDir(bob->downloads.path()).filePath(QStringLiteral("from_py.bin"))) == data);
    ASSERT_TRUE(RunUntil([&] { return out.contains(QStringLiteral("SENT from_py.bin 200000")); }));

    // Its chat offer to us, and ours to it.
    ASSERT_TRUE(bob->irc.SendRaw(QStringLiteral("PRIVMSG pypeer :chat")));
    // The script's chat offer is accepted by bob's Peer like any other; its replies are echoed
    // with "echo: ".
    ASSERT_TRUE(RunUntil([&] { return !bob->chats.empty() && bob->chats[0]->Connected(); }));
    EXPECT_TRUE(bob->chats[0]->Send(QStringLiteral("hello py \u00e4")));
    ASSERT_TRUE(RunUntil([&] { return !bob->chatLines.isEmpty(); }));
    EXPECT_EQ(bob->chatLines, QStringList{QStringLiteral("pypeer|echo: hello py \u00e4")});

    TDCCChat chat;
    chat.setIRC(&alice->irc);
    QStringList got;
    chat.OnMessage = [&](TCustomDCC&, bool own, const QString& nick, const QString& text) {
        if (!own)
            got << nick + u'|' + text;
    };
    ASSERT_TRUE(chat.Offer(QStringLiteral("pypeer")));
    ASSERT_TRUE(RunUntil([&] { return chat.Connected(); }));
    EXPECT_TRUE(chat.Send(QStringLiteral("ping")));
    ASSERT_TRUE(RunUntil([&] { return !got.isEmpty(); }));
    EXPECT_EQ(got, QStringList{QStringLiteral("pypeer|echo: ping")});
    // The script logged the line it received over alice's chat.
    EXPECT_TRUE(out.contains(QStringLiteral("CHAT ping")));

    // The script does not exit by itself, so it is killed and awaited before the fixture tears
    // down.
    py.kill();
    py.waitForFinished(5000);
}
