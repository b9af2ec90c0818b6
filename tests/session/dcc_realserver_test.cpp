// File transfers between two real sessions (alice on 127.0.0.2, bob on
// 127.0.0.3) logged in to the real account server: the offer goes over a
// peer connection in file mode, the file over a connection of its own.
#include "accountserver.h"
#include "dccevents.h"
#include "net/linecipher.h"
#include "serverutil.h"
#include "session/clientobject.h"
#include "session/talvo.h"
#include "session/talvodccsend.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

namespace {
// The character with code 1 separates the fields of offers and HELLO lines.
const QChar S1(1);

// dcc is held by pointer, so a test can destroy it mid-transfer with reset() while its recorded
// events stay readable.
struct Transfer {
    std::unique_ptr<TTalvoDCCSend> dcc = std::make_unique<TTalvoDCCSend>();
    DccEvents ev;
    QString offer; // the sender's offer text
};

// A logged-in session that plays both roles the way the transfer window
// does: an accepted own offer is sent, a buddy's offer is received into the
// download folder under its checked name.
struct Side {
    std::unique_ptr<TTalvo> t = std::make_unique<TTalvo>();
    QString download;
    // Block size for sending, in bytes; each full or partial block gives one progress event on the
    // sender.
    int packet = 1024;
    // The test that expects a cancel 1.5 to 4.5 seconds after a time-out of 2 reads this value as
    // seconds.
    quint16 timeout = 60;
    // When false, offers are still recorded in offers, but none is taken.
    bool receiveOffers = true;
    bool allowOverwrite = false;
    // Delay before a receive starts, which lets another client reach the sender's port first.
    int receiveDelayMs = 0;
    // Transfers are owned through unique_ptr, so the raw Transfer pointers captured in the
    // callbacks stay valid as the vectors grow.
    std::vector<std::unique_ptr<Transfer>> sent, received;
    QStringList offers, refused;

