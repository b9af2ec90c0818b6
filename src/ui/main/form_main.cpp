/*
 * Builds and runs the program's main window. The constructor points the shared Ui hooks at popups,
 * creates the session, inbox, outbox and timers, and then calls buildComponents, buildMenus and
 * wireSession in that order. FormCreate runs the numbered start-up checks and returns crStop,
 * crClose or crOk; FirstShow does the one-time work after the window is shown. Session callbacks
 * that open boxes are deferred through later(), so they run after the socket handler returns.
 * Closing while online sends QUIT and waits for the session, with a five-second fallback that
 * closes anyway.
 */
#include "ui/main/form_main.h"

#include "config/accountserver.h"
#include "config/appdir.h"
#include "config/checks.h"
#include "config/codec.h"
#include "config/dformat.h"
#include "config/diag.h"
#include "config/fields.h"
#include "config/ini.h"
#include "config/inichecker.h"
#include "config/inifile.h"
#include "config/lang.h"
#include "config/scrambler.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "config/userfiles.h"
#include "messenger/memoinbox.h"
#include "messenger/memooutbox.h"
#include "netutil/inetdetector.h"
#include "platform/platform.h"
#include "session/clientobject.h"
#include "session/talvo.h"
#include "session/talvochat.h"
#include "ui/irc/channels_dlg.h"
#include "ui/peer/fpriv.h"
#include "ui/peer/messenger_dlg.h"
#include "ui/settings/passwdchange.h"
#include "ui/settings/profilesync.h"
#include "ui/settings/wizard_pages.h"
#include "ui/web/browsercheck.h"
#include "ui/widgets/appstate.h"
#include "ui/widgets/avataranimator.h"
#include "ui/widgets/avatarmemo.h"
#include "ui/widgets/coolform.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/listboxwsb.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/notifications.h"
#include "ui/widgets/placement.h"
#include "ui/widgets/richchat.h"
#include "ui/widgets/skin.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/talvoanimbutton.h"
#include "ui/widgets/talvobox.h"
#include "ui/widgets/translate.h"
#include "ui/widgets/windowmenus.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLockFile>
#include <QMenu>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>
#include <QSoundEffect>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWidgetAction>

namespace {
// The language section that every LT text is read from.
const QString kConsole = QStringLiteral("console");
// The period of TimerAutoConnect, which is created here but started elsewhere.
constexpr int kAutoConnectMs = 10000;
constexpr int kScrollRepeatMs = 125;

// Returns text n of the console section, using LangText.
QString LT(int n)
{
    return LangText(kConsole, n);
}

QColor colorOf(int skinValue)
{
    return TColorToQColor(skinValue);
}

// The small state icons of the buddy list.
QPixmap stateIcon(bool connected, bool away)
{
    // The 11-pixel size matters: the delegate centres the icon with (height - 11) / 2, and the
    // 9-pixel circle at (1,1) leaves a one-pixel margin on each side.
    QPixmap pm(11, 11);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Away only affects a connected buddy; a disconnected buddy is always grey.
    if (connected) {
        p.setPen(QPen(QColor(20, 90, 30), 1));
        p.setBrush(away ? QColor(240, 170, 40) : QColor(60, 200, 70));
    } else {
        p.setPen(QPen(QColor(110, 110, 110), 1));
        p.setBrush(QColor(200, 200, 200));
    }
    p.drawEllipse(QRectF(1, 1, 9, 9));
    return pm;
}

// Draws a buddy record: state icon, then the name in Arial 8, highlighted
// and bold when selected or focused.
class BuddyDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override
    {
        // The whole buddy record is stored under UserRole; the address, the away state and the
        // name are each taken from it.
        const QString record = index.data(Qt::UserRole).toString();
        // Focus counts only for bold text. The background and the pen use State_Selected alone, so
        // a focused row that is not selected is bold but not highlighted.
        const bool selected = opt.state & (QStyle::State_Selected | QStyle::State_HasFocus);
        // The skin colours are read again on every paint, so a new skin shows on the next repaint
        // without replacing the delegate.
        const QColor back = colorOf(SkinReadInteger(QStringLiteral("Userlist"), QStringLiteral("BackColor")));
        const QColor text = colorOf(SkinReadInteger(QStringLiteral("Userlist"), QStringLiteral("TextColor")));
        const QColor hiBack =
            colorOf(SkinReadInteger(QStringLiteral("Userlist"), QStringLiteral("HighlightBackColor")));
        const QColor hiText =
            colorOf(SkinReadInteger(QStringLiteral("Userlist"), QStringLiteral("HighlightTextColor")));
        p->save();
        p->fillRect(opt.rect, (opt.state & QStyle::State_Selected) ? hiBack : back);
        const bool connected = RecordAddress(record) != QLatin1String("0.0.0.0");
        p->drawPixmap(opt.rect.left() + 2, opt.rect.top() + (opt.rect.height() - 11) / 2,
                      stateIcon(connected, RecordAway(record) && connected));
        QFont f(QStringLiteral("Arial"));
        f.setPointSize(8);
        f.setBold(selected);
        p->setFont(f);
        p->setPen((opt.state & QStyle::State_Selected) ? hiText : text);
        // The text starts 15 pixels in: a 2-pixel margin, the 11-pixel icon and a 2-pixel gap.
        p->drawText(opt.rect.adjusted(15, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, RecordName(record));
        p->restore();
    }
    // Every row is 13 pixels high, so the 11-pixel icon has (13 - 11) / 2 = 1 pixel above and
    // below it.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(100, 13); }
};

// The tray icon: the round badge with the T, and a dot for the state (green
// on-line, grey off-line, blinking while the client works).
QIcon trayIcon(bool online, int frame)
{
    QPixmap pm(22, 22);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient centre is shifted up and to the left of the badge's centre (11,11), which makes
    // the top left lighter.
    QRadialGradient g(QPointF(8, 7), 14);
    g.setColorAt(0, QColor(110, 170, 235));
    g.setColorAt(1, QColor(30, 80, 150));
    p.setPen(QPen(QColor(220, 235, 250), 1.2));
    p.setBrush(g);
    p.drawEllipse(QRectF(1, 1, 20, 20));
    // The T is a crossbar from x 6.5 to 15.5 at y 6.5, and a stem at x 11, the crossbar's middle
    // ((6.5 + 15.5) / 2), down to y 16.
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(6.5, 6.5), QPointF(15.5, 6.5));
    p.drawLine(QPointF(11, 6.5), QPointF(11, 16));
    QColor dot = online ? QColor(60, 210, 80) : QColor(170, 170, 170);
    // Odd frames draw a yellow dot and even frames the state colour. FTrayAnimation adds one frame
    // every 300 ms, so the dot blinks at that rate.
    if (frame % 2)
        dot = QColor(255, 200, 40);
    p.setPen(QPen(QColor(20, 30, 40), 1));
    p.setBrush(dot);
    p.drawEllipse(QRectF(14, 14, 7, 7));
    return QIcon(pm);
}

