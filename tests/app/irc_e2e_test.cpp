// The IRC windows end to end, on a real X display (Xvfb, see xvfb-run.sh)
// against a real IRC server: every step is a real mouse click or key press
// sent through the X server with xdotool, on the windows the program shows.
// The main window's Channels button opens the chat-room dialog, which
// connects, lists the rooms and joins two; another user talks, changes
// modes, kicks and renames; a private message opens a query window; WHOIS
// fills the Personals page; the console's window menus list every window
// and bring each to the front.
//
// With TALVO_SCREENSHOT_DIR set, the dialog's pages and the channel and
// query windows are saved there as PNG files.
#include "../session/scriptserver.h"
#include "clienttree.h"
#include "config/ini.h"
#include "irc/tomirc.h"
#include "ngircd.h"
#include "rawircpeer.h"
#include "ui/irc/channels_dlg.h"
#include "ui/irc/chat_win.h"
#include "ui/irc/fchannel.h"
#include "ui/irc/memberlist.h"
#include "ui/main/form_main.h"
#include "ui/widgets/avatarmemo.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/richchat.h"
#include "ui/widgets/talvoanimbutton.h"
#include "ui/widgets/windowmenus.h"
#include "waitfor.h"
#include "xinput.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>

namespace {
constexpr int kWait = 10000;

// A click at a point of a widget (its middle when none is given).
bool Click(QWidget* w, QPoint at = QPoint(-1, -1), int button = 1, int repeat = 1)
{
    if (!w || !Exposed(w->window()))
        return false;
    if (at.x() < 0)
        at = w->rect().center();
    const QPoint g = w->mapToGlobal(at);
    // The click must reach this widget, not one covering it.
    QWidget* there = QApplication::widgetAt(g);
    if (there != w && !w->isAncestorOf(there)) {
        ADD_FAILURE() << "a click meant for " << qPrintable(w->objectName()) << " (" << w->metaObject()->className()
                      << ") would land on " << (there ? there->metaObject()->className() : "nothing") << " "
                      << (there ? qPrintable(there->objectName()) : "");
        return false;
    }
    const bool ok = xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(g.x()),
                             QString::number(g.y()), QStringLiteral("click"), QStringLiteral("--repeat"),
                             QString::number(repeat), QString::number(button)});
    Pump(150);
    return ok;
}

// Types into a line edit: a click into it, everything selected, the text.
bool TypeInto(QLineEdit* edit, const QString& text)
{
    if (!Click(edit))
        return false;
    if (!WaitFor([edit] { return edit->hasFocus(); }, kWait))
        return false;
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text});
    return WaitFor([&] { return edit->text() == text; }, kWait);
}

bool ClickTab(QTabWidget* pages, QWidget* page)
{
    const int i = pages->indexOf(page);
    return Click(pages->tabBar(), pages->tabBar()->tabRect(i).center()) &&
           WaitFor([&] { return pages->currentWidget() == page; }, kWait);
}

// The top-level windows from bottom to top, as the X server stacks them.
QList<WId> Stacking()
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    p.waitForFinished(10000);
    QList<WId> out;
    static const QRegularExpression id(QStringLiteral("^\\s+(0x[0-9a-f]+) "));
    for (const QString& l : QString::fromLocal8Bit(p.readAllStandardOutput()).split(u'\n')) {
        const QRegularExpressionMatch m = id.match(l);
        if (m.hasMatch())
            out << WId(m.captured(1).toULongLong(nullptr, 16));
    }
    return out;
}

// Whether w is in front: a top-level window stacked above every other
// visible window of ours; a window of the console's work area above its
// sibling windows where it stands (what is seen at its middle is w).
bool OnTop(QWidget* w)
{
    if (!w->isWindow()) {
        QWidget* seen = QApplication::widgetAt(w->mapToGlobal(w->rect().center()));
        return w->isVisible() && (seen == w || w->isAncestorOf(seen));
    }
    const QList<WId> order = Stacking();
    const qsizetype mine = order.indexOf(w->winId());
    if (mine < 0)
        return false;
    for (QWidget* other : QApplication::topLevelWidgets())
        if (other != w && other->isVisible() && !other->isMinimized() && other->testAttribute(Qt::WA_WState_Created) &&
            !(other->windowFlags() & Qt::Popup) && order.indexOf(other->winId()) > mine)
            return false;
    return true;
}

