// The file transfer component against scripted peers: how the sender reads
// acknowledgements (counts that arrive together, split or stale), how the
// receiver writes, acknowledges and keeps what arrived, and the names and
// numbers of an offer.
#include "dccevents.h"
#include "session/talvodccsend.h"
#include "testtree.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <memory>

namespace {
// Tests the transfer class against peers played over loopback TCP, in both directions.
// ScriptedReceiver connects to a send offer and answers with chosen acknowledgement bytes;
// ScriptedSender listens on a free port, takes the receiver's one connection and collects the
// four-byte big-endian counts it gets back. Each test attaches a DccEvents recorder, starts a send
// or a receive, drives the peer, and runs the event loop with WaitFor (until a condition holds) or
// Pump (for a fixed quiet time). An offer is text fields split by QChar(1): the address as one
// decimal number, the port, the name and the size.
QByteArray A(quint32 n)
{
    return TTalvoDCCSend::AckBytes(n);
}

// A receiver played by the test: it connects to an offer and answers with
// whatever bytes a case gives.
struct ScriptedReceiver {
    QTcpSocket s;
    // Everything the sender has sent so far, appended on each readyRead; cases count blocks by its
    // size.
    QByteArray got;
    // Set when the sender ends the connection, which a finished or abandoned send is expected to
    // do.
    bool closed = false;
    bool connectTo(const QString& offer)
    {
        // The first offer field is the address as one decimal number, so it is turned into dotted
        // form before connecting; the second field is the port.
        const QString addr = TTalvoDCCSend::DottedAddress(offer.section(QChar(1), 0, 0));
        const quint16 port = quint16(offer.section(QChar(1), 1, 1).toUInt());
        // The handlers are connected before connectToHost, so a block the sender pushes right
        // after accepting is not lost.
        QObject::connect(&s, &QTcpSocket::readyRead, [this] { got += s.readAll(); });
        QObject::connect(&s, &QTcpSocket::disconnected, [this] { closed = true; });
        s.connectToHost(addr, port);
        // Blocks for up to three seconds; callers assert on the result.
        return s.waitForConnected(3000);
    }
    void send(const QByteArray& b)
    {
        s.write(b);
        // Writes the bytes out at once instead of at the next event loop turn, so each send in a
        // case goes out before the test starts waiting.
        s.flush();
    }
};

// A sender played by the test: it takes one connection and sends what a
// case gives; it records the acknowledgements.
struct ScriptedSender {
    QTcpServer server;
    // Stays null until the component connects; tests poll it to see a connection, or check it
    // stays null when an offer must be refused.
    QTcpSocket* client = nullptr;
    // Every acknowledgement byte in arrival order, never trimmed, so the last four bytes hold the
    // latest count.
    QByteArray acks;
    bool closedByPeer = false;
    ScriptedSender()
    {
        // Port 0 lets the system pick a free port; port() reports it as the text StartReceive
        // takes.
        server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One connection per case is expected; the pointer is owned by the server.
            client = server.nextPendingConnection();
            QObject::connect(client, &QTcpSocket::readyRead, [this] { acks += client->readAll(); });
            QObject::connect(client, &QTcpSocket::disconnected, [this] { closedByPeer = true; });
        });
    }
    QString port() const { return QString::number(server.serverPort()); }
    quint32 lastAck() const
    {
        // Reads the last four bytes as a big-endian count, or 0 before a whole count has arrived;
        // after the bytes 00 00 00 03 it returns 3.
        return acks.size() < 4 ? 0 : qFromBigEndian<quint32>(acks.constData() + acks.size() - 4);
    }
};
} // namespace

