// The chat-room dialog's DCC part against a real IRC server: own /DCC
// commands and the member list's Send File open the DCC windows, offers
// from another session open theirs (a file only after the user said yes,
// an existing file only replaced after a second yes, hostile offers not at
// all), and the windows' status lines follow their connections.
#include "../app/clienttree.h"
#include "chatuitest.h"
#include "config/ini.h"
#include "irc/dcc.h"
#include "irc/tomirc.h"
#include "ircwindowtest.h"
#include "ngircd.h"
#include "ui/irc/channels_dlg.h"
#include "ui/irc/dccchat_win.h"
#include "ui/irc/dccsend_win.h"
#include "ui/irc/ircwindowhost.h"
#include "ui/widgets/avatarmemo.h"
#include "ui/widgets/chatlinks.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/richchat.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTcpServer>
#include <memory>

namespace {
QString E(const char* section, int n, const QString& arg = QString())
{
    // Looks up the shipped English text by section and number and puts arg in place of every "%s";
    // with no arg the placeholder is simply removed, so E("channels", 65) gives the bare text.
    return ShippedEnglish(QLatin1String(section)).value(QString::number(n)).replace(QStringLiteral("%s"), arg);
}

template <typename W>
QList<W*> windows()
{
    // Walks every widget, not just top-level ones, because a DCC window may be docked inside the
    // console; only visible ones count, so hidden or closing windows do not inflate the sizes the
    // tests check.
    QList<W*> out;
    // Windows may sit inside the console.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* x = qobject_cast<W*>(w); x && x->isVisible())
            out << x;
    return out;
}
} // namespace

class DccWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(server.Start(&error)) << qPrintable(error);
        OpenLanguage(QStringLiteral("english"));
        OpenSkin(QStringLiteral("Talvo"));
        // The console exists and is shown before the dialog opens, so DCC windows opened later
        // have somewhere to sit; TearDown resets it last, after the windows inside it are gone.
        console = std::make_unique<TForm_Maximized>();
        console->setGeometry(0, 0, 1000, 740);
        console->show();
        const QString irc = QStringLiteral("IRC");
        IniWriteString(irc, QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
        IniWriteString(irc, QStringLiteral("Port"), QString::number(server.Port()));
        IniWriteString(irc, QStringLiteral("Nick"), QStringLiteral("alice"));
        IniWriteString(irc, QStringLiteral("Realname"), QStringLiteral("Alice A."));
        IniWriteInteger(irc, QStringLiteral("Flood"), 50);
        IniWriteString(QStringLiteral("DCC"), QStringLiteral("DownloadDirectory"), tree.path(QStringLiteral("files")));
        Tchannels_dlg::Hooks() = {};
        // Window registration is stubbed out for the test; the hook only has to return an int.
        Tchannels_dlg::Hooks().RegisterWindow = [](QWidget*, int, const QString&) { return 0; };
        savedAsk = TfDccSend::Ask();
        TfDccSend::Ask() = [this](const QString& text, const QString& title, const QString&) {
            asked << title + u'|' + text;
            return answers.isEmpty() ? 2 : answers.takeFirst();
        };
        savedChatAsk = TfDccChat::Ask();
        TfDccChat::Ask() = [this](const QString& text, const QString& title, const QString&) {
            chatAsked << title + u'|' + text;
            return chatAnswers.isEmpty() ? 2 : chatAnswers.takeFirst();
        };
        dlg = Tchannels_dlg::Open();
        // Notifications are swallowed so nothing outside the dialog reacts during the test.
        dlg->Ui.Notification = [](const QString&) {};
        dlg->connect_buttonClick();
        ASSERT_TRUE(WaitFor([&] { return dlg->Connected(); }, 10000)) << qPrintable(dlg->StatusText());

        bob.setAddr(QStringLiteral("127.0.0.1"));
        bob.setPort(QString::number(server.Port()));
        bob.setNick(QStringLiteral("bob"));
        bob.setRealName(QStringLiteral("Bob"));
        bob.setFloodLinesperSec(50);
        bob.OnIRCConnected = [this](TTomIRC&, const QString&) { bobUp = true; };
        // Bob accepts every chat offer at once with his own TDCCChat and keeps only the lines that
        // did not come from himself, so bobLines shows exactly what alice sent.
        bob.OnDCCChat = [this](TTomIRC& s, bool, const QString& nick, const QString& addr, const QString& port) {
            bobChat = std::make_unique<TDCCChat>();
            bobChat->setIRC(&s);
            bobChat->OnMessage = [this](TCustomDCC&, bool own, const QString&, const QString& text) {
                if (!own)
                    bobLines << text;
            };
            bobChat->Accept(nick, port, addr);
        };
        bob.OnDCCSend = [this](TTomIRC& s, bool, const QString& nick, const QString& addr, const QString& port,
                               const QString& file, const QString& size) {
            bobReceive = std::make_unique<TDCCSend>();
            bobReceive->setIRC(&s);
            // Bob receives each offered file into his own temporary folder, under the file name
            // given in the offer.
            bobReceive->Receive(nick, port, size, bobDir.filePath(file), addr, file);
        };
        ASSERT_EQ(bob.Connect(), 0);
        ASSERT_TRUE(WaitFor([&] { return bobUp; }, 10000));
    }
    void TearDown() override
    {
        // DCC windows go first, while the dialog and its IRC session they were opened from still
        // exist; then bob's transfers, then the dialog.
        for (TfDccChat* w : windows<TfDccChat>())
            delete w;
        for (TfDccSend* w : windows<TfDccSend>())
            delete w;
        bobChat.reset();
        bobReceive.reset();
        delete dlg.data();
        Tchannels_dlg::Hooks() = {};
        IrcWindowHost() = TIrcWindowHost();
        TfDccSend::Ask() = savedAsk;
        TfDccChat::Ask() = savedChatAsk;
        // Flushes deferred deletions before the console is destroyed, so no object queued by
        // deleteLater outlives the widgets it may sit in.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        console.reset();
    }

    ClientTree tree;
    TestNgircd server;
    std::unique_ptr<TForm_Maximized> console;
    QPointer<Tchannels_dlg> dlg;
    QStringList asked;
    QList<int> answers;
    std::function<int(const QString&, const QString&, const QString&)> savedAsk, savedChatAsk;
    QStringList chatAsked;
    QList<int> chatAnswers;
    TTomIRC bob;
    bool bobUp = false;
    std::unique_ptr<TDCCChat> bobChat;
    std::unique_ptr<TDCCSend> bobReceive;
    QStringList bobLines;
    QTemporaryDir bobDir;
};