// A menu line that only shows information (the buddy menu's first four).
QWidgetAction* infoAction(QMenu* menu, bool bold)
{
    // The action belongs to the menu, and setDefaultWidget hands the label to the action, so both
    // are deleted with the menu.
    auto* a = new QWidgetAction(menu);
    auto* l = new QLabel;
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(8);
    f.setBold(bold);
    l->setFont(f);
    l->setContentsMargins(15, 2, 8, 2);
    a->setDefaultWidget(l);
    return a;
}
} // namespace

// --- single instance and start counter ---------------------------------------

TInstanceGuard::TInstanceGuard(const QString& appDir)
{
    // The trailing slash lets the lock file name be appended directly, whether or not appDir
    // already ends with one.
    QString dir = appDir;
    if (!dir.endsWith(u'/'))
        dir += u'/';
    FLock = std::make_unique<QLockFile>(dir + QLatin1String(UserFiles::kLock));
    // A lock left by a client that crashed is taken over (its process is
    // gone); a running client keeps it.
    FLock->setStaleLockTime(0);
    // A zero timeout returns at once. FAcquired is false when another running client holds the
    // lock.
    FAcquired = FLock->tryLock(0);
}

TInstanceGuard::~TInstanceGuard()
{
    // Only a guard that took the lock releases it, so a second instance does not remove the
    // running client's lock.
    if (FAcquired)
        FLock->unlock();
}

int IncrementStartCounter()
{
    bool ok = false;
    // A counter that cannot be read as a number counts as -1, so the first start stores 0; a
    // stored "4" is written back as "5" and 5 is returned.
    int n = Settings::StartCounter.String().toInt(&ok);
    if (!ok)
        n = -1;
    ++n;
    Settings::StartCounter.WriteString(QString::number(n));
    return n;
}

// --- construction ---------------------------------------------------------------

