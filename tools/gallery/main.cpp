// The window gallery: the skinned windows of the program with the skin of a
// program tree, for looking at them (and taking screenshots) without a
// session. It writes only Skin/Skin of the tree it is given (and the transfer
// page its download folder: DCC/DownloadDirectory when empty, and two files).
//
//   talvo_gallery [--appdir DIR] [--skin NAME] [--page PAGE] [--quit-after MS]
//
// overview: the shaped main window with its animated buttons (one shown
//           under the mouse), the console with a chat window, a minimised
//           window, a timed popup, an error box and a window listing every
//           button's resting, over and click pictures.
// boxes:    the console with a message box of each button set and the two
//           popups.
// peerchat: the console with a peer chat window (both avatars, formatted
//           lines, the avatars reacting) and the chat colour dialog.
// messenger, messenger-send, messenger-file, messenger-chat,
// messenger-search, messenger-userinfo, messenger-userlist:
//           the console with the messenger on that page, filled with
//           scripted memos, a reply, search results, a profile and the
//           buddy list (the memos of the tree's store are listed too; the
//           gallery writes no memo).
// channels, channels-list, channels-favorites, channels-personals,
// channels-control: the console with the chat-room dialog on that page,
//           filled as a session would have filled it (no server).
// transfer: the console with three file transfer windows: a file being sent
//           (its progress scripted), one received in full and one whose
//           sender broke off, both over real loopback connections.
// irc:      the console with a channel window (members, modes and topic,
//           messages and status lines, the member menu open) and a query
//           window, from scripted server lines (no server is contacted).

#include "config/appdir.h"
#include "config/fileutil.h"
#include "config/ini.h"
#include "config/lang.h"
#include "config/skinconfig.h"
#include "irc/tomirc.h"
#include "messenger/memoinbox.h"
#include "messenger/messagelist.h"
#include "session/buddylist.h"
#include "session/talvo.h"
#include "session/talvochat.h"
#include "session/talvodccsend.h"
#include "ui/irc/channels_dlg.h"
#include "ui/irc/chat_win.h"
#include "ui/irc/fchannel.h"
#include "ui/irc/memberlist.h"
#include "ui/peer/fpriv.h"
#include "ui/peer/ftalvosend.h"
#include "ui/peer/messenger_dlg.h"
#include "ui/web/formhtml.h"
#include "ui/web/formie.h"
#include "ui/web/webwindows.h"
#include "ui/widgets/appstate.h"
#include "ui/widgets/avataranimator.h"
#include "ui/widgets/avatarmemo.h"
#include "ui/widgets/chatcolorgrid.h"
#include "ui/widgets/coolform.h"
#include "ui/widgets/fastbmp.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/listboxwsb.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/richchat.h"
#include "ui/widgets/skin.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/talvoanimbutton.h"
#include "ui/widgets/talvobox.h"
#include "ui/widgets/vorlage.h"
#include "ui/widgets/windowmenus.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <cstdio>

