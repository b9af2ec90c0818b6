// The main window's side of the account session: the connect button, the
// session's state changes and errors, questions from peers, and getting a
// lost session back.
#include "ui/main/form_main.h"

#include "config/accountserver.h"
#include "config/appdir.h"
#include "config/checks.h"
#include "config/dformat.h"
#include "config/diag.h"
#include "config/fields.h"
#include "config/ini.h"
#include "config/lang.h"
#include "config/settings.h"
#include "messenger/memoinbox.h"
#include "net/sockssettings.h"
#include "netutil/inetdetector.h"
#include "session/clientobject.h"
#include "session/talvo.h"
#include "session/talvochat.h"
#include "ui/peer/fpriv.h"
#include "ui/peer/messenger_dlg.h"
#include "ui/settings/passwdchange.h"
#include "ui/settings/profilesync.h"
#include "ui/web/browsercheck.h"
#include "ui/web/formie.h"
#include "ui/widgets/appstate.h"
#include "ui/widgets/coolform.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/notifications.h"
#include "ui/widgets/placement.h"
#include "ui/widgets/richchat.h"
#include "ui/widgets/skin.h"
#include "ui/widgets/talvoanimbutton.h"
#include "ui/widgets/translate.h"

#include <QFile>

namespace {
QString LT(int n)
{
    return LangText(QStringLiteral("console"), n);
}
const QString kStatusLocation = QStringLiteral("Tform_main.TalvokomStatus");
constexpr int kMaxRetries = 10;
constexpr int kReloginFirstMs = 2000;
constexpr int kReloginMaxMs = 60000;
constexpr qint64 kStableSessionMs = 5 * 60 * 1000;
} // namespace

void Tform_main::RefreshConnectButton()
{
    const int hint = Online ? 45 : 41;
    btn_connect->setSkinSection(Online ? QStringLiteral("DisConnect") : QStringLiteral("Connect"));
    btn_connect->setToolTip(LT(hint));
    refreshTrayHint();
    for (Tvorlage* w : Tvorlage::AllTemplates())
        w->OnlineStateChanged(Online);
}

void Tform_main::ConnectAction()
{
    if (Busy)
        return;
    Busy = true;
    animateTray(true);
    CloseAfterLogout = false;
    TTalvo& t = *Talvokom;
    TimerRelogin->stop();
    if (Online) {
        // The user ends the session: nothing is to bring it back.
        WantOnline = false;
        SessionLost = false;
        Closing = true;
        t.QueueCommand(QStringLiteral("QUIT"));
        if (t.Socket().LastError() != 0 && t.Socket().State() != wsClosed) {
            t.QueueCommand(QStringLiteral("QUIT"));
            t.Socket().Abort();
            Online = false;
            RefreshConnectButton();
        }
        ReloadBuddyList();
        Online = false;
        Closing = false;
    } else {
        Closing = true;
        if (t.Socket().State() != wsClosed) {
            t.QueueCommand(QStringLiteral("QUIT"));
            t.Socket().Abort();
        }
        Closing = false;
        const bool account = Settings::ProfileTid.IntegerOr(-1) != -1;
        InetDetector->SetActive(Settings::AutoConnect.Bool() && account);
        if (!account) {
            Busy = false;
            CheckProfile();
            animateTray(false);
            if (OnRunWizard)
                OnRunWizard();
            else
                setLabel(QStringLiteral("TID: ") + LT(10));
            return;
        }
        t.setTID(ownTid());
        WantOnline = true;
        setLabel(LT(12));
        CheckProfile();
        if (t.Socket().State() == wsClosed)
            t.setSocks(AccountSessionSocks());
        t.setPasswd(Settings::ProfilePassword.String());
        t.setAllowPlain(Settings::AllowPlain.Bool());
        t.setLoginAddr(GetServerAddress());
        t.setLoginPort(GetServerPort());
        if (!t.Login(VisibleLogin))
            DebugOut(QStringLiteral("login could not start: %1").arg(SocketErrorText(t.Socket().LastError())));
        FirstStatusCount = 0;
        t.setUserName(Settings::ProfileUsername.String());
        t.setEMAIL(Settings::ProfileEMail.String());
        FillSessionLists(Buddies, t);
    }
    RefreshConnectButton();
    Busy = false;
}

