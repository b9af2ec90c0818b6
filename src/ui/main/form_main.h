#pragma once
// Tform_main: the small, skinned control window of the client. It owns the
// account-server session (Talvokom) and handles all its events, runs the
// connect action with its automatic retries, shows the buddy list, keeps
// the tray icon, and answers requests of other programs. Creating it runs
// the start-up checks in their fixed order.
//
// Buttons whose windows come later (options, chat rooms, modules, news,
// help) are wired to hooks (OnOpenOptions, …) that those windows install;
// until then they do nothing visible. The messenger and its memo store are
// wired in form_main_messenger.cpp.

#include "platform/remotecontrol.h"
#include "session/buddylist.h"
#include "session/sessiontypes.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QUrl;
class QLabel;
class QLockFile;
class QMenu;
class QSoundEffect;
class QSystemTrayIcon;
class TClientObject;
class TCoolForm;
class TIniFile;
class TInetDetector;
class TListBoxWSB;
class TMemoInbox;
class TMemoOutbox;
class TServerProfileMerge;
class TMessenger_dlg;
class TTALVOAnimButton;
class TTalvo;
class TTalvoChat;

// Window messages of the main window.
enum TMainMessage {
    wmNews = 0x486,
    wmConnect = 0x487,
    wmUpdateCheck = 0x488,
    wmPackageImport = 0x489,
    wmOpenMessenger = 0x48A,
};

class Tform_main : public QWidget {
    Q_OBJECT
public:
    enum TCreateResult {
        crOk,   // running
        crStop, // start-up ends here (the process stops)
        crClose // creation finished, the window closes at once
    };

    explicit Tform_main(QWidget* parent = nullptr);
    ~Tform_main() override;

    // The start-up steps of the main window, in order. Messages go through
    // the Ui hooks.
    TCreateResult FormCreate(const QStringList& args);
    // What happens when the window is shown the first time.
    void FirstShow();

    // Components.
    TCoolForm* coolform = nullptr;
    QLabel* label_tid = nullptr;
    // A padlock beside the TID: whether the session is encrypted.
    QLabel* label_lock = nullptr;
    TListBoxWSB* list_user = nullptr;
    TTALVOAnimButton *btn_min = nullptr, *btn_max = nullptr, *btn_close = nullptr, *btn_help = nullptr;
    TTALVOAnimButton *btn_userlistup = nullptr, *btn_userlistdown = nullptr, *btn_options = nullptr;
    TTALVOAnimButton *btn_modules = nullptr, *btn_channels = nullptr, *btn_connect = nullptr;
    TTALVOAnimButton *btn_messenger = nullptr, *btn_news = nullptr;
    TTalvo* Talvokom = nullptr;
    QSystemTrayIcon* RxTrayIcon = nullptr;
    QMenu* pmTray = nullptr;
    QMenu* pmUserList = nullptr;
    QMenu* pmTID = nullptr;
    QAction* mnInvisible = nullptr;
    QAction* mnAway = nullptr;
    QTimer* TimerAutoConnect = nullptr;
    TInetDetector* InetDetector = nullptr;
    TBuddyList Buddies;

    // Flags.
    bool Online = false;
    bool VisibleLogin = true;
    bool CloseAfterLogout = false;
    bool Busy = false;
    bool Closing = false;
    bool HasAccount = false;
    bool ShowNewsPending = false;
    bool UpdateCheckPending = true;
    bool BackgroundStart = false;
    bool SoundOn = true;
    bool MemoNoticeArmed = true;
    int AutoConnectRetries = 0;
    // The user chose to be on-line (a login they started, not ended since).
    bool WantOnline = false;
    // The server lost the session after it was on-line; the program logs in
    // again by itself, after a growing delay.
    bool SessionLost = false;
    QTimer* TimerRelogin = nullptr;
    int ReloginDelay = 2000;
    int ReloginAttempts = 0;
    QElapsedTimer FOnlineSince; // since the last time the session came up
    int PendingMemos = 0;
    int FMemosAnnounced = 0;      // the count of server memos last announced
    bool FMemoNoticeOpen = false; // its notice is on screen
    int Beat = 0;
    int FirstStatusCount = 0;
    QString SoundMessages, SoundChat;
    QStringList CommandLine;