TEST_F(DccWindowsTest, OwnChatCommandOpensTheChatWindow)
{
    ASSERT_TRUE(dlg->IRC->Execute(QStringLiteral("/dcc chat bob")));
    ASSERT_EQ(windows<TfDccChat>().size(), 1);
    TfDccChat* w = windows<TfDccChat>().first();
    EXPECT_EQ(w->windowTitle(), E("channels", 65) + QStringLiteral(" bob"));
    EXPECT_TRUE(w->Memo2->isReadOnly());
    EXPECT_TRUE(w->RichChat1->toPlainText().contains(E("UDCCChat", 1, QStringLiteral("bob"))));
    // The input stays read-only until the chat is connected, so its becoming editable marks the
    // moment both sides are linked.
    ASSERT_TRUE(WaitFor([&] { return bobChat && bobChat->Connected() && !w->Memo2->isReadOnly(); }));
    EXPECT_TRUE(w->RichChat1->toPlainText().contains(E("UDCCChat", 3)));

    // The partner's lines are shown, never run.
    const quint64 runs = dlg->IRC->InterpreterRuns();
    bobChat->Send(QStringLiteral("/quit gone"));
    ASSERT_TRUE(WaitFor([&] { return w->RichChat1->toPlainText().contains(QStringLiteral("<bob> /quit gone")); }));
    EXPECT_EQ(dlg->IRC->InterpreterRuns(), runs);
    EXPECT_TRUE(dlg->Connected());

    // Enter in the input sends.
    w->Memo2->setPlainText(QStringLiteral("hello bob"));
    w->Memo2->SendLines();
    ASSERT_TRUE(WaitFor([&] { return bobLines.contains(QStringLiteral("hello bob")); }));
    EXPECT_TRUE(w->RichChat1->toPlainText().contains(QStringLiteral("<alice> hello bob")));

    // Destroying bob's chat closes the connection; the window reacts by making its input read-only
    // again and showing the closing status line.
    bobChat.reset();
    ASSERT_TRUE(WaitFor([&] { return w->Memo2->isReadOnly(); }));
    EXPECT_TRUE(w->RichChat1->toPlainText().contains(E("UDCCChat", 4)));

    // A link in the chat opens as links in the other chat windows do.
    QStringList opened;
    // The comma expression records the url and then returns true, telling the caller the link was
    // handled.
    ChatLinkOpener() = [&](const QString& url) { return opened << url, true; };
    ASSERT_TRUE(w->RichChat1->OnURLClick);
    w->RichChat1->OnURLClick(*w->RichChat1, QStringLiteral("http://www.example.com/page"));
    ChatLinkOpener() = nullptr;
    EXPECT_EQ(opened, QStringList{"http://www.example.com/page"});
}