TEST(DCCAcks, CountsThatArriveTogetherSplitOrStale)
{
    // A 10-byte file in blocks of 4: blocks end at 4, 8 and 10.
    struct Step {
        QByteArray sent; // what the receiver answers
        int received;    // bytes the sender has sent after it
    };
    // Each case is read step by step. In "two counts in one read" the counts 2 and 4 arrive
    // together; the test expects the block ending at 8 and nothing more. In "the last count is
    // stale" 4 then 2 arrive and nothing is sent until another 4 comes. A lone first byte of a
    // count, or a count of 100 when only 4 were sent, also sends nothing.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"one count per read", {{A(4), 8}, {A(8), 10}, {A(10), 10}}},
        {"two counts in one read", {{A(2) + A(4), 8}, {A(8), 10}, {A(10), 10}}},
        {"a count split over two reads", {{A(4).left(1), 4}, {A(4).mid(1), 8}, {A(8), 10}, {A(10), 10}}},
        {"a count and a half", {{A(4) + A(8).left(2), 8}, {A(8).mid(2), 10}, {A(10), 10}}},
        {"three counts and a half", {{A(1) + A(3) + A(4) + A(8).left(3), 8}, {A(8).mid(3), 10}, {A(10), 10}}},
        {"the last count is stale", {{A(4) + A(2), 4}, {A(4), 8}, {A(8), 10}, {A(10), 10}}},
        {"a count beyond what was sent", {{A(100), 4}, {A(4), 8}, {A(8), 10}, {A(10), 10}}},
        {"the final counts together", {{A(4), 8}, {A(6) + A(8), 10}, {A(9) + A(10), 10}}},
    };
    TestTree tree;
    const QByteArray content = "0123456789";
    tree.write(QStringLiteral("ten.bin"), content);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTalvoDCCSend sender;
        DccEvents ev;
        ev.attach(sender);
        QString offer;
        sender.OnConnectMsg = [&](TTalvoCustomDCC&, const QString& o) { offer = o; };
        sender.setBindAddress(QStringLiteral("127.0.0.1"));
        // Blocks of 4 bytes, so the ten-byte file goes out as 4, 4 and 2.
        sender.setSndPacketSize(4);
        ASSERT_TRUE(sender.StartSend(QStringLiteral("100002"), tree.path(QStringLiteral("ten.bin")), QString()));
        // Section 2 runs from the third field to the end: the name, QChar(1) and the size.
        EXPECT_EQ(offer.section(QChar(1), 2), QStringLiteral("ten.bin\00110"));
        ScriptedReceiver r;
        ASSERT_TRUE(r.connectTo(offer));
        // The first block is expected as soon as the connection is taken, before any count.
        ASSERT_TRUE(WaitFor([&] { return r.got.size() == 4; }));
        for (const Step& s : c.steps) {
            r.send(s.sent);
            // Waiting for at least the expected size, then pumping and checking the exact size,
            // catches an extra block sent for a stale, duplicate or too-large count.
            ASSERT_TRUE(WaitFor([&] { return r.got.size() >= s.received; })) << r.got.size();
            Pump(150); // and nothing more comes
            ASSERT_EQ(r.got.size(), s.received);
        }
        // Completion is awaited together with the sender closing its side after the final count
        // 10.
        ASSERT_TRUE(WaitFor([&] { return ev.has("complete") && r.closed; }));
        EXPECT_EQ(r.got, content);
        EXPECT_EQ(ev.log,
                  (QStringList{QStringLiteral("connect"), QStringLiteral("complete"), QStringLiteral("disconnect")}));
        // Only block ends are expected in progress, so the counts 1, 2, 3, 6, 9 and 100 that some
        // cases send leave no entry.
        EXPECT_EQ(ev.progress, (QList<qint64>{4, 8, 10}));
        EXPECT_TRUE(sender.Complete());
    }
}

