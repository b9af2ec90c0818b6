// The chat-room dialog: construction, pages, status bars and closing. The
// session's events are in channels_dlg_session.cpp, the pages' own work in
// channels_dlg_pages.cpp.
#include "ui/irc/channels_dlg.h"

#include "config/appdir.h"
#include "config/dformat.h"
#include "config/skinconfig.h"
#include "config/userfiles.h"
#include "irc/ident.h"
#include "irc/irctls.h"
#include "irc/roomchat.h"
#include "irc/tomirc.h"
#include "irc/whoisresult.h"
#include "ui/irc/channels_dlg_p.h"
#include "ui/irc/chat_win.h"
#include "ui/irc/fchannel.h"
#include "ui/irc/form_join.h"
#include "ui/irc/ircwindowhost.h"
#include "ui/widgets/certificatebox.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/pagedwindow.h"
#include "ui/widgets/richchat.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/talvobox.h"
#include "ui/widgets/translate.h"
#include "ui/widgets/windowmenus.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

using namespace channels;

namespace {
// One dialog at a time: a function-local static QPointer holds it. The constructor sets it, and
// the destructor clears it only while it still points at that dialog. Because QPointer becomes
// null when its object is deleted, Instance() returns null once the dialog is gone.
QPointer<Tchannels_dlg>& instance()
{
    static QPointer<Tchannels_dlg> p;
    return p;
}

// Each helper below parents the widget to its page, so the page owns and deletes it. Each also
// gives the widget an object name and a tag.
TFlatButtonTalvo* toolButton(QWidget* parent, const char* name, int tag)
{
    auto* b = new TFlatButtonTalvo(parent);
    b->setObjectName(QLatin1String(name));
    SetTag(b, tag);
    return b;
}

QLabel* tagLabel(QWidget* parent, const char* name, int tag)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    SetTag(l, tag);
    return l;
}

QCheckBox* checkBox(QWidget* parent, const char* name, int tag)
{
    auto* c = new QCheckBox(parent);
    c->setObjectName(QLatin1String(name));
    SetTag(c, tag);
    return c;
}

// The trailing stretch packs the buttons to the left, whatever the dialog's width. The row has no
// parent until a page layout adds it.
QHBoxLayout* buttonRow(std::initializer_list<QWidget*> buttons)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(4, 4, 4, 2);
    for (QWidget* b : buttons)
        row->addWidget(b);
    row->addStretch(1);
    return row;
}

// A line edit that reports Enter and Escape.
class TKeyFilter : public QObject {
public:
    // The filter is parented to the watched object, so it is deleted with it. Escape is optional;
    // with no handler, Escape reaches the edit as usual.
    TKeyFilter(QObject* parent, std::function<void()> enter, std::function<void()> escape = {})
        : QObject(parent), FEnter(std::move(enter)), FEscape(std::move(escape))
    {
    }

protected:
    // Return and keypad Enter both count as Enter. A handled key returns true, so the edit never
    // sees it. Keys with no handler, and all other events, go to the default filtering.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(event);
            if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && FEnter) {
                FEnter();
                return true;
            }
            if (k->key() == Qt::Key_Escape && FEscape) {
                FEscape();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> FEnter, FEscape;
};

void onKeys(QLineEdit* edit, std::function<void()> enter, std::function<void()> escape = {})
{
    edit->installEventFilter(new TKeyFilter(edit, std::move(enter), std::move(escape)));
}
} // namespace

// Null while no dialog is open; every host callback below checks for that.
Tchannels_dlg* Tchannels_dlg::Instance()
{
    return instance().data();
}

// One table for the whole program, and it outlives every dialog. Any entry may be empty, so each
// caller checks an entry before calling it.
Tchannels_dlg::THooks& Tchannels_dlg::Hooks()
{
    static THooks hooks;
    return hooks;
}