Tform_main::Tform_main(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("form_main"));
    setWindowTitle(QStringLiteral("TALVO"));
    // Closing hides the window without deleting it; closeEvent ends the application itself.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // A desktop notification's click brings the program back as the tray does.
    Notifications::MainWindow() = this;
    Notifications::RestoreProgram() = [this] { restoreFromTray(); };
    // The rest of the program shows boxes, popups and sounds through these Ui hooks; each one
    // forwards to the popup function of the same purpose.
    Ui.Notification = [](const QString& t) { ShowNotification(t); };
    Ui.TimedNotification = [](const QString& t, int ms) { ShowTimedPopup(t, QString(), QString(), ms, QString()); };
    Ui.Error = [](int n, const QString& t, const QString& loc) { return ShowError(n, t, loc); };
    Ui.Message = [](const QString& t) { ShowTalvoBox(t, QString(), 0, QStringLiteral("TALVO"), biInfo); };
    Ui.Ask = [](const QString& t, const QString& title) { return AskPopup(t, title); };
    Ui.AskNewPassword = [](const QString& user, const QString& tid) { return AskNewPassword(user, tid); };
    Ui.AskPeer = [](const QString& t, const QString& title, const QString& tid) { return AskPeerPopup(t, title, tid); };
    // Both close hooks look up a popup by its tid and do nothing when none is open.
    Ui.CloseQuestion = [](const QString& tid) {
        if (TMessagePopup* p = FindPopupByTid(tid))
            p->close();
    };
    Ui.TimedPopup = [](const QString& t, const QString& title, const QString& tid, int ms, const QString& follow) {
        ShowTimedPopup(t, title, tid, ms, follow);
    };
    Ui.CloseTimedPopup = [](const QString& tid) {
        if (TMessagePopup* p = FindPopupByTid(tid))
            p->close();
    };
    Ui.Beep = [] { QApplication::beep(); };
    // The sound effect is created on first use and then reused; each call replaces the source, so
    // a new sound replaces the previous one.
    Ui.PlaySound = [this](const QString& file) {
        if (!FSound)
            FSound = new QSoundEffect(this);
        FSound->setSource(QUrl::fromLocalFile(file));
        FSound->play();
    };
    Ui.OpenUrl = [](const QUrl& u) { return QDesktopServices::openUrl(u); };
    // The first argument is ignored. The private chat window gets the partner, the own name and a
    // Window menu entry, shows the initial message only when there is one, and its chat object is
    // returned to the session.
    OnCreateChatWindow = [this](const QString&, const QString& partner, const QString& title,
                                const QString& initialSender, const QString& message, bool fromPartner) -> TTalvoChat* {
        auto* w = new TfPriv();
        w->SetPartnerName(partner);
        w->SetOwnName(Talvokom->UserName());
        w->SetTitle(title);
        w->AddToWindowMenu(wk_OneToOne, title);
        if (!message.isEmpty())
            w->ShowInitialMessage(initialSender, message, fromPartner);
        w->show();
        return w->TalvoChat();
    };

    Talvokom = new TTalvo(this);
    Talvokom->setcrypt(true);
    // The inbox and outbox keep the session, so Talvokom must be created first.
    FInbox = std::make_unique<TMemoInbox>(*Talvokom);
    FOutbox = std::make_unique<TMemoOutbox>(*Talvokom);
    TimerAutoConnect = new QTimer(this);
    TimerAutoConnect->setInterval(kAutoConnectMs);
    connect(TimerAutoConnect, &QTimer::timeout, this, &Tform_main::onAutoConnectTimer);
    TimerRelogin = new QTimer(this);
    TimerRelogin->setSingleShot(true);
    // The growing delay is the point: a coarse timer may fire 5% early.
    TimerRelogin->setTimerType(Qt::PreciseTimer);
    connect(TimerRelogin, &QTimer::timeout, this, &Tform_main::onReloginTimer);
    FScrollTimer.setInterval(kScrollRepeatMs);
    // Ticks do nothing once a list button has been released, which sets the direction to 0.
    connect(&FScrollTimer, &QTimer::timeout, this, [this] {
        if (FScrollDirection != 0)
            listScroll(FScrollDirection);
    });
    FTrayAnimation.setInterval(300);
    // Each tick advances the frame, and trayIcon uses the frame's parity to blink the dot.
    connect(&FTrayAnimation, &QTimer::timeout, this, [this] {
        if (RxTrayIcon)
            RxTrayIcon->setIcon(trayIcon(Online, ++FTrayFrame));
    });
    // wireSession needs Talvokom, created above. The list's context-menu lambda uses pmUserList,
    // which buildMenus creates later; that works because the lambda only runs on a click.
    buildComponents();
    buildMenus();
    wireSession();
    // Requests from other programs received by FRemote are answered by HandleRemoteRequest.
    FRemote.OnRequest = [this](const TRemoteRequest& r) { return HandleRemoteRequest(r); };
}

Tform_main::~Tform_main()
{
    // Cleared so that a notification click after destruction does not call into a deleted window.
    Notifications::RestoreProgram() = nullptr;
    // The messenger borrows the session, the inbox and the buddy list.
    delete Messenger();
    // Cleared so the channels dialog no longer calls back into this window.
    Tchannels_dlg::Hooks().InternetUp = nullptr;
    if (InetDetector)
        InetDetector->SetActive(false);
    // The position is saved only if FormCreate got as far as creating FConfig and the window is
    // showing.
    if (FConfig && isVisible())
        SaveMainPosition(this, *FConfig);
    // The session is a child of this window and is deleted after this body runs; clearing OnStatus
    // keeps a late status report from calling onStatus on a window that is half destroyed.
    Talvokom->OnStatus = nullptr;
}

void Tform_main::buildComponents()
{
    setWindowFlag(Qt::FramelessWindowHint);
    coolform = new TCoolForm(this);
    label_tid = new QLabel(this);
    QFont f = label_tid->font();
    f.setItalic(true);
    label_tid->setFont(f);
    label_tid->setCursor(Qt::PointingHandCursor);
    // A click on the TID label opens the status menu (see eventFilter).
    label_tid->installEventFilter(this);
    label_lock = new QLabel(this);
    label_lock->setObjectName(QStringLiteral("label_lock"));
    label_lock->hide();
    list_user = new TListBoxWSB(this);
    list_user->setItemDelegate(new BuddyDelegate(list_user));
    list_user->setFrameShape(QFrame::NoFrame);
    list_user->setContextMenuPolicy(Qt::CustomContextMenu);
    // Letter keys on the buddy list are caught in eventFilter and jump to a buddy.
    list_user->installEventFilter(this);
    // A double click on a buddy starts a chat, as the menu's Chat does.
    connect(list_user, &QListWidget::itemDoubleClicked, this, [this] { ChatWithSelected(); });
    connect(list_user, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PrepareBuddyMenu();
        pmUserList->popup(list_user->viewport()->mapToGlobal(pos));
    });
    // Creates a button and gives it an object name; ApplySkin places the buttons through its own
    // section table.
    auto make = [this](TTALVOAnimButton*& b, const char* name) {
        b = new TTALVOAnimButton(this);
        b->setObjectName(QLatin1String(name));
        b->setCursor(Qt::PointingHandCursor);
    };
    make(btn_min, "btn_min");
    make(btn_max, "btn_max");
    make(btn_close, "btn_close");
    make(btn_help, "btn_help");
    make(btn_userlistup, "btn_userlistup");
    make(btn_userlistdown, "btn_userlistdown");
    make(btn_options, "btn_options");
    make(btn_modules, "btn_modules");
    make(btn_channels, "btn_channels");
    make(btn_connect, "btn_connect");
    make(btn_messenger, "btn_messenger");
    make(btn_news, "btn_news");
    // The console window, when there is one, is minimised together with the main window.
    btn_min->OnClick = [this](TTALVOAnimButton&) {
        if (ConsoleWindow())
            ConsoleWindow()->showMinimized();
        showMinimized();
    };
    btn_max->OnClick = [this](TTALVOAnimButton&) { MaximizeLayout(); };
    btn_close->OnClick = [this](TTALVOAnimButton&) { close(); };
    btn_connect->OnClick = [this](TTALVOAnimButton&) {
        TlsRefused = false;
        ConnectAction();
    };
    // The windows behind these buttons install the hooks when they exist.
    btn_messenger->OnClick = [this](TTALVOAnimButton&) { OpenMessenger(1); };
    btn_options->OnClick = [this](TTALVOAnimButton&) {
        // A window that has not installed its hook leaves the button doing nothing.
        if (OnOpenOptions)
            OnOpenOptions();
    };
    btn_channels->OnClick = [this](TTALVOAnimButton&) { OpenChannels(); };
    btn_modules->OnClick = [this](TTALVOAnimButton&) {
        if (OnOpenModules)
            OnOpenModules();
    };
    btn_news->OnClick = [this](TTALVOAnimButton&) {
        if (OnOpenNews)
            OnOpenNews();
    };
    btn_help->OnClick = [this](TTALVOAnimButton&) {
        if (OnOpenHelp)
            OnOpenHelp();
    };
    // The list buttons repeat every 125 ms while held down.
    for (auto [b, dir] : {std::pair{btn_userlistup, -1}, std::pair{btn_userlistdown, 1}}) {
        b->installEventFilter(this);
        b->setProperty("scrollDirection", dir);
    }
}