    Side(const TAccountServerProcess& server, const QString& tid, const QString& pw, const QString& bind,
         const QString& peerPort)
    {
        t->setcrypt(true);
        t->setTID(tid);
        t->setPasswd(pw);
        t->setUserName(tid);
        t->setBindAddress(bind);
        t->setServerPort(peerPort);
        t->setLoginAddr(server.Address());
        t->setLoginPort(QString::number(server.LoginPort()));
        t->setBuddyInterval(1000);
        // Every incoming peer connection is accepted, so offers can arrive over it.
        t->OnDirectLogin = [](TClientObject& peer, const QString&, const QString&, const QString&) { peer.Accept(); };
        t->OnDCCSend = [this](TTalvo& s, bool self, const QString& tid, const QString& addr, const QString& port,
                              const QString& file, const QString& size) {
            // A true self means the buddy took this session's own offer, so it is sent over the
            // connection that carried it. Any other offer is one to receive.
            if (self)
                send(s.DCCPeer(), tid, file, size);
            else
                receive(tid, addr, port, file, size);
        };
    }
    void send(TClientObject* peer, const QString& tid, const QString& file, const QString& size)
    {
        auto tr = std::make_unique<Transfer>();
        Transfer* x = tr.get();
        // Events are attached and the offer callback is set before StartSend, so the first event
        // and the offer text are caught.
        x->ev.attach(*x->dcc);
        x->dcc->setBindAddress(t->BindAddress());
        x->dcc->setSndPacketSize(packet);
        x->dcc->setTimeOut(timeout);
        x->dcc->setClientObject(peer);
        x->dcc->OnConnectMsg = [x](TTalvoCustomDCC&, const QString& o) { x->offer = o; };
        sent.push_back(std::move(tr));
        x->dcc->StartSend(tid, file, size);
    }
    void receive(const QString& tid, const QString& addr, const QString& port, const QString& file, const QString& size)
    {
        offers << file;
        if (!receiveOffers)
            return;
        // An empty target means the offered name was refused. Such a name is recorded in refused,
        // and no transfer is created for it.
        const QString target = OfferedFileTarget(download, file);
        if (target.isEmpty()) {
            refused << file;
            return;
        }
        auto tr = std::make_unique<Transfer>();
        Transfer* x = tr.get();
        x->ev.attach(*x->dcc);
        x->dcc->setBindAddress(t->BindAddress());
        x->dcc->setAllowOverwrite(allowOverwrite);
        received.push_back(std::move(tr));
        // With the session as context object, the timer is dropped if the session is destroyed
        // first.
        QTimer::singleShot(receiveDelayMs, t.get(),
                           [x, tid, port, size, target, addr] { x->dcc->StartReceive(tid, port, size, target, addr); });
    }
    bool login()
    {
        // Login only starts the session; it counts as logged in once the mode reaches onMain,
        // within 10 seconds.
        return t->Login(true) && WaitFor([&] { return t->TalvoMode() == onMain; }, 10000);
    }
};

QByteArray randomBytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    // The fixed seed makes the content the same on every run and for both ends of a check.
    QRandomGenerator gen(4711);
    // Whole 32-bit words are filled first, then the remaining 0 to 3 bytes one by one. For n = 10,
    // two words fill bytes 0 to 7, and bytes 8 and 9 take one generated value each.
    gen.fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
    for (qsizetype i = n / 4 * 4; i < n; ++i)
        b[i] = char(gen.generate());
    return b;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QString& dir)
{
    // Hidden files are listed as well, so a leftover part file or dot-file shows up in the
    // comparisons.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class DCCRealServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAccountServerConfig config;
        config.Demo = true;
        ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());
        // Both sessions listen on the same port number, each on its own address, so the port must
        // be free on both.
        peerPort = FreeLoopbackPortOn({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")});
        alice = std::make_unique<Side>(server, QStringLiteral("100000"), QStringLiteral("alice1"),
                                       QStringLiteral("127.0.0.2"), QString::number(peerPort));
        bob = std::make_unique<Side>(server, QStringLiteral("100001"), QStringLiteral("bob123"),
                                     QStringLiteral("127.0.0.3"), QString::number(peerPort));
        QDir().mkpath(dir.filePath(QStringLiteral("a/b/files")));
        QDir().mkpath(dir.filePath(QStringLiteral("src")));
        bob->download = dir.filePath(QStringLiteral("a/b/files"));
        // Alice lists bob as a buddy, so her presence reports carry his record, which offers need
        // to reach him.
        alice->t->BuddyLst() << QStringLiteral("100001");
        alice->t->OnBuddyEvent = [this](TTalvo&, const QStringList& online, TBuddyEventKind) {
            for (const QString& r : online)
                if (r.startsWith(QLatin1String("100001@")))
                    bobRecord = r;
        };
        ASSERT_TRUE(bob->login());
        ASSERT_TRUE(alice->login());
        // No offer can be made before alice has seen bob on-line.
        ASSERT_TRUE(WaitFor([&] { return !bobRecord.isEmpty(); }, 10000)) << qPrintable(server.Log());
    }
    QString source(const QString& name, const QByteArray& content)
    {
        const QString path = dir.filePath(QStringLiteral("src/") + name);
        QFile f(path);
        // Truncate replaces any earlier content under the same name.
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
        return path;
    }
    // Alice offers a file to bob through a peer connection in file mode.
    bool offer(const QString& path)
    {
        return alice->t->ConnectPeerFile(bobRecord, QStringLiteral("File Send|for you"), QFileInfo(path).size(), path);
    }
    QString inbox(const QString& name) const { return bob->download + u'/' + name; }

    TAccountServerProcess server;
    QTemporaryDir dir;
    std::unique_ptr<Side> alice, bob;
    QString bobRecord;
    quint16 peerPort = 0;
};
} // namespace

