// The chat-room dialog against a real IRC server: connecting, the room list,
// joining from the favourites page and the list, WHOIS from the command
// line, the Control page's modes, the nick proposal, hostile room names
// that must reach the server as they are, and the ident server switched on
// before connecting.
#include "../app/clienttree.h"
#include "config/ini.h"
#include "irc/ident.h"
#include "irc/tomirc.h"
#include "ngircd.h"
#include "rawircpeer.h"
#include "ui/irc/channels_dlg.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/richchat.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeView>
#include <QTreeWidget>

namespace {
struct TRegistered {
    QPointer<QWidget> window;
    int kind;
    QString caption;
};
} // namespace

class ChannelsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(server.Start(&error)) << qPrintable(error);
        OpenLanguage(QStringLiteral("english"));
        OpenSkin(QStringLiteral("Talvo"));
        const QString irc = QStringLiteral("IRC");
        IniWriteString(irc, QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
        IniWriteString(irc, QStringLiteral("Port"), QString::number(server.Port()));
        IniWriteString(irc, QStringLiteral("Nick"), QStringLiteral("alice"));
        IniWriteString(irc, QStringLiteral("Realname"), QStringLiteral("Alice A."));
        IniWriteString(irc, QStringLiteral("email"), QStringLiteral("alice@example.org"));
        // The dialog's automatic lines count against flood protection like
        // typed ones; the test clicks faster than a person.
        IniWriteInteger(irc, QStringLiteral("Flood"), 50);

        Tchannels_dlg::THooks& h = Tchannels_dlg::Hooks();
        h = {};
        h.CreateChannelWindow = [this](Tchannels_dlg&, const QString& room) {
            auto* w = new QWidget;
            w->setProperty("room", room);
            w->setAttribute(Qt::WA_DeleteOnClose);
            channelWindows << w;
            return w;
        };
        h.CreateQueryWindow = [this](Tchannels_dlg&, const QString& name, const QString&, const QString&, bool) {
            auto* w = new QWidget;
            w->setAttribute(Qt::WA_DeleteOnClose);
            queries << name;
            return w;
        };
        h.RegisterWindow = [this](QWidget* w, int kind, const QString& caption) {
            registered.push_back({w, kind, caption});
            return 0;
        };
        h.ChannelTopic = [](const QString&) { return QStringLiteral("the topic"); };
        dlg = Tchannels_dlg::Open();
        dlg->Ui.Error = [this](int number, const QString&, const QString&) {
            errors << number;
            return 1;
        };
        dlg->Ui.Notification = [this](const QString& text) { notes << text; };
    }
    void TearDown() override
    {
        delete dlg.data();
        for (const QPointer<QWidget>& w : channelWindows)
            delete w.data();
        Tchannels_dlg::Hooks() = {};
    }
    void connectDialog()
    {
        dlg->connect_buttonClick();
        ASSERT_FALSE(dlg->connect_button->isEnabled());
        ASSERT_TRUE(WaitFor([&] { return dlg->Connected(); }, 10000)) << qPrintable(dlg->StatusText());
    }
    QStringList userRows() const
    {
        QStringList out;
        for (int i = 0; i < dlg->UserView->topLevelItemCount(); ++i)
            out << dlg->UserView->topLevelItem(i)->text(0) + u'=' + dlg->UserView->topLevelItem(i)->text(1);
        return out;
    }
    QStringList roomNames() const
    {
        QStringList out;
        for (int i = 0; i < dlg->Rooms->count(); ++i)
            out << dlg->Rooms->row(i).Name;
        return out;
    }
    QWidget* windowFor(const QString& room) const
    {
        for (const QPointer<QWidget>& w : channelWindows)
            if (w && w->property("room").toString() == room)
                return w;
        return nullptr;
    }

    ClientTree tree;
    TestNgircd server;
    QPointer<Tchannels_dlg> dlg;
    QList<QPointer<QWidget>> channelWindows;
    QStringList queries;
    std::vector<TRegistered> registered;
    QList<int> errors;
    QStringList notes;
};