void Tform_main::buildMenus()
{
    pmTID = new QMenu(this);
    // The texts of both items are set in FormCreate once the language database is open.
    mnInvisible = pmTID->addAction(QString());
    mnInvisible->setCheckable(true);
    mnAway = pmTID->addAction(QString());
    mnAway->setCheckable(true);
    // The item hands its check state to the visible-login flag and to the
    // session; the session starts visible with the item unchecked.
    connect(mnInvisible, &QAction::triggered, this, [this](bool checked) {
        // Checked means invisible, so VisibleLogin is the inverse. Only in onMain mode is it
        // passed to the session; otherwise only the flag changes and is used by the next login.
        VisibleLogin = !checked;
        if (Talvokom->TalvoMode() == onMain)
            Talvokom->SetVisible(VisibleLogin);
    });
    // Switches on the session's state alone, not on the item's check mark: from us_IdleAway it
    // goes back, otherwise away.
    connect(mnAway, &QAction::triggered, this, [this] {
        if (Talvokom->Userstate() == us_IdleAway)
            Talvokom->Back();
        else
            Talvokom->Away();
    });

    pmUserList = new QMenu(this);
    // Four information lines that cannot be chosen; only the first is bold.
    for (int i = 0; i < 4; ++i)
        pmUserList->addAction(infoAction(pmUserList, i == 0));
    pmUserList->addSeparator();
    QAction* message = pmUserList->addAction(QString());
    QAction* file = pmUserList->addAction(QString());
    QAction* chat = pmUserList->addAction(QString());
    QAction* info = pmUserList->addAction(QString());
    pmUserList->addSeparator();
    QAction* del = pmUserList->addAction(QString());
    QAction* search = pmUserList->addAction(QString());
    QAction* friendA = pmUserList->addAction(QString());
    QAction* refresh = pmUserList->addAction(QString());
    // FormCreate finds these actions by object name to give them their language texts.
    message->setObjectName(QStringLiteral("mnMessage"));
    file->setObjectName(QStringLiteral("mnFile"));
    chat->setObjectName(QStringLiteral("mnChat"));
    info->setObjectName(QStringLiteral("mnInfo"));
    del->setObjectName(QStringLiteral("mnDelete"));
    search->setObjectName(QStringLiteral("mnSearch"));
    friendA->setObjectName(QStringLiteral("mnTellAFriend"));
    refresh->setObjectName(QStringLiteral("mnRefresh"));
    // Message, File and Info each pass the selected record's TID to OpenMessengerFor.
    connect(message, &QAction::triggered, this, [this] { OpenMessengerFor(2, RecordTid(SelectedRecord())); });
    connect(file, &QAction::triggered, this, [this] { OpenMessengerFor(3, RecordTid(SelectedRecord())); });
    connect(chat, &QAction::triggered, this, &Tform_main::ChatWithSelected);
    connect(info, &QAction::triggered, this, [this] { OpenMessengerFor(5, RecordTid(SelectedRecord())); });
    connect(del, &QAction::triggered, this, &Tform_main::DeleteSelected);
    connect(search, &QAction::triggered, this, [this] { OpenMessenger(6); });
    connect(friendA, &QAction::triggered, this, &Tform_main::tellAFriend);
    connect(refresh, &QAction::triggered, this, [this] { Talvokom->RefreshBuddies(); });

    pmTray = new QMenu(this);
    // These English texts are replaced by language texts in FormCreate, matched by object name.
    QAction* show = pmTray->addAction(QStringLiteral("Show TALVO!"));
    QAction* options = pmTray->addAction(QStringLiteral("Options..."));
    QAction* exitA = pmTray->addAction(QStringLiteral("Exit"));
    show->setObjectName(QStringLiteral("mnShow"));
    options->setObjectName(QStringLiteral("mnOptions"));
    exitA->setObjectName(QStringLiteral("mnExit"));
    connect(show, &QAction::triggered, this, &Tform_main::restoreFromTray);
    connect(options, &QAction::triggered, this, [this] {
        restoreFromTray();
        if (OnOpenOptions)
            OnOpenOptions();
    });
    connect(exitA, &QAction::triggered, this, &QWidget::close);
    // Without a system tray RxTrayIcon stays null, and every later use checks for that.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        RxTrayIcon = new QSystemTrayIcon(this);
        RxTrayIcon->setContextMenu(pmTray);
        RxTrayIcon->setToolTip(QStringLiteral("TALVO"));
        RxTrayIcon->setIcon(trayIcon(false, 0));
        connect(RxTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            // Both a single and a double click on the tray icon bring the window back.
            if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
                restoreFromTray();
        });
    }
}