// Fills the dialog's hooks and the IRC window host's callbacks. Callbacks that need the dialog
// look it up through Instance() at call time and do nothing when it is closed.
void Tchannels_dlg::InstallProgramHooks()
{
    THooks& h = Hooks();
    // Returns null when no window could be opened. The room is kept as a property so it can be
    // read from the plain QWidget later.
    h.CreateChannelWindow = [](Tchannels_dlg& d, const QString& room) -> QWidget* {
        TfChannel* w = TfChannel::Open(*d.IRC, room);
        if (w)
            w->setProperty("room", w->Room());
        return w;
    };
    h.CreateQueryWindow = [](Tchannels_dlg& d, const QString& name, const QString&, const QString&, bool) -> QWidget* {
        return Tchat_win::Open(*d.IRC, name);
    };
    // Channel and query windows list themselves in the window menus; the
    // dialog lists itself (again under another caption after a WHO answer).
    h.RegisterWindow = [](QWidget* w, int kind, const QString& caption) {
        // Only wk_Other is registered here; other kinds return 0 untouched, and a window that is
        // not a Tvorlage gives -1. Its menu entries are deleted first, so registering again under
        // a new caption replaces the entry.
        if (kind != wk_Other)
            return 0;
        auto* v = qobject_cast<Tvorlage*>(w);
        if (!v)
            return -1;
        menu_deleteAll(WindowHandle(w));
        return v->AddToWindowMenu(kind, caption);
    };
    h.UnregisterWindow = [](QWidget* w) { menu_deleteAll(WindowHandle(w)); };
    // Empty when the room has no open window or the window has no room chat.
    h.ChannelTopic = [](const QString& room) {
        TfChannel* w = TfChannel::Find(room);
        return w && w->RoomChat1 ? w->RoomChat1->Topic() : QString();
    };

    TIrcWindowHost& host = IrcWindowHost();
    host.ShowStatus = [](const QString& text) {
        if (Tchannels_dlg* d = Instance())
            d->SetStatus(text);
    };
    // Points the WHOIS collector at this session and nick, and empties the user view so the new
    // answer is not mixed with the last one.
    host.PrepareWhois = [](TTomIRC& irc, const QString& nick) {
        if (Tchannels_dlg* d = Instance()) {
            d->WhoisResult->setIRC(&irc);
            d->WhoisResult->setNick(nick);
            d->UserView->clear();
        }
    };
    host.ShowChannelModes = [](const QString& room) {
        Tchannels_dlg* d = Instance();
        if (!d)
            return;
        // The page is turned without its own show, which would ask about
        // the first room before this one.
        {
            // The blocker lives only inside these braces. Turning the page therefore fires no
            // currentChanged, so control_tabShow does not run, and later page turns signal again.
            const QSignalBlocker quiet(d->PageControl);
            d->PageControl->setCurrentWidget(d->control_tab);
        }
        // After the page is filled for this room, the dialog is listed again under the channel
        // caption and brought to the front.
        d->showControlPage(room);
        if (Hooks().RegisterWindow)
            Hooks().RegisterWindow(d, wk_Other, LangText(QStringLiteral("UChannel"), 12));
        BringWindowToFront(d);
    };
    // Ban list entries go to the dialog only while it is open; otherwise they are dropped.
    host.BanListEntry = [](const QString& room, const QString& mask) {
        if (Tchannels_dlg* d = Instance())
            d->AddBan(room, mask);
    };
}

QString Tchannels_dlg::FavoritesFile()
{
    return AppDir() + QLatin1String(UserFiles::kChannelsIni);
}

QString Tchannels_dlg::ServersFile()
{
    return IrcServerSecurity::ServersFile();
}