TEST_F(ChannelsDialogTest, ConnectListJoinAndAsk)
{
    // Before connecting, everything but Connect is off.
    EXPECT_EQ(dlg->StatusText(), QStringLiteral("Not connected."));
    EXPECT_FALSE(dlg->list_button->isEnabled());
    EXPECT_FALSE(dlg->whois_button->isEnabled());
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].kind, 3);
    EXPECT_EQ(registered[0].caption, QStringLiteral("Chat rooms"));

    RawIrcPeer bob;
    ASSERT_TRUE(bob.Connect(server.Port(), QStringLiteral("bob")));
    bob.Send(QStringLiteral("JOIN #beta"));
    bob.Send(QStringLiteral("JOIN #alpha"));
    bob.Send(QStringLiteral("TOPIC #alpha :all about alpha"));
    ASSERT_TRUE(bob.WaitLine(QStringLiteral("TOPIC #alpha")));

    connectDialog();
    EXPECT_TRUE(dlg->StatusText().startsWith(QStringLiteral("Logged in at "))) << qPrintable(dlg->StatusText());
    EXPECT_TRUE(dlg->whois_button->isEnabled() && dlg->who_button->isEnabled());

    // The room list: asked first, then sorted by name.
    dlg->list_button->setEnabled(true);
    dlg->list_buttonClick();
    EXPECT_EQ(errors, QList<int>{100201});
    ASSERT_TRUE(WaitFor([&] { return dlg->list_button->isEnabled(); }, 10000));
    // (ngircd lists a room of its own, &SERVER, too.)
    ASSERT_EQ(roomNames(), QStringList({"#alpha", "#beta", "&SERVER"}));
    EXPECT_EQ(dlg->Rooms->row(0).Description, QStringLiteral("all about alpha"));
    EXPECT_EQ(dlg->StatusText(), QStringLiteral("Listed 3 rooms, sorted by name."));
    // The Channel header flips the direction.
    dlg->channels_listviewColumnClick(0);
    EXPECT_EQ(roomNames(), QStringList({"&SERVER", "#beta", "#alpha"}));
    EXPECT_EQ(dlg->StatusText(), QStringLiteral("Sorted by Channel, descending"));

    // Joining the selected room of the list: a channel window, registered
    // as a channel, and a visit counted.
    dlg->channels_listview->setCurrentIndex(dlg->Rooms->index(int(roomNames().indexOf(QStringLiteral("#alpha"))), 0));
    dlg->chan_join_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return windowFor(QStringLiteral("#alpha")) != nullptr; }));
    EXPECT_TRUE(std::any_of(registered.begin(), registered.end(),
                            [](const TRegistered& r) { return r.kind == 2 && r.caption == QLatin1String("#alpha"); }));
    ASSERT_TRUE(bob.WaitLine(QStringLiteral("JOIN :#alpha")) || bob.WaitLine(QStringLiteral("JOIN #alpha")));
    EXPECT_EQ(TFavorites(Tchannels_dlg::FavoritesFile()).Read().value(0).Room, QStringLiteral("#alpha"));

    // From the favourites page by name, "#" put in front.
    dlg->PageControl->setCurrentWidget(dlg->favorites_tab);
    ASSERT_EQ(dlg->favorites_listview->topLevelItemCount(), 1);
    EXPECT_EQ(dlg->favorites_listview->topLevelItem(0)->text(1), QStringLiteral("1"));
    dlg->Edit6->setText(QStringLiteral("own"));
    dlg->fav_join_buttonClick();
    EXPECT_EQ(dlg->StatusText(), QStringLiteral("Joining: /JOIN #own"));
    ASSERT_TRUE(WaitFor([&] { return windowFor(QStringLiteral("#own")) != nullptr; }));
    EXPECT_EQ(dlg->ChannelWindows().size(), 2);

    // WHOIS typed on the command line fills the nick and the Personals page.
    dlg->Status_combo->setText(QStringLiteral("/whois bob"));
    dlg->Status_comboEnter();
    EXPECT_EQ(dlg->Edit1->text(), QStringLiteral("bob"));
    EXPECT_TRUE(dlg->Status_combo->text().isEmpty());
    ASSERT_TRUE(WaitFor([&] { return userRows().contains(QStringLiteral("Real name=Peer bob")); }, 5000))
        << qPrintable(userRows().join(u'|'));
    EXPECT_EQ(dlg->PageControl->currentWidget(), dlg->personals_tab);
    EXPECT_TRUE(userRows().contains(QStringLiteral("Nick=bob")));

    // A CTCP VERSION answer shows on the Personals page.
    dlg->Edit1->setText(QStringLiteral("bob"));
    dlg->ctcp_buttonClick(QStringLiteral("VERSION"));
    ASSERT_TRUE(bob.WaitLine(QStringLiteral("\001VERSION\001")));
    bob.Send(QStringLiteral("NOTICE alice :\001VERSION rawpeer 1.0\001"));
    ASSERT_TRUE(WaitFor([&] { return userRows().contains(QStringLiteral("VERSION=rawpeer 1.0")); }))
        << qPrintable(userRows().join(u'|'));

    // Control: the own room's modes as the server reports them; Moderated
    // set goes to the server, which tells the room.
    dlg->PageControl->setCurrentWidget(dlg->control_tab);
    ASSERT_EQ(dlg->ActivatedChannels->count(), 2);
    dlg->ActivatedChannels->setCurrentIndex(dlg->ActivatedChannels->findText(QStringLiteral("#own")));
    dlg->getinfo_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return dlg->getinfo_button->isEnabled(); }));
    EXPECT_EQ(dlg->Edit2->text(), QStringLiteral("the topic"));
    // A question a full send queue refused leaves the button usable and
    // the page as it was.
    while (dlg->IRC->SendQueueLength() < TSendQueue::kMaxLines)
        ASSERT_TRUE(dlg->IRC->SendOwnLine(QStringLiteral("PING :fill")));
    dlg->getinfo_buttonClick();
    EXPECT_TRUE(dlg->getinfo_button->isEnabled());
    EXPECT_EQ(dlg->Edit2->text(), QStringLiteral("the topic"));
    dlg->IRC->CancelSendQueue();
    bob.Send(QStringLiteral("JOIN #own"));
    ASSERT_TRUE(bob.WaitLine(QStringLiteral(" 366 bob #own")));
    const bool wasModerated = dlg->cb_moderated->isChecked();
    ASSERT_FALSE(wasModerated);
    dlg->cb_moderated->setChecked(true);
    dlg->cb_limit->setChecked(true);
    dlg->limit_edit->setValue(12);
    dlg->update_buttonClick();
    EXPECT_TRUE(dlg->StatusText().startsWith(QStringLiteral("Sent: /MODE #own - +ml 12 ")))
        << qPrintable(dlg->StatusText());
    ASSERT_TRUE(bob.WaitLine(QStringLiteral("MODE #own +ml 12"))) << qPrintable(bob.Lines.join(u'\n'));

    // Disconnecting closes the channel windows.
    dlg->disconnect_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return !dlg->Connected(); }, 5000));
    EXPECT_TRUE(dlg->connect_button->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return dlg->ChannelWindows().isEmpty(); }));
    EXPECT_EQ(dlg->StatusText(), QStringLiteral("Disconnected from the IRC server."));
}