void Tform_main::onStatus()
{
    TTalvo& t = *Talvokom;
    switch (t.Userstate()) {
    case us_Login:
        setLabel(LT(54));
        break;
    case us_NewUser: {
        Settings::ProfileToSend.WriteBool(false);
        setLabel(LT(18));
        const bool german = Settings::Language.String().compare(QLatin1String("deutsch"), Qt::CaseInsensitive) == 0;
        // The welcome memos ship as 0.mes (English) and 1.mes (German); the
        // new user keeps the one in their language.
        QFile::remove(AppDir() + QStringLiteral("db/Messages/") +
                      (german ? QStringLiteral("0.mes") : QStringLiteral("1.mes")));
        onMemoInfo(1);
        break;
    }
    case us_loginFailed:
        Online = false;
        if (t.LoginMode() == lm_NewUser) {
            Settings::ProfileTid.Delete();
            // The server answered: the registration window has nothing to
            // wait for, and must not report a time-out and send the same
            // data again.
            if (RegistrationWindow)
                RegistrationWindow->close();
            if (t.WhyCantLogin() == Wcl_unknown) {
                // Refused data (401 7): said so, and back to the page with
                // the fields.
                later([this] {
                    Ui.Message(LangText(QStringLiteral("NewWiz4"), 4));
                    if (OnRunAccountPage)
                        OnRunAccountPage();
                });
            } else {
                notifyLater(LT(14));
            }
        } else {
            switch (t.WhyCantLogin()) {
            case wcl_Isonline:
                errorLater(102001, LT(46), kStatusLocation);
                break;
            case wcl_invaliduser:
                errorLater(103003, LT(47), kStatusLocation);
                break;
            case wcl_inactiveUser:
                errorLater(104001, LT(48), kStatusLocation);
                break;
            case wcl_invalidpassword:
                askNewPasswordLater(t.UserName(), t.TID());
                break;
            case wcl_serverproblem:
                errorLater(104002, LT(50), kStatusLocation);
                break;
            case wcl_loginTimeout:
                errorLater(104003, LT(51), kStatusLocation);
                break;
            default:
                errorLater(104004, LT(52), kStatusLocation);
                break;
            }
        }
        setLabel(LT(19));
        t.QueueCommand(QStringLiteral("QUIT"));
        animateTray(false);
        // A refused login is not retried by itself, neither by a lost
        // session's retries nor by the auto-connect timer.
        WantOnline = false;
        SessionLost = false;
        TimerAutoConnect->stop();
        AutoConnectRetries = 0;
        break;
    case us_Idle: {
        Online = true;
        if (SessionLost) {
            // Back after a lost session: as away as the user left it.
            if (mnAway->isChecked())
                t.Away();
        }
        SessionLost = false;
        ReloginAttempts = 0;
        TimerRelogin->stop();
        FOnlineSince.start();
        t.setUserName(Settings::ProfileNick.String());
        setLabel(DFormat(LT(16), {t.TID()}));
        if (++FirstStatusCount > 1) {
            reportAfterLogin();
        } else if (Settings::ProfileFetch.Bool() || !Settings::ProfileToSend.Bool()) {
            // The close of the login connection brings the first of these;
            // the main server's connection then stays open, so no second
            // one need follow. The profile is synchronised once per connect
            // action, as soon as the session talks to the main server.
            QTimer::singleShot(0, this, [this] {
                if (Online && Talvokom->TalvoMode() == onMain)
                    syncProfile();
            });
        }
        animateTray(false);
        break;
    }
    case us_IdleAway:
        notifyLater(LT(17));
        break;
    case us_Offline:
        Online = false;
        setLabel(LT(19));
        MemoNoticeArmed = true;
        animateTray(false);
        // Logged out: nobody is known to be on-line any more.
        ReloadBuddyList();
        if (CloseAfterLogout) {
            QTimer::singleShot(0, this, &QWidget::close);
        } else if (WantOnline && !Closing && t.LogoutReason() == QLatin1String("replaced")) {
            // This account logged in again from here (another program
            // directory, or a neighbour behind the same address): logging in
            // once more would only throw that session out in turn.
            WantOnline = false;
            SessionLost = false;
            TimerAutoConnect->stop();
            AutoConnectRetries = 0;
            notifyLater(LT(105));
        } else if (WantOnline && !Closing) {
            // The server ended a session the user did not end (it restarted,
            // or the session expired while it was out of reach): log in again.
            SessionLost = true;
            scheduleRelogin();
        }
        break;
    case us_CantConnect:
        Online = false;
        setLabel(LT(20));
        if (CloseAfterLogout) {
            QTimer::singleShot(0, this, &QWidget::close);
        } else {
            if (isVisible()) {
                const int key = t.TalvoMode() == onNone ? 21 : t.TalvoMode() == onLogin ? 23 : 22;
                setLabel(LT(key));
            }
            // The main server is tried again by the session itself, after a
            // growing delay; a new login after a lost session likewise here.
            if (t.TalvoMode() != onMain && SessionLost && WantOnline && !Closing)
                scheduleRelogin();
        }
        animateTray(false);
        break;
    default:
        Online = false;
        notifyLater(LT(24));
        break;
    }
    // Fetches sent on a connection that closed get no answer.
    if (t.Socket().State() != wsConnected)
        FInbox->ConnectionClosed();
    RefreshConnectButton();
    refreshEncryption();
}