Tchannels_dlg::Tchannels_dlg(QWidget* owner) : Tvorlage(owner, QStringLiteral("channels_dlg"))
{
    // Set before anything else, so hooks that use Instance() find this dialog while it is still
    // being built.
    instance() = this;
    // The default 500 x 350 size and centring apply only when no placement is stored for this
    // window.
    if (!HasStoredPlacement(this)) {
        resize(500, 350);
        center();
    }
    Ui.Error = [](int number, const QString& text, const QString& location) {
        return ShowError(number, text, location);
    };
    Ui.Notification = [](const QString& text) { ShowNotification(text); };
    Ui.NotificationTitled = [](const QString& text, const QString& title) { ShowNotificationTitled(text, title); };
    Ui.AskTrust = [this](const TCertQuestion& q) { return TCertificateBox::Ask(q, this); };
    // The join form serves as a nick prompt. The cursor goes after the proposal, and the text is
    // read before the form is scheduled for deletion. Cancel gives an empty string, and so does an
    // OK with a blank field, so callers treat empty as no nick.
    Ui.AskNick = [this](const QString& title, const QString& label, const QString& proposal) {
        auto* join = new TForm_Join(this);
        join->SetTexts(title, label);
        join->ComboBox1->setEditText(proposal);
        join->ComboBox1->lineEdit()->setCursorPosition(int(proposal.size()));
        const bool ok = join->ShowModal() == mrOk;
        const QString nick = join->ComboBox1->currentText().trimmed();
        join->deleteLater();
        return ok ? nick : QString();
    };

    // The session, the WHOIS collector and the ident object are children of the dialog and die
    // with it.
    IRC = new TTomIRC(this);
    WhoisResult = new TWhoisResult(this);
    ident1 = new Tident(this);

    UseContentColors(Panel);
    PageControl = CreatePageControl(Panel);
    // The page helper stores each new page in the member passed by reference, so the build
    // functions below can use connect_tab and the others.
    const auto page = [this](QWidget*& w, const char* name, int tag) { w = AddPage(PageControl, name, tag); };
    page(connect_tab, "connect_tab", tagConnectTab);
    page(favorites_tab, "favorites_tab", tagFavoritesTab);
    page(channels_tab, "channels_tab", tagChannelsTab);
    page(personals_tab, "personals_tab", tagPersonalsTab);
    page(control_tab, "control_tab", tagControlTab);
    // Each build function gives its page a QVBoxLayout. The status-bar loop below casts the layout
    // to that type, so it must run after them.
    buildConnectPage();
    buildFavoritesPage();
    buildChannelsPage();
    buildPersonalsPage();
    buildControlPage();
    for (QWidget* p : {connect_tab, favorites_tab, channels_tab, personals_tab, control_tab}) {
        auto* bar = new QStatusBar(p);
        // The bar's name comes from the page's, e.g. "connect_tab" becomes "connect_status".
        // objectName() returns a copy, so the page's own name stays unchanged.
        bar->setObjectName(p->objectName().replace(QStringLiteral("_tab"), QStringLiteral("_status")));
        bar->setSizeGripEnabled(false);
        static_cast<QVBoxLayout*>(p->layout())->addWidget(bar);
        StatusBars << bar;
        // Every page gets a flat invite button, hidden until an invitation arrives.
        auto* invite = new QPushButton(bar);
        invite->setObjectName(p->objectName().replace(QStringLiteral("_tab"), QStringLiteral("_invite")));
        invite->setFlat(true);
        invite->hide();
        connect(invite, &QPushButton::clicked, this, [this] {
            // The room and sender are copied before invited() is called with empty texts. The join
            // dialog then uses these copies, whatever invited() does with FInviteRoom and
            // FInviteFrom. It opens only when there was a room.
            const QString room = FInviteRoom, from = FInviteFrom;
            invited(QString(), QString());
            if (!room.isEmpty())
                openJoinDialog(Text(96), from + QStringLiteral("\r\n") + Text(97), room);
        });
        bar->addPermanentWidget(invite);
        InviteButtons << invite;
    }
    // An invitation is dropped after 2 * 60 * 1000 = 120000 ms, through the same invited() call
    // with empty texts. The timer fires once per start.
    FInviteExpiry = new QTimer(this);
    FInviteExpiry->setSingleShot(true);
    FInviteExpiry->setInterval(2 * 60 * 1000);
    connect(FInviteExpiry, &QTimer::timeout, this, [this] { invited(QString(), QString()); });

    // The translation runs after every page exists, so it reaches all named widgets. The label and
    // headers are set after it.
    TranslateForm(this, kSection);
    fav_name_label->setText(Text(181));
    Rooms->setHeaders({Text(1010), Text(1011), Text(1012)});
    SetWindowCaption(this, Text(43));
    UseCaptionColorOnFlatButtons(Panel);
    // Every page change goes through pageShown, so the favorites and control pages can refresh
    // themselves.
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int) { pageShown(); });

    // The session events are wired before the controls start in the disconnected state. The
    // connect button is not in setConnectedControls' list, so it is enabled here on its own.
    wireSession();
    setConnectedControls(false);
    connect_button->setEnabled(true);
    // The options dialog comes with the settings; until then the button has
    // nothing to open.
    options_button->setEnabled(bool(Hooks().OpenIrcOptions));
    SetStatus(Text(182));
}