namespace {
// Turns a colour number as the skin stores it into a QColor, through TColorToQColor.
QColor skin(int c)
{
    return TColorToQColor(c);
}

// A stand-in for the main window: what the skin decides of it.
class GalleryMain : public QWidget {
public:
    // A frameless top-level window whose Parts hold the widgets that ApplySkinToMainWindow in main
    // shapes and fills; Form points back at the window itself.
    GalleryMain() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    {
        setObjectName(QStringLiteral("form_main"));
        setWindowTitle(QStringLiteral("Talvo"));
        Parts.Form = this;
        Parts.CoolForm = new TCoolForm(this);
        Parts.TidLabel = new QLabel(QStringLiteral("TID: 104 711"), this);
        QFont f = Parts.TidLabel->font();
        f.setItalic(true);
        f.setBold(true);
        Parts.TidLabel->setFont(f);
        Parts.UserList = new TListBoxWSB(this);
        // Sixteen names, so the list is full enough to show its scroll bar styling and the loop
        // below always finds its first four rows.
        for (const char* name : {"Anna", "Bernd", "Carla", "Dieter", "Eva", "Frank", "Gisela", "Hannes", "Ines",
                                 "Jonas", "Katrin", "Lukas", "Mia", "Nico", "Olga", "Paul"})
            Parts.UserList->addItem(QLatin1String(name));
        for (int i = 0; i < 4; ++i) {
            QFont b = Parts.UserList->font();
            b.setBold(true);
            Parts.UserList->item(i)->setFont(b); // on-line buddies first, in bold
        }
        // Row 1 is made current so the selected-row colours of the skin show as well.
        Parts.UserList->setCurrentRow(1);
        // Every entry of MainWindowButtons gets its own animated button, parented to this window,
        // before the skin is applied; main later finds the Messenger entry by its Section.
        Parts.Buttons = MainWindowButtons();
        for (auto& b : Parts.Buttons)
            b.Button = new TTALVOAnimButton(this);
    }
    TMainSkinParts Parts;
};

// The pictures of every button: resting, last over frame, last click frame.
class ButtonSheet : public Tvorlage {
public:
    // A skinned template window that lays out, for every button section of the skin, its name and
    // three pictures, seven sections to a column group.
    ButtonSheet() : Tvorlage(nullptr, QStringLiteral("ButtonSheet"))
    {
        PlacementMemory = false;
        SetWindowCaption(this, QStringLiteral("Skin buttons: resting, over, pressed"));
        // The panel takes the skin's content colours, so the pictures are seen on the background
        // the skin uses for content.
        QPalette pal = Panel->palette();
        pal.setColor(QPalette::Window, skin(SkinColors().ContentColor));
        pal.setColor(QPalette::WindowText, skin(SkinColors().ContentTextColor));
        Panel->setPalette(pal);
        auto* grid = new QGridLayout(Panel);
        grid->setContentsMargins(8, 6, 8, 6);
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(3);
        // Each section takes four grid columns (name, resting, over, click), and a new group of
        // four columns starts after every seventh row: the eighth section lands at row 0, columns
        // 4 to 7.
        int row = 0, col = 0;
        const QStringList sections = SkinButtonSections();
        for (const QString& s : sections) {
            auto* name = new QLabel(s, Panel);
            grid->addWidget(name, row, col * 4);
            // Reads the picture file for one key of the current section and puts it into the given
            // column of the section's row.
            const auto frame = [&](const QString& key, int column) {
                QString value = SkinReadString(s, key);
                // For "over" and "click" the highest numbered frame wins: with over1 and over3 set
                // and over4 to over10 empty, over3 is shown. Only when no numbered key is set does
                // the plain key stay. For "off1" the loop does not run, so that key is read as it
                // is.
                for (int i = 10; i >= 1 && key != QLatin1String("off1"); --i)
                    if (!SkinReadString(s, key + QString::number(i)).isEmpty()) {
                        value = SkinReadString(s, key + QString::number(i));
                        break;
                    }
                // The transparent colour shown as transparent.
                QPixmap pm = WithTransparentColor(
                    QImage(FindFileCI(SkinBasePath(), value)),
                    skin(SkinReadInteger(QStringLiteral("Client"), QStringLiteral("TransparentColor"))).rgb());
                // Very wide buttons shown smaller, so the sheet fits the console.
                if (pm.width() > 120)
                    pm = pm.scaledToWidth(120, Qt::SmoothTransformation);
                // The minimum size keeps the grid from squeezing a picture below its own size.
                auto* l = new QLabel(Panel);
                l->setPixmap(pm);
                l->setMinimumSize(pm.size());
                l->setAlignment(Qt::AlignCenter);
                grid->addWidget(l, row, col * 4 + column);
            };
            frame(QStringLiteral("off1"), 1);
            frame(QStringLiteral("over"), 2);
            frame(QStringLiteral("click"), 3);
            // Wraps after seven rows into the next group of columns.
            if (++row == 7) {
                row = 0;
                ++col;
            }
        }
    }
};

// A peer chat window bound to a stand-in connection, with a conversation
// that shows the text formats and both avatars.
TfPriv* makePeerChat()
{
    // Own and partner TIDs; the name lookup below and the lines of the conversation depend on
    // these two.
    const QString own = QStringLiteral("104700"), partner = QStringLiteral("104711");
    auto* w = new TfPriv();
    w->PlacementMemory = false;
    TTalvoChat* chat = w->TalvoChat();
    chat->setOwnTid(own);
    chat->setTID(partner);
    // The send callback loops every outgoing "MSG" back into the chat as received from our own
    // TID, so lines typed in the window show up in it. The name callback answers "Bernd" for the
    // own TID and "Anna" for any other, and the third callback does nothing.
    chat->attachConnection(
        [chat, own](const QString& verb, const QString& data) {
            if (verb == QLatin1String("MSG"))
                chat->Receive(own, data);
        },
        [own](const QString& tid) { return tid == own ? QStringLiteral("Bernd") : QStringLiteral("Anna"); }, [] {});
    w->SetTitle(QStringLiteral("Chat with Anna (104711)"));
    w->SetOwnName(QStringLiteral("Bernd"));
    w->SetPartnerName(QStringLiteral("Anna"));
    // SetAvatarName may throw; the error is printed and the window is still built.
    try {
        w->local_avatar->SetAvatarName(QStringLiteral("Robo"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    chat->Receive(partner, QStringLiteral("TAICAV319:Sunny"));
    const struct {
        bool mine;
        const char* text;
    } lines[] = {
        {false, "Hi Bernd! Are you coming to the \002meeting\002 tonight?"},
        {true, "Sure, I'll be there at \0034eight\003. What is on the agenda?"},
        {false, "\026The new site\026 - the plan is on www.example.com/plan"},
        {true, "\00312,8 Cake? \0031,0 That would be \002\0033great\003\002 :-)"},
        {false, "And the formula \022a + b = p\022 from the \021fixed-font table\021"},
        {true, "\037See you then!\037 I will bring the slides."},
    };
    // Each line is received from the own or the partner TID, so both sides of the conversation and
    // both avatars appear; the control bytes in the texts are left to the chat's formatter.
    for (const auto& l : lines)
        chat->Receive(l.mine ? own : partner, QString::fromLatin1(l.text));
    w->eingabe->SetText(QStringLiteral("One more thing, \002lol"));
    // The avatars react just before the picture is taken.
    QTimer::singleShot(2400, w, [chat, w, partner] {
        chat->Receive(partner, QStringLiteral("haha, bye!"));
        w->local_avatar->ReactTo(QStringLiteral("lol"));
    });
    return w;
}

// The peer chat window and the chat colour dialog side by side, without the overview's other
// windows.
void showPeerChat(TForm_Maximized& console)
{
    TfPriv* w = makePeerChat();
    w->resize(544, 375);
    w->move(20, 48);
    w->show();

    auto* colors = new TChatColorDialog();
    colors->PlacementMemory = false;
    // The colour grid starts with a vertical and a horizontal colour picked, so the dialog is
    // shown with a selection.
    colors->Grid->SetVColor(4);
    colors->Grid->SetHColor(8);
    colors->move(20, 440);
    colors->show();
    (void)console;
}

// The messenger on one of its pages, with scripted content. The session is
// not connected; the window is told it is on-line so nothing is greyed.
void showMessenger(const QString& page)
{
    // These are static because the messenger keeps pointers to them through the host, so they must
    // outlive this function and the window.
    static TTalvo session;
    static TMemoInbox inbox(session);
    static TBuddyList buddies;
    // Buddy records are set and handed to the session through FillSessionLists before the window
    // is built, so the window finds them when it is created.
    buddies.setRecords({QStringLiteral("104711@192.168.1.20:N:Anna"), QStringLiteral("104712@192.168.1.31:J:Bernd"),
                        QStringLiteral("104713@0.0.0.0:O:Carla"), QStringLiteral("104714@0.0.0.0:O:Dieter")});
    FillSessionLists(buddies, session);
    session.setTID(QStringLiteral("104700"));
    TMessengerHost host;
    host.Session = &session;
    host.Inbox = &inbox;
    host.Buddies = &buddies;
    host.OwnTid = [] { return QStringLiteral("104700"); };
    host.IsOnline = [] { return true; };
    auto* w = new TMessenger_dlg(host);
    w->PlacementMemory = false;
    w->resize(640, 470);
    w->move(20, 48);
    // The entries are added to the message list as they stand; the last one carries "n.a." instead
    // of a date, so the list also shows a memo without a usable date.
    const struct {
        const char *id, *tid, *subject, *date;
    } memos[] = {
        {"31415926", "104711", "Chess tonight?", "46001.8125"},
        {"27182818", "104712", "Photos from the trip", "46000.4375"},
        {"16180339", "104713", "RE: Concert tickets", "45998.6006944"},
        {"14142135", "104714", "Old friends", "n.a."},
    };
    for (const auto& m : memos)
        w->Messages->AddMessage(
            {QLatin1String(m.id), QLatin1String(m.tid), QLatin1String(m.subject), QLatin1String(m.date), -1});
    // The list is sorted before RowOfId is asked, because sorting moves rows; asking first would
    // select whatever row the memo had before the sort.
    w->Messages->Sort(TMessageListModel::colDate, -1);
    const int anna = w->Messages->RowOfId(QStringLiteral("31415926"));
    w->msgheaders_listview->selectionModel()->select(w->Messages->index(anna, 0),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // With no server, the body of the selected memo is set directly instead of being fetched.
    w->msgbody_memo->setPlainText(QStringLiteral("Hi Bernd,\n\nare you on-line tonight for a game? I have set up the "
                                                 "board already.\n\nAnna"));
    w->show();
    w->SetReceiveStatus(LangText(QStringLiteral("console"), 57));
    const QString section = QStringLiteral("Messenger");
    // Plain "messenger" and any unknown messenger page stay on the received memos; each other page
    // name adds its own content.
    if (page == QLatin1String("messenger-send")) {
        // The reply is started from the selected memo, and the new lines are put in front of the
        // text the reply left in the send field.
        w->receive_replyClick();
        w->send_memo->setPlainText(QStringLiteral("Sure, eight o'clock suits me.\n\n") + w->send_memo->toPlainText());
    } else if (page == QLatin1String("messenger-file")) {
        // The file page is shown for Anna with a path and a comment filled in; the send button is
        // disabled, as during a transfer.
        w->SetRecipient(TMessenger_dlg::pgFile, QStringLiteral("104711"));
        w->file_name_edit->setText(QStringLiteral("/home/bernd/Pictures/lake.jpg"));
        w->file_comment_edit->setText(QStringLiteral("The view from the hut"));
        w->file_sendbutton->setEnabled(false);
        w->file_status->showMessage(LangText(section, 45));
    } else if (page == QLatin1String("messenger-chat")) {
        w->SetRecipient(TMessenger_dlg::pgChat, QStringLiteral("104714"));
        w->chat_comment_edit->setText(QStringLiteral("Got a minute?"));
        w->chat_status->showMessage(LangText(section, 54));
    } else if (page == QLatin1String("messenger-search")) {
        // Search results arrive as a header, lines and an end, in that order, with fields
        // separated by \1. The last line has two separators in a row, so its city column is empty.
        w->ShowPage(TMessenger_dlg::pgSearch);
        w->prof_combo1->setCurrentText(LangTextByKey(QStringLiteral("dbsections"), QStringLiteral("CITY")));
        w->keyword_Edit1->setText(QStringLiteral("Berlin"));
        w->prof_combo2->setCurrentText(LangTextByKey(QStringLiteral("dbsections"), QStringLiteral("SEX")));
        w->ComboBox3->setCurrentIndex(1);
        w->keyword_Edit2->setText(QStringLiteral("fem*"));
        w->SearchHeader(QStringLiteral("TID\1NICK\1CITY\1SEX"));
        for (const char* line : {"104711\1Anna\1Berlin\1female", "104790\1lena_b\1Berlin-Mitte\1female",
                                 "104803\1Mira\1Berlin\1female", "104821\1sunny\1\1female"})
            w->SearchLine(QLatin1String(line));
        w->SearchEnd();
        // The second result row is made current, so the selection is visible.
        w->search_listview->setCurrentItem(w->search_listview->topLevelItem(1));
    } else if (page == QLatin1String("messenger-userinfo")) {
        // A profile arrives as ProfileStart, ProfileLine for each field and ProfileEnd, all for
        // the same TID t.
        w->ShowPage(TMessenger_dlg::pgUserInfo);
        w->userinfo_tid_edit->setText(QStringLiteral("104711"));
        const QString t = QStringLiteral("104711");
        const QChar p(0xB6);
        w->ProfileStart(t);
        // Every item of a list value is followed by the separator p, the last one too: "Chess" p
        // "Jazz" p.
        const QList<QPair<QString, QString>> lines = {
            {QStringLiteral("USERNAME"), QStringLiteral("Anna")},
            {QStringLiteral("FIRSTNAME"), QStringLiteral("Anna")},
            {QStringLiteral("CITY"), QStringLiteral("Berlin")},
            {QStringLiteral("COUNTRY"), QStringLiteral("Germany")},
            {QStringLiteral("SEX"), QStringLiteral("female")},
            {QStringLiteral("JOB"), QStringLiteral("Engineer")},
            {QStringLiteral("LIKES"), QStringLiteral("Chess") + p + QStringLiteral("Jazz") + p},
            {QStringLiteral("INTERESTS"), QStringLiteral("MUSIC:Piano") + p + QStringLiteral("GAMES:Chess") + p},
            {QStringLiteral("PROCESSOR"), QStringLiteral("5")},
            {QStringLiteral("CPUSPEED"), QStringLiteral("733")},
            {QStringLiteral("VIDEODISPLAY"),
             QStringLiteral("Voodoo3") + p + QStringLiteral("1024 x 768") + p + QStringLiteral("16")},
            {QStringLiteral("TALVO_STARTS"), QStringLiteral("42")},
        };
        for (const auto& [f, v] : lines)
            w->ProfileLine(t, f, v);
        w->ProfileEnd(t);
    } else if (page == QLatin1String("messenger-userlist")) {
        // The buddy list page is filled from the same records given to the session, one row of
        // name and TID each, and its third row is made current.
        w->PageControl->setCurrentWidget(w->userlist_tab);
        w->userlist_listview->clear();
        for (const QString& r : buddies.Records())
            new QTreeWidgetItem(w->userlist_listview, {RecordName(r), RecordTid(r)});
        w->userlist_listview->setCurrentItem(w->userlist_listview->topLevelItem(2));
        w->userlist_status->showMessage(LangText(section, 87));
    }
}

// The chat-room dialog on one of its pages, with scripted content (no
// server: the dialog is told what a session would have reported).
void showChannels(const QString& page)
{
    // The chat-room dialog as after a connect: connect is greyed and every other flat button but
    // unban is enabled, while the status page shows the server's welcome lines.
    auto* d = Tchannels_dlg::Open();
    d->PlacementMemory = false;
    d->resize(560, 400);
    d->move(30, 60);
    const QString c = QStringLiteral("channels");
    d->connect_button->setEnabled(false);
    for (QWidget* w : d->findChildren<TFlatButtonTalvo*>())
        w->setEnabled(w != d->connect_button && w != d->unban_button);
    d->status->AddChatLine(QStringLiteral("irc.talvo.local"),
                           QStringLiteral("001: Welcome to the Internet Relay Network alice"));
    d->status->AddChatLine(QStringLiteral("irc.talvo.local"),
                           QStringLiteral("372: - Welcome to the Talvo demo IRC server. Try /join #talvo"));
    d->status->AddChatLine(QStringLiteral("irc.talvo.local"), QStringLiteral("376: End of MOTD command"));
    d->SetStatus(LangText(c, 70) + QStringLiteral(" irc.talvo.local"));
    // Seven rooms are added and sorted by name. The row picked is row 5 of the sorted model, so
    // which room is selected follows the sort and not the array order. The status text states the
    // count 7 as a literal and must follow any change to the array.
    if (page == QLatin1String("channels-list")) {
        const struct {
            const char* name;
            int users;
            const char* topic;
        } rooms[] = {
            {"#talvo", 12, "Welcome! Say hello to bob"},
            {"#chess", 4, "Blitz tonight at nine"},
            {"#linux", 57, "Kernel 7.1 is out"},
            {"#music", 9, "Now playing: Kind of Blue"},
            {"#berlin", 21, "Meet-up on Saturday"},
            {"#help", 3, "Ask away"},
            {"#photography", 15, "Theme of the week: rain"},
        };
        for (const auto& r : rooms)
            d->Rooms->add({QLatin1String(r.name), r.users, QLatin1String(r.topic)});
        d->Rooms->sortBy(TRoomListModel::colName, 1);
        d->PageControl->setCurrentWidget(d->channels_tab);
        d->channels_listview->setCurrentIndex(d->Rooms->index(5, 0));
        d->SetStatus(LangText(c, 58) + QStringLiteral(" 7 ") + LangText(c, 59));
    } else if (page == QLatin1String("channels-favorites")) {
        // The first favourite is made current, if the tree has any favourites.
        d->PageControl->setCurrentWidget(d->favorites_tab);
        d->favorites_listview->setCurrentItem(d->favorites_listview->topLevelItem(0));
    } else if (page == QLatin1String("channels-personals")) {
        d->PageControl->setCurrentWidget(d->personals_tab);
        d->Edit1->setText(QStringLiteral("bob"));
        // Each row's label is the language text of its key, next to the value a WHOIS reply would
        // give.
        const QList<QPair<int, QString>> rows = {
            {118, QStringLiteral("bob!~bob@127.0.0.1")},
            {119, QStringLiteral("bob")},
            {120, QStringLiteral("Talvo demo buddy")},
            {121, QStringLiteral("~bob@127.0.0.1")},
            {122, QStringLiteral("127.0.0.1")},
            {123, QStringLiteral("@#talvo #chess")},
            {124, LangText(c, 126)},
            {127, LangText(c, 129)},
            {131, QStringLiteral("12 seconds")},
            {132, QStringLiteral("Sun Dec 13 09:41:00 2026")},
            {133, QStringLiteral("irc.talvo.local")},
        };
        for (const auto& [key, value] : rows)
            new QTreeWidgetItem(d->UserView, {LangText(c, key), value});
        d->SetStatus(LangText(c, 173) + QStringLiteral(" /WHOIS bob"));
    } else if (page == QLatin1String("channels-control")) {
        // Every widget of the control tab is enabled, as if we held the room's modes.
        // FillControlPage gets a mode line with the room, its modes and the parameter of the mode
        // that takes one.
        d->PageControl->setCurrentWidget(d->control_tab);
        d->ActivatedChannels->addItems({QStringLiteral("#chess"), QStringLiteral("#talvo")});
        d->ActivatedChannels->setCurrentIndex(1);
        for (QWidget* w : d->control_tab->findChildren<QWidget*>())
            w->setEnabled(true);
        d->FillControlPage(QStringLiteral("#talvo +ntl 25"));
        d->Edit2->setText(QStringLiteral("Welcome! Say hello to bob"));
        d->ComboBox2->addItems({QStringLiteral("*!*@spam.example"), QStringLiteral("troll!*@*")});
    }
}

// A sender played by the gallery: it sends what it is given to the first
// connection and closes.
quint16 serveOnce(const QByteArray& bytes)
{
    // The server is parented to the application, so it lives until the program ends. Port 0 lets
    // the system pick a free port, and serverPort returns the one picked. Each connection that
    // arrives is sent the bytes and closed.
    auto* server = new QTcpServer(qApp);
    server->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    QObject::connect(server, &QTcpServer::newConnection, server, [server, bytes] {
        QTcpSocket* s = server->nextPendingConnection();
        s->write(bytes);
        s->disconnectFromHost();
    });
    return server->serverPort();
}

// Three transfer windows in one go: one sending and two receiving, over loopback connections to
// servers of the gallery itself.
void showTransfers()
{
    // The session and the temporary folder are static because the windows keep using them after
    // this function returns; the folder and its file go away when the program ends.
    static TTalvo session;
    session.setBindAddress(QStringLiteral("127.0.0.1"));
    session.TidNames() << QStringLiteral("104711|Anna") << QStringLiteral("104712|Bernd")
                       << QStringLiteral("104713|Carla");
    static QTemporaryDir out;
    const QString photos = out.filePath(QStringLiteral("holiday-photos.zip"));
    // The file to send is created at 4718592 bytes, the size the progress call below reports as
    // total.
    QFile f(photos);
    f.open(QIODevice::WriteOnly);
    f.resize(4718592);
    f.close();
    const auto window = [](int x, int y) {
        auto* w = new TfTalvoSend();
        w->PlacementMemory = false;
        w->move(x, y);
        w->show();
        return w;
    };
    // Sending, half-way (the real one is done in a moment on loopback).
    TfTalvoSend* send = window(20, 48);
    send->DCCSend->OnConnectMsg = [](TTalvoCustomDCC&, const QString&) {};
    send->StartOwnOffer(session, nullptr, QStringLiteral("104711"), photos, QString());
    send->DCCSend->OnConnect(*send->DCCSend);
    send->DCCSend->OnProgress(*send->DCCSend, 4718592, 2926592, 3610);

    // Received in full, and broken off after a part.
    const QString dir = TfTalvoSend::DownloadDirectory();
    // Files left by an earlier run, the part file too, are removed first, so every run starts from
    // the same download folder.
    for (const char* name : {"menu-recipes.pdf", "concert.mp4", "concert.mp4.part"})
        QFile::remove(dir + QLatin1String(name));
    // Both buffers are created uninitialised and then every byte is written with a simple pattern.
    QByteArray recipes(183500, Qt::Uninitialized), concert(120000, Qt::Uninitialized);
    for (int i = 0; i < recipes.size(); ++i)
        recipes[i] = char(i * 31);
    for (int i = 0; i < concert.size(); ++i)
        concert[i] = char(i * 17);
    const QString home = TTalvoDCCSend::LongAddress(QStringLiteral("127.0.0.1"));
    // The recipes file is offered at 183500 bytes and the server sends exactly 183500, so it
    // arrives in full.
    window(20, 270)->StartIncomingOffer(session, nullptr, QStringLiteral("104712"), home,
                                        QString::number(serveOnce(recipes)), QStringLiteral("menu-recipes.pdf"),
                                        QStringLiteral("183500"));
    // The concert is offered at 294912 bytes but the server sends only 120000 and closes, so this
    // transfer shows the sender breaking off.
    window(430, 270)->StartIncomingOffer(session, nullptr, QStringLiteral("104713"), home,
                                         QString::number(serveOnce(concert)), QStringLiteral("concert.mp4"),
                                         QStringLiteral("294912"));
}

// A channel and a query window fed with the lines a server would send.
void showIrc()
{
    // The IRC session is static so the windows opened from it keep a live session. The wire sink
    // throws away every outgoing line, so nothing is sent anywhere.
    static TTomIRC irc;
    irc.setNick(QStringLiteral("Anna"));
    irc.setWireSink([](const QByteArray&) {});
    // Opened when the session processes its own JOIN, so the channel window exists before the
    // member list and topic lines that follow reach it.
    irc.OnRoomJoin = [](TTomIRC& s, const QString& room, const QString&) {
        TfChannel* w = TfChannel::Open(s, room);
        w->PlacementMemory = false;
        w->setGeometry(20, 30, 640, 420);
    };
    // Opened by Bernd's private line at the end of the script; the query window is placed below
    // the channel window.
    irc.OnNewPrivWindow = [](TTomIRC& s, const QString& nick, const QString&, const QString&, bool) {
        Tchat_win* q = Tchat_win::Open(s, nick);
        q->PlacementMemory = false;
        q->setGeometry(400, 470, 480, 280);
    };
    // The order of the lines matters: the 005 line with PREFIX comes before the NAMES reply that
    // uses those prefix signs, and our own JOIN comes before everything sent to the room.
    const char* const lines[] = {
        ":irc.example 005 Anna PREFIX=(qaohv)~&@%+ CHANMODES=beI,k,l,imnpst :are supported",
        ":Anna!anna@home.example JOIN :#talvo",
        ":irc.example 353 Anna = #talvo :@Anna Bernd +Carla %Dora Emil Frida Gustav Hanna Ingo Jana Kai Lena",
        ":irc.example 366 Anna #talvo :End of NAMES list",
        ":irc.example 324 Anna #talvo +nt",
        ":irc.example 332 Anna #talvo :Welcome to \002#talvo\002 - meet and chat!",
        ":Bernd!b@net.example PRIVMSG #talvo :Hi Anna, good to see you here",
        ":Anna!anna@home.example PRIVMSG #talvo :Hello everybody!",
        ":Carla!c@net.example PRIVMSG #talvo :\0034Red\003 and \0033green\003 and \002bold\002 work too",
        ":Mia!m@net.example JOIN :#talvo",
        ":Anna!anna@home.example MODE #talvo +o Bernd",
        ":Emil!e@net.example NICK :Emilio",
        ":Dora!d@net.example PRIVMSG #talvo :\001ACTION waves to everyone\001",
        ":Frida!f@net.example PART #talvo :see you",
        ":Gustav!g@net.example PRIVMSG #talvo :Anyone up for chess tonight? www.example.org/chess",
        ":Bernd!b@net.example PRIVMSG Anna :Anna, do you have a minute?",
    };
    for (const char* l : lines)
        irc.ProcessLine(QString::fromUtf8(l));
    // The query window exists only if the last line opened it; if it did, a line of our own is
    // sent and a draft is left in its input field.
    if (Tchat_win* q = Tchat_win::Find(QStringLiteral("Bernd"))) {
        irc.SendText(QStringLiteral("Bernd"), QStringLiteral("Sure, what is up?"));
        q->Memo2->SetText(QStringLiteral("I am in #talvo too"));
    }
    // The member menu on Gustav, as a right click shows it.
    QTimer::singleShot(600, [] {
        TfChannel* w = TfChannel::Find(QStringLiteral("#talvo"));
        if (!w)
            return;
        w->ActivateAmongTemplates();
        const QModelIndex i = w->ListBox1->Model()->index(w->ListBox1->Model()->RowOf(QStringLiteral("Gustav")));
        const QRect r = w->ListBox1->visualRect(i);
        w->ListBox1->SelectItem(QStringLiteral("Gustav"));
        w->PrepareUserContext(QStringLiteral("Gustav"));
        w->UserContext->popup(w->ListBox1->viewport()->mapToGlobal(r.center()));
    });
}

// Sends a synthetic enter and mouse move at the button's centre, so the button reacts as if the
// mouse had come over it.
void hover(TTALVOAnimButton* b)
{
    const QPointF p(b->width() / 2.0, b->height() / 2.0);
    QEnterEvent enter(p, b->mapToGlobal(p), b->mapToGlobal(p));
    QApplication::sendEvent(b, &enter);
    QMouseEvent move(QEvent::MouseMove, p, b->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(b, &move);
}
} // namespace

int main(int argc, char** argv)
{
    // The browser window's engine wants shared OpenGL contexts from the start.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    // Without --appdir and without TALVO_APPDIR, the build's binary folder is used as the program
    // directory.
    if (!args.contains(QStringLiteral("--appdir")) && qEnvironmentVariableIsEmpty("TALVO_APPDIR"))
        SetAppDir(QStringLiteral(TALVO_BIN_DIR));
    args = InitAppDir(args);
    QString page = QStringLiteral("overview");
    QString url; // the page the web windows show
    int quitAfter = 0;
    // Options are read as pairs, so an option given last without a value is ignored; a
    // --quit-after value that is not a number gives 0, which means no timed quit.
    for (int i = 1; i + 1 < args.size(); ++i) {
        // The chosen skin is written into the tree before the skin name is read below, so it is
        // the skin the windows use.
        if (args[i] == QLatin1String("--skin"))
            IniWriteString(QStringLiteral("Skin"), QStringLiteral("Skin"), args[i + 1]);
        else if (args[i] == QLatin1String("--page"))
            page = args[i + 1];
        else if (args[i] == QLatin1String("--quit-after"))
            quitAfter = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--url"))
            url = args[i + 1];
    }
    // Language, skin check, skin selection and chat colours are all set before any window is made;
    // a skin that fails the check or cannot be selected ends the program with 1.
    OpenLanguage(IniReadStringDef(QStringLiteral("Client"), QStringLiteral("Language"), QStringLiteral("english")));
    const QString skinName = IniReadString(QStringLiteral("Skin"), QStringLiteral("Skin"));
    try {
        CheckSkinStructure(AppDir(), skinName);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (!SelectCurrentSkin())
        return 1;
    ResolveChatColors();
    UiState().VersionText = ComputeVersionText();
    InstallNotifyHooks();

    // The main window sits 6 px from the right and 30 px from the top of the free screen area.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    GalleryMain main;
    UiState().MainWindow = &main;
    ApplySkinToMainWindow(main.Parts);
    main.move(screen.right() - main.width() - 6, screen.top() + 30);
    main.show();

    TForm_Maximized console;
    console.fitindesktop();
    // The console reaches up to 2 px past the main window's left edge: with the console at x 0 and
    // the main window at x 1500, the console is 1502 px wide.
    console.setGeometry(console.x(), console.y(), main.x() - console.x() + 2, console.height());
    console.show();

    // Any page name not matched below, "overview" included, falls to the last branch.
    if (page == QLatin1String("peerchat")) {
        showPeerChat(console);
    } else if (page.startsWith(QLatin1String("messenger"))) {
        showMessenger(page);
    } else if (page.startsWith(QLatin1String("channels"))) {
        showChannels(page);
    } else if (page == QLatin1String("transfer")) {
        showTransfers();
    } else if (page == QLatin1String("irc")) {
        showIrc();
    } else if (page == QLatin1String("browser")) {
        // The browser window on the given page (the engine as the program
        // uses it; as root it needs QTWEBENGINE_DISABLE_SANDBOX=1).
        TFormIE* w = OpenBrowserWindow(url, QString(), 0, true, true, LangText(QStringLiteral("console"), 32));
        if (w)
            w->setGeometry(20, 40, 860, 640);
    } else if (page == QLatin1String("html")) {
        TFormHTML* w = OpenHTMLWindow(url, true, QStringLiteral("HTML"));
        if (w)
            w->setGeometry(20, 40, 760, 600);
    } else if (page == QLatin1String("boxes")) {
        // Each box has a button set index, an icon, a caption and an upper and a lower text.
        struct Box {
            int set;
            int icon;
            const char* title;
            const char* upper;
            const char* lower;
        };
        const Box boxes[] = {
            {0, biSuccessful, "Profile", "Your profile has been saved.", "The server confirmed the new data."},
            {1, biFrage, "Chat request", "Anna wants to chat with you. Accept?",
             "Anna (TID 104711) is asking for a direct chat."},
            {2, biWarnung, "Send file", "The file is larger than 10 MB.",
             "Sending it over a slow line can take a long time. Send it anyway?"},
            {3, biFehler, "Connection", "The connection to the server failed.", "The server did not answer in time."},
            {5, biFehlerKritisch, "Transfer", "The transfer of holiday.jpg broke off.",
             "Abort it, retry, or keep the part received so far."},
            {9, biInfo, "Box", "", ""},
        };
        // Boxes are laid out two to a row, 404 px apart and 266 px per row: the sixth box (i 5)
        // goes to (404, 532) from the origin.
        int i = 0;
        // The origin is 14, 12 inside the console's inner panel, in screen coordinates, since the
        // boxes are top-level windows.
        const QPoint origin = console.Panel_inner->mapToGlobal(QPoint(14, 12));
        for (const Box& b : boxes) {
            TTalvoBox* box = CreateTalvoBox(QString::fromUtf8(b.upper), QString::fromUtf8(b.lower), b.set,
                                            QString::fromUtf8(b.title), b.icon);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->move(origin + QPoint((i % 2) * 404, (i / 2) * 266));
            box->show();
            ++i;
        }
        // Both popups go below the three rows of boxes, 3 × 266 + 2 = 800 px down, the second 280
        // px further right; only the second is made OK-only and given a height of 160.
        auto* ask = new TMessagePopup();
        ask->MakeTopLevel();
        ask->SetText(QStringLiteral("Delete Bernd from your buddy list?"));
        SetWindowCaption(ask, QStringLiteral("Buddy list"));
        ask->move(origin + QPoint(0, 3 * 266 + 2));
        ask->setAttribute(Qt::WA_DeleteOnClose);
        ask->show();
        auto* note = new TMessagePopup();
        note->MakeTopLevel();
        note->SetOkOnly();
        note->resize(note->width(), 160);
        note->SetText(QStringLiteral("3 new messages are waiting for you."));
        SetWindowCaption(note, LangText(QStringLiteral("NMessage"), 3));
        note->move(origin + QPoint(280, 3 * 266 + 2));
        note->setAttribute(Qt::WA_DeleteOnClose);
        note->show();
    } else {
        // The real peer chat window, with a scripted conversation.
        TfPriv* chat = makePeerChat();
        // The overview's chat window is smaller than on the peerchat page, so the button sheet
        // fits below it.
        chat->resize(460, 316);
        chat->move(20, 48);
        chat->show();
        auto* sheet = new ButtonSheet();
        // The sheet is at most 880 px wide and 40 px narrower than the console's inner panel.
        sheet->resize(std::min(console.Panel_inner->width() - 40, 880), 350);
        sheet->move(20, 372);
        sheet->show();
        // A template window that is shown and then minimised, for the look of a minimised window.
        auto* minimized = new Tvorlage(nullptr, QStringLiteral("Options"));
        minimized->PlacementMemory = false;
        SetWindowCaption(minimized, QStringLiteral("Options"));
        minimized->show();
        minimized->MinimizeWindow();
        // The popup's time is 600000 ms, so it is still open for the screenshot.
        ShowTimedPopup(QStringLiteral("Waiting for Anna to accept the file transfer..."),
                       QStringLiteral("File transfer"), QStringLiteral("104711"), 600000, QString());
        // Every open popup is moved to the same place, so the timed popup sits beside the chat
        // window.
        for (TMessagePopup* p : TMessagePopup::OpenPopups())
            p->move(482, 56);
        TTalvoBox* err =
            CreateTalvoBox(QStringLiteral("The connection to the account server was lost."),
                           QStringLiteral("The server closed the connection. Talvo tries again by "
                                          "itself in a few seconds."),
                           0, LangTextByKey(QStringLiteral("errors"), QStringLiteral("Header0")), biFehlerKritisch);
        err->setAttribute(Qt::WA_DeleteOnClose);
        // The error box sits at 596, 722 inside the console's inner panel.
        const QPoint at = console.Panel_inner->mapToGlobal(QPoint(596, 722));
        err->move(at);
        err->show();
        // 200 ms after start, the Messenger button gets the mouse and ten ticks of its animation,
        // so it is seen in its over state.
        for (const auto& b : main.Parts.Buttons)
            if (b.Section == QLatin1String("Messenger"))
                QTimer::singleShot(200, [btn = b.Button] {
                    hover(btn);
                    for (int i = 0; i < 10; ++i)
                        btn->TimerTick();
                });
        // Raised last, so the main window stays above the console and the windows opened on it.
        main.raise();
    }
    // With a positive --quit-after, the gallery ends by itself after that many milliseconds.
    if (quitAfter > 0)
        QTimer::singleShot(quitAfter, &app, &QApplication::quit);
    return app.exec();
}