void Tform_main::reportAfterLogin()
{
    TTalvo& t = *Talvokom;
    Settings::InternetRas.WriteString(InetDetector->CurrentRasEntry());
    const QString version = UiState().VersionText;
    if (Settings::ProfileVersion.String() != version) {
        t.ChangeProfile(QStringLiteral("Version"), version);
        Settings::ProfileVersion.WriteString(version);
    }
    // The engine of the browser window (asking starts nothing).
    const QString browser = BrowserEngineVersion();
    if (Settings::ProfileBrowserVersion.String() != browser) {
        t.ChangeProfile(QStringLiteral("MSIE_Version"), browser);
        Settings::ProfileBrowserVersion.WriteString(browser);
    }
    t.ChangeProfile(QStringLiteral("TALVO_STARTS"), Settings::StartCounter.String());
    syncProfile();
}

void Tform_main::syncProfile()
{
    TTalvo& t = *Talvokom;
    // An account entered by number fetches its profile from the server
    // once; a new one sends what the wizard stored.
    if (Settings::ProfileFetch.Bool()) {
        t.Whois(t.TID());
    } else if (!Settings::ProfileToSend.Bool()) {
        // Sent only once the server has answered every line: a line under
        // way when the connection ends is lost with it, so then the next
        // login (or the session's return) sends the whole profile again.
        FUploadUnanswered = UploadProfile(t);
        if (FUploadUnanswered.isEmpty())
            Settings::ProfileToSend.WriteBool(true);
    }
}

void Tform_main::onCommandAnswered(const QString& command)
{
    FInbox->CommandAnswered(command);
    if (FUploadUnanswered.removeOne(command) && FUploadUnanswered.isEmpty())
        Settings::ProfileToSend.WriteBool(true);
}

void Tform_main::onError()
{
    // While the program tries again by itself the first failure was shown;
    // the retries stay quiet.
    const bool retrying = Talvokom->ReconnectAttempts() > 0 || (SessionLost && ReloginAttempts > 0);
    if (!Closing && !CloseAfterLogout && !retrying) {
        const QString text = LangText(QStringLiteral("winsock_errors"), Talvokom->Socket().LastError());
        if (!text.isEmpty())
            Ui.TimedNotification(text, 1500);
    }
    Online = false;
    RefreshConnectButton();
}

void Tform_main::onDirectLogin(TClientObject& peer, const QString& tid, const QString& name, const QString& hello)
{
    animateTray(true);
    playIfOn(SoundChat);
    // The user may take any time to answer; meanwhile the peer may give up
    // and its connection be removed. Answer only a connection that is still
    // there.
    QPointer<TClientObject> guard(&peer);
    const QString text = QStringLiteral("TID: ") + tid + QStringLiteral("\r\nName: ") + Talvokom->LookupTidName(tid) +
                         QStringLiteral("\r\nIP: ") + peer.PeerName() + QStringLiteral("\r\n") +
                         FieldOf(hello, u'|', 2);
    Q_UNUSED(name);
    // The question goes when the asker does.
    const QString tag = QStringLiteral("peer:%1").arg(quintptr(&peer), 0, 16);
    connect(&peer, &QObject::destroyed, this, [this, tag] {
        if (Ui.CloseQuestion)
            Ui.CloseQuestion(tag);
    });
    const int answer =
        Ui.AskPeer ? Ui.AskPeer(text, FieldOf(hello, u'|', 1), tag) : Ui.Ask(text, FieldOf(hello, u'|', 1));
    animateTray(false);
    if (!guard || !Talvokom->IsPeer(guard.data()) || guard->CloseRequested())
        return;
    if (answer == Tvorlage::mrOk)
        guard->Accept();
    else
        guard->Refuse();
}