QList<QAction*> Tform_main::BuddyMenuActions() const
{
    return pmUserList->actions();
}

void Tform_main::wireSession()
{
    TTalvo& t = *Talvokom;
    // Each session event is routed to a method of this window; the ones that show boxes go through
    // later() or notifyLater().
    t.OnStatus = [this](TTalvo&) { onStatus(); };
    t.OnError = [this](TTalvo&) { onError(); };
    wireEncryption();
    t.OnSocksError = [this](TTalvo&, int code, const QString& msg) {
        // Shown after the handler returns; for example code 5 with message "x" shows "Socket
        // Error:5 x".
        later([this, code, msg] { Ui.Message(QStringLiteral("Socket Error:") + QString::number(code) + u' ' + msg); });
    };
    t.OnBuddyEvent = [this](TTalvo&, const QStringList& online, TBuddyEventKind) { ApplyPresence(online); };
    // After a new account: the registration window closes, the user is told, the TID is stored,
    // the client connects, news is queued, the own nick is added as a buddy and the list is
    // reloaded.
    t.OnNewOK = [this](TTalvo&, const QString& tid) {
        if (RegistrationWindow)
            RegistrationWindow->close();
        notifyLater(LT(13));
        CommitNewAccount(tid);
        HasAccount = true;
        ConnectAction();
        PostMainMessage(wmNews);
        AppendBuddy(Settings::ProfileNick.String(), tid);
        ReloadBuddyList();
    };
    t.OnDirectLogin = [this](TClientObject& peer, const QString& tid, const QString& name, const QString& hello) {
        // The peer may be deleted before the queued call runs; the QPointer is then null and the
        // login is dropped.
        QPointer<TClientObject> p(&peer);
        later([this, p, tid, name, hello] {
            if (p)
                onDirectLogin(*p, tid, name, hello);
        });
    };
    t.OnNewchatWindow = [this](TTalvo&, TTalvoChat*& chat, const QString& tid, const QString& sender,
                               const QString& message,
                               bool query) { onNewchatWindow(chat, tid, sender, message, query); };
    t.OnDCCSend = [this](TTalvo& s, bool self, const QString& tid, const QString& address, const QString& port,
                         const QString& file,
                         const QString& size) { onDCCSend(s.DCCPeer(), self, tid, address, port, file, size); };
    // Beat keeps only the latest value reported.
    t.OnBeatTime = [this](TTalvo&, int n) { Beat = n; };
    t.OnListenError = [this](TTalvo&, const QString& where, const QString& why) {
        notifyLater(DFormat(LT(102), {where, why}));
    };
    t.OnDirect = [](TTalvo&, bool login, const QString& peer) {
        DebugOut(
            QStringLiteral("peer %1 %2").arg(peer, login ? QStringLiteral("connected") : QStringLiteral("removed")));
    };
    t.OnProfchanged = [](TTalvo&, const QString& s) { DebugOut(QStringLiteral("profile changed: ") + s); };
    t.OnCommandAnswered = [this](TTalvo&, const QString& command) { onCommandAnswered(command); };
    t.OncmdUnKnown = [](TTalvo&) { DebugOut(QStringLiteral("unknown command")); };
    wireMessenger();
}

// --- start-up ------------------------------------------------------------------

