#pragma once
// Tchannels_dlg: the chat-room dialog, the IRC console of the client. It owns
// the IRC session, a WHOIS record and the ident server, and has five pages:
//
//   Connect    connect, disconnect, the server's messages, a command line
//   Favorites  favourite rooms with their visits (channels.ini)
//   Channels   the server's room list
//   Personals  WHO, WHOIS, PING, FINGER, VERSION and TIME of a nick
//   Control    a joined room's modes, topic and ban list
//
// There is at most one dialog (Instance()). Captions come from language
// section "channels" by tag; every status text goes to all five status bars.
// The channel and query windows it opens for the session's rooms and queries
// are created through hooks, so the dialog does not depend on their classes.

#include "ui/irc/chatrooms.h"
#include "ui/widgets/vorlage.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <functional>
#include <memory>

struct TCertQuestion;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QTimer;
class QTreeView;
class QTreeWidget;
class TFlatButtonTalvo;
class TForm_Join;
class TRichChat;
class Tident;
class TTomIRC;
class TWhoisResult;

// The room list of the Channels page: rows kept once, arriving rows taken in
// batches so a large network's list neither doubles in memory nor holds up
// the window.
class TRoomListModel : public QAbstractTableModel {
public:
    struct TRow {
        QString Name;
        int Users = 0;
        QString Description;
    };
    enum TColumn { colName = 0, colUsers = 1, colDescription = 2 };

    explicit TRoomListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setHeaders(const QStringList& headers);
    void clear();
    void reserve(int rows);
    // Rows added while held wait in the pending batch; Release shows them.
    void add(TRow row);
    void hold(bool on);
    void flush();
    // Rows shown and waiting.
    int count() const { return int(FRows.size() + FPending.size()); }
    const TRow& row(int i) const { return FRows.at(size_t(i)); }
    // direction +1 ascending, -1 descending.
    void sortBy(TColumn column, int direction);

private:
    std::vector<TRow> FRows, FPending;
    QStringList FHeaders;
    bool FHeld = false;
};

class Tchannels_dlg : public Tvorlage {
    Q_OBJECT
public:
    explicit Tchannels_dlg(QWidget* owner = nullptr);
    ~Tchannels_dlg() override;

    // The open dialog, or null.
    static Tchannels_dlg* Instance();

    TTomIRC* IRC = nullptr;
    TWhoisResult* WhoisResult = nullptr;
    Tident* ident1 = nullptr; // the ident server, switched at each connect

    // Pages.
    QTabWidget* PageControl = nullptr;
    QWidget *connect_tab = nullptr, *favorites_tab = nullptr, *channels_tab = nullptr, *personals_tab = nullptr,
            *control_tab = nullptr;
    QList<QStatusBar*> StatusBars;

    // Connect page.
    TFlatButtonTalvo *connect_button = nullptr, *disconnect_button = nullptr, *join_button = nullptr,
                     *leave_button = nullptr, *options_button = nullptr;
    TRichChat* status = nullptr;
    QLineEdit* Status_combo = nullptr;

    // Favorites page.
    TFlatButtonTalvo *fav_join_button = nullptr, *fav_delete_button = nullptr, *fav_save_button = nullptr,
                     *fav_add_button = nullptr;
    QTreeWidget* favorites_listview = nullptr;
    QLabel* fav_name_label = nullptr;
    QLineEdit* Edit6 = nullptr;

    // Channels page.
    TFlatButtonTalvo *chan_join_button = nullptr, *list_button = nullptr;
    QTreeView* channels_listview = nullptr;
    TRoomListModel* Rooms = nullptr;

    // Personals page.
    TFlatButtonTalvo *who_button = nullptr, *whois_button = nullptr, *ping_button = nullptr, *finger_button = nullptr,
                     *version_button = nullptr, *time_button = nullptr;
    QTreeWidget* UserView = nullptr;
    QLabel* nick_label = nullptr;
    QLineEdit* Edit1 = nullptr;

    // Control page.
    TFlatButtonTalvo *getinfo_button = nullptr, *update_button = nullptr, *unban_button = nullptr;
    QComboBox* ActivatedChannels = nullptr;
    QLineEdit* Edit2 = nullptr;
    QCheckBox *cb_invite = nullptr, *cb_private = nullptr, *cb_secret = nullptr, *cb_noexternal = nullptr,
              *cb_topicops = nullptr, *cb_moderated = nullptr, *cb_limit = nullptr, *cb_key = nullptr;
    QSpinBox* limit_edit = nullptr;
    QLineEdit* key_edit = nullptr;
    QComboBox* ComboBox2 = nullptr; // the ban list

    // Operations.
    // Shows the dialog (Connect page when new) or brings it to the front.
    static Tchannels_dlg* Open(QWidget* owner = nullptr);
    // Joins a room from outside (a web page's chat link).
    static void JoinRoomFromOutside(const QString& room, QWidget* owner = nullptr);
    void SetStatus(const QString& text);
    QString StatusText() const;
    bool Connected() const;
    // The open channel windows (the slots that are in use).
    QList<QWidget*> ChannelWindows() const;
    // Bans of a room as its channel window reports them (the Control page's
    // list).
    void AddBan(const QString& room, const QString& mask);