// Connecting to a chat offer shows the partner this computer's address: an
// offer is a question, unless the user switched the question off.
TEST_F(DccWindowsTest, IncomingChatAsksFirstUnlessTheUserSaidOtherwise)
{
    {
        // Declined: no window, and the offer never sees a connection.
        TDCCChat offer;
        offer.setIRC(&bob);
        ASSERT_TRUE(offer.Offer(QStringLiteral("alice")));
        ASSERT_TRUE(WaitFor([&] { return chatAsked.size() == 1; }));
        EXPECT_TRUE(chatAsked[0].contains(E("UDCCChat", 5, QStringLiteral("bob")))) << qPrintable(chatAsked[0]);
        // Gives a wrongly made connection time to happen before checking that none did.
        Pump(300);
        EXPECT_FALSE(offer.Connected());
        EXPECT_TRUE(windows<TfDccChat>().isEmpty());
    }
    {
        // Accepted: the window opens and connects.
        chatAnswers << 1;
        TDCCChat offer;
        offer.setIRC(&bob);
        ASSERT_TRUE(offer.Offer(QStringLiteral("alice")));
        ASSERT_TRUE(WaitFor([&] { return offer.Connected(); }));
        ASSERT_EQ(windows<TfDccChat>().size(), 1);
        TfDccChat* w = windows<TfDccChat>().first();
        EXPECT_EQ(w->windowTitle(), E("channels", 67) + QStringLiteral(" bob"));
        ASSERT_TRUE(WaitFor([&] { return !w->Memo2->isReadOnly(); }));
        delete w;
    }
    // The IRC DCC page's switch (DCC/ChatAutoAccept) takes offers unasked.
    EXPECT_FALSE(dlg->IRC->DCCChatAutoexcept());
    IniWriteString(QStringLiteral("DCC"), QStringLiteral("ChatAutoAccept"), QStringLiteral("1"));
    dlg->disconnect_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return !dlg->Connected(); }, 10000));
    dlg->connect_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return dlg->Connected(); }, 10000));
    EXPECT_TRUE(dlg->IRC->DCCChatAutoexcept());
    chatAsked.clear();
    TDCCChat offer;
    offer.setIRC(&bob);
    ASSERT_TRUE(offer.Offer(QStringLiteral("alice")));
    ASSERT_TRUE(WaitFor([&] { return offer.Connected(); }));
    EXPECT_TRUE(chatAsked.isEmpty());
    EXPECT_EQ(windows<TfDccChat>().size(), 1);
}