Tform_main::TCreateResult Tform_main::FormCreate(const QStringList& args)
{
    // CommandLine is rebuilt on every call; everything except /background is kept for the package
    // import that FirstShow queues.
    CommandLine.clear();
    // 1. /background, in any case.
    for (const QString& a : args) {
        if (a.toLower() == QLatin1String("/background"))
            BackgroundStart = true;
        else
            CommandLine << a;
    }
    UiState().BackgroundStart = BackgroundStart;
    UiState().MainWindow = this;
    // 2..3. This window answers other programs. (The version text, which
    // names the language, follows the language check below.)
    if (!FRemote.Listen(AppDir()))
        DebugOut(QStringLiteral("cannot offer the local request socket for %1").arg(AppDir()));
    // 4. The internet detector.
    InetDetector = new TInetDetector(this);
    InetDetector->OnConnect = [this](TInetDetector&) { onInternetConnect(); };
    InetDetector->OnDisconnect = [this](TInetDetector&) { onInternetDisconnect(); };
    // 5. The configuration file.
    if (!QFileInfo::exists(TalvoIniPath())) {
        Ui.Message(QStringLiteral("Talvo configuration file not found - terminating application !"));
        return crStop;
    }
    InetDetector->SetPermanent(Settings::PermanentNet.Bool());
    InetDetector->SetRasEntry(Settings::InternetRas.String());
    {
        // The echo check tries the account server and the site host.
        QStringList hosts{GetServerAddress() + u':' + GetServerPort()};
        const QString extra = Settings::EchoHosts.String();
        for (const QString& h : extra.split(u',', Qt::SkipEmptyParts))
            hosts << h.trimmed();
        InetDetector->SetHosts(hosts);
    }
    // 6. The language database.
    switch (CheckLanguage()) {
    case -2:
        Ui.Error(0, QStringLiteral("No language directory found. Talvo stopped !"), QString());
        return crStop;
    case -1:
        Ui.Error(0, QStringLiteral("No language database found. Talvo stopped !"), QString());
        return crStop;
    case 1:
        Ui.Error(0, QStringLiteral("Selected language database not found. Talvo will use the default one."), QString());
        break;
    default:
        break;
    }
    // 7. Open it; sounds.
    if (!OpenLanguage(Settings::Language.String())) {
        Ui.Error(0, QStringLiteral("No language database found. Talvo stopped !"), QString());
        return crStop;
    }
    UiState().VersionText = ComputeVersionText();
    SoundOn = Settings::SoundOn.Bool();
    // 8. Whether the browser window can run here: only the cheap check (the
    // engine itself starts when a page first wants it). Without it every
    // page opens in the HTML window; the user is told once, when the console
    // is up, unless it was the user's own choice (TALVO_NO_BROWSER).
    NoteBrowserCheck(qEnvironmentVariableIsSet("TALVO_NO_BROWSER") || BrowserPrecheck());
    // 9. Sound files.
    SoundMessages = Settings::SoundMessages.String();
    SoundChat = Settings::SoundChat.String();
    // 10. Flags.
    Online = false;
    VisibleLogin = true;
    UiState().ShowLocations = false;
    CloseAfterLogout = false;
    // 11. Colour depth.
    bool closeAfterCreation = false;
    // Depth is bits per pixel times planes: 4 × 1 = 4 warns and marks the window to close after
    // creation, 8 only warns, and 16 or 32 pass with no message.
    const TScreenInfo screen = Platform().Screen();
    const int depth = screen.BitsPerPixel * screen.Planes;
    if (depth >= 1 && depth <= 7) {
        Ui.Notification(LT(3));
        closeAfterCreation = true;
    } else if (depth == 8) {
        Ui.Notification(LT(93));
    }
    // 12. The skin.
    switch (CheckSkin()) {
    case 0:
        break;
    case 1:
        Ui.Notification(LT(6));
        break;
    case -3:
        Ui.Notification(LT(9));
        return crStop;
    case -2:
        Ui.Notification(LT(8));
        return crStop;
    default:
        Ui.Notification(LT(7));
        return crStop;
    }
    // The skin in use (also the default one fallen back to) must be whole.
    try {
        CheckSkinStructure(AppDir(), Settings::Skin.String());
    } catch (const EIniChecker& e) {
        // A missing key gets a message naming the file, the key and the section; any other checker
        // error shows its own message.
        if (e.Kind() == EIniChecker::ikKeyMissing)
            Ui.Message(e.IniFile() + QStringLiteral(" :\r\nEintrag ") + e.Key() + QStringLiteral(" in Sektion ") +
                       e.Section() + QStringLiteral(" fehlt"));
        else
            Ui.Message(e.Message());
        return crStop;
    }
    // 13. Configuration handle and skin description.
    FConfig = std::make_unique<TIniFile>(TalvoIniPath());
    if (!SelectCurrentSkin()) {
        Ui.Notification(LT(8));
        return crStop;
    }
    {
        // The window colour, where the skin's picture does not cover it.
        QPalette pal = palette();
        pal.setColor(QPalette::Window,
                     TColorToQColor(SkinReadInteger(QStringLiteral("Windows"), QStringLiteral("ContentColor"))));
        setPalette(pal);
        setAutoFillBackground(true);
    }
    // 14. Texts.
    setLabel(LT(25));
    mnInvisible->setText(LT(26));
    mnAway->setText(LT(27));
    ResolveChatColors();
    const QList<QAction*> acts = pmUserList->actions();
    // Sets the text of the action with the given object name, indented by two spaces.
    auto text = [&](const char* name, int key) {
        for (QAction* a : acts)
            if (a->objectName() == QLatin1String(name))
                a->setText(QStringLiteral("  ") + LT(key));
    };
    text("mnMessage", 79);
    text("mnFile", 80);
    text("mnChat", 81);
    text("mnInfo", 82);
    text("mnDelete", 83);
    text("mnSearch", 84);
    text("mnTellAFriend", 92);
    text("mnRefresh", 28);
    for (QAction* a : pmTray->actions()) {
        if (a->objectName() == QLatin1String("mnExit"))
            a->setText(LT(85));
        else if (a->objectName() == QLatin1String("mnShow"))
            a->setText(LT(86));
        else if (a->objectName() == QLatin1String("mnOptions"))
            a->setText(LT(73));
    }
    // 15. Platform, screen, colours, sound device.
    if (!CheckPlatform()) {
        Ui.Notification(LT(1));
        closeAfterCreation = true;
    } else if (!CheckScreenSize()) {
        Ui.Notification(LT(2));
        closeAfterCreation = true;
    } else if (!CheckColorDepth()) {
        Ui.Notification(LT(3));
        closeAfterCreation = true;
    }
    // Without a sound device sounds are off for this run only; the setting itself is not changed.
    if (!CheckSoundDevice())
        SoundOn = false;
    UiState().SoundsEnabled = SoundOn;
    // 16. Directories.
    switch (CheckDirectories()) {
    case 1:
        QDir().mkpath(AppDir() + QStringLiteral("files"));
        break;
    case 2:
        Ui.Notification(LT(5));
        return crStop;
    default:
        break;
    }
    // 17. The buddy list file.
    EnsureUserList();
    // 18. The status label and the session's TID.
    const int tid = Settings::ProfileTid.IntegerOr(-1);
    setLabel(QStringLiteral("TID: ") + (tid != -1 ? QString::number(tid) : LT(10)));
    Talvokom->setTID(QString::number(tid));
    // 19. Position and skin.
    ApplySkin();
    // The default place is the top right of the primary screen's free area. For example, with a
    // right edge of 1919 and a width of 200, x = 1919 - 200 + 1 = 1720; with no screen it is a
    // 1024×768 area.
    if (!RestoreMainPosition(this, *FConfig)) {
        const QScreen* sc = QGuiApplication::primaryScreen();
        const QRect avail = sc ? sc->availableGeometry() : QRect(0, 0, 1024, 768);
        move(avail.right() - width() + 1, avail.top());
    }
    // 20. Buddy list; the session's user name.
    ReloadBuddyList();
    FillSessionLists(Buddies, *Talvokom);
    Talvokom->setUserName(Settings::ProfileNick.String());
    const QString bind = Settings::BindAddress.String();
    Talvokom->setBindAddress(bind);
    // How often buddies are polled (ms); demos and tests poll faster.
    Talvokom->setBuddyInterval(std::max(1000, Settings::BuddyInterval.Integer()));
    const QString peerPort = Settings::PeerPort.String();
    // The peer port is passed to the session only when one is configured.
    if (!peerPort.isEmpty())
        Talvokom->setServerPort(peerPort);
    // 21. Account and pending actions.
    HasAccount = tid != -1;
    ShowNewsPending = Settings::ShowNews.Integer() != 0 && HasAccount;
    UpdateCheckPending = true;
    // 22. File types are registered by start-up (platform integration).
    // 23. The start counter.
    IncrementStartCounter();
    // crClose when a colour or platform check above asked for it, otherwise crOk.
    return closeAfterCreation ? crClose : crOk;
}