TEST_F(DCCRealServer, TenMegabytesArriveWholeInSmallAndLargeBlocks)
{
    const QByteArray content = randomBytes(10 * 1024 * 1024);
    const QString path = source(QStringLiteral("big.bin"), content);
    for (int packet : {1024, 8096}) {
        SCOPED_TRACE(packet);
        alice->packet = packet;
        // The copy from the previous round is removed; otherwise the overwrite refusal would
        // cancel the second offer.
        QFile::remove(inbox(QStringLiteral("big.bin")));
        // The count before the offer tells this round's transfer from earlier ones.
        const size_t before = bob->received.size();
        ASSERT_TRUE(offer(path));
        ASSERT_TRUE(
            WaitFor([&] { return bob->received.size() > before && bob->received.back()->ev.has("complete"); }, 120000));
        Transfer& in = *bob->received.back();
        Transfer& out = *alice->sent.back();
        ASSERT_TRUE(WaitFor([&] { return out.ev.has("complete"); }));
        const QByteArray got = readAll(inbox(QStringLiteral("big.bin")));
        EXPECT_EQ(got.size(), content.size());
        EXPECT_TRUE(got == content); // not printed: 10 MB
        EXPECT_EQ(entries(bob->download), QStringList{QStringLiteral("big.bin")});
        // One progress event per block, the last one partial. With 10 MiB, that is 10240 events at
        // 1024 bytes and 1296 at 8096 bytes, since 1295 full blocks leave 1440 bytes.
        EXPECT_EQ(out.ev.progress.size(), (content.size() + packet - 1) / packet);
        EXPECT_EQ(out.ev.progress.last(), content.size());
        EXPECT_EQ(in.ev.progress.last(), content.size());
        // The offer names bob's peer address's counterpart: alice's own.
        EXPECT_EQ(out.offer.section(S1, 0, 0), TTalvoDCCSend::LongAddress(QStringLiteral("127.0.0.2")));
        // section from field 2 to the end returns the file name and the size, joined by the
        // separator.
        EXPECT_EQ(out.offer.section(S1, 2), QStringLiteral("big.bin") + S1 + QString::number(content.size()));
        EXPECT_EQ(out.dcc->Adr(), QStringLiteral("127.0.0.3"));
        EXPECT_EQ(in.dcc->Adr(), QStringLiteral("127.0.0.2"));
        // The receiver connects to the port named in the offer.
        EXPECT_EQ(in.dcc->Port(), out.offer.section(S1, 1, 1));
    }
}