TEST_F(DccWindowsTest, IncomingFileAsksAndNeverReplacesUnasked)
{
    QTemporaryDir src;
    const QByteArray data(50000, 'x');
    const QString file = src.filePath(QStringLiteral("holiday photo.jpg"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // The offered name "holiday photo.jpg" is stored with its space turned into an underscore, so
    // the file is looked for as "holiday_photo.jpg".
    const QString target =
        QDir(tree.path(QStringLiteral("files"))).absoluteFilePath(QStringLiteral("holiday_photo.jpg"));

    // Declined: no window, nothing written.
    auto send = std::make_unique<TDCCSend>();
    send->setIRC(&bob);
    ASSERT_TRUE(send->Offer(QStringLiteral("alice"), file, QString()));
    ASSERT_TRUE(WaitFor([&] { return asked.size() == 1; }));
    // The question is built as the sender's nick, one shipped phrase, the stored file name
    // followed by ". " and a second shipped phrase.
    EXPECT_EQ(asked[0], QStringLiteral("DCC File Send|bob ") + E("channels", 190) +
                            QStringLiteral(" holiday_photo.jpg. ") + E("channels", 191));
    Pump(100);
    EXPECT_TRUE(windows<TfDccSend>().isEmpty());
    EXPECT_FALSE(QFile::exists(target));

    // Taken: the window shows the transfer to its end.
    answers = {1};
    send = std::make_unique<TDCCSend>();
    send->setIRC(&bob);
    ASSERT_TRUE(send->Offer(QStringLiteral("alice"), file, QString()));
    ASSERT_TRUE(WaitFor([&] { return send->Complete(); }, 10000));
    ASSERT_EQ(windows<TfDccSend>().size(), 1);
    TfDccSend* w = windows<TfDccSend>().first();
    EXPECT_EQ(w->windowTitle(), E("channels", 63));
    ASSERT_TRUE(WaitFor([&] { return w->lbl_status->text() == E("UDccSend", 9); }));
    EXPECT_EQ(w->lbl_bytes->text(), QStringLiteral("50000/50000"));
    EXPECT_EQ(w->lbl_nick->text(), QStringLiteral("bob"));
    QFile got(target);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_TRUE(got.readAll() == data);
    got.close();
    delete w;

    // Again: the existing file is replaced only after a second yes.
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("mine");
    }
    asked.clear();
    answers = {1, 2};
    send = std::make_unique<TDCCSend>();
    send->setIRC(&bob);
    ASSERT_TRUE(send->Offer(QStringLiteral("alice"), file, QString()));
    ASSERT_TRUE(WaitFor([&] { return asked.size() == 2; }));
    // The second question names the full path of the existing target, filled into the shipped
    // UDccSend text 16.
    EXPECT_EQ(asked[1], QStringLiteral("DCC File Send|") + E("UDccSend", 16, target));
    Pump(200);
    EXPECT_TRUE(windows<TfDccSend>().isEmpty());
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), QByteArray("mine"));
}

TEST_F(DccWindowsTest, HostileOffersAreRefusedWithoutAsking)
{
    // Two raw offers with unusable ports: the file offer names port 22, below 1024, and the chat
    // offer names 70000, beyond the 65535 a port can hold. Both must be refused with a status line
    // and no question.
    bob.SendRaw(QStringLiteral("PRIVMSG alice :\001DCC SEND evil.txt 2130706433 22 10\001"));
    bob.SendRaw(QStringLiteral("PRIVMSG alice :\001DCC CHAT chat 2130706433 70000\001"));
    ASSERT_TRUE(WaitFor([&] { return dlg->status->toPlainText().contains(QStringLiteral("no usable port")); }));
    EXPECT_TRUE(dlg->status->toPlainText().contains(QStringLiteral("privileged port")));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(windows<TfDccSend>().isEmpty());
    EXPECT_TRUE(windows<TfDccChat>().isEmpty());
}

TEST_F(DccWindowsTest, SendFileFromTheMemberMenu)
{
    ASSERT_TRUE(IrcWindowHost().DCCSendFile);
    QTemporaryDir src;
    const QString file = src.filePath(QStringLiteral("my notes.txt"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, 'n'));
    }
    // Sends through the member menu's hook directly; the window must be open as soon as the call
    // returns, before any data moves.
    IrcWindowHost().DCCSendFile(*dlg->IRC, QStringLiteral("bob"), file, 3000);
    ASSERT_EQ(windows<TfDccSend>().size(), 1);
    TfDccSend* w = windows<TfDccSend>().first();
    EXPECT_EQ(w->windowTitle(), E("channels", 62));
    EXPECT_EQ(w->lbl_file->text(), QStringLiteral("my notes.txt"));
    EXPECT_EQ(w->lbl_packet->text(), QStringLiteral("512")); // DCC/PacketSize 0
    ASSERT_TRUE(WaitFor([&] { return bobReceive && bobReceive->Complete(); }, 10000));
    // The receiving side stores the name with its space replaced by an underscore.
    EXPECT_TRUE(QFile::exists(bobDir.filePath(QStringLiteral("my_notes.txt"))));
    EXPECT_TRUE(QFile::exists(file)); // kept its name throughout
    ASSERT_TRUE(WaitFor([&] { return w->lbl_status->text() == E("UDccSend", 9); }));
}