void Tform_main::FirstShow()
{
    // Only the first call does anything.
    if (FFirstShown)
        return;
    FFirstShown = true;
    // Without a TID the wizard runs with the console hidden, and the language is reopened
    // afterwards so the setting as it stands after the wizard is used.
    if (Settings::ProfileTid.IntegerOr(-1) == -1) {
        if (OnRunWizard) {
            if (ConsoleWindow())
                ConsoleWindow()->hide();
            OnRunWizard();
            ReopenLanguage();
        } else {
            setLabel(QStringLiteral("TID: ") + LT(10));
        }
    }
    if (ConsoleWindow() && !BackgroundStart)
        ConsoleWindow()->show();
    // Both are queued, so they show only once the window is up.
    later([this] { ReportLastUpdate(); });
    later([this] { TellBrowserCheck(); });
    // A package import is queued only when there are command-line arguments and an account.
    if (!CommandLine.isEmpty() && HasAccount)
        PostMainMessage(wmPackageImport);
    // The detector is switched on only when AutoConnect is set.
    InetDetector->SetActive(Settings::AutoConnect.Bool());
    if (ShowNewsPending && !BackgroundStart)
        PostMainMessage(wmNews);
}

void Tform_main::NoteBrowserCheck(bool usable)
{
    // The notice is due only when the browser cannot be used and it has not been shown before.
    BrowserNoticeDue = !usable && !Settings::BrowserNoticeShown.Bool();
}

void Tform_main::TellBrowserCheck()
{
    // Information, once: it changes nothing the user can do, and the start
    // (and the login) has gone on before it.
    if (!std::exchange(BrowserNoticeDue, false))
        return;
    // Recorded before the box opens, so it is never shown twice.
    Settings::BrowserNoticeShown.WriteBool(true);
    Ui.Message(LT(88));
}

// --- operations -----------------------------------------------------------------

void Tform_main::ApplySkin()
{
    TMainSkinParts parts;
    parts.Form = this;
    parts.CoolForm = coolform;
    parts.TidLabel = label_tid;
    parts.UserList = list_user;
    // Maps the skin's button sections to the buttons; an entry of MainWindowButtons whose section
    // is not in this table is dropped.
    const QHash<QString, TTALVOAnimButton*> bySection = {
        {QStringLiteral("Minimize"), btn_min},
        {QStringLiteral("Maximize"), btn_max},
        {QStringLiteral("Close"), btn_close},
        {QStringLiteral("News"), btn_news},
        {QStringLiteral("Channels"), btn_channels},
        {QStringLiteral("Modules"), btn_modules},
        {QStringLiteral("Options"), btn_options},
        {QStringLiteral("Messenger"), btn_messenger},
        {QStringLiteral("UserlistUp"), btn_userlistup},
        {QStringLiteral("UserlistDown"), btn_userlistdown},
        {QStringLiteral("Help"), btn_help},
        {QStringLiteral("Connect"), btn_connect},
    };
    for (TMainSkinParts::Button b : MainWindowButtons()) {
        b.Button = bySection.value(b.Section);
        if (b.Button)
            parts.Buttons << b;
    }
    ApplySkinToMainWindow(parts);
    // After the skin: the encryption display, the sound setting of all twelve buttons, the connect
    // button and the chat colours are refreshed.
    refreshEncryption();
    for (TTALVOAnimButton* b : bySection)
        b->setPlaySounds(SoundOn);
    RefreshConnectButton();
    ResolveChatColors();
}