TEST_F(ChannelsDialogTest, RefusedNickGetsAProposal)
{
    RawIrcPeer squatter;
    ASSERT_TRUE(squatter.Connect(server.Port(), QStringLiteral("alice")));
    QString proposed;
    dlg->Ui.AskNick = [&](const QString& title, const QString&, const QString& proposal) {
        EXPECT_EQ(title, QStringLiteral("Choose another nick"));
        proposed = proposal;
        return proposal;
    };
    connectDialog();
    EXPECT_EQ(proposed, QStringLiteral("alice1"));
    EXPECT_EQ(dlg->IRC->Nick(), QStringLiteral("alice1"));

    // Cancelled, the proposal ends the connection.
    delete dlg.data();
    dlg = Tchannels_dlg::Open();
    dlg->Ui.Error = [](int, const QString&, const QString&) { return 1; };
    int asked = 0;
    dlg->Ui.AskNick = [&](const QString&, const QString&, const QString&) {
        ++asked;
        return QString();
    };
    dlg->connect_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return asked == 1 && dlg->connect_button->isEnabled(); }, 10000));
    EXPECT_FALSE(dlg->Connected());
}

TEST_F(ChannelsDialogTest, NamesFromTheServerAreNotExpanded)
{
    // A room whose name looks like a variable: joined from the list, it must
    // be joined by that very name, never with the user's e-mail in it.
    RawIrcPeer mallory;
    ASSERT_TRUE(mallory.Connect(server.Port(), QStringLiteral("mallory")));
    mallory.Send(QStringLiteral("JOIN #$EMAIL"));
    ASSERT_TRUE(mallory.WaitLine(QStringLiteral(" 366 ")));
    connectDialog();
    dlg->list_buttonClick();
    ASSERT_TRUE(WaitFor(
        [&] { return dlg->list_button->isEnabled() && roomNames().contains(QStringLiteral("#$EMAIL")); }, 10000));
    dlg->channels_listview->setCurrentIndex(dlg->Rooms->index(int(roomNames().indexOf(QStringLiteral("#$EMAIL"))), 0));
    dlg->chan_join_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return windowFor(QStringLiteral("#$EMAIL")) != nullptr; }));
    EXPECT_TRUE(mallory.WaitLine(QStringLiteral("JOIN :#$EMAIL")) || mallory.WaitLine(QStringLiteral("JOIN #$EMAIL")));
    for (const QString& l : mallory.Lines)
        EXPECT_FALSE(l.contains(QLatin1String("example.org"))) << qPrintable(l);

    // WHO of a nick fills the nick from the answer.
    dlg->Edit1->setText(QStringLiteral("mallory"));
    dlg->who_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return userRows().contains(QStringLiteral("Nick=mallory")); }))
        << qPrintable(userRows().join(u'|'));
    EXPECT_TRUE(userRows().contains(QStringLiteral("Full name=Peer mallory")));

    // Names that cannot be part of a command are refused.
    dlg->Edit1->setText(QStringLiteral("bob\r\nQUIT"));
    dlg->whois_buttonClick();
    EXPECT_EQ(dlg->StatusText(), QStringLiteral("Type the nick to look up first."));
    dlg->PageControl->setCurrentWidget(dlg->favorites_tab);
    dlg->Edit6->setText(QStringLiteral("#a b"));
    dlg->fav_join_buttonClick();
    EXPECT_EQ(dlg->StatusText(), QStringLiteral("#a b is not a valid room name."));
    EXPECT_EQ(dlg->IRC->InterpreterRuns(), 0);
}