    // Operations other windows call.
    void ApplySkin();
    void OpenMessenger(int page);
    // The chat-room dialog (one instance), or to the front.
    void OpenChannels();
    // Connects the update check, the download windows, package files handed
    // to the program and the chat window's avatar fetch (the running program
    // does; tests set the hooks they need).
    void InstallWebHooks();
    // Points the web pages' action links (WebActionHooks) at this window.
    void InstallWebActionHooks();
    // What the installer left about the last update (it ran after the
    // program ended): a failure's reason in a box, success as a notice;
    // told once.
    void ReportLastUpdate();
    // The browser check's outcome at start-up (usable: the browser window
    // can run, or the user switched it off), and the information box about
    // it once the console is up: shown once, never again at later starts.
    void NoteBrowserCheck(bool usable);
    void TellBrowserCheck();
    // Connects the options dialog: the Options button and tray entry open
    // it, and what it changes reaches the running program
    // (form_main_options.cpp).
    void InstallOptionsHooks();
    // Connects the first-run wizard: OnRunWizard runs it, and its pages reach
    // the session, the skin and the console (form_main_wizard.cpp).
    void InstallWizardHooks();
    // Starts registering the account typed in the wizard; false when the
    // session cannot start.
    bool StartRegistration();
    // The open registration window; the server's answer closes it.
    QPointer<QWidget> RegistrationWindow;
    // Opens the messenger on a page for a buddy (the buddy menu's entries).
    void OpenMessengerFor(int page, const QString& tid);
    // The open messenger, or null.
    TMessenger_dlg* Messenger() const;
    // Where memos arrive and are stored, whether the messenger is open or not.
    TMemoInbox& Inbox() { return *FInbox; }
    TMemoOutbox& Outbox() { return *FOutbox; }
    void ReopenLanguage();
    bool IsInternetConnected();
    void ConnectAction();
    void RefreshConnectButton();
    // Reloads the list from the file; everyone off-line.
    void ReloadBuddyList();
    // The server's copy of the own profile has been merged into the store:
    // fetched once only, and the own line of the user list takes its nick.
    void OwnProfileFetched();
    // After login: the version reports, then syncProfile.
    void reportAfterLogin();
    // The own profile: fetched when Server/GPFS asks for it, else sent when
    // Server/SPTS says it has not been.
    void syncProfile();
    // Applies a presence report (the session's buddy event).
    void ApplyPresence(const QStringList& online);
    void MaximizeLayout();
    void PostMainMessage(int message, quint32 param = 0);
    void HandleMainMessage(int message, quint32 param);
    // Answers a request of another program.
    std::optional<TRemoteAnswer> HandleRemoteRequest(const TRemoteRequest& request);
    // The buddy menu for the current selection (built on every open).
    void PrepareBuddyMenu();
    // The buddy menu's chat item.
    void ChatWithSelected();
    void DeleteSelected();
    // Selects by a typed letter.
    void SelectByLetter(QChar letter);
    // The record of the selected row, or empty.
    QString SelectedRecord() const;
    // Selects the row of a TID; false when it is not on the list.
    bool SelectTid(const QString& tid);
    // The tray icon is animated (the client is at work).
    bool TrayAnimating() const { return FTrayAnimation.isActive(); }
    // The menu actions, for tests and the owner-drawn menu.
    QList<QAction*> BuddyMenuActions() const;

    // How the window reaches the user; tests replace these.
    struct TUi {
        std::function<void(const QString& text)> Notification;
        std::function<void(const QString& text, int ms)> TimedNotification;
        std::function<int(int number, const QString& text, const QString& location)> Error;
        std::function<void(const QString& text)> Message;
        std::function<int(const QString& text, const QString& title)> Ask;
        // The question a peer's request raises; tid names it for closing.
        std::function<int(const QString& text, const QString& title, const QString& tid)> AskPeer;
        std::function<void(const QString& tid)> CloseQuestion;
        std::function<void(const QString& text, const QString& title, const QString& tid, int ms,
                           const QString& follow)>
            TimedPopup;
        std::function<void(const QString& tid)> CloseTimedPopup;
        std::function<void()> Beep;
        std::function<void(const QString& file)> PlaySound;
        std::function<bool(const QUrl& url)> OpenUrl;
        // The password dialog after the server refused the password: 1 a new
        // password is stored, 4 the user wants a new account.
        std::function<int(const QString& userName, const QString& tid)> AskNewPassword;
    } Ui;