// Behind a router the user names the address partners reach: own offers
// carry it, and the partner connects there.
TEST_F(DccWindowsTest, OwnOffersCarryTheConfiguredAddress)
{
    IniWriteString(QStringLiteral("DCC"), QStringLiteral("OfferAddress"), QStringLiteral("127.0.0.2"));
    QString offeredTo;
    bob.OnDCCChat = [&](TTomIRC& s, bool, const QString& nick, const QString& addr, const QString& port) {
        offeredTo = addr;
        bobChat = std::make_unique<TDCCChat>();
        bobChat->setIRC(&s);
        bobChat->Accept(nick, port, addr);
    };
    ASSERT_TRUE(dlg->IRC->Execute(QStringLiteral("/dcc chat bob")));
    ASSERT_TRUE(WaitFor([&] { return bobChat && bobChat->Connected(); }, 10000));
    EXPECT_EQ(offeredTo, QStringLiteral("2130706434"));
    EXPECT_EQ(bobChat->Adr(), QStringLiteral("127.0.0.2"));
}

TEST_F(DccWindowsTest, OwnSendOfAMissingFileSaysSo)
{
    QTemporaryDir src;
    const QString missing = src.filePath(QStringLiteral("gone.txt"));
    // A missing file opens no window and puts the shipped channels text 1048, naming the path, in
    // the status.
    ASSERT_TRUE(dlg->IRC->Execute(QStringLiteral("/dcc send bob ") + missing));
    EXPECT_TRUE(windows<TfDccSend>().isEmpty());
    EXPECT_TRUE(dlg->status->toPlainText().contains(E("channels", 1048, missing)));
    // A directory is no file either.
    ASSERT_TRUE(dlg->IRC->Execute(QStringLiteral("/dcc send bob ") + src.path()));
    EXPECT_TRUE(windows<TfDccSend>().isEmpty());
    EXPECT_TRUE(dlg->status->toPlainText().contains(E("channels", 1048, src.path())));
}

// The question runs the event loop; a session that goes while the user
// thinks leaves no transfer behind that would use it.
TEST_F(DccWindowsTest, SessionGoneWhileAskingLeavesNoTransfer)
{
    // The listener stands in for a sender; if the incoming transfer were started after its session
    // was deleted, a connection would show up here.
    QTcpServer sender;
    ASSERT_TRUE(sender.listen(QHostAddress::LocalHost, 0));
    auto* session = new TTomIRC;
    session->setAddr(QStringLiteral("127.0.0.1")); // its server is this machine: offers here are usable
    bool asked = false;
    TfDccSend::Ask() = [&](const QString&, const QString&, const QString&) {
        asked = true;
        // The question runs the event loop, so the session can vanish before the answer; deleting
        // it here while answering yes checks that OpenIncoming gives up with nullptr instead of
        // using it.
        delete session;
        return 1;
    };
    EXPECT_EQ(TfDccSend::OpenIncoming(*session, QStringLiteral("bob"), QStringLiteral("127.0.0.1"),
                                      QString::number(sender.serverPort()), QStringLiteral("gone.txt"),
                                      QStringLiteral("10")),
              nullptr);
    Pump(100);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(windows<TfDccSend>().isEmpty());
    EXPECT_FALSE(sender.hasPendingConnections());
}