TEST_F(DCCRealServer, OneBlockAndEmptyFilesComplete)
{
    struct Case {
        const char* name;
        qsizetype size;
        int progressEvents; // on the sender
    } cases[] = {
        {"one-block.bin", 1024, 1},
        {"empty.bin", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray content = randomBytes(c.size);
        const size_t before = bob->received.size();
        ASSERT_TRUE(offer(source(QLatin1String(c.name), content)));
        ASSERT_TRUE(WaitFor(
            [&] {
                return bob->received.size() > before && bob->received.back()->ev.has("complete") &&
                       alice->sent.back()->ev.has("complete");
            },
            10000));
        Transfer& in = *bob->received.back();
        Transfer& out = *alice->sent.back();
        EXPECT_EQ(out.ev.progress.size(), c.progressEvents);
        EXPECT_TRUE(QFileInfo::exists(inbox(QLatin1String(c.name))));
        EXPECT_TRUE(readAll(inbox(QLatin1String(c.name))) == content);
        // A finished transfer leaves no part file next to the result.
        EXPECT_FALSE(QFileInfo::exists(inbox(QLatin1String(c.name)) + QStringLiteral(".part")));
        // Both ends see the connection end after the transfer.
        ASSERT_TRUE(WaitFor([&] { return in.ev.has("disconnect") && out.ev.has("disconnect"); }));
        EXPECT_EQ(out.ev.kinds(), QStringLiteral("connect|complete|disconnect"));
        EXPECT_EQ(in.ev.kinds(), QStringLiteral("connect|complete|disconnect"));
    }
}

TEST_F(DCCRealServer, AnExistingFileIsReplacedOnlyWhenAllowed)
{
    QFile::remove(inbox(QStringLiteral("note.txt")));
    QFile keep(inbox(QStringLiteral("note.txt")));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("keep me");
    keep.close();
    // A one-second time-out lets the refused offer end quickly in a cancel.
    alice->timeout = 1;
    const QString path = source(QStringLiteral("note.txt"), "the new note");
    ASSERT_TRUE(offer(path));
    ASSERT_TRUE(WaitFor([&] { return !alice->sent.empty() && alice->sent.back()->ev.has("cancel"); }, 10000));
    ASSERT_EQ(bob->received.size(), 1u);
    // Bob cannot open the target without overwriting, so he never connects, and alice's offer
    // times out.
    EXPECT_EQ(bob->received.back()->ev.kinds(), QStringLiteral("cantopen|cancel"));
    EXPECT_EQ(alice->sent.back()->ev.kinds(), QStringLiteral("cancel"));
    EXPECT_EQ(readAll(inbox(QStringLiteral("note.txt"))), "keep me");
    EXPECT_EQ(entries(bob->download), QStringList{QStringLiteral("note.txt")});

    // The user said yes.
    bob->allowOverwrite = true;
    // The time-out is set back so the second offer has time to complete.
    alice->timeout = 60;
    ASSERT_TRUE(offer(path));
    ASSERT_TRUE(WaitFor([&] { return bob->received.size() == 2 && bob->received.back()->ev.has("complete"); }, 10000));
    EXPECT_EQ(readAll(inbox(QStringLiteral("note.txt"))), "the new note");
    EXPECT_EQ(entries(bob->download), QStringList{QStringLiteral("note.txt")});
}

TEST_F(DCCRealServer, AnOfferNobodyTakesIsCancelledAfterTheTimeOut)
{
    bob->receiveOffers = false;
    // The cancel should come about two seconds after the offer went out. The clock starts once the
    // offer text exists, which gives the bounds below.
    alice->timeout = 2;
    ASSERT_TRUE(offer(source(QStringLiteral("lonely.txt"), "nobody wants me")));
    ASSERT_TRUE(WaitFor([&] { return !alice->sent.empty() && !alice->sent.back()->offer.isEmpty(); }, 10000));
    QElapsedTimer clock;
    clock.start();
    Transfer& out = *alice->sent.back();
    ASSERT_TRUE(WaitFor([&] { return out.ev.has("cancel"); }, 10000));
    EXPECT_GE(clock.elapsed(), 1500);
    EXPECT_LE(clock.elapsed(), 4500);
    EXPECT_EQ(out.ev.kinds(), QStringLiteral("cancel"));
    EXPECT_EQ(bob->offers, QStringList{QStringLiteral("lonely.txt")});
    // A cancelled offer takes no more connections.
    QTcpSocket late;
    // The late client is bound to bob's address, so only the cancelled offer can explain a
    // refusal.
    late.bind(QHostAddress(QStringLiteral("127.0.0.3")));
    late.connectToHost(QStringLiteral("127.0.0.2"), quint16(out.offer.section(S1, 1, 1).toUInt()));
    EXPECT_FALSE(late.waitForConnected(2000));
}

// A transfer cut in the middle cannot be continued with this protocol: the
// receiver keeps no part file of it, and the sender hears of the end.
TEST_F(DCCRealServer, APeerThatClosesMidTransferLeavesNoPartFile)
{
    const QByteArray content = randomBytes(4 * 1024 * 1024);
    const QString path = source(QStringLiteral("half.bin"), content);
    // The sender goes (its window closed) after 100 KB.
    ASSERT_TRUE(offer(path));
    ASSERT_TRUE(WaitFor(
        [&] {
            return !bob->received.empty() && !bob->received.back()->ev.progress.isEmpty() &&
                   bob->received.back()->ev.progress.last() > 100 * 1024;
        },
        20000));
    // Destroying the sender mid-stream is taken as the user closing the transfer window.
    alice->sent.back()->dcc.reset();
    Transfer& in = *bob->received.back();
    ASSERT_TRUE(WaitFor([&] { return in.ev.has("disconnect"); }, 10000));
    EXPECT_EQ(in.ev.kinds(), QStringLiteral("connect|disconnect"));
    EXPECT_FALSE(in.dcc->Complete());
    EXPECT_FALSE(QFileInfo::exists(inbox(QStringLiteral("half.bin"))));
    const QString part = inbox(QStringLiteral("half.bin.part"));
    // The receiver names no part file, and none exists on disk.
    EXPECT_TRUE(in.dcc->PartFilename().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(part));
    // The position shows the cut came partway through: more than the 100 KB waited for, but less
    // than the whole file.
    EXPECT_GT(in.dcc->Position(), 100 * 1024);
    EXPECT_LT(in.dcc->Position(), content.size());

    // The receiver goes: the sender hears of it.
    ASSERT_TRUE(offer(path));
    ASSERT_TRUE(WaitFor(
        [&] {
            return bob->received.size() == 2 && !bob->received.back()->ev.progress.isEmpty() &&
                   bob->received.back()->ev.progress.last() > 100 * 1024;
        },
        20000));
    // This time the receiver is destroyed, so only the sender's events are checked.
    bob->received.back()->dcc.reset();
    Transfer& out = *alice->sent.back();
    ASSERT_TRUE(WaitFor([&] { return out.ev.has("disconnect"); }, 10000));
    EXPECT_EQ(out.ev.kinds(), QStringLiteral("connect|disconnect"));
    EXPECT_FALSE(out.dcc->Complete());
    // The receiver that went left nothing behind either.
    EXPECT_TRUE(QDir(inbox(QString())).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
}

TEST_F(DCCRealServer, HostileNamesStayInTheDownloadFolder)
{
    const QByteArray content = "harmless bytes";
    const QString path = source(QStringLiteral("innocent.txt"), content);
    // An absolute path into the test's own folder: should the check ever
    // fail, nothing is written outside it (the table of names also holds
    // "/etc/x").
    const QString absolute = dir.filePath(QStringLiteral("etc/x"));
    QDir().mkpath(dir.filePath(QStringLiteral("etc")));
    // Names with path parts keep their last component. Reserved device names, "..", a line break
    // and the character 0x9D are refused.
    struct Case {
        QString offered;
        const char* stored; // empty: refused
    } cases[] = {
        {QStringLiteral("../../x"), "x"}, {absolute, "x"},
        {QStringLiteral("a\\b"), "b"},    {QStringLiteral("CON"), ""},
        {QStringLiteral("a\nb"), ""},     {QStringLiteral(".."), ""},
        {QStringLiteral("nul.txt"), ""},  {QStringLiteral("a") + QChar(0x9D) + QStringLiteral("b"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered.toStdString());
        // Each case starts with an empty download folder.
        for (const QString& e : entries(bob->download))
            QFile::remove(inbox(e));
        // A real sender on alice's address serves the file; the offer line
        // comes from a client of alice's address that writes it as it likes
        // (our own client turns line breaks into blanks).
        TTalvoDCCSend out;
        DccEvents outEvents;
        outEvents.attach(out);
        QString offer;
        out.OnConnectMsg = [&](TTalvoCustomDCC&, const QString& o) { offer = o; };
        out.setBindAddress(QStringLiteral("127.0.0.2"));
        // A short time-out ends refused cases quickly in a cancel.
        out.setTimeOut(1);
        ASSERT_TRUE(out.StartSend(QStringLiteral("100001"), path, QString()));
        QStringList f = offer.split(S1);
        // Only the file name field of the real offer is replaced, so address, port and size still
        // point at the real sender.
        f[2] = c.offered;
        const auto line = [](const QString& text) {
            const QByteArray b = EncipherLine(text.toLatin1());
            // The cipher text must not contain CRLF, or the line would be split in two.
            EXPECT_FALSE(b.contains("\r\n"));
            return b + "\r\n";
        };
        QTcpSocket raw;
        QByteArray answer;
        QObject::connect(&raw, &QTcpSocket::readyRead, [&] { answer += raw.readAll(); });
        // Bound to alice's address, so bob sees the connection come from her.
        raw.bind(QHostAddress(QStringLiteral("127.0.0.2")));
        raw.connectToHost(QStringLiteral("127.0.0.3"), peerPort);
        ASSERT_TRUE(raw.waitForConnected(3000));
        // The HELLO names the sender, a name, the request text, mode 2 (a file connection) and the
        // target tid.
        raw.write(line(QStringLiteral("HELLO 100000") + S1 + QStringLiteral("alice") + S1 +
                       QStringLiteral("File Send|x") + S1 + QStringLiteral("2") + S1 + QStringLiteral("100001")));
        ASSERT_TRUE(WaitFor([&] { return !answer.isEmpty(); }));
        // An answer of 100 means bob accepted the connection.
        EXPECT_EQ(DecipherLine(answer.trimmed()), "100");
        const qsizetype offersBefore = bob->offers.size();
        raw.write(line(QStringLiteral("DCCSEND ") + f.join(S1)));
        ASSERT_TRUE(WaitFor([&] { return bob->offers.size() == offersBefore + 1; }, 10000));
        // The offer reaches bob's callback unchanged; OfferedFileTarget alone decides the name.
        EXPECT_EQ(bob->offers.last(), c.offered);
        if (*c.stored) {
            ASSERT_TRUE(WaitFor([&] { return bob->received.back()->ev.has("complete"); }, 10000));
            EXPECT_EQ(entries(bob->download), QStringList{QLatin1String(c.stored)});
            EXPECT_EQ(readAll(inbox(QLatin1String(c.stored))), content);
            EXPECT_TRUE(outEvents.has("complete"));
        } else {
            EXPECT_EQ(bob->refused.last(), c.offered);
            ASSERT_TRUE(WaitFor([&] { return outEvents.has("cancel"); }, 10000));
            // A refused name makes bob never connect to the sender.
            EXPECT_FALSE(outEvents.has("connect"));
            EXPECT_TRUE(entries(bob->download).isEmpty());
        }
        // Nothing beside or above the download folder.
        EXPECT_EQ(entries(dir.filePath(QStringLiteral("a/b"))), QStringList{QStringLiteral("files")});
        EXPECT_EQ(entries(dir.filePath(QStringLiteral("a"))), QStringList{QStringLiteral("b")});
        EXPECT_EQ(entries(dir.path()),
                  (QStringList{QStringLiteral("a"), QStringLiteral("etc"), QStringLiteral("src")}));
        EXPECT_TRUE(entries(dir.filePath(QStringLiteral("etc"))).isEmpty());
    }
}

TEST_F(DCCRealServer, OnlyThePeerTheOfferWentToGetsTheFile)
{
    const QByteArray content = randomBytes(64 * 1024);
    // The half-second delay before bob connects gives the stranger a head start on the port.
    bob->receiveDelayMs = 500;
    ASSERT_TRUE(offer(source(QStringLiteral("private.bin"), content)));
    ASSERT_TRUE(WaitFor([&] { return !alice->sent.empty() && !alice->sent.back()->offer.isEmpty(); }, 10000));
    // A stranger races bob to the port.
    QTcpSocket stranger;
    QByteArray strangerGot;
    QObject::connect(&stranger, &QTcpSocket::readyRead, [&] { strangerGot += stranger.readAll(); });
    // The stranger uses an address that is neither alice's nor bob's.
    stranger.bind(QHostAddress(QStringLiteral("127.0.0.9")));
    stranger.connectToHost(QStringLiteral("127.0.0.2"), quint16(alice->sent.back()->offer.section(S1, 1, 1).toUInt()));
    // The sender drops the connection without sending anything over it.
    ASSERT_TRUE(WaitFor([&] { return stranger.state() == QAbstractSocket::UnconnectedState; }, 5000));
    ASSERT_TRUE(WaitFor([&] { return !bob->received.empty() && bob->received.back()->ev.has("complete"); }, 10000));
    EXPECT_TRUE(strangerGot.isEmpty());
    EXPECT_TRUE(readAll(inbox(QStringLiteral("private.bin"))) == content);
}

TEST_F(DCCRealServer, WithoutABindAddressTheOfferNamesTheRouteToThePeer)
{
    // Carol is bound to no address: her offer names the local address of
    // her connection to bob (on loopback 127.0.0.1), whatever other
    // interfaces the machine has.
    Side carol(server, QStringLiteral("100002"), QStringLiteral("carol1"), QString(), QString::number(peerPort));
    ASSERT_TRUE(carol.login());
    const QByteArray content = randomBytes(5000);
    const QString path = source(QStringLiteral("route.bin"), content);
    ASSERT_TRUE(carol.t->ConnectPeerFile(bobRecord, QStringLiteral("File Send|route"), content.size(), path));
    ASSERT_TRUE(WaitFor([&] { return !bob->received.empty() && bob->received.back()->ev.has("complete"); }, 10000));
    ASSERT_EQ(carol.sent.size(), 1u);
    // Bob is reached over loopback, so carol's local end of that connection is 127.0.0.1.
    EXPECT_EQ(carol.sent.back()->offer.section(S1, 0, 0), TTalvoDCCSend::LongAddress(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(readAll(inbox(QStringLiteral("route.bin"))) == content);
}

TEST_F(DCCRealServer, OffersAreTakenOnlyOnceAndOnlyOnAFileConnection)
{
    // Somebody the user let in for a chat, or whom the user's client called,
    // cannot push files into the download folder with it; and a file
    // connection carries one offer, not a stream of them.
    const auto line = [](const QString& text) { return EncipherLine(text.toLatin1()) + "\r\n"; };
    // The port is one nobody listens on; these cases only count offers, and none of them should
    // start a transfer.
    const QString offerLine = QStringLiteral("DCCSEND ") + TTalvoDCCSend::LongAddress(QStringLiteral("127.0.0.2")) +
                              S1 + QString::number(FreeLoopbackPort()) + S1 + QStringLiteral("pushed.bin") + S1 +
                              QStringLiteral("3");
    struct Case {
        const char* name;
        // The HELLO mode field: 0 for a chat, 1 for a user-info request, 2 for a file connection.
        const char* mode; // of the HELLO
        int offersSent;
        int offersTaken;
    } cases[] = {
        {"a chat the user accepted", "0", 1, 0},
        {"a user-info request", "1", 1, 0},
        {"a file connection, two offers", "2", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = bob->offers.size();
        QTcpSocket raw;
        QByteArray answer;
        QObject::connect(&raw, &QTcpSocket::readyRead, [&] { answer += raw.readAll(); });
        raw.bind(QHostAddress(QStringLiteral("127.0.0.2")));
        raw.connectToHost(QStringLiteral("127.0.0.3"), peerPort);
        ASSERT_TRUE(raw.waitForConnected(3000));
        raw.write(line(QStringLiteral("HELLO 100000") + S1 + QStringLiteral("alice") + S1 + QStringLiteral("Chat|hi") +
                       S1 + QLatin1String(c.mode) + S1 + QStringLiteral("100001")));
        // The wait is for a whole line, not just the first bytes of the answer.
        ASSERT_TRUE(WaitFor([&] { return answer.contains("\r\n"); }));
        EXPECT_EQ(DecipherLine(answer.left(answer.indexOf("\r\n"))), "100");
        for (int i = 0; i < c.offersSent; ++i)
            raw.write(line(offerLine));
        // Events are pumped for 400 ms so any offer has time to arrive before the count.
        Pump(400);
        EXPECT_EQ(bob->offers.size() - before, c.offersTaken);
        raw.abort();
        // Bob must have dropped this client before the next case starts.
        ASSERT_TRUE(WaitFor([&] { return bob->t->ServerClients().isEmpty(); }, 3000));
    }

    // Bob calls somebody for a chat; the answer is an offer.
    QTcpServer mallory;
    // Bob calls peers at the shared peer port, so mallory listens there on her own address.
    ASSERT_TRUE(mallory.listen(QHostAddress(QStringLiteral("127.0.0.9")), peerPort));
    QTcpSocket* m = nullptr;
    QObject::connect(&mallory, &QTcpServer::newConnection, [&] { m = mallory.nextPendingConnection(); });
    const qsizetype before = bob->offers.size();
    ASSERT_TRUE(bob->t->ConnectPeerChat(QStringLiteral("100009@127.0.0.9:N:mallory"), QStringLiteral("Chat|Chat?")));
    ASSERT_TRUE(WaitFor([&] { return m != nullptr && m->bytesAvailable() > 0; }));
    // Mallory accepts the chat, then sends an offer over the chat connection.
    m->write(line(QStringLiteral("100")) + line(offerLine));
    Pump(400);
    EXPECT_EQ(bob->offers.size(), before);
    m->abort();
    m = nullptr;
    ASSERT_TRUE(WaitFor([&] { return bob->t->ServerClients().isEmpty(); }, 3000));

    // Bob offers a file; the other side says yes again and again: one offer.
    const QString path = source(QStringLiteral("once.bin"), "abc");
    ASSERT_TRUE(
        bob->t->ConnectPeerFile(QStringLiteral("100009@127.0.0.9:N:mallory"), QStringLiteral("File Send|x"), 3, path));
    ASSERT_TRUE(WaitFor([&] { return m != nullptr && m->bytesAvailable() > 0; }));
    // Three acceptances of the same offer lead to a single send.
    m->write(line(QStringLiteral("100")) + line(QStringLiteral("100")) + line(QStringLiteral("100")));
    Pump(400);
    EXPECT_EQ(bob->sent.size(), 1u);
}