Tchannels_dlg::~Tchannels_dlg()
{
    // The check keeps a newer dialog's entry if one has taken the slot.
    if (instance() == this)
        instance() = nullptr;
    // OnSessionClosed is cleared before Disconnect, so the close event that Disconnect may cause
    // cannot call into this half-destroyed dialog.
    if (IRC) {
        // The session's events must not reach a dialog being destroyed.
        IRC->OnSessionClosed = nullptr;
        IRC->Disconnect();
    }
}

// Reuses the open dialog. A new one starts on the connect page and is registered with kind 3 under
// the caption Text(43). Either way it is restored if minimized and brought forward.
Tchannels_dlg* Tchannels_dlg::Open(QWidget* owner)
{
    Tchannels_dlg* d = Instance();
    if (!d) {
        d = new Tchannels_dlg(owner);
        d->PageControl->setCurrentWidget(d->connect_tab);
        if (Hooks().RegisterWindow)
            Hooks().RegisterWindow(d, 3, Text(43));
    }
    if (d->IsMinimizedWindow())
        d->RestoreWindow();
    d->show();
    d->raise();
    d->ActivateAmongTemplates();
    return d;
}

void Tchannels_dlg::JoinRoomFromOutside(const QString& room, QWidget* owner)
{
    // A missing InternetUp hook counts as online; only a hook that returns false stops the join.
    if (Hooks().InternetUp && !Hooks().InternetUp()) {
        ShowNotification(Text(193));
        return;
    }
    // processEvents can run a close of the dialog. The QPointer shows whether it survived, and the
    // method gives up if it did not.
    QPointer<Tchannels_dlg> d = Open(owner);
    QCoreApplication::processEvents();
    if (!d)
        return;
    // The room comes from a web page: a list of rooms, a key or "0" (leave
    // every room) must not ride along in the JOIN, now or after connecting.
    if (!IsUsableRoomName(room)) {
        d->SetStatus(DFormat(Text(93), {room}));
    } else if (d->connect_button->isEnabled()) {
        d->IRC->setJoinOnConnect(room);
        d->connect_buttonClick();
    } else {
        d->IRC->SendOwnLine(QStringLiteral("JOIN ") + room);
    }
    d->show();
}

// --- pages -------------------------------------------------------------------------