namespace {
// A loopback port nobody listens on at the moment.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// What an ident server on 127.0.0.1:port answers to one request.
QByteArray identAnswer(quint16 port, const QByteArray& request)
{
    QTcpSocket s;
    QByteArray got;
    QObject::connect(&s, &QTcpSocket::connected, [&] { s.write(request); });
    QObject::connect(&s, &QTcpSocket::readyRead, [&] { got += s.readAll(); });
    s.connectToHost(QHostAddress::LocalHost, port);
    WaitFor([&] { return got.endsWith('\n') || s.state() == QAbstractSocket::UnconnectedState; });
    return got;
}
} // namespace

TEST_F(ChannelsDialogTest, TheIdentServerIsSwitchedOnBeforeConnecting)
{
    const QString irc = QStringLiteral("IRC");
    const quint16 port = freeLoopbackPort();
    IniWriteBool(irc, QStringLiteral("Ident"), true);
    IniWriteString(irc, QStringLiteral("IdentName"), QStringLiteral("talvoid"));
    IniWriteString(irc, QStringLiteral("IdentPort"), QString::number(port));
    IniWriteString(irc, QStringLiteral("IdentSystem"), QStringLiteral("OTHER"));
    // The server starts with other settings; the first connect uses the
    // ones of the options.
    dlg->ident1->setListenAddress(QStringLiteral("127.0.0.1"));
    dlg->ident1->setPort(QStringLiteral("0"));
    connectDialog();
    ASSERT_TRUE(dlg->ident1->Enabled()) << qPrintable(dlg->status->toPlainText());
    EXPECT_EQ(dlg->ident1->ListeningPort(), port);
    EXPECT_EQ(identAnswer(port, "6667, 1234\r\n"), QByteArray("6667, 1234 : USERID : OTHER : talvoid\n"));
    EXPECT_FALSE(dlg->status->toPlainText().contains(QLatin1String("ident"))) << qPrintable(dlg->status->toPlainText());

    // The port changed in the options while the server runs: the next
    // connect moves it there.
    const quint16 moved = freeLoopbackPort();
    ASSERT_NE(moved, port);
    IniWriteString(irc, QStringLiteral("IdentPort"), QString::number(moved));
    dlg->disconnect_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return dlg->connect_button->isEnabled() && !dlg->Connected(); }));
    connectDialog();
    ASSERT_TRUE(dlg->ident1->Enabled()) << qPrintable(dlg->status->toPlainText());
    EXPECT_EQ(dlg->ident1->ListeningPort(), moved);
    EXPECT_EQ(identAnswer(moved, "6667, 1234\r\n"), QByteArray("6667, 1234 : USERID : OTHER : talvoid\n"));

    // Turned off in the options: off from the next connect on.
    IniWriteBool(irc, QStringLiteral("Ident"), false);
    dlg->disconnect_buttonClick();
    ASSERT_TRUE(WaitFor([&] { return dlg->connect_button->isEnabled() && !dlg->Connected(); }));
    connectDialog();
    EXPECT_FALSE(dlg->ident1->Enabled());
}

TEST_F(ChannelsDialogTest, AnIdentPortThatCannotBeUsedIsShownAndConnectingGoesOn)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(holder.serverPort());
    IniWriteBool(QStringLiteral("IRC"), QStringLiteral("Ident"), true);
    IniWriteString(QStringLiteral("IRC"), QStringLiteral("IdentPort"), port);
    dlg->ident1->setListenAddress(QStringLiteral("127.0.0.1"));
    dlg->connect_buttonClick();
    const QString shown = QStringLiteral("The ident server could not use port %1: The address is already in use. Ports "
                                         "below 1024 may need administrator rights. Connecting without it.")
                              .arg(port);
    EXPECT_EQ(dlg->StatusText(), shown);
    ASSERT_TRUE(WaitFor([&] { return dlg->Connected(); }, 10000)) << qPrintable(dlg->StatusText());
    EXPECT_FALSE(dlg->ident1->Enabled());
    // The status bar moved on; the status view keeps the reason.
    EXPECT_TRUE(dlg->status->toPlainText().contains(shown)) << qPrintable(dlg->status->toPlainText());
}
