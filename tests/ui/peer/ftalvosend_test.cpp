// The transfer window with real transfers against scripted peers: its
// captions, values, progress and every status text, in both shipped
// languages (the expected texts are read from the language files here, not
// through the program's language database), the question before an existing
// file is replaced, and the settings it uses.
#include "../../session/scriptserver.h"
#include "chatuitest.h"
#include "config/appdir.h"
#include "config/dformat.h"
#include "config/ini.h"
#include "net/linecipher.h"
#include "serverutil.h"
#include "session/clientobject.h"
#include "session/talvo.h"
#include "session/talvodccsend.h"
#include "ui/peer/ftalvosend.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/talvobox.h"
#include "ui/widgets/windowmenus.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <limits>
#include <map>

namespace {
// key -> text of one section of a shipped language file.
QMap<QString, QString> ShippedTexts(const QString& language, const QString& section)
{
    // Reads the language file straight from the test source tree, not from the program's language
    // database, so the expected texts do not depend on the code under test. If the file is
    // missing, an expectation fails and the loop sees no lines, giving an empty map; later
    // comparisons then fail instead of crashing.
    QFile f((TestSourceDir() + QStringLiteral("/data/lang/")) + language + QStringLiteral(".tli"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(language);
    QMap<QString, QString> out;
    bool in = false;
    // Each line is read as Latin-1 and trimmed. Lines before the first bracketed header are
    // skipped because `in` starts false.
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        // Any bracketed line switches sections. Only an exact match such as "[UDccSend]" turns
        // collection on, and the next header turns it off again.
        if (line.startsWith(u'[')) {
            in = line == u'[' + section + u']';
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // eq > 0 skips lines with no '=' and lines with an empty key. The value keeps everything
        // after the first '=', so "5=a=b" maps key 5 to "a=b". A repeated key replaces the earlier
        // one, so the last one wins.
        if (in && eq > 0)
            out.insert(line.left(eq), line.mid(eq + 1));
    }
    return out;
}

// Holds the two sections the window's texts come from. The constructor checks that the numbers the
// tests use are present in both languages, so a missing entry is reported with its language and
// key.
struct Texts {
    QMap<QString, QString> dcc, console;
    explicit Texts(const QString& language)
        : dcc(ShippedTexts(language, QStringLiteral("UDccSend"))),
          console(ShippedTexts(language, QStringLiteral("console")))
    {
        for (int k = 2; k <= 14; ++k)
            EXPECT_FALSE(dcc.value(QString::number(k)).isEmpty()) << qPrintable(language) << " UDccSend " << k;
        for (int k = 59; k <= 62; ++k)
            EXPECT_FALSE(console.value(QString::number(k)).isEmpty()) << qPrintable(language) << " console " << k;
    }
    // Replaces every "%s" in a copy of entry k with arg. With the default empty arg the
    // placeholder simply disappears. A missing key gives an empty string.
    QString d(int k, const QString& arg = QString()) const
    {
        return QString(dcc.value(QString::number(k))).replace(QStringLiteral("%s"), arg);
    }
    QString c(int k, const QString& arg = QString()) const
    {
        return QString(console.value(QString::number(k))).replace(QStringLiteral("%s"), arg);
    }
};

// Builds the receiver's acknowledgement as a four-byte big-endian count. For example, Ack(8) is
// the bytes 00 00 00 08. The tests send the running total of bytes received so far.
QByteArray Ack(quint32 n)
{
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian(n, b.data());
    return b;
}

// A tree with the shipped language file of one language.
struct Tree : UiTree {
    // Copies the shipped language file into the tree's lang folder. It then selects the language
    // in the settings and opens it, so the window under test shows that language.
    explicit Tree(const QString& language)
    {
        QFile f((TestSourceDir() + QStringLiteral("/data/lang/")) + language + QStringLiteral(".tli"));
        f.open(QIODevice::ReadOnly);
        write(QStringLiteral("lang/") + language + QStringLiteral(".tli"), f.readAll());
        IniWriteString(QStringLiteral("Client"), QStringLiteral("Language"), language);
        OpenLanguage(language);
        session.setBindAddress(QStringLiteral("127.0.0.1"));
        session.TidNames() << QStringLiteral("100002|Anna");
        // Offers are taken unless a test answers otherwise.
        TfTalvoSend::Ask() = [](const QString&, const QString&) { return 1; };
    }
    // Puts back the question handler that was in place before. savedAsk is a member initialiser,
    // so it runs before the constructor body replaces the handler.
    ~Tree() { TfTalvoSend::Ask() = savedAsk; }
    TTalvo session;
    std::function<int(const QString&, const QString&)> savedAsk = TfTalvoSend::Ask();
};

// A real, accepted file connection from a partner at a loopback address,
// the connection its offers arrive over.
struct PeerLink {
    // Sets up a second session, "me", that listens on 127.0.0.3. A socket bound to `from` then
    // logs in to it as partner 100002, so `peer` becomes a connection whose remote address is
    // `from`. Any failed step returns early and leaves `peer` null, which ready() reports.
    explicit PeerLink(const QString& from)
    {
        me.setTID(QStringLiteral("100001"));
        me.setcrypt(true);
        me.setBindAddress(QStringLiteral("127.0.0.3"));
        const quint16 peerPort = FreeLoopbackPortOn({QStringLiteral("127.0.0.3")});
        me.setServerPort(QString::number(peerPort));
        me.setLoginAddr(QStringLiteral("127.0.0.1"));
        me.setLoginPort(QString::number(login.port()));
        // The scripted login server greets on connect. It answers the first line it receives with
        // a 101 line and then drops the client.
        login.onConnect = [this] { login.send(QStringLiteral("100 hi")); };
        login.onLine = [this](const QString&) {
            login.send(QStringLiteral("101 127.0.0.1\0011\0010"));
            login.closeClient();
        };
        // Stores the incoming partner connection and accepts it. `peer` is a QPointer, so it turns
        // null if that connection object is destroyed.
        me.OnDirectLogin = [this](TClientObject& p, const QString&, const QString&, const QString&) {
            peer = &p;
            p.Accept();
        };
        // Login(true) must succeed and the session must be listening before the stranger connects.
        // Otherwise there is nothing to accept the connection.
        if (!me.Login(true) || !WaitFor([this] { return me.PeerListening(); }))
            return;
        // Binding the stranger before connecting fixes the source address the session sees. This
        // is what lets a test present the partner as 127.0.0.10.
        if (!stranger.bind(QHostAddress(from)))
            return;
        stranger.connectToHost(QStringLiteral("127.0.0.3"), peerPort);
        if (!stranger.waitForConnected(3000))
            return;
        // The HELLO line is encoded as the wire format expects. It names partner 100002 with the
        // display name Anna and addresses session 100001.
        stranger.write(EncodeWireLine("HELLO 100002\1Anna\1File|x\0013\001100001", true));
        // Authorisation is asynchronous. The wait ends once OnDirectLogin has stored the
        // connection and it reports being authorised.
        WaitFor([this] { return !peer.isNull() && peer->Authorised(); });
    }
    bool ready() const { return !peer.isNull() && peer->Authorised(); }
    ScriptServer login{true};
    TTalvo me;
    QTcpSocket stranger;
    QPointer<TClientObject> peer;
};

// Runs every parameterised test once per shipped language name.
class TransferWindow : public ::testing::TestWithParam<const char*> {};
} // namespace

// Sends a ten-byte file to a local receiver. It checks every label before the offer, while the
// offer waits and after completion, plus the progress bar and the speed text.
TEST_P(TransferWindow, SendingShowsProgressSpeedAndEveryStep)
{
    const QString language = QLatin1String(GetParam());
    Tree tree(language);
    const Texts t(language);
    // With packets of four bytes, the ten bytes travel as 4, 4 and 2. This gives three distinct
    // acknowledgement steps to observe.
    IniWriteInteger(QStringLiteral("DCC"), QStringLiteral("PacketSize"), 4);
    tree.write(QStringLiteral("out/ten.bin"), "0123456789");

    TForm_Maximized console; // for its window menus
    // Held through a QPointer because the window deletes itself when closed. The end of the test
    // waits for that deletion.
    QPointer<TfTalvoSend> w = new TfTalvoSend();
    QString offer;
    // Captures the offer text the window would hand to the partner. Its second char(1)-separated
    // field is the port the receiver connects to.
    w->DCCSend->OnConnectMsg = [&](TTalvoCustomDCC&, const QString& o) { offer = o; };
    // Before any offer, the sender, file and size labels all show the same placeholder text, entry
    // 4.
    EXPECT_EQ(w->lbl_sender->text(), t.d(4));
    EXPECT_EQ(w->lbl_file->text(), t.d(4));
    EXPECT_EQ(w->lbl_size->text(), t.d(4));
    w->show();
    // An own offer passes no partner connection. The window title becomes console text 59, and the
    // window menu lists the title, a space and the full file path.
    ASSERT_TRUE(w->StartOwnOffer(tree.session, nullptr, QStringLiteral("100002"),
                                 tree.path(QStringLiteral("out/ten.bin")), QStringLiteral("10")));
    EXPECT_EQ(w->windowTitle(), t.c(59));
    EXPECT_EQ(w->formcaption->text(), t.c(59));
    EXPECT_EQ(menu_getitems(wk_OneToOne), QStringList{t.c(59) + u' ' + tree.path(QStringLiteral("out/ten.bin"))});
    EXPECT_EQ(w->lbl_sendercaption->text(), t.d(10));
    EXPECT_EQ(w->lbl_filecaption->text(), t.d(2));
    EXPECT_EQ(w->lbl_sizecaption->text(), t.d(3));
    EXPECT_EQ(w->lbl_sender->text(), QStringLiteral("Anna"));
    EXPECT_EQ(w->lbl_file->text(), QStringLiteral("ten.bin"));
    EXPECT_EQ(w->lbl_size->text(), QStringLiteral("10"));
    EXPECT_EQ(w->lbl_status->text(), t.d(11));
    // The packet size comes from the settings value written above.
    EXPECT_EQ(w->DCCSend->SndPacketSize(), 4);

    QTcpSocket r;
    QByteArray got;
    QObject::connect(&r, &QTcpSocket::readyRead, [&] { got += r.readAll(); });
    // offer.section(QChar(1), 1, 1) takes the field after the first char(1) as the listening port.
    r.connectToHost(QStringLiteral("127.0.0.1"), quint16(offer.section(QChar(1), 1, 1).toUInt()));
    // The first packet arrives as soon as the receiver connects. The status switches to entry 6
    // once data flows.
    ASSERT_TRUE(WaitFor([&] { return got.size() == 4; }));
    EXPECT_EQ(w->lbl_status->text(), t.d(6));
    // Each acknowledgement is sent only after the matching total has arrived. The sizes therefore
    // step through 4, 8 and 10.
    r.write(Ack(4));
    ASSERT_TRUE(WaitFor([&] { return got.size() == 8; }));
    r.write(Ack(8));
    ASSERT_TRUE(WaitFor([&] { return got.size() == 10; }));
    r.write(Ack(10));
    // After the last acknowledgement the sender closes the connection. Pump lets the window handle
    // that close before its labels are read.
    ASSERT_TRUE(WaitFor([&] { return r.state() == QAbstractSocket::UnconnectedState; }));
    Pump(50);
    EXPECT_EQ(got, "0123456789");
    // Complete stays complete when the connection ends after it.
    EXPECT_EQ(w->lbl_status->text(), t.d(9));
    EXPECT_EQ(w->lbl_bytes->text(), QStringLiteral("10/10"));
    EXPECT_EQ(w->progress->maximum(), 10);
    EXPECT_EQ(w->progress->value(), 10);
    // Entry 13 is split at its placeholder and each literal piece is regex-escaped. The pieces are
    // rejoined with a pattern for a number with one decimal. For example, "x %s y" would become "x
    // [0-9]+\.[0-9] y", anchored at both ends.
    QStringList around = t.dcc.value(QStringLiteral("13")).split(QStringLiteral("%s"));
    for (QString& part : around)
        part = QRegularExpression::escape(part);
    const QString speed = around.join(QStringLiteral("[0-9]+\\.[0-9]"));
    EXPECT_TRUE(QRegularExpression(u'^' + speed + u'$').match(w->lbl_speed->text()).hasMatch())
        << qPrintable(w->lbl_speed->text());
    w->close();
    // close() leads to the window's deletion, which the QPointer observes as null.
    ASSERT_TRUE(WaitFor([&] { return w.isNull(); }));
}

TEST_P(TransferWindow, ReceivingLeavesNothingWhenTheSenderGoes)
{
    const QString language = QLatin1String(GetParam());
    Tree tree(language);
    const Texts t(language);
    // An incoming offer needs an authorised partner connection; the later tests show it is refused
    // with a null one.
    PeerLink link(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(link.ready());
    QTcpServer sender;
    ASSERT_TRUE(sender.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QPointer<TfTalvoSend> w = new TfTalvoSend();
    w->show();
    // The address is passed in the long numeric form. The file name "../in.bin" is reduced to
    // "in.bin", as the next check shows.
    ASSERT_TRUE(w->StartIncomingOffer(
        tree.session, link.peer, QStringLiteral("100002"), TTalvoDCCSend::LongAddress(QStringLiteral("127.0.0.1")),
        QString::number(sender.serverPort()), QStringLiteral("../in.bin"), QStringLiteral("6")));
    EXPECT_EQ(w->windowTitle(), t.c(60));
    EXPECT_EQ(w->lbl_file->text(), QStringLiteral("in.bin"));
    EXPECT_EQ(w->lbl_status->text(), t.d(11));
    // The download folder was not set: the program's files folder, stored.
    EXPECT_EQ(IniReadString(QStringLiteral("DCC"), QStringLiteral("DownloadDirectory")),
              AppDir() + QStringLiteral("files"));
    // Accepting the offer makes the window connect to the local listener. The listener here plays
    // the sender.
    ASSERT_TRUE(WaitFor([&] { return sender.hasPendingConnections(); }));
    QTcpSocket* s = sender.nextPendingConnection();
    ASSERT_TRUE(WaitFor([&] { return w->lbl_status->text() == t.d(6); }));
    s->write("abc");
    // The byte label has the form received/offered. Three of the six offered bytes are in.
    ASSERT_TRUE(WaitFor([&] { return w->lbl_bytes->text() == QStringLiteral("3/6"); }));
    // Dropping the connection midway makes the status leave entry 6. The checks below then expect
    // entry 5, with neither the partial nor the final file left in the download folder.
    s->disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return w->lbl_status->text() != t.d(6); }));
    // A cut transfer cannot be continued: nothing of it stays.
    EXPECT_EQ(w->lbl_status->text(), t.d(5));
    EXPECT_FALSE(tree.exists(QStringLiteral("files/in.bin.part")));
    EXPECT_FALSE(tree.exists(QStringLiteral("files/in.bin")));
    EXPECT_EQ(w->progress->maximum(), 6);
    // The bar keeps the offered size as its range and the bytes received as its value.
    EXPECT_EQ(w->progress->value(), 3);
    // The window is still alive here, so it is deleted directly.
    delete w;
}

TEST_P(TransferWindow, CancelledRefusedAndUnwritable)
{
    const QString language = QLatin1String(GetParam());
    Tree tree(language);
    const Texts t(language);
    tree.write(QStringLiteral("out/a.bin"), "abc");
    {
        // Nobody takes the offer.
        TfTalvoSend w;
        w.DCCSend->OnConnectMsg = [](TTalvoCustomDCC&, const QString&) {};
        // A timeout of 1 with nobody connecting to the offer. Entry 7 is expected within five
        // seconds.
        w.DCCSend->setTimeOut(1);
        w.show();
        // An empty size argument still gives a size label of 3, the length of the file on disk.
        ASSERT_TRUE(w.StartOwnOffer(tree.session, nullptr, QStringLiteral("100002"),
                                    tree.path(QStringLiteral("out/a.bin")), QString()));
        ASSERT_TRUE(WaitFor([&] { return w.lbl_status->text() != t.d(11); }, 5000));
        EXPECT_EQ(w.lbl_status->text(), t.d(7));
        EXPECT_EQ(w.lbl_size->text(), QStringLiteral("3"));
    }
    {
        // A name that cannot be used.
        TfTalvoSend w;
        w.show();
        // "CON" as a file name is refused at once. Status entry 14 names it, and the window stays
        // open rather than closing itself.
        EXPECT_FALSE(w.StartIncomingOffer(tree.session, nullptr, QStringLiteral("100002"), QStringLiteral("2130706433"),
                                          QStringLiteral("1"), QStringLiteral("CON"), QStringLiteral("3")));
        EXPECT_EQ(w.lbl_status->text(), t.d(14, QStringLiteral("CON")));
        EXPECT_TRUE(w.isVisible());
    }
    {
        // The download folder cannot take the file.
        tree.write(QStringLiteral("blocked"), "a file, not a folder");
        // A plain file named "blocked" is set as the download folder, so the received file cannot
        // be opened beneath it.
        PeerLink link(QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(link.ready());
        IniWriteString(QStringLiteral("DCC"), QStringLiteral("DownloadDirectory"),
                       tree.path(QStringLiteral("blocked")));
        QTcpServer sender;
        ASSERT_TRUE(sender.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        TfTalvoSend w;
        w.show();
        w.StartIncomingOffer(tree.session, link.peer, QStringLiteral("100002"), QStringLiteral("127.0.0.1"),
                             QString::number(sender.serverPort()), QStringLiteral("b.bin"), QStringLiteral("3"));
        const QString target = tree.path(QStringLiteral("blocked/b.bin"));
        // The status shows entry 8 with the cleaned target path. This is the same path the error
        // box names.
        ASSERT_TRUE(WaitFor([&] { return w.lbl_status->text() == t.d(8, QDir::cleanPath(target)); }))
            << qPrintable(w.lbl_status->text());
        // The error box, after the socket event.
        TTalvoBox* box = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (box = VisibleTopLevel<TTalvoBox>()) != nullptr; }));
        // The box text is compared with the same German literal under both language parameters.
        EXPECT_EQ(box->UpperText->text(), QStringLiteral("Datei ") + QDir::cleanPath(target) +
                                              QStringLiteral(" konnte nicht geöffnet werden!!"));
        box->close();
    }
}