    // Handlers, named after control and event.
    void connect_buttonClick();
    void disconnect_buttonClick();
    void options_buttonClick();
    void Status_comboEnter();
    void fav_join_buttonClick();
    void fav_delete_buttonClick();
    void fav_add_buttonClick();
    void favorites_tabShow();
    void chan_join_buttonClick();
    void list_buttonClick();
    void channels_listviewColumnClick(int column);
    void who_buttonClick();
    void whois_buttonClick();
    void ping_buttonClick();
    void ctcp_buttonClick(const QString& what);
    void control_tabShow();
    void getinfo_buttonClick();
    void update_buttonClick();
    void unban_buttonClick();
    void FillControlPage(const QString& modeText);
    // The current check states of the Control page.
    TRoomModes ControlModes() const;
    // The nick proposal after a refused nick (modal).
    void ProposeNickDialog(const QString& nick);

    void FormClose(TCloseAction& action) override;
    void FormShow() override;

    // How the dialog reaches the rest of the program; tests replace these.
    struct THooks {
        // A window for a joined room / a query; null when none is made.
        std::function<QWidget*(Tchannels_dlg& dlg, const QString& room)> CreateChannelWindow;
        std::function<QWidget*(Tchannels_dlg& dlg, const QString& name, const QString& sender, const QString& message,
                               bool query)>
            CreateQueryWindow;
        // The main window's window list: kind 1 one-to-one, 2 channel, 3 other.
        std::function<int(QWidget* window, int kind, const QString& caption)> RegisterWindow;
        std::function<void(QWidget* window)> UnregisterWindow;
        // The topic the room's channel window shows.
        std::function<QString(const QString& room)> ChannelTopic;
        // The options dialog on its IRC page.
        std::function<void()> OpenIrcOptions;
        // False when the machine is known to be off-line.
        std::function<bool()> InternetUp;
    };
    static THooks& Hooks();
    // The hooks of the running program: channel and query windows, the
    // console's window menus; and what those windows ask of the dialog.
    static void InstallProgramHooks();

    struct TUi {
        std::function<int(int number, const QString& text, const QString& location)> Error;
        std::function<void(const QString& text)> Notification;
        std::function<void(const QString& text, const QString& title)> NotificationTitled;
        // The nick proposal: returns the nick to use, empty when cancelled.
        std::function<QString(const QString& title, const QString& label, const QString& proposal)> AskNick;
        // A server certificate that could not be verified: true trusts it.
        std::function<bool(const TCertQuestion& question)> AskTrust;
    } Ui;

    // channels.ini and servers.ini in the program directory.
    static QString FavoritesFile();
    static QString ServersFile();
    // The server certificates the user accepted (program directory).
    static QString CertificatesFile();

    static constexpr int kListReserve = 20000;
    // Rows (and text) beyond these are not kept: a server may send rows
    // without end.
    static constexpr int kListLimit = 200000;
    static constexpr qint64 kListBytes = 48LL * 1024 * 1024;
    // Bans shown for the Control page's room.
    static constexpr int kBanLimit = 1000;
    // The last invitation: a button beside each page's status line joins
    // the room after the usual question; nothing opens unasked.
    QList<QPushButton*> InviteButtons;
    const QString& PendingInvite() const { return FInviteRoom; }
    // The Personals page's result rows kept (the latest).
    static constexpr int kUserRowLimit = 20000;

private:
    void buildConnectPage();
    void buildFavoritesPage();
    void buildChannelsPage();
    void buildPersonalsPage();
    void buildControlPage();
    void wireSession();
    // DCC offers and own /DCC commands: their windows (channels_dlg_dcc.cpp).
    void wireDcc();
    void setConnectedControls(bool on);
    void pageShown();
    void readFavorites();
    void joinSelectedRoom(const QString& room);
    void addUserRow(const QString& section, const QString& data);
    QString personalsNick(int key);
    void showPersonals();
    void showWhois();
    void openJoinDialog(const QString& caption, const QString& label, const QString& preset);
    void roomJoined(const QString& room);
    void privWindow(const QString& name, const QString& sender, const QString& message, bool query);
    void sessionClosed(int error);
    // TLS and SASL of the server about to be connected (servers.ini), the
    // question about an unverified certificate, the login's outcome.
    void applySecurity();
    void wireSecurity();
    void connectFailed();
    void ircMessage(const QString& sender, const QString& command, const QString& target, const QString& values);
    void systemMessage(const QString& sender, const QString& prefix, const QString& message, int kind);
    void roomListEnd();
    void flushRoomRows();
    QString controlRoom() const;
    bool validControlRoom() const;
    // The Control page with room selected (the first room when it is not
    // open), asking the server about it once.
    void showControlPage(const QString& room);
    void showNotice(const QString& text, const QString& title);
    void invited(const QString& from, const QString& room);
    // A CTCP reply (or PING reply) from nick: shown on the Personals page
    // when we asked nick, else only as a status line.
    void ctcpReply(const QString& nick, const QString& kind, const QString& value);
    void closeChannelWindows();

    QList<QPointer<QWidget>> FChannelSlots;
    QPointer<TForm_Join> FJoin;
    TRoomModes FCurrentModes;
    QString FRememberedTopic;
    bool FSkipWhois = false;
    // The line being handled has nothing but a text after its target (a
    // MOTD line, most errors): its system message reads as it stands.
    bool FReplyIsText = false;
    // The numeric reply just received, known by its sender and parameters:
    // its text is worded by the language file when the session shows it.
    int FReplyNumeric = -1;
    QString FReplySender, FReplyValues;
    // One question to the user at a time, however many refusals or notices
    // the server sends meanwhile.
    bool FAskingNick = false;
    bool FShowingNotice = false;
    int FSortDirection[2] = {1, 1};
    QTimer* FRoomFlush = nullptr;
    bool FClosing = false;
    bool FAskingTrust = false;
    qint64 FRoomListBytes = 0;
    QString FInviteRoom, FInviteFrom;
    QTimer* FInviteExpiry = nullptr;
};