    // Hooks for the windows that come later.
    // Told after OpenMessenger has shown the messenger on a page.
    std::function<void(int page)> OnOpenMessenger;
    std::function<void()> OnOpenOptions;
    std::function<void()> OnOpenChannels;
    std::function<void()> OnOpenModules;
    std::function<void()> OnOpenNews;
    std::function<void()> OnOpenHelp;
    std::function<void()> OnRunWizard;
    // The server refused the data of a registration: the wizard's account
    // page again, with the fields as they were, and the registration after it.
    std::function<void()> OnRunAccountPage;
    std::function<void()> OnUpdateCheck;
    std::function<void(const QString& file)> OnImportPackage;
    // Creates the peer chat window for OnNewchatWindow and returns its chat.
    // The default opens a TfPriv; tests replace it.
    std::function<TTalvoChat*(const QString& tid, const QString& partnerName, const QString& title,
                              const QString& initialSender, const QString& initialMessage, bool fromPartner)>
        OnCreateChatWindow;

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildComponents();
    void buildMenus();
    void wireSession();
    void wireMessenger();
    void onStatus();
    void onError();
    void onDirectLogin(TClientObject& peer, const QString& tid, const QString& name, const QString& hello);
    void onNewchatWindow(TTalvoChat*& chat, const QString& tid, const QString& sender, const QString& message,
                         bool query);
    void onMemoInfo(int n);
    // Desktop notifications for buddies who came on-line since the last
    // report (before: who was on-line then).
    void notifyBuddiesOnline(const QSet<QString>& before);
    bool FPresenceKnown = false;
    // The server answered a command: the profile upload is sent when it has
    // answered all of the upload's lines.
    void onCommandAnswered(const QString& command);
    QStringList FUploadUnanswered;
    // A file offer (own or the peer's) opens a transfer window (form_main_dcc.cpp).
    void onDCCSend(TClientObject* peer, bool self, const QString& tid, const QString& address, const QString& port,
                   const QString& file, const QString& size);
    void onAutoConnectTimer();
    void scheduleRelogin();
    void onReloginTimer();
    void onInternetConnect();
    void onInternetDisconnect();
    void listScroll(int direction);
    void statusMenu(const QPoint& globalPos);
    void tellAFriend();
    void setLabel(const QString& text);
    void animateTray(bool on);
    void restoreFromTray();
    void refreshTrayHint();
    QString ownTid() const;
    void playIfOn(const QString& file);
    // Fills the visible list from the records, keeping the selected row.
    void showRecords();
    void later(std::function<void()> f);
    void wireEncryption();
    void onTlsProblem(int problem);
    void refreshEncryption();
    bool FAskingCertificate = false;
    // The account server could not be trusted: nothing but the user's own
    // connect brings the session back (not the network coming up again).
    bool TlsRefused = false;
    void notifyLater(const QString& text);
    void errorLater(int number, const QString& text, const QString& location);
    // The password dialog once the refusal is handled; reconnects with a new
    // password or runs the wizard for a new account.
    void askNewPasswordLater(const QString& userName, const QString& tid);

    std::unique_ptr<TIniFile> FConfig;
    std::unique_ptr<TMemoInbox> FInbox;
    std::unique_ptr<TMemoOutbox> FOutbox;
    // The own profile from the server while it comes (130 to 132).
    std::unique_ptr<TServerProfileMerge> FProfileMerge;
    bool FStoreFailureShown = false;
    // The connection whose line is being handled (the session's own for
    // server lines), so memo events know where they come from.
    QPointer<QObject> FLineSource;
    TRemoteControl FRemote;
    QTimer FScrollTimer;
    int FScrollDirection = 0;
    QTimer FTrayAnimation;
    int FTrayFrame = 0;
    bool FFirstShown = false;
    // The browser window cannot run here and the user has not been told.
    bool BrowserNoticeDue = false;
    QSoundEffect* FSound = nullptr;
};

// The single-instance guard: a lock file in the program directory. Held
// while the object lives.
class TInstanceGuard {
public:
    explicit TInstanceGuard(const QString& appDir);
    ~TInstanceGuard();
    // False when another client of this program directory is running.
    bool Acquired() const { return FAcquired; }

private:
    std::unique_ptr<QLockFile> FLock;
    bool FAcquired = false;
};

// The help page of the language in use (English when it has none), as a
// file URL; empty when no help page is installed.
QUrl HelpPageUrl();

// The tell-a-friend mail: subject and body percent-encoded into a mailto
// address (line breaks as CR LF).
QUrl TellAFriendUrl(const QString& subject, const QString& body);

// The start counter Client/NSU: its stored value plus one (0 at the first
// start), stored scrambled.
int IncrementStartCounter();