// Screenshots for the documentation, only when asked for: the screen cut
// to the window (asking a child widget for a window id of its own would
// change how it is stacked).
void Shot(QWidget* w, const char* name)
{
    const QString dir = qEnvironmentVariable("TALVO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    Pump(300);
    const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                       QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()),
                       QDir(dir).filePath(QLatin1String(name) + QStringLiteral(".png"))});
}

QStringList Members(const QString& room)
{
    TfChannel* w = TfChannel::Find(room);
    return w ? w->ListBox1->Model()->Items() : QStringList();
}

bool MembersAre(const QString& room, const QStringList& expected)
{
    const bool ok = WaitFor([&] { return Members(room) == expected; }, kWait);
    if (!ok)
        ADD_FAILURE() << qPrintable(room) << " has " << qPrintable(Members(room).join(u' ')) << ", expected "
                      << qPrintable(expected.join(u' '));
    return ok;
}

QStringList UserRows(const Tchannels_dlg& d)
{
    QStringList out;
    for (int i = 0; i < d.UserView->topLevelItemCount(); ++i)
        out << d.UserView->topLevelItem(i)->text(0) + u'=' + d.UserView->topLevelItem(i)->text(1);
    return out;
}

// The console's menu of a kind: its button clicked, the caption's entry
// clicked in the menu that pops up.
bool ChooseFromWindowMenu(TForm_Maximized& console, int kind, const QString& caption)
{
    TFlatButtonTalvo* b = kind == wk_OneToOne  ? console.flat_onetoone
                          : kind == wk_Channel ? console.flat_channels
                                               : console.flat_modules;
    if (!Click(b))
        return false;
    QMenu* menu = WindowMenus()->Menu(kind);
    if (!WaitFor([menu] { return menu->isVisible(); }, kWait)) {
        ADD_FAILURE() << "menu " << kind << " did not pop up";
        return false;
    }
    for (QAction* a : menu->actions())
        if (QString(a->text()).remove(u'&') == caption) // (entries carry hot keys)
            return Click(menu, menu->actionGeometry(a).center()) &&
                   WaitFor([menu] { return !menu->isVisible(); }, kWait);
    ADD_FAILURE() << "no entry " << qPrintable(caption) << " in menu " << kind;
    return false;
}
} // namespace