void Tchannels_dlg::buildConnectPage()
{
    connect_button = toolButton(connect_tab, "connect_button", tagConnect);
    disconnect_button = toolButton(connect_tab, "disconnect_button", tagDisconnect);
    join_button = toolButton(connect_tab, "join_button", tagJoin);
    leave_button = toolButton(connect_tab, "leave_button", tagLeave);
    // The leave button starts hidden; nothing in this file shows it.
    leave_button->hide();
    options_button = toolButton(connect_tab, "options_button", tagOptions);
    status = new TRichChat(connect_tab);
    status->setObjectName(QStringLiteral("status"));
    Status_combo = new QLineEdit(connect_tab);
    Status_combo->setObjectName(QStringLiteral("Status_combo"));
    Status_combo->setMaxLength(2000);
    auto* layout = new QVBoxLayout(connect_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(buttonRow({connect_button, disconnect_button, join_button, leave_button, options_button}));
    layout->addWidget(status, 1);
    layout->addWidget(Status_combo);
    connect(connect_button, &QAbstractButton::clicked, this, [this] { connect_buttonClick(); });
    connect(disconnect_button, &QAbstractButton::clicked, this, [this] { disconnect_buttonClick(); });
    connect(join_button, &QAbstractButton::clicked, this,
            [this] { openJoinDialog(Text(100), Text(101), QStringLiteral("#")); });
    connect(options_button, &QAbstractButton::clicked, this, [this] { options_buttonClick(); });
    // Enter in the command line calls Status_comboEnter; Escape is left to the edit.
    onKeys(Status_combo, [this] { Status_comboEnter(); });
}

void Tchannels_dlg::buildFavoritesPage()
{
    fav_join_button = toolButton(favorites_tab, "fav_join_button", tagFavJoin);
    fav_delete_button = toolButton(favorites_tab, "fav_delete_button", tagFavDelete);
    fav_save_button = toolButton(favorites_tab, "fav_save_button", tagFavSave);
    fav_add_button = toolButton(favorites_tab, "fav_add_button", tagFavAdd);
    favorites_listview = new QTreeWidget(favorites_tab);
    favorites_listview->setObjectName(QStringLiteral("favorites_listview"));
    SetTag(favorites_listview, tagFavList);
    favorites_listview->setColumnCount(2);
    favorites_listview->setRootIsDecorated(false);
    favorites_listview->setSortingEnabled(false);
    fav_name_label = new QLabel(favorites_tab);
    fav_name_label->setObjectName(QStringLiteral("fav_name_label"));
    // The room field starts with "#" as a prefix to type after.
    Edit6 = new QLineEdit(QStringLiteral("#"), favorites_tab);
    Edit6->setObjectName(QStringLiteral("Edit6"));
    Edit6->setMaxLength(200);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(4, 0, 4, 2);
    row->addWidget(fav_name_label);
    row->addWidget(Edit6, 1);
    auto* layout = new QVBoxLayout(favorites_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttonRow({fav_join_button, fav_delete_button, fav_save_button, fav_add_button}));
    layout->addWidget(favorites_listview, 1);
    layout->addLayout(row);
    connect(fav_join_button, &QAbstractButton::clicked, this, [this] { fav_join_buttonClick(); });
    connect(fav_delete_button, &QAbstractButton::clicked, this, [this] { fav_delete_buttonClick(); });
    connect(fav_add_button, &QAbstractButton::clicked, this, [this] { fav_add_buttonClick(); });
    // Choosing a favorite copies its name into the room field. A null item, as happens when the
    // list is cleared, leaves the field as it is.
    connect(favorites_listview, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item)
            Edit6->setText(item->text(0));
    });
    connect(favorites_listview, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { joinSelectedRoom(item ? item->text(0) : QString()); });
    // Enter in the room field acts like the join button.
    onKeys(Edit6, [this] { fav_join_buttonClick(); });
}