void Tform_main::onNewchatWindow(TTalvoChat*& chat, const QString& tid, const QString& sender, const QString& message,
                                 bool query)
{
    Q_UNUSED(query);
    Ui.CloseTimedPopup(tid);
    if (Settings::RestoreTalvo.Bool())
        restoreFromTray();
    Ui.Beep();
    if (tid == ownTid())
        errorLater(134001, DFormat(LangText(QStringLiteral("Messenger"), 58), {tid}), QStringLiteral("Talvo Chat"));
    if (!OnCreateChatWindow)
        return;
    const QString name = Talvokom->LookupTidName(tid);
    const QString title = LT(64) + u' ' + name + QStringLiteral(" (") + tid + u')';
    const bool fromPartner = sender != ownTid();
    chat = OnCreateChatWindow(tid, name, title, message.isEmpty() ? QString() : Talvokom->DisplayName(sender), message,
                              fromPartner);
    if (!fromPartner || !chat)
        return;
    // The window the partner's chat opened, for the notification's click.
    QWidget* window = nullptr;
    for (Tvorlage* t : Tvorlage::AllTemplates())
        if (auto* w = qobject_cast<TfPriv*>(t); w && w->TalvoChat() == chat)
            window = w;
    Notifications::RaiseFor(TNotifyKind::Chat, QStringLiteral("chat:") + tid,
                            Notifications::Summary(TNotifyKind::Chat, name), message, window);
}

// --- automatic connection ---------------------------------------------------------

void Tform_main::onInternetConnect()
{
    TFormIE::SetInternetState(true);
    // The connect action toggles: on-line already (or a lost session being
    // brought back), there is nothing to do.
    if (Online || SessionLost || TlsRefused)
        return;
    HandleMainMessage(wmConnect, 0);
    TimerAutoConnect->start();
}

void Tform_main::onInternetDisconnect()
{
    TFormIE::SetInternetState(false);
    // The session itself notices a connection that is really gone and gets
    // it back when it can; logging out here would end a session that may
    // well be alive (a check that could not run, a host that drops echoes).
    DebugOut(QStringLiteral("the internet connection seems to be down"));
}

void Tform_main::scheduleRelogin()
{
    if (TimerRelogin->isActive())
        return;
    // The delay starts small again only after a session that lasted; a
    // session lost again and again soon after each login waits longer and
    // longer.
    if (FOnlineSince.isValid() && FOnlineSince.elapsed() >= kStableSessionMs)
        ReloginDelay = kReloginFirstMs;
    FOnlineSince.invalidate();
    TimerRelogin->start(ReloginDelay);
    ReloginDelay = std::min(ReloginDelay * 2, kReloginMaxMs);
}

void Tform_main::onReloginTimer()
{
    if (!WantOnline || Online || Closing || CloseAfterLogout)
        return;
    ++ReloginAttempts;
    const bool keep = SessionLost;
    ConnectAction();
    SessionLost = keep;
}

void Tform_main::onAutoConnectTimer()
{
    // A lost session has retries of its own; an untrusted server none.
    if (SessionLost || TlsRefused) {
        TimerAutoConnect->stop();
        AutoConnectRetries = 0;
        return;
    }
    if (!Online && !Closing && AutoConnectRetries <= kMaxRetries) {
        ++AutoConnectRetries;
        ConnectAction();
        return;
    }
    TimerAutoConnect->stop();
    animateTray(false);
    if (AutoConnectRetries > kMaxRetries)
        Ui.Notification(LT(101));
    else if (!Closing && InetDetector->LastState() && !Online)
        Ui.Notification(LangText(QStringLiteral("channels"), 184));
    AutoConnectRetries = 0;
}

void Tform_main::askNewPasswordLater(const QString& userName, const QString& tid)
{
    later([this, userName, tid] {
        if (!Ui.AskNewPassword)
            return;
        const int result = Ui.AskNewPassword(userName, tid);
        if (result == 1) {
            // The new password is stored; the next login sends it.
            if (!Online && !Busy)
                ConnectAction();
        } else if (result == TPasswdChange::kResultNewAccount) {
            if (OnRunWizard)
                OnRunWizard();
        }
    });
}