TEST(IrcWindowsOnADisplay, FromTheChannelsButtonToEveryWindowInTheMenus)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under tests/servers/xvfb-run.sh";
    TestNgircd server;
    QString error;
    ASSERT_TRUE(server.Start(&error)) << qPrintable(error);

    ClientTree tree;
    // A session of its own on a scripted account server, so the main window
    // is what the user sees after logging in.
    ScriptServer login{true}, main{true};
    IniWriteInteger(QStringLiteral("Profile"), QStringLiteral("TID"), 100001);
    IniWriteString(QStringLiteral("Profile"), QStringLiteral("Nick"), QStringLiteral("Me"));
    IniWriteScrambled(QStringLiteral("Profile"), QStringLiteral("Password"), QStringLiteral("pw"));
    IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("IP"), QStringLiteral("127.0.0.1"));
    IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("Port"), QString::number(login.port()));
    IniWriteString(QStringLiteral("Client"), QStringLiteral("PeerPort"), QStringLiteral("0"));
    login.onConnect = [&] { login.send(QStringLiteral("100 hi")); };
    login.onLine = [&](const QString&) {
        login.send(QStringLiteral("101 127.0.0.1\1") + QString::number(main.port()) + QStringLiteral("\1") +
                   QStringLiteral("7"));
        login.closeClient();
    };
    main.onConnect = [&] { main.send(QStringLiteral("200")); };

    const QString irc = QStringLiteral("IRC");
    IniWriteString(irc, QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
    IniWriteString(irc, QStringLiteral("Port"), QString::number(server.Port()));
    IniWriteString(irc, QStringLiteral("Nick"), QStringLiteral("alice"));
    IniWriteString(irc, QStringLiteral("Realname"), QStringLiteral("Alice A."));
    IniWriteString(irc, QStringLiteral("email"), QStringLiteral("alice@example.org"));
    IniWriteInteger(irc, QStringLiteral("Flood"), 50);

    // Another user already in two rooms, operator of both.
    RawIrcPeer bob;
    ASSERT_TRUE(bob.Connect(server.Port(), QStringLiteral("bob")));
    bob.Send(QStringLiteral("JOIN #alpha"));
    bob.Send(QStringLiteral("JOIN #beta"));
    bob.Send(QStringLiteral("TOPIC #alpha :all about alpha"));
    ASSERT_TRUE(bob.WaitLine(QStringLiteral("TOPIC #alpha")));

    Tform_main form;
    form.Ui.Error = [](int, const QString&, const QString&) { return 1; };
    ASSERT_EQ(form.FormCreate({}), Tform_main::crOk);
    TForm_Maximized console;
    console.show();
    form.show();
    form.FirstShow();
    ASSERT_TRUE(Exposed(&console) && Exposed(&form));
    ASSERT_TRUE(Click(form.btn_connect));
    ASSERT_TRUE(WaitFor([&] { return form.Online; }, kWait));

    // The Channels button opens the dialog on its Connect page.
    ASSERT_TRUE(Click(form.btn_channels));
    ASSERT_TRUE(WaitFor([] { return Tchannels_dlg::Instance() && Tchannels_dlg::Instance()->isVisible(); }, kWait));
    Tchannels_dlg& dlg = *Tchannels_dlg::Instance();
    ASSERT_TRUE(Exposed(&dlg));
    QList<int> asked;
    dlg.Ui.Error = [&](int number, const QString&, const QString&) {
        asked << number;
        return 1; // yes to "list every room?"
    };
    EXPECT_EQ(dlg.PageControl->currentWidget(), dlg.connect_tab);
    EXPECT_EQ(menu_getitems(wk_Other), QStringList{"Chat rooms"});

    ASSERT_TRUE(Click(dlg.connect_button));
    ASSERT_TRUE(WaitFor([&] { return dlg.Connected(); }, kWait)) << qPrintable(dlg.StatusText());
    Shot(&dlg, "irc-dialog-connect");

    // The room list, then a double click on #alpha joins it.
    ASSERT_TRUE(ClickTab(dlg.PageControl, dlg.channels_tab));
    ASSERT_TRUE(WaitFor([&] { return dlg.list_button->isEnabled(); }, kWait));
    ASSERT_TRUE(Click(dlg.list_button));
    ASSERT_TRUE(WaitFor([&] { return dlg.Rooms->count() >= 2 && dlg.list_button->isEnabled(); }, kWait));
    EXPECT_EQ(asked, QList<int>{100201});
    int alphaRow = -1;
    for (int i = 0; i < dlg.Rooms->count(); ++i)
        if (dlg.Rooms->row(i).Name == QLatin1String("#alpha"))
            alphaRow = i;
    ASSERT_GE(alphaRow, 0);
    Shot(&dlg, "irc-dialog-list");
    const QRect rowRect = dlg.channels_listview->visualRect(dlg.Rooms->index(alphaRow, 0));
    ASSERT_TRUE(Click(dlg.channels_listview->viewport(), rowRect.center(), 1, 2));
    ASSERT_TRUE(WaitFor([] { return TfChannel::Find(QStringLiteral("#alpha")) != nullptr; }, kWait));
    ASSERT_TRUE(MembersAre(QStringLiteral("#alpha"), {"@bob", "alice"}));

    // #beta typed on the Favourites page.
    ASSERT_TRUE(ChooseFromWindowMenu(console, wk_Other, QStringLiteral("Chat rooms")));
    ASSERT_TRUE(ClickTab(dlg.PageControl, dlg.favorites_tab));
    ASSERT_TRUE(TypeInto(dlg.Edit6, QStringLiteral("beta")));
    ASSERT_TRUE(Click(dlg.fav_join_button));
    ASSERT_TRUE(WaitFor([] { return TfChannel::Find(QStringLiteral("#beta")) != nullptr; }, kWait));
    EXPECT_EQ(dlg.favorites_listview->topLevelItemCount(), 2); // both rooms were visited
    ASSERT_TRUE(ChooseFromWindowMenu(console, wk_Other, QStringLiteral("Chat rooms")));
    Shot(&dlg, "irc-dialog-favorites");
    EXPECT_EQ(menu_getitems(wk_Channel), QStringList({"#alpha", "#beta"}));

    // bob talks in #alpha only.
    TfChannel* alpha = TfChannel::Find(QStringLiteral("#alpha"));
    TfChannel* beta = TfChannel::Find(QStringLiteral("#beta"));
    bob.Send(QStringLiteral("PRIVMSG #alpha :hello alice, welcome"));
    ASSERT_TRUE(WaitFor(
        [&] { return alpha->RichChat1->toPlainText().contains(QStringLiteral("hello alice, welcome")); }, kWait));
    EXPECT_FALSE(beta->RichChat1->toPlainText().contains(QStringLiteral("hello alice")));
    EXPECT_TRUE(alpha->CaptionText().contains(QStringLiteral("all about alpha"))) << qPrintable(alpha->CaptionText());

    // The member list follows the room: carol comes, gets voice, half-op,
    // op (bob's modes), is renamed, kicked, and another user leaves.
    RawIrcPeer carol, dave;
    ASSERT_TRUE(carol.Connect(server.Port(), QStringLiteral("carol")));
    ASSERT_TRUE(dave.Connect(server.Port(), QStringLiteral("dave")));
    carol.Send(QStringLiteral("JOIN #alpha"));
    dave.Send(QStringLiteral("JOIN #alpha"));
    ASSERT_TRUE(MembersAre(QStringLiteral("#alpha"), {"@bob", "alice", "carol", "dave"}));
    bob.Send(QStringLiteral("MODE #alpha +v carol"));
    ASSERT_TRUE(MembersAre(QStringLiteral("#alpha"), {"@bob", "+carol", "alice", "dave"}));
    bob.Send(QStringLiteral("MODE #alpha +h carol"));
    ASSERT_TRUE(MembersAre(QStringLiteral("#alpha"), {"@bob", "%carol", "alice", "dave"}));
    bob.Send(QStringLiteral("MODE #alpha +o carol"));
    ASSERT_TRUE(MembersAre(QStringLiteral("#alpha"), {"@bob", "@carol", "alice", "dave"}));
    carol.Send(QStringLiteral("NICK caro"));
    ASSERT_TRUE(MembersAre(QStringLiteral("#alpha"), {"@bob", "@caro", "alice", "dave"}));
    dave.Send(QStringLiteral("PART #alpha :bye"));
    ASSERT_TRUE(MembersAre(QStringLiteral("#alpha"), {"@bob", "@caro", "alice"}));
    bob.Send(QStringLiteral("KICK #alpha caro :enough"));
    ASSERT_TRUE(MembersAre(QStringLiteral("#alpha"), {"@bob", "alice"}));
    EXPECT_TRUE(alpha->RichChat1->toPlainText().contains(QStringLiteral("caro"))) << "the kick is told";

    // A member's menu, right-clicked on the list: WHOIS of bob, answered on
    // the dialog's Personals page.
    ASSERT_TRUE(ChooseFromWindowMenu(console, wk_Channel, QStringLiteral("#alpha")));
    const int bobRow = alpha->ListBox1->Model()->RowOf(QStringLiteral("@bob"));
    ASSERT_GE(bobRow, 0);
    const QRect bobRect = alpha->ListBox1->visualRect(alpha->ListBox1->Model()->index(bobRow, 0));
    ASSERT_TRUE(Click(alpha->ListBox1->viewport(), bobRect.center(), 3));
    ASSERT_TRUE(WaitFor([&] { return alpha->UserContext->isVisible(); }, kWait));
    QAction* whois = nullptr;
    for (QAction* a : alpha->UserContext->actions())
        if (a->objectName() == QLatin1String("mi_whois"))
            whois = a;
    ASSERT_NE(whois, nullptr);
    ASSERT_TRUE(Click(alpha->UserContext, alpha->UserContext->actionGeometry(whois).center()));
    ASSERT_TRUE(WaitFor([&] { return UserRows(dlg).contains(QStringLiteral("Real name=Peer bob")); }, kWait))
        << qPrintable(UserRows(dlg).join(u'|'));
    Shot(alpha, "irc-channel-window");

    // A private message opens a query window, listed with the one-to-one
    // chats.
    bob.Send(QStringLiteral("PRIVMSG alice :psst, a word?"));
    ASSERT_TRUE(WaitFor([] { return Tchat_win::Find(QStringLiteral("bob")) != nullptr; }, kWait));
    Tchat_win* query = Tchat_win::Find(QStringLiteral("bob"));
    ASSERT_TRUE(
        WaitFor([&] { return query->RichChat1->toPlainText().contains(QStringLiteral("psst, a word?")); }, kWait));
    EXPECT_EQ(menu_getitems(wk_OneToOne), QStringList{"Private chat with bob"});
    // An answer typed into it reaches bob.
    ASSERT_TRUE(Exposed(query));
    ASSERT_TRUE(ChooseFromWindowMenu(console, wk_OneToOne, QStringLiteral("Private chat with bob")));
    ASSERT_TRUE(Click(query->Memo2));
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), QStringLiteral("sure")});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(bob.WaitLine(QStringLiteral("PRIVMSG bob :sure"), kWait)) << qPrintable(bob.Lines.join(u'\n'));
    Shot(query, "irc-query-window");

    // WHOIS typed on the Personals page.
    ASSERT_TRUE(ChooseFromWindowMenu(console, wk_Other, QStringLiteral("Chat rooms")));
    ASSERT_TRUE(ClickTab(dlg.PageControl, dlg.personals_tab));
    dlg.UserView->clear();
    ASSERT_TRUE(TypeInto(dlg.Edit1, QStringLiteral("caro")));
    ASSERT_TRUE(Click(dlg.whois_button));
    ASSERT_TRUE(WaitFor([&] { return UserRows(dlg).contains(QStringLiteral("Real name=Peer carol")); }, kWait))
        << qPrintable(UserRows(dlg).join(u'|'));
    EXPECT_TRUE(UserRows(dlg).contains(QStringLiteral("Nick=caro")));
    // Kicked, caro is in no room; bob's rooms from the last answer must not
    // show as hers.
    EXPECT_TRUE(UserRows(dlg).contains(QStringLiteral("In rooms="))) << qPrintable(UserRows(dlg).join(u'|'));
    Shot(&dlg, "irc-dialog-personals");

    // Every window is in a menu of the console, and choosing it brings it
    // to the front.
    EXPECT_EQ(menu_getitems(wk_Channel), QStringList({"#alpha", "#beta"}));
    EXPECT_EQ(menu_getitems(wk_OneToOne), QStringList{"Private chat with bob"});
    EXPECT_EQ(menu_getitems(wk_Other), QStringList{"Chat rooms"});
    const struct {
        int kind;
        QString caption;
        QWidget* window;
    } entries[] = {
        {wk_Channel, QStringLiteral("#beta"), beta},   {wk_OneToOne, QStringLiteral("Private chat with bob"), query},
        {wk_Channel, QStringLiteral("#alpha"), alpha}, {wk_Other, QStringLiteral("Chat rooms"), &dlg},
        {wk_Channel, QStringLiteral("#beta"), beta},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(qPrintable(e.caption));
        ASSERT_TRUE(ChooseFromWindowMenu(console, e.kind, e.caption));
        EXPECT_TRUE(WaitFor([&] { return OnTop(e.window); }, kWait));
    }
    // The arrangement buttons: tiled, no two windows overlap; cascaded,
    // each stands lower and further right than the one before.
    const QList<QWidget*> arranged{&dlg, alpha, beta, query};
    ASSERT_TRUE(Click(console.flat_tile));
    ASSERT_TRUE(WaitFor(
        [&] {
            for (QWidget* a : arranged)
                for (QWidget* b : arranged)
                    if (a != b && a->geometry().intersects(b->geometry()))
                        return false;
            return true;
        },
        kWait));
    Shot(&console, "irc-console-windows");
    ASSERT_TRUE(Click(console.flat_cascade));
    ASSERT_TRUE(WaitFor(
        [&] {
            QList<QPoint> corners;
            for (QWidget* w : arranged)
                corners << w->pos();
            std::sort(corners.begin(), corners.end(), [](QPoint a, QPoint b) { return a.y() < b.y(); });
            for (qsizetype i = 1; i < corners.size(); ++i)
                if (corners[i].x() <= corners[i - 1].x() || corners[i].y() <= corners[i - 1].y())
                    return false;
            return true;
        },
        kWait));
    // Minimised with its caption button, a window comes back from its menu
    // entry.
    ASSERT_TRUE(ChooseFromWindowMenu(console, wk_Channel, QStringLiteral("#alpha")));
    ASSERT_TRUE(Click(alpha->min));
    ASSERT_TRUE(WaitFor([&] { return alpha->IsMinimizedWindow(); }, kWait));
    ASSERT_TRUE(ChooseFromWindowMenu(console, wk_Channel, QStringLiteral("#alpha")));
    EXPECT_TRUE(WaitFor([&] { return !alpha->IsMinimizedWindow() && OnTop(alpha); }, kWait));

    // Disconnecting closes the room windows and takes them off the menu.
    ASSERT_TRUE(ChooseFromWindowMenu(console, wk_Other, QStringLiteral("Chat rooms")));
    ASSERT_TRUE(ClickTab(dlg.PageControl, dlg.connect_tab));
    ASSERT_TRUE(Click(dlg.disconnect_button));
    ASSERT_TRUE(WaitFor([] { return TfChannel::All().isEmpty(); }, kWait));
    EXPECT_TRUE(menu_getitems(wk_Channel).isEmpty());

    for (Tchat_win* w : Tchat_win::All())
        w->close();
    dlg.close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