TEST(DCCSender, OffersOnlyWhatItCanSend)
{
    TestTree tree;
    tree.write(QStringLiteral("short.bin"), "abc");
    // For each failing case StartSend must return false, report exactly the expected events, never
    // send an offer and leave the transfer cancelled; "shorter than offered" offers 4 bytes of a
    // 3-byte file.
    struct Case {
        const char* name;
        const char* file;
        const char* size;
        bool withTarget; // somebody to tell the offer
        const char* expected;
    } cases[] = {
        {"no file", "missing.bin", "", true, "cancel"},
        {"nobody to tell", "short.bin", "", false, "cancel"},
        {"shorter than offered", "short.bin", "4", true, "cantopen|cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTalvoDCCSend d;
        DccEvents ev;
        ev.attach(d);
        int offers = 0;
        // Without OnConnectMsg there is nobody to give the offer to, and the test expects a
        // cancel.
        if (c.withTarget)
            d.OnConnectMsg = [&](TTalvoCustomDCC&, const QString&) { ++offers; };
        EXPECT_FALSE(d.StartSend(QStringLiteral("1"), tree.path(QLatin1String(c.file)), QLatin1String(c.size)));
        EXPECT_EQ(ev.kinds(), QLatin1String(c.expected));
        EXPECT_EQ(offers, 0);
        EXPECT_TRUE(d.Cancelled());
    }
    // A size that is not a number: the size on disk is offered.
    TTalvoDCCSend d;
    QString offer;
    d.OnConnectMsg = [&](TTalvoCustomDCC&, const QString& o) { offer = o; };
    d.setBindAddress(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(d.StartSend(QStringLiteral("1"), tree.path(QStringLiteral("short.bin")), QStringLiteral("-5")));
    const QStringList f = offer.split(QChar(1));
    // The four fields are address, port, name and size.
    ASSERT_EQ(f.size(), 4);
    EXPECT_EQ(f[0], QStringLiteral("2130706433")); // the bound address 127.0.0.1
    EXPECT_EQ(f[2], QStringLiteral("short.bin"));
    EXPECT_EQ(f[3], QStringLiteral("3"));
    EXPECT_EQ(d.FileSize(), 3);
}

TEST(DCCSender, AFileThatGetsShorterWhileItIsSentEndsTheTransfer)
{
    TestTree tree;
    QByteArray content(100000, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 13);
    tree.write(QStringLiteral("big.bin"), content);
    TTalvoDCCSend sender;
    DccEvents ev;
    ev.attach(sender);
    QString offer;
    sender.OnConnectMsg = [&](TTalvoCustomDCC&, const QString& o) { offer = o; };
    sender.setBindAddress(QStringLiteral("127.0.0.1"));
    sender.setSndPacketSize(8096);
    ASSERT_TRUE(sender.StartSend(QStringLiteral("1"), tree.path(QStringLiteral("big.bin")), QString()));
    ScriptedReceiver r;
    ASSERT_TRUE(r.connectTo(offer));
    ASSERT_TRUE(WaitFor([&] { return r.got.size() == 8096; }));
    // Somebody cuts the file short: the blocks after its new end are not
    // there, and nothing else is sent in their place.
    QFile::resize(tree.path(QStringLiteral("big.bin")), 20000);
    r.send(A(8096));
    ASSERT_TRUE(WaitFor([&] { return r.got.size() == 16192; }));
    // This count asks for the third block; the test expects cantopen and a closed connection
    // instead of a short block.
    r.send(A(16192));
    ASSERT_TRUE(WaitFor([&] { return r.closed; })) << qPrintable(ev.kinds());
    EXPECT_TRUE(r.got == content.left(16192));
    // The expected order has the failure reported while still connected, then the disconnect, then
    // the cancel.
    EXPECT_EQ(ev.kinds(), QStringLiteral("connect|cantopen|disconnect|cancel"));
    EXPECT_FALSE(sender.Complete());
}

// What arrives is written and acknowledged; a transfer cut before its end
// leaves nothing behind (this protocol cannot continue it).
// Counted only once written, and the last count only once the file has its
// name: a name the file cannot take (a folder took it meanwhile) leaves the
// sender without a last count, so it does not report the transfer complete.
TEST(DCCReceiver, TheLastCountOnlyOnceTheFileHasItsName)
{
    TestTree tree;
    const QString target = tree.path(QStringLiteral("in.bin"));
    ScriptedSender s;
    auto d = std::make_unique<TTalvoDCCSend>();
    DccEvents ev;
    ev.attach(*d);
    // The offered size is 6 and the address is given as one decimal number, as it comes in an
    // offer.
    ASSERT_TRUE(d->StartReceive(QStringLiteral("100002"), s.port(), QStringLiteral("6"), target,
                                TTalvoDCCSend::LongAddress(QStringLiteral("127.0.0.1"))));
    ASSERT_TRUE(WaitFor([&] { return s.client != nullptr && d->Connected(); }));
    // A folder made at the target path after the connection means the finished file cannot take
    // its name.
    ASSERT_TRUE(QDir().mkpath(target));
    s.client->write("abc");
    // The first three bytes are acknowledged once written, before the file is whole.
    ASSERT_TRUE(WaitFor([&] { return s.lastAck() == 3u; }));
    // These bytes complete the six; the final count 6 is expected to be held back because the
    // rename fails.
    s.client->write("def");
    ASSERT_TRUE(WaitFor([&] { return ev.kinds().contains(QLatin1String("cantopen")); }, 5000))
        << qPrintable(ev.kinds());
    // Gives a late count time to arrive before checking it never came.
    Pump(100);
    EXPECT_FALSE(d->Complete());
    EXPECT_EQ(s.lastAck(), 3u);
}

TEST(DCCReceiver, WritesAcknowledgesAndKeepsWhatArrived)
{
    TestTree tree;
    // Examples: "more than offered" writes 1500 bytes, but only the first 1000 are kept and
    // acknowledged; "the sender closes mid-way" acknowledges 300 of 1000 and then must leave
    // neither target nor part file; "nothing at all" offers 0 and still ends complete with an
    // empty target.
    struct Case {
        const char* name;
        qint64 offered;
        qint64 sent; // bytes the sender writes before it closes
        bool complete;
        qint64 stored; // bytes in the target (complete), or acknowledged (cut)
    } cases[] = {
        {"the whole file", 1000000, 1000000, true, 1000000},
        {"more than offered", 1000, 1500, true, 1000},
        {"the sender closes mid-way", 1000, 300, false, 300},
        {"nothing at all", 0, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = tree.path(QStringLiteral("in.bin"));
        // Every case uses the same target, so leftovers of the previous case are removed first.
        QFile::remove(target);
        QFile::remove(target + QStringLiteral(".part"));
        ScriptedSender s;
        QByteArray data(int(c.sent), Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 7 + 3);
        auto d = std::make_unique<TTalvoDCCSend>();
        DccEvents ev;
        ev.attach(*d);
        ASSERT_TRUE(d->StartReceive(QStringLiteral("100002"), s.port(), QString::number(c.offered), target,
                                    TTalvoDCCSend::LongAddress(QStringLiteral("127.0.0.1"))));
        ASSERT_TRUE(WaitFor([&] { return s.client != nullptr; }));
        // With 0 offered nothing is written; the receiver is expected to complete and disconnect
        // on its own.
        if (c.offered > 0) {
            s.client->write(data);
            if (!c.complete) {
                // Waiting until all 300 bytes are acknowledged fixes where the cut falls before
                // the sender closes.
                ASSERT_TRUE(WaitFor([&] { return s.lastAck() == quint32(c.sent); }));
                s.client->disconnectFromHost();
            }
        }
        // Ten seconds leaves room for the million-byte case.
        ASSERT_TRUE(WaitFor([&] { return ev.has("disconnect"); }, 10000)) << qPrintable(ev.log.join(u'|'));
        EXPECT_EQ(d->Complete(), c.complete);
        EXPECT_EQ(ev.has("complete"), c.complete);
        EXPECT_EQ(QFileInfo::exists(target), c.complete);
        if (c.complete) {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // For the 1500-byte case only the first 1000 written bytes are expected in the file.
            EXPECT_EQ(f.readAll(), data.left(int(c.stored)));
        } else {
            EXPECT_TRUE(d->PartFilename().isEmpty());
            EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
        }
        // The last acknowledgements may still be on their way to the sender.
        EXPECT_TRUE(WaitFor([&] { return s.lastAck() == quint32(c.stored); })) << s.lastAck();
        if (c.offered == 1000000) {
            // The last count of the million-byte case, checked as raw bytes and not through
            // lastAck.
            EXPECT_EQ(s.acks.right(4), QByteArray::fromHex("000F4240"));
        }
    }
}

TEST(DCCReceiver, NeverTouchesAFileThatIsThere)
{
    TestTree tree;
    tree.write(QStringLiteral("x.bin"), "old content");
    tree.write(QStringLiteral("x.bin.part"), "a user's own file");
    const QString target = tree.path(QStringLiteral("x.bin"));
    {
        // Not allowed to replace: refused before any connection.
        ScriptedSender s;
        TTalvoDCCSend d;
        DccEvents ev;
        ev.attach(d);
        // Without setAllowOverwrite an existing target is refused; the address is given dotted
        // here.
        EXPECT_FALSE(
            d.StartReceive(QStringLiteral("1"), s.port(), QStringLiteral("3"), target, QStringLiteral("127.0.0.1")));
        // The cantopen event carries the target path.
        EXPECT_EQ(ev.log, (QStringList{QStringLiteral("cantopen ") + target, QStringLiteral("cancel")}));
        Pump(100);
        EXPECT_EQ(s.client, nullptr);
        EXPECT_EQ(tree.read(QStringLiteral("x.bin")), "old content");
    }
    // Allowed: the old file stays whole until the new one is complete, and
    // the part file of somebody else is left alone.
    ScriptedSender s;
    TTalvoDCCSend d;
    DccEvents ev;
    ev.attach(d);
    d.setAllowOverwrite(true);
    ASSERT_TRUE(
        d.StartReceive(QStringLiteral("1"), s.port(), QStringLiteral("6"), target, QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(WaitFor([&] { return s.client != nullptr && d.Connected(); }));
    s.client->write("new");
    ASSERT_TRUE(WaitFor([&] { return s.lastAck() == 3; }));
    EXPECT_EQ(tree.read(QStringLiteral("x.bin")), "old content");
    // x.bin.part belongs to somebody else, so the receiver is expected to write to the numbered
    // part name instead.
    EXPECT_EQ(d.PartFilename(), target + QStringLiteral(".1.part"));
    s.client->write("new");
    ASSERT_TRUE(WaitFor([&] { return ev.has("complete"); }));
    // Only on completion is the old content replaced.
    EXPECT_EQ(tree.read(QStringLiteral("x.bin")), "newnew");
    EXPECT_EQ(tree.read(QStringLiteral("x.bin.part")), "a user's own file");
    // The numbered part file is expected to be gone once it has become the target.
    EXPECT_FALSE(tree.exists(QStringLiteral("x.bin.1.part")));
}

TEST(DCCReceiver, RefusesOffersThatAreNotNumbers)
{
    TestTree tree;
    ScriptedSender s;
    // Every case must return false with only a cancel event; 70000 is above the largest port
    // 65535, and 4294967296 is 2^32, one past the largest 32-bit address.
    struct Case {
        const char* name;
        QString port, size, address;
    } cases[] = {
        {"size not decimal", s.port(), QStringLiteral("12abc"), QStringLiteral("127.0.0.1")},
        {"negative size", s.port(), QStringLiteral("-1"), QStringLiteral("127.0.0.1")},
        {"size in exponent form", s.port(), QStringLiteral("1e3"), QStringLiteral("127.0.0.1")},
        {"port out of range", QStringLiteral("70000"), QStringLiteral("3"), QStringLiteral("127.0.0.1")},
        {"port zero", QStringLiteral("0"), QStringLiteral("3"), QStringLiteral("127.0.0.1")},
        {"address too large", s.port(), QStringLiteral("3"), QStringLiteral("4294967296")},
        {"address a name", s.port(), QStringLiteral("3"), QStringLiteral("localhost")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTalvoDCCSend d;
        DccEvents ev;
        ev.attach(d);
        EXPECT_FALSE(d.StartReceive(QStringLiteral("1"), c.port, c.size, tree.path(QStringLiteral("f")), c.address));
        EXPECT_EQ(ev.log, QStringList{QStringLiteral("cancel")});
    }
    Pump(100);
    EXPECT_EQ(s.client, nullptr);
    // No refused offer may connect or create a part file.
    EXPECT_FALSE(tree.exists(QStringLiteral("f.part")));

    // Nobody at the offered port: cancelled, never connected.
    const quint16 dead = [] {
        QTcpServer t;
        t.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        return t.serverPort();
    }();
    TTalvoDCCSend d;
    DccEvents ev;
    ev.attach(d);
    // StartReceive succeeds because the connection is made afterwards; the failure shows only as a
    // cancel, with no connect event.
    ASSERT_TRUE(d.StartReceive(QStringLiteral("1"), QString::number(dead), QStringLiteral("3"),
                               tree.path(QStringLiteral("f")), QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(WaitFor([&] { return ev.has("cancel"); }));
    EXPECT_EQ(ev.log, QStringList{QStringLiteral("cancel")});
}

TEST(DCCOffer, AddressesAndAcknowledgementBytes)
{
    // 192*16777216 + 168*65536 + 1*256 + 1 = 3232235777.
    EXPECT_EQ(TTalvoDCCSend::LongAddress(QStringLiteral("192.168.1.1")), QStringLiteral("3232235777"));
    EXPECT_EQ(TTalvoDCCSend::LongAddress(QStringLiteral("not an address")), QString());
    EXPECT_EQ(TTalvoDCCSend::DottedAddress(QStringLiteral("3232235777")), QStringLiteral("192.168.1.1"));
    // A dotted address is returned as it is, so either form of an offer's address is accepted.
    EXPECT_EQ(TTalvoDCCSend::DottedAddress(QStringLiteral("10.0.0.7")), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(TTalvoDCCSend::DottedAddress(QStringLiteral("-1")), QString());
    EXPECT_EQ(TTalvoDCCSend::AckBytes(1000000), QByteArray::fromHex("000F4240"));
    EXPECT_EQ(TTalvoDCCSend::AckBytes(0), QByteArray::fromHex("00000000"));
    TTalvoDCCSend d;
    // The block size is clamped: 100000 becomes 8096 and 0 becomes 1.
    d.setSndPacketSize(100000);
    EXPECT_EQ(d.SndPacketSize(), 8096);
    d.setSndPacketSize(0);
    EXPECT_EQ(d.SndPacketSize(), 1);
}

TEST(DCCOffer, OfferedNamesStayInTheDownloadFolder)
{
    // Path parts of either slash kind and drive prefixes are dropped; spaces around the name and a
    // trailing dot are trimmed. Dot names, empty names, device names (with or without extension),
    // control characters and colons are refused, while COM10, console.txt and .hidden are kept.
    struct Case {
        const char* offered;
        const char* stored; // empty: refused
    } cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"../../x", "x"},
        {"/etc/x", "x"},
        {"a\\b", "b"},
        {"C:\\Windows\\win.ini", "win.ini"},
        {"C:boot.ini", "boot.ini"},
        {"dir/../y.txt", "y.txt"},
        {"  spaced.txt ", "spaced.txt"},
        {"trailing.", "trailing"},
        {"..", ""},
        {".", ""},
        {"a/..", ""},
        {"", ""},
        {"CON", ""},
        {"con.txt", ""},
        {"NUL", ""},
        {"COM1", ""},
        {"lpt9.log", ""},
        {"CON.", ""},
        {"COM10", "COM10"},
        {"console.txt", "console.txt"},
        {"a\nb", ""},
        {"evil\r.txt", ""},
        {"dir\t/x", ""},
        {"stream:data", ""},
        {".hidden", ".hidden"},
    };
    TestTree tree;
    const QString dir = tree.path(QStringLiteral("files"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        QString why;
        const QString name = SafeOfferedFileName(QString::fromLatin1(c.offered), &why);
        EXPECT_EQ(name, QLatin1String(c.stored));
        // A reason is given exactly when the name is refused.
        EXPECT_EQ(why.isEmpty(), !name.isEmpty());
        // The target is the cleaned name directly inside the download folder, or empty when the
        // name is refused.
        const QString target = OfferedFileTarget(dir, QString::fromLatin1(c.offered));
        if (name.isEmpty()) {
            EXPECT_TRUE(target.isEmpty());
        } else {
            EXPECT_EQ(QFileInfo(target).absolutePath(), QDir(dir).absolutePath());
            EXPECT_EQ(QFileInfo(target).fileName(), name);
        }
    }
    // A 300-letter name is refused.
    EXPECT_TRUE(SafeOfferedFileName(QString(300, u'a')).isEmpty());
    // As an IRC offer is checked: marks that turn the text's direction.
    for (const char16_t mark : {u'\u202E', u'\u2067', u'\u200F'})
        EXPECT_TRUE(SafeOfferedFileName(QStringLiteral(u"photo") + QChar(mark) + QStringLiteral(u"gpj.exe")).isEmpty());
    // The control characters of the upper half: the bytes 0x81, 0x8D, 0x8F,
    // 0x90 and 0x9D of an offer line read as Windows-1252 become them.
    for (char16_t c : {0x80, 0x81, 0x85, 0x8D, 0x8F, 0x90, 0x9B, 0x9D, 0x9F}) {
        SCOPED_TRACE(int(c));
        EXPECT_TRUE(SafeOfferedFileName(QStringLiteral("a") + QChar(c) + QStringLiteral("b.txt")).isEmpty());
    }
    // Letters outside ASCII, such as é and the euro sign, are kept as they are.
    EXPECT_EQ(SafeOfferedFileName(QStringLiteral("caf") + QChar(0xE9) + QStringLiteral(" ") + QChar(0x20AC) +
                                  QStringLiteral(".txt")),
              QStringLiteral("caf") + QChar(0xE9) + QStringLiteral(" ") + QChar(0x20AC) + QStringLiteral(".txt"));
}

TEST(DCCOffer, EveryLongNameThatIsTakenCanBeReceived)
{
    // The receiver writes into "<name>.part" (or "<name>.<n>.part" beside
    // an older one) first: a name the check lets through must leave room
    // for that on a file system with 255-byte names.
    TestTree tree;
    const QString dir = tree.path(QStringLiteral("files"));
    QDir().mkpath(dir);
    struct Case {
        const char* name;
        QString offered;
    } cases[] = {
        {"240 bytes", QString(236, u'a') + QStringLiteral(".bin")},
        {"247 bytes", QString(243, u'b') + QStringLiteral(".bin")},
        {"248 bytes", QString(244, u'c') + QStringLiteral(".bin")},
        {"255 bytes", QString(255, u'd')},
        {"255 bytes in two-byte letters", QString(127, QChar(0xE4)) + u'e'},
    };
    int taken = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = OfferedFileTarget(dir, c.offered);
        if (target.isEmpty())
            continue;
        ++taken;
        // A part file of an earlier try is there: the next one needs a
        // number in its name.
        QFile older(target + QStringLiteral(".part"));
        ASSERT_TRUE(older.open(QIODevice::WriteOnly)) << qPrintable(older.errorString());
        older.close();
        ScriptedSender s;
        TTalvoDCCSend d;
        DccEvents ev;
        ev.attach(d);
        ASSERT_TRUE(
            d.StartReceive(QStringLiteral("1"), s.port(), QStringLiteral("3"), target, QStringLiteral("127.0.0.1")));
        ASSERT_TRUE(WaitFor([&] { return s.client != nullptr; }));
        // The receive may instead cancel if its part name cannot be made, and that is then
        // reported as a failure below.
        ASSERT_TRUE(WaitFor([&] { return d.Connected() || ev.has("cancel"); }));
        if (d.Connected())
            s.client->write("abc");
        ASSERT_TRUE(WaitFor([&] { return ev.has("complete") || ev.has("cancel"); }));
        EXPECT_TRUE(ev.has("complete")) << qPrintable(ev.kinds());
        EXPECT_FALSE(ev.has("cancel"));
        // The data must end under the name the check gave, inside the folder.
        EXPECT_EQ(tree.read(QStringLiteral("files/") + QFileInfo(target).fileName()), "abc");
    }
    EXPECT_GE(taken, 2);
}

TEST(DCCStall, APeerThatGoesQuietIsGivenUpAfterTheTimeOut)
{
    TestTree tree;
    tree.write(QStringLiteral("six.bin"), "abcdef");
    struct Case {
        const char* name;
        bool receiving;
        qint64 sentFirst; // receiving: bytes the sender sends before it goes quiet
    } cases[] = {
        {"a sender that connects and never sends", true, 0},
        {"a sender that stops half-way", true, 3},
        {"a receiver that connects and never acknowledges", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTalvoDCCSend d;
        DccEvents ev;
        ev.attach(d);
        // A time-out of one second.
        d.setTimeOut(1);
        ScriptedSender sender;
        ScriptedReceiver receiver;
        // A separate target per case keeps part files of one case from affecting the next.
        const QString target = tree.path(QStringLiteral("in-") + QString::number(int(c.sentFirst)) + ".bin");
        if (c.receiving) {
            ASSERT_TRUE(d.StartReceive(QStringLiteral("1"), sender.port(), QStringLiteral("6"), target,
                                       QStringLiteral("127.0.0.1")));
            ASSERT_TRUE(WaitFor([&] { return sender.client != nullptr && d.Connected(); }));
            if (c.sentFirst > 0) {
                sender.client->write(QByteArray("abcdef").left(int(c.sentFirst)));
                ASSERT_TRUE(WaitFor([&] { return sender.lastAck() == quint32(c.sentFirst); }));
            }
        } else {
            QString offer;
            d.OnConnectMsg = [&](TTalvoCustomDCC&, const QString& o) { offer = o; };
            d.setBindAddress(QStringLiteral("127.0.0.1"));
            // Blocks of two bytes: the receiver gets the first block and then never acknowledges
            // it.
            d.setSndPacketSize(2);
            ASSERT_TRUE(d.StartSend(QStringLiteral("1"), tree.path(QStringLiteral("six.bin")), QString()));
            ASSERT_TRUE(receiver.connectTo(offer));
            ASSERT_TRUE(WaitFor([&] { return receiver.got.size() == 2; }));
        }
        // Timing starts once the peer has gone quiet; a one-second time-out must fire between 0.5
        // and 4 seconds later.
        QElapsedTimer quiet;
        quiet.start();
        ASSERT_TRUE(WaitFor([&] { return ev.has("cancel"); }, 6000)) << qPrintable(ev.kinds());
        EXPECT_GE(quiet.elapsed(), 500);
        EXPECT_LE(quiet.elapsed(), 4000);
        // A connection given up after a stall reports disconnect then cancel, and no complete.
        EXPECT_EQ(ev.kinds(), QStringLiteral("connect|disconnect|cancel"));
        EXPECT_FALSE(d.Complete());
        EXPECT_FALSE(d.Connected());
        // The other side sees the connection end.
        if (c.receiving) {
            EXPECT_TRUE(WaitFor([&] { return sender.closedByPeer; }));
            // The transfer cannot be continued: nothing of it stays.
            EXPECT_TRUE(d.PartFilename().isEmpty());
            EXPECT_TRUE(QDir(tree.path()).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
        } else {
            EXPECT_TRUE(WaitFor([&] { return receiver.closed; }));
        }
    }
}

TEST(DCCStall, ASlowTransferThatKeepsMovingIsNotGivenUp)
{
    // One byte every 400 ms with a time-out of one second: the whole takes
    // longer than the time-out, but no pause is as long.
    TestTree tree;
    ScriptedSender s;
    TTalvoDCCSend d;
    DccEvents ev;
    ev.attach(d);
    d.setTimeOut(1);
    const QString target = tree.path(QStringLiteral("slow.bin"));
    ASSERT_TRUE(
        d.StartReceive(QStringLiteral("1"), s.port(), QStringLiteral("6"), target, QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(WaitFor([&] { return s.client != nullptr && d.Connected(); }));
    // Each byte follows a 400 ms pause: about 2.4 seconds in all, but no pause as long as the
    // one-second time-out.
    for (char c : QByteArray("abcdef")) {
        Pump(400);
        s.client->write(QByteArray(1, c));
    }
    ASSERT_TRUE(WaitFor([&] { return ev.has("complete") || ev.has("cancel"); }));
    // Done is done: no time-out afterwards.
    Pump(1500);
    EXPECT_EQ(ev.kinds(), QStringLiteral("connect|complete|disconnect"));
    EXPECT_EQ(tree.read(QStringLiteral("slow.bin")), "abcdef");
}