void Tform_main::ReopenLanguage()
{
    // Closes the database and opens it again with the language setting as it stands now.
    CloseLanguage();
    OpenLanguage(Settings::Language.String());
}

bool Tform_main::IsInternetConnected()
{
    // False until FormCreate has created the detector.
    return InetDetector && InetDetector->IsOnline();
}

void Tform_main::setLabel(const QString& text)
{
    label_tid->setText(text);
}

QString Tform_main::ownTid() const
{
    return QString::number(Settings::ProfileTid.IntegerOr(-1));
}

// Boxes that wait for the user run their own event loop. Started inside a
// socket event they would keep that socket from delivering anything until
// the user answers, so what the session reports is shown after its handler
// has returned.
void Tform_main::later(std::function<void()> f)
{
    // The queued call runs f from the event loop after the current handler returns. Because this
    // window is the context, a call still pending when the window is deleted is dropped.
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void Tform_main::notifyLater(const QString& text)
{
    later([this, text] { Ui.Notification(text); });
}

void Tform_main::errorLater(int number, const QString& text, const QString& location)
{
    later([this, number, text, location] { Ui.Error(number, text, location); });
}

void Tform_main::animateTray(bool on)
{
    if (on && (isMinimized() || (RxTrayIcon && RxTrayIcon->isVisible()))) {
        // The icon of a minimised program stands still.
        on = false;
    }
    if (on) {
        FTrayAnimation.start();
    } else {
        // Stopping always resets the icon to the still frame for the current state.
        FTrayAnimation.stop();
        if (RxTrayIcon)
            RxTrayIcon->setIcon(trayIcon(Online, 0));
    }
}

void Tform_main::refreshTrayHint()
{
    if (!RxTrayIcon)
        return;
    RxTrayIcon->setToolTip(Online ? QStringLiteral("TALVO (online)") : QStringLiteral("TALVO (offline)"));
    // While blinking the icon is left alone; the next tick already draws the new state.
    if (!FTrayAnimation.isActive())
        RxTrayIcon->setIcon(trayIcon(Online, 0));
}

// --- events -----------------------------------------------------------------------

void Tform_main::closeEvent(QCloseEvent* event)
{
    // Stopped first, so no automatic connect starts while the program closes.
    if (InetDetector)
        InetDetector->SetActive(false);
    if (Online) {
        // Log out first; the window closes when the session reports it.
        CloseAfterLogout = true;
        Closing = true;
        // The close is refused for now; QUIT is queued and the session's report of the logout
        // finishes it.
        Talvokom->QueueCommand(QStringLiteral("QUIT"));
        event->ignore();
        // A server that never answers must not keep the program open.
        QTimer::singleShot(5000, this, [this] {
            // Acts only if the logout has still not come; clearing Online makes the second close
            // take the off-line path.
            if (CloseAfterLogout && Online) {
                Online = false;
                close();
            }
        });
        return;
    }
    if (FConfig)
        SaveMainPosition(this, *FConfig);
    if (TForm_Maximized* c = ConsoleWindow())
        c->hide();
    event->accept();
    // The whole application ends here, not just this window, which is not deleted on close.
    QApplication::quit();
}

void Tform_main::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // The console stays glued to the main window's left edge.
    if (TForm_Maximized* c = ConsoleWindow(); c && c->isVisible() && !c->isMinimized()) {
        QRect g = c->geometry();
        // The console's right edge is set to the main frame's left plus one. With a frame left of
        // 800 and a console 300 wide, the console's left becomes 801 - 299 = 502.
        g.moveRight(frameGeometry().left() + 1);
        c->setGeometry(g);
    }
}

void Tform_main::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // Tells whether the window was minimised before this change.
    const bool wasMinimized = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
    if (isMinimized()) {
        // Minimised: the tray icon stands in for the window, and stands still.
        FTrayAnimation.stop();
        if (RxTrayIcon) {
            RxTrayIcon->setIcon(trayIcon(Online, 0));
            RxTrayIcon->show();
        }
        // Hidden on the next event loop turn, after the state change has finished, which removes
        // the taskbar button.
        if (Settings::RemoveTaskbarButton.Bool())
            QTimer::singleShot(0, this, &QWidget::hide);
    } else if (wasMinimized) {
        // Restored by the window manager (or anything else): as from the tray.
        QTimer::singleShot(0, this, &Tform_main::restoreFromTray);
    }
}

bool Tform_main::eventFilter(QObject* watched, QEvent* event)
{
    // A click on the TID label opens the status menu at the cursor and is consumed.
    if (watched == label_tid && event->type() == QEvent::MouseButtonPress) {
        statusMenu(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    }
    if (watched == list_user && event->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(event);
        const QString t = k->text();
        // Only a single letter key is consumed; every other key reaches the list as usual.
        if (t.size() == 1 && t[0].isLetter()) {
            SelectByLetter(t[0]);
            return true;
        }
    }
    // A press scrolls once at once and then repeats; a release, or the cursor leaving the button,
    // stops it. These events are not consumed, so the button still gets them.
    if ((watched == btn_userlistup || watched == btn_userlistdown)) {
        if (event->type() == QEvent::MouseButtonPress) {
            FScrollDirection = watched->property("scrollDirection").toInt();
            listScroll(FScrollDirection);
            FScrollTimer.start();
        } else if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Leave) {
            FScrollDirection = 0;
            FScrollTimer.stop();
        }
    }
    return QWidget::eventFilter(watched, event);
}