TEST_P(TransferWindow, AnExistingFileIsReplacedOnlyAfterYes)
{
    const QString language = QLatin1String(GetParam());
    Tree tree(language);
    const Texts t(language);
    tree.write(QStringLiteral("files/note.txt"), "keep me");
    PeerLink link(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(link.ready());
    const QString target = QDir::cleanPath(tree.path(QStringLiteral("files/note.txt")));
    QTcpServer sender;
    ASSERT_TRUE(sender.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QString asked, askedTitle;
    // Installs a question handler that answers only the replace question, titled console text 62.
    // It takes every other question, including the offer itself. `yes` is captured by value
    // because the handler outlives this call. 1 means yes and 2 means no.
    const auto answer = [&](bool yes) {
        TfTalvoSend::Ask() = [&, yes](const QString& text, const QString& title) {
            if (title != t.c(62))
                return 1; // the offer itself is taken
            asked = text.trimmed();
            askedTitle = title;
            return yes ? 1 : 2;
        };
    };
    // First pass: the user refuses to replace the file. The offer must fail, the window must
    // delete itself, no connection may be made and the old content must remain.
    answer(false);
    QPointer<TfTalvoSend> w = new TfTalvoSend();
    w->show();
    // The replace question text is console text 61 with the cleaned target path.
    EXPECT_FALSE(w->StartIncomingOffer(tree.session, link.peer, QStringLiteral("100002"), QStringLiteral("127.0.0.1"),
                                       QString::number(sender.serverPort()), QStringLiteral("note.txt"),
                                       QStringLiteral("3")));
    EXPECT_EQ(asked, t.c(61, target));
    EXPECT_EQ(askedTitle, t.c(62));
    ASSERT_TRUE(WaitFor([&] { return w.isNull(); }));
    Pump(100);
    EXPECT_FALSE(sender.hasPendingConnections());
    EXPECT_EQ(tree.read(QStringLiteral("files/note.txt")), "keep me");

    answer(true);
    w = new TfTalvoSend();
    w->show();
    ASSERT_TRUE(w->StartIncomingOffer(tree.session, link.peer, QStringLiteral("100002"), QStringLiteral("127.0.0.1"),
                                      QString::number(sender.serverPort()), QStringLiteral("note.txt"),
                                      QStringLiteral("3")));
    ASSERT_TRUE(WaitFor([&] { return sender.hasPendingConnections(); }));
    QTcpSocket* s = sender.nextPendingConnection();
    // Second pass: with a yes, the transfer starts. The old content is still on disk while data
    // flows.
    ASSERT_TRUE(WaitFor([&] { return w->lbl_status->text() == t.d(6); }));
    // Nothing is truncated before the new file is complete.
    EXPECT_EQ(tree.read(QStringLiteral("files/note.txt")), "keep me");
    s->write("new");
    // Only once entry 9 (complete) is shown does the file hold the three new bytes.
    ASSERT_TRUE(WaitFor([&] { return w->lbl_status->text() == t.d(9); }));
    EXPECT_EQ(tree.read(QStringLiteral("files/note.txt")), "new");
    delete w;
}

// A peer's offer is the user's to take, named as the partner made it (who,
// which file, how large); one that does not fit the disk is refused unasked;
// the file comes from the partner's connection's address, another one
// offered only when the user picks it in a question of its own, this
// machine's never while the partner is elsewhere; nothing connects before
// the user said yes.
TEST_P(TransferWindow, AnOfferIsAskedAboutWithItsNameSizeAndAddress)
{
    const QString language = QLatin1String(GetParam());
    Tree tree(language);
    const Texts t(language);
    QTcpServer sender;
    ASSERT_TRUE(sender.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const QString port = QString::number(sender.serverPort());
    PeerLink link(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(link.ready());
    QStringList asked;
    // Answers 2 to every question and records each text, so the order and count of questions can
    // be checked.
    TfTalvoSend::Ask() = [&](const QString& text, const QString&) {
        asked << text;
        return 2;
    };
    QPointer<TfTalvoSend> w = new TfTalvoSend();
    w->show();
    EXPECT_FALSE(w->StartIncomingOffer(tree.session, link.peer, QStringLiteral("100002"), QStringLiteral("127.0.0.1"),
                                       port, QStringLiteral("holiday.jpg"), QStringLiteral("1234")));
    ASSERT_EQ(asked.size(), 1);
    // The offer question is console text 108 filled with the partner's display name from TidNames,
    // the file name and the offered size.
    EXPECT_EQ(asked[0], DFormat(t.console.value(QStringLiteral("108")),
                                {QStringLiteral("Anna"), QStringLiteral("holiday.jpg"), QStringLiteral("1234")}));
    // After a refusal the window deletes itself. The Pump gives any stray connection attempt time
    // to show up at the listener.
    ASSERT_TRUE(WaitFor([&] { return w.isNull(); }));
    Pump(100);
    EXPECT_FALSE(sender.hasPendingConnections());
    EXPECT_FALSE(tree.exists(QStringLiteral("files/holiday.jpg.part")));

    // Larger than the disk: refused before anybody is asked.
    asked.clear();
    const auto savedFree = TfTalvoSend::FreeSpace();
    // Reports 1000 free bytes for an offer of 1001. One byte too many is refused with entry 20
    // before any question is asked.
    TfTalvoSend::FreeSpace() = [](const QString&) { return qint64(1000); };
    QPointer<TfTalvoSend> big = new TfTalvoSend();
    big->show();
    EXPECT_FALSE(big->StartIncomingOffer(tree.session, link.peer, QStringLiteral("100002"), QStringLiteral("127.0.0.1"),
                                         port, QStringLiteral("big.iso"), QStringLiteral("1001")));
    TfTalvoSend::FreeSpace() = savedFree;
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(big->lbl_status->text(), t.d(20, QStringLiteral("big.iso")));
    delete big.data();
    Pump(100);
    EXPECT_FALSE(sender.hasPendingConnections());

    // Without a partner connection there is nothing to tie the offer to.
    asked.clear();
    // With no partner connection, status entry 22 is shown and nobody is asked.
    QPointer<TfTalvoSend> loose = new TfTalvoSend();
    loose->show();
    EXPECT_FALSE(loose->StartIncomingOffer(tree.session, nullptr, QStringLiteral("100002"), QStringLiteral("127.0.0.1"),
                                           port, QStringLiteral("loose.bin"), QStringLiteral("3")));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(loose->lbl_status->text(), t.d(22, QStringLiteral("loose.bin")));
    delete loose.data();
    Pump(100);
    EXPECT_FALSE(sender.hasPendingConnections());

    // Over a real connection from 127.0.0.10. This machine is taken to be
    // 127.0.0.1 alone (unless the partner is said to be on it too), so
    // 127.0.0.10 and 127.0.0.20 stand for other machines.
    const auto savedOwn = TfTalvoSend::OwnAddress();
    // The scope guard restores the own-address check even if an assertion below ends the test
    // early.
    const auto restoreOwn = qScopeGuard([&] { TfTalvoSend::OwnAddress() = savedOwn; });
    PeerLink there(QStringLiteral("127.0.0.10"));
    ASSERT_TRUE(there.ready());
    ASSERT_EQ(there.peer->PeerAddress(), QStringLiteral("127.0.0.10"));
    // All three listeners share port p, so every row offers the same port number. Which listener
    // receives a connection then shows which address the window chose.
    QTcpServer at10, at20, at1;
    ASSERT_TRUE(at10.listen(QHostAddress(QStringLiteral("127.0.0.10")), 0));
    const quint16 p = at10.serverPort();
    ASSERT_TRUE(at20.listen(QHostAddress(QStringLiteral("127.0.0.20")), p));
    ASSERT_TRUE(at1.listen(QHostAddress(QStringLiteral("127.0.0.1")), p));
    // Maps each address to its listener, so a row can name its expected target by address.
    const std::map<QString, QTcpServer*> listeners = {{QStringLiteral("127.0.0.10"), &at10},
                                                      {QStringLiteral("127.0.0.20"), &at20},
                                                      {QStringLiteral("127.0.0.1"), &at1}};
    struct Row {
        const char* what;
        const char* offered;
        bool partnerHere;    // the partner counts as this machine too
        int second;          // the answer to the question about the other address; 0: not asked
        const char* reached; // where the file is fetched from; nullptr: refused
    } rows[] = {
        {"the partner's own address", "127.0.0.10", false, 0, "127.0.0.10"},
        {"the partner's address as a number", "2130706442", false, 0, "127.0.0.10"},
        {"another machine, the user keeps the partner", "127.0.0.20", false, 2, "127.0.0.10"},
        {"another machine, the user picks it", "127.0.0.20", false, 1, "127.0.0.20"},
        {"this machine while the partner is elsewhere", "127.0.0.1", false, 0, nullptr},
        {"this machine as a number", "2130706433", false, 0, nullptr},
        {"nobody's address", "0", false, 0, "127.0.0.10"},
        {"a multicast address", "3758096385", false, 0, "127.0.0.10"},
        {"this machine, the partner on it too, picked", "127.0.0.1", true, 1, "127.0.0.1"},
        {"this machine, the partner on it too, not picked", "127.0.0.1", true, 2, "127.0.0.10"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A distinct file name per row keeps the rows from meeting an existing file and being
        // asked to replace it.
        const QString name = QStringLiteral("there%1.bin").arg(++n);
        // The expected question and status texts use the dotted form of the offered address.
        const QString offered = TTalvoDCCSend::DottedAddress(QLatin1String(row.offered));
        const QString offer =
            DFormat(t.console.value(QStringLiteral("108")), {QStringLiteral("Anna"), name, QStringLiteral("3")});
        const QString other =
            DFormat(t.console.value(QStringLiteral("109")), {offered, QStringLiteral("127.0.0.10"), offered});
        const bool here = row.partnerHere;
        TfTalvoSend::OwnAddress() = [here](const QHostAddress& a) {
            return a == QHostAddress(QStringLiteral("127.0.0.1")) || (here && a.isLoopback());
        };
        asked.clear();
        // Takes the offer question and answers any other question with row.second. A row with 0
        // expects no second question at all.
        TfTalvoSend::Ask() = [&](const QString& text, const QString&) {
            asked << text;
            return text == offer ? 1 : row.second;
        };
        QPointer<TfTalvoSend> w2 = new TfTalvoSend();
        w2->show();
        const bool started =
            w2->StartIncomingOffer(tree.session, there.peer, QStringLiteral("100002"), QLatin1String(row.offered),
                                   QString::number(p), name, QStringLiteral("3"));
        if (row.reached) {
            EXPECT_TRUE(started);
            QStringList expected{offer};
            // The second question, console text 109, is expected only when the row answers it. It
            // names the offered address, the partner's address and the offered address again.
            if (row.second)
                expected << other;
            EXPECT_EQ(asked, expected);
            QTcpServer* target = listeners.at(QLatin1String(row.reached));
            EXPECT_TRUE(WaitFor([&] { return target->hasPendingConnections(); }));
        } else {
            EXPECT_FALSE(started);
            EXPECT_TRUE(asked.isEmpty()) << qPrintable(asked.join(u'|'));
            // A refused row asks nothing and shows dcc entry 23 with the file name and the offered
            // address.
            EXPECT_EQ(w2->lbl_status->text(), DFormat(t.dcc.value(QStringLiteral("23")), {name, offered}));
        }
        // No listener other than the expected one may get a connection. All pending connections
        // are drained so the next row starts with empty listeners.
        Pump(100);
        for (const auto& [address, server] : listeners) {
            if (!row.reached || address != QLatin1String(row.reached)) {
                EXPECT_FALSE(server->hasPendingConnections()) << qPrintable(address);
            }
            while (QTcpSocket* s = server->nextPendingConnection())
                delete s;
        }
        delete w2.data();
    }
}

// Runs the parameterised tests once for each of the two shipped language files.
INSTANTIATE_TEST_SUITE_P(Languages, TransferWindow, ::testing::Values("english", "deutsch"));

TEST(TransferSettings, PacketSizeAndDownloadDirectory)
{
    UiTree tree;
    // The cases run in order against one settings file. The unset case has to come first, because
    // each later write stays in place. Values of 0 or below fall back to 1024, and values above
    // 8096 are capped at 8096.
    struct Case {
        const char* stored; // nullptr: not set
        int used;
    } cases[] = {{nullptr, 1024}, {"0", 1024}, {"-3", 1024}, {"512", 512}, {"8096", 8096}, {"20000", 8096}};
    for (const Case& c : cases) {
        if (c.stored)
            IniWriteString(QStringLiteral("DCC"), QStringLiteral("PacketSize"), QLatin1String(c.stored));
        EXPECT_EQ(TfTalvoSend::PacketSize(), c.used) << (c.stored ? c.stored : "unset");
    }
    // With no folder set, the getter returns the files folder with a trailing slash, and stores it
    // without the slash.
    EXPECT_EQ(TfTalvoSend::DownloadDirectory(), AppDir() + QStringLiteral("files/"));
    EXPECT_EQ(IniReadString(QStringLiteral("DCC"), QStringLiteral("DownloadDirectory")),
              AppDir() + QStringLiteral("files"));
    IniWriteString(QStringLiteral("DCC"), QStringLiteral("DownloadDirectory"), tree.path(QStringLiteral("in")));
    // A configured folder is also returned with a trailing slash added.
    EXPECT_EQ(TfTalvoSend::DownloadDirectory(), tree.path(QStringLiteral("in/")));
}

TEST(TransferWindowProgress, HugeOfferedSizesStillGiveABarThatMakesSense)
{
    // A peer may offer any size that is a number: the bar keeps a positive
    // range with the value inside it, and the byte count shows the truth.
    UiTree tree;
    TTalvo session;
    session.setBindAddress(QStringLiteral("127.0.0.1"));
    // Taken, as if the disk had room for them.
    const auto savedAsk = TfTalvoSend::Ask();
    const auto savedFree = TfTalvoSend::FreeSpace();
    TfTalvoSend::Ask() = [](const QString&, const QString&) { return 1; };
    // Unlimited free space and an automatic yes, so even these sizes are taken. The scope guard
    // puts both handlers back.
    TfTalvoSend::FreeSpace() = [](const QString&) { return std::numeric_limits<qint64>::max(); };
    const auto restore = qScopeGuard([&] {
        TfTalvoSend::Ask() = savedAsk;
        TfTalvoSend::FreeSpace() = savedFree;
    });
    PeerLink link(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(link.ready());
    // Every size is beyond the int range of a progress bar, since 3000000000 is more than
    // 2147483647.
    for (const char* size : {"3000000000", "5000000000000", "999999999999999999"}) {
        SCOPED_TRACE(size);
        QTcpServer sender;
        ASSERT_TRUE(sender.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const QString name = QStringLiteral("huge-") + QLatin1String(size) + QStringLiteral(".bin");
        TfTalvoSend w;
        w.show();
        ASSERT_TRUE(w.StartIncomingOffer(session, link.peer, QStringLiteral("100002"), QStringLiteral("127.0.0.1"),
                                         QString::number(sender.serverPort()), name, QLatin1String(size)));
        ASSERT_TRUE(WaitFor([&] { return sender.hasPendingConnections(); }));
        QTcpSocket* s = sender.nextPendingConnection();
        ASSERT_TRUE(WaitFor([&] { return w.DCCSend->Connected(); }));
        // Five thousand bytes followed by a disconnect. Position() must reach 5000 before the
        // connection drops.
        s->write(QByteArray(5000, 'x'));
        ASSERT_TRUE(WaitFor([&] { return w.DCCSend->Position() == 5000; }));
        s->disconnectFromHost();
        ASSERT_TRUE(WaitFor([&] { return !w.DCCSend->Connected(); }));
        // The byte label shows the offered size exactly as given. The bar must have a positive
        // maximum and a value inside its range, and 5000 of 3000000000 bytes must come to under
        // one percent of it.
        EXPECT_EQ(w.lbl_bytes->text(), QStringLiteral("5000/") + QLatin1String(size));
        EXPECT_GT(w.progress->maximum(), 0);
        EXPECT_GE(w.progress->value(), w.progress->minimum());
        EXPECT_LE(w.progress->value(), w.progress->maximum());
        // Five thousand bytes of that much are next to nothing.
        EXPECT_LT(double(w.progress->value()) / w.progress->maximum(), 0.01);
    }
}