// An offer of a file another transfer still writes is refused unasked.
TEST_F(DccWindowsTest, AnOfferOfAFileInTransferIsRefused)
{
    QTcpServer first, second;
    ASSERT_TRUE(first.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(second.listen(QHostAddress::LocalHost, 0));
    answers = {1};
    // The first offer is accepted (answers {1}) and connects to the first listener, so "twice.bin"
    // is now being written.
    TfDccSend* w = TfDccSend::OpenIncoming(*dlg->IRC, QStringLiteral("bob"), QStringLiteral("127.0.0.1"),
                                           QString::number(first.serverPort()), QStringLiteral("twice.bin"),
                                           QStringLiteral("1000"));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitFor([&] { return first.hasPendingConnections(); }));
    asked.clear();
    QString why;
    // A second offer of the same name from another nick must be refused before any question, with
    // the reason returned through why naming the file.
    EXPECT_EQ(TfDccSend::OpenIncoming(*dlg->IRC, QStringLiteral("eve"), QStringLiteral("127.0.0.1"),
                                      QString::number(second.serverPort()), QStringLiteral("twice.bin"),
                                      QStringLiteral("1000"), &why),
              nullptr);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(why.contains(QStringLiteral("twice.bin")) && why.contains(QStringLiteral("another transfer")))
        << qPrintable(why);
    Pump(100);
    EXPECT_FALSE(second.hasPendingConnections());
    EXPECT_EQ(windows<TfDccSend>().size(), 1);
    delete w;
}

// A flood of offers opens a few windows and questions, not one for each:
// every window an offer opened counts, connected or not.
TEST_F(DccWindowsTest, AFloodOfOffersIsCapped)
{
    // Listening and then closing leaves a port nobody answers on: offers aimed there never
    // connect, yet still count against the caps.
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(gone.serverPort());
    gone.close();
    // Chat offers that connect and stay connected.
    std::vector<std::unique_ptr<TDCCChat>> offers;
    // Fills the incoming-chat cap with offers that are accepted and stay connected.
    for (int i = 0; i < TfDccChat::kMaxIncoming; ++i) {
        chatAnswers << 1;
        offers.push_back(std::make_unique<TDCCChat>());
        offers.back()->setIRC(&bob);
        ASSERT_TRUE(offers.back()->Offer(QStringLiteral("alice")));
        ASSERT_TRUE(WaitFor([&] { return offers.back()->Connected(); }));
    }
    EXPECT_EQ(windows<TfDccChat>().size(), TfDccChat::kMaxIncoming);
    // Three more chat offers beyond the cap must each get a status line and no question, so
    // chatAsked stays at kMaxIncoming.
    for (int i = 0; i < 3; ++i)
        bob.SendRaw(QStringLiteral("PRIVMSG alice :\001DCC CHAT chat 2130706433 ") + port + QChar(1));
    ASSERT_TRUE(
        WaitFor([&] { return dlg->status->toPlainText().count(QStringLiteral("too many chat offers open")) == 3; }));
    EXPECT_EQ(windows<TfDccChat>().size(), TfDccChat::kMaxIncoming);
    EXPECT_EQ(chatAsked.size(), TfDccChat::kMaxIncoming);

    // Offers that come while the user is asked ask too, up to a limit.
    int depth = 0;
    QStringList refusals;
    // Every question opens another offer from inside itself, so questions nest; each declines by
    // returning 2. The depth < 10 guard only stops the recursion if the cap were missing.
    TfDccSend::Ask() = [&](const QString&, const QString&, const QString&) {
        ++depth;
        QString why;
        if (depth < 10 &&
            !TfDccSend::OpenIncoming(*dlg->IRC, QStringLiteral("bob"), QStringLiteral("127.0.0.1"), port,
                                     QStringLiteral("f%1").arg(depth), QStringLiteral("10"), &why) &&
            !why.isEmpty()) // declined ones are no refusal
            refusals << why;
        return 2;
    };
    // The outer offer is declined at the end, so it returns nullptr too.
    EXPECT_EQ(TfDccSend::OpenIncoming(*dlg->IRC, QStringLiteral("bob"), QStringLiteral("127.0.0.1"), port,
                                      QStringLiteral("f0"), QStringLiteral("10")),
              nullptr);
    // Nesting stops at kMaxAsking questions; the offer made inside the last one is refused without
    // asking, and that is the one refusal counted, since declined offers leave why empty.
    EXPECT_EQ(depth, TfDccSend::kMaxAsking);
    ASSERT_EQ(refusals.size(), 1);
    EXPECT_TRUE(refusals[0].contains(QStringLiteral("too many offers waiting"))) << qPrintable(refusals[0]);
}