void Tchannels_dlg::buildChannelsPage()
{
    chan_join_button = toolButton(channels_tab, "chan_join_button", tagChanJoin);
    list_button = toolButton(channels_tab, "list_button", tagList);
    // The room model's parent is the dialog, not the view, so the dialog owns it.
    Rooms = new TRoomListModel(this);
    channels_listview = new QTreeView(channels_tab);
    channels_listview->setObjectName(QStringLiteral("channels_listview"));
    channels_listview->setRootIsDecorated(false);
    channels_listview->setUniformRowHeights(true);
    channels_listview->setSelectionBehavior(QAbstractItemView::SelectRows);
    channels_listview->setSelectionMode(QAbstractItemView::SingleSelection);
    channels_listview->setModel(Rooms);
    channels_listview->header()->setSectionsClickable(true);
    channels_listview->setColumnWidth(0, 150);
    channels_listview->setColumnWidth(1, 50);
    auto* layout = new QVBoxLayout(channels_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttonRow({chan_join_button, list_button}));
    layout->addWidget(channels_listview, 1);
    connect(chan_join_button, &QAbstractButton::clicked, this, [this] { chan_join_buttonClick(); });
    connect(list_button, &QAbstractButton::clicked, this, [this] { list_buttonClick(); });
    connect(channels_listview, &QTreeView::doubleClicked, this,
            [this](const QModelIndex&) { chan_join_buttonClick(); });
    // Header clicks are passed on as column numbers; the list view's own sorting is not switched
    // on.
    connect(channels_listview->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { channels_listviewColumnClick(column); });
    // The flush timer repeats every 250 ms once started, calling flushRoomRows on each tick. It is
    // not started here.
    FRoomFlush = new QTimer(this);
    FRoomFlush->setInterval(250);
    connect(FRoomFlush, &QTimer::timeout, this, [this] { flushRoomRows(); });
}

void Tchannels_dlg::buildPersonalsPage()
{
    who_button = toolButton(personals_tab, "who_button", tagWho);
    whois_button = toolButton(personals_tab, "whois_button", tagWhois);
    ping_button = toolButton(personals_tab, "ping_button", tagPing);
    finger_button = toolButton(personals_tab, "finger_button", tagFinger);
    version_button = toolButton(personals_tab, "version_button", tagVersion);
    time_button = toolButton(personals_tab, "time_button", tagTime);
    UserView = new QTreeWidget(personals_tab);
    UserView->setObjectName(QStringLiteral("UserView"));
    SetTag(UserView, tagUserView);
    UserView->setColumnCount(2);
    UserView->setRootIsDecorated(false);
    UserView->setColumnWidth(0, 120);
    nick_label = tagLabel(personals_tab, "nick_label", tagNickLabel);
    Edit1 = new QLineEdit(personals_tab);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setMaxLength(64);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(4, 0, 4, 2);
    row->addWidget(nick_label);
    row->addWidget(Edit1, 1);
    auto* layout = new QVBoxLayout(personals_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttonRow({who_button, whois_button, ping_button, finger_button, version_button, time_button}));
    layout->addWidget(UserView, 1);
    layout->addLayout(row);
    connect(who_button, &QAbstractButton::clicked, this, [this] { who_buttonClick(); });
    connect(whois_button, &QAbstractButton::clicked, this, [this] { whois_buttonClick(); });
    connect(ping_button, &QAbstractButton::clicked, this, [this] { ping_buttonClick(); });
    connect(finger_button, &QAbstractButton::clicked, this, [this] { ctcp_buttonClick(QStringLiteral("FINGER")); });
    connect(version_button, &QAbstractButton::clicked, this, [this] { ctcp_buttonClick(QStringLiteral("VERSION")); });
    connect(time_button, &QAbstractButton::clicked, this, [this] { ctcp_buttonClick(QStringLiteral("TIME")); });
    // Enter asks for WHOIS on the typed nick; Escape empties the field.
    onKeys(
        Edit1, [this] { whois_buttonClick(); }, [this] { Edit1->clear(); });
}

void Tchannels_dlg::buildControlPage()
{
    getinfo_button = toolButton(control_tab, "getinfo_button", tagGetInfo);
    update_button = toolButton(control_tab, "update_button", tagUpdate);
    unban_button = toolButton(control_tab, "unban_button", tagUnban);
    ActivatedChannels = new QComboBox(control_tab);
    ActivatedChannels->setObjectName(QStringLiteral("ActivatedChannels"));
    Edit2 = new QLineEdit(kNoTopic, control_tab);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setMaxLength(400);
    cb_invite = checkBox(control_tab, "cb_invite", tagInviteOnly);
    cb_private = checkBox(control_tab, "cb_private", tagPrivate);
    cb_secret = checkBox(control_tab, "cb_secret", tagSecret);
    cb_noexternal = checkBox(control_tab, "cb_noexternal", tagNoExternal);
    cb_topicops = checkBox(control_tab, "cb_topicops", tagTopicOps);
    cb_moderated = checkBox(control_tab, "cb_moderated", tagModerated);
    cb_limit = checkBox(control_tab, "cb_limit", tagLimit);
    cb_key = checkBox(control_tab, "cb_key", tagKey);
    limit_edit = new QSpinBox(control_tab);
    limit_edit->setObjectName(QStringLiteral("limit_edit"));
    // The user limit ranges from 1 to 999 and the key takes at most 23 characters. Both fields
    // stay disabled until their check boxes are ticked.
    limit_edit->setRange(1, 999);
    limit_edit->setEnabled(false);
    key_edit = new QLineEdit(control_tab);
    key_edit->setObjectName(QStringLiteral("key_edit"));
    key_edit->setMaxLength(23);
    key_edit->setEnabled(false);
    ComboBox2 = new QComboBox(control_tab);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    // Unban stays off until a ban is chosen in the ban list.
    unban_button->setEnabled(false);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(6, 2, 6, 2);
    grid->addWidget(tagLabel(control_tab, "room_label", tagRoomLabel), 0, 0);
    grid->addWidget(ActivatedChannels, 0, 1, 1, 3);
    grid->addWidget(tagLabel(control_tab, "topic_label", tagTopicLabel), 1, 0);
    grid->addWidget(Edit2, 1, 1, 1, 3);
    grid->addWidget(cb_invite, 2, 0);
    grid->addWidget(cb_private, 2, 1);
    grid->addWidget(cb_secret, 2, 2);
    grid->addWidget(cb_noexternal, 3, 0);
    grid->addWidget(cb_topicops, 3, 1, 1, 2);
    grid->addWidget(cb_moderated, 4, 0);
    grid->addWidget(cb_limit, 4, 1);
    grid->addWidget(limit_edit, 4, 2);
    grid->addWidget(cb_key, 5, 1);
    grid->addWidget(key_edit, 5, 2);
    grid->addWidget(tagLabel(control_tab, "bans_label", tagBansLabel), 6, 0);
    grid->addWidget(ComboBox2, 6, 1, 1, 3);
    grid->setColumnStretch(3, 1);
    auto* layout = new QVBoxLayout(control_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttonRow({getinfo_button, update_button, unban_button}));
    layout->addLayout(grid);
    layout->addStretch(1);

    connect(getinfo_button, &QAbstractButton::clicked, this, [this] { getinfo_buttonClick(); });
    connect(update_button, &QAbstractButton::clicked, this, [this] { update_buttonClick(); });
    connect(unban_button, &QAbstractButton::clicked, this, [this] { unban_buttonClick(); });
    // Choosing a room in the combo box fetches its information at once, like the Get Info button.
    connect(ActivatedChannels, &QComboBox::activated, this, [this](int) { getinfo_buttonClick(); });
    connect(ComboBox2, &QComboBox::activated, this, [this](int) { unban_button->setEnabled(true); });
    // Private and secret exclude each other. Unchecking the other box sends toggled(false), which
    // does nothing, so the two handlers cannot loop.
    connect(cb_private, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            cb_secret->setChecked(false);
    });
    connect(cb_secret, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            cb_private->setChecked(false);
    });
    connect(cb_limit, &QCheckBox::toggled, limit_edit, &QWidget::setEnabled);
    connect(cb_key, &QCheckBox::toggled, this, [this](bool on) {
        key_edit->setEnabled(on);
        if (on)
            key_edit->setFocus();
    });
}

void Tchannels_dlg::pageShown()
{
    QWidget* page = PageControl->currentWidget();
    // Only the favorites and control pages do work when shown; the other pages need nothing.
    if (page == favorites_tab)
        favorites_tabShow();
    else if (page == control_tab)
        control_tabShow();
}

void Tchannels_dlg::SetStatus(const QString& text)
{
    // The same text goes to every page's bar, so it shows whichever page is current.
    for (QStatusBar* bar : StatusBars)
        bar->showMessage(text);
}

QString Tchannels_dlg::StatusText() const
{
    // Empty before the bars exist; otherwise the first page's bar, which holds what SetStatus
    // wrote to all of them.
    return StatusBars.isEmpty() ? QString() : StatusBars.first()->currentMessage();
}

bool Tchannels_dlg::Connected() const
{
    // The disconnect button's enabled state is the connection flag; setConnectedControls keeps it
    // up to date.
    return disconnect_button->isEnabled();
}

QList<QWidget*> Tchannels_dlg::ChannelWindows() const
{
    QList<QWidget*> out;
    // Windows that closed have become null in their QPointers and are skipped.
    for (const QPointer<QWidget>& w : FChannelSlots)
        if (w)
            out << w.data();
    return out;
}

void Tchannels_dlg::FormShow()
{
    Tvorlage::FormShow();
}

void Tchannels_dlg::FormClose(TCloseAction& action)
{
    // Asks only when channel windows are open and the dialog is not already closing. Any answer
    // other than mrOk aborts the close with caNone.
    if (!ChannelWindows().isEmpty() && !FClosing) {
        if (Ui.Error(101201, Text(152), QStringLiteral("Tchannels_dlg.FormCloseQuery")) != mrOk) {
            action = caNone;
            return;
        }
    }
    // Set before the work below, so a repeated close does not ask again.
    FClosing = true;
    PageControl->setCurrentWidget(connect_tab);
    status->AddText(QStringLiteral("\r\nClosing window --- please wait\r\n"));
    // A long room list goes row by row from the end, with a progress bar
    // over the status bar while it does.
    if (Rooms->count() > 0) {
        // The bar's range is the row count; it jumps to full when clearing ends and is scheduled
        // for deletion.
        auto* progress = new QProgressBar(StatusBars.value(0));
        progress->setRange(0, Rooms->count());
        progress->show();
        Rooms->clear();
        progress->setValue(progress->maximum());
        progress->deleteLater();
    }
    // The session ends and the channel windows close before the dialog unregisters itself and
    // frees with caFree.
    disconnect_buttonClick();
    closeChannelWindows();
    if (Hooks().UnregisterWindow)
        Hooks().UnregisterWindow(this);
    action = caFree;
}

void Tchannels_dlg::closeChannelWindows()
{
    // FChannelSlots is cleared before any window closes, and the loop runs over this copy. Closing
    // a window cannot change the list being walked.
    const QList<QWidget*> windows = ChannelWindows();
    FChannelSlots.clear();
    for (QWidget* w : windows) {
        if (Hooks().UnregisterWindow)
            Hooks().UnregisterWindow(w);
        w->close();
    }
}

void Tchannels_dlg::setConnectedControls(bool on)
{
    // These 15 widgets follow the connection state. The connect, leave and options buttons, the
    // favorites' delete, save and add buttons and unban are not in the list and keep their own
    // state.
    for (QWidget* w : std::initializer_list<QWidget*>{
             disconnect_button, join_button, chan_join_button, list_button, whois_button, fav_join_button, nick_label,
             Edit1, getinfo_button, update_button, who_button, ping_button, finger_button, version_button, time_button})
        w->setEnabled(on);
}
