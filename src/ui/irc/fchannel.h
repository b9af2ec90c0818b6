#pragma once
// TfChannel: the window of one joined IRC room. The output view `RichChat1`
// shows the room's messages and status lines (joins, parts, operator and
// voice changes, kicks, quits, nick changes, as far as the session reports
// them), the member list `ListBox1` on the right lists the members (see
// memberlist.h), and the one-line input `memo_input` sends to the room. The
// room chat `RoomChat1` binds all three to the IRC session. The caption
// reads "Room #talk <+nt> - topic" and follows the room's modes and topic.
//
// The chat-room dialog opens one for every own JOIN the server confirms:
//
//   irc.OnRoomJoin = [](TTomIRC& irc, const QString& room, const QString&) {
//       TfChannel::Open(irc, room);          // bound, listed, shown in front
//   };
//   TfChannel* w = TfChannel::Find(QStringLiteral("#talk"));
//
// The window lists itself in the console's channel menu under the room's
// name (kind 2) and leaves it when it goes. What it needs of the dialog (the
// status bar, the WHOIS record, the Control page, DCC file offers, the ban
// list) goes through IrcWindowHost().
//
// Member actions (the member menu, a double click for a private chat) act
// on nicks the server sent. Each nick (and the room, and the user and host
// names a ban is built from) is checked first (IrcWire::IsSafeName), and
// each action goes out as the protocol line it stands for, never through
// the command interpreter: a name that could change the command is refused
// with a status text.
//
// Closing the window leaves the room (PART) unless the server already said
// we left; the server's confirmation of a PART closes the window, and so
// does being kicked (with a notice naming the room and the kicker).

#include "irc/irctypes.h"
#include "ui/widgets/vorlage.h"

#include <QPointer>

class QAction;
class QFileDialog;
class QMenu;
class TAvatarMemo;
class TChatInputMenu;
class TOutputMenu;
class TMemberList;
class TRichChat;
class TRoomChat;
class TTomIRC;

class TfChannel : public Tvorlage {
    Q_OBJECT
public:
    // For a room the session confirmed we joined: creates the window bound
    // to the session, lists it in the channel menu and shows it in front.
    // An open window of the room comes to the front instead. Null when the
    // name the server gave is no usable room name.
    static TfChannel* Open(TTomIRC& irc, const QString& room);
    // The open window of a room (names compared as the server compares
    // them); null when there is none.
    static TfChannel* Find(const QString& room);
    // The open channel windows, oldest first.
    static QList<TfChannel*> All();
    // The member changes the windows show status lines for, from the
    // switches IRC/Join, Part, getOp, LooseOp, kick, Quit, NickChange,
    // getVoice and LooseVoice (each on unless set false). A window reads
    // them when it is bound and leaves out the other lines itself, so the
    // session may report every change (a window must learn that we were
    // kicked, whatever IRC/kick says).
    static TEnabledRoomEvents RoomEventsFromSettings();
    // Where channel and query windows log: IRC/LogFiles, or the program
    // directory's "files" when that is empty.
    static QString LogDirectory();

    explicit TfChannel(QWidget* owner = nullptr);
    ~TfChannel() override;

    // Components.
    TRichChat* RichChat1 = nullptr;
    TMemberList* ListBox1 = nullptr;
    TAvatarMemo* memo_input = nullptr;
    TRoomChat* RoomChat1 = nullptr;
    QMenu* UserContext = nullptr;
    QAction *mi_query = nullptr, *mi_dcc = nullptr, *mi_dccchat = nullptr, *mi_dccsend = nullptr;
    QAction *mi_ctcp = nullptr, *mi_ping = nullptr, *mi_finger = nullptr, *mi_version = nullptr, *mi_time = nullptr;
    QAction *mi_who = nullptr, *mi_whois = nullptr;
    QAction *mi_op = nullptr, *mi_deop = nullptr, *mi_kick = nullptr, *mi_ban = nullptr, *mi_kickban = nullptr;
    QMenu* ChannelContext = nullptr;
    TOutputMenu* OutputMenu = nullptr; // Copy, Select all and Log below the channel modes
    QAction *mi_channelmodes = nullptr, *mi_copy = nullptr, *mi_selectall = nullptr, *mi_log = nullptr;
    TChatInputMenu* popup_input = nullptr;

    // Binds the room chat to the session for a room (Open does it before
    // it shows the window).
    void Bind(TTomIRC& irc, const QString& room);
    const QString& Room() const;
    TTomIRC* IRC() const;
    // The server confirmed that we left the room (or we were kicked).
    bool Parted() const { return FParted; }
    // "Room #talk <+nt> - topic" (without control codes).
    QString CaptionText() const;

    enum TMemberAction {
        ma_Query,
        ma_DCCChat,
        ma_DCCSend,
        ma_Ping,
        ma_Finger,
        ma_Version,
        ma_Time,
        ma_Who,
        ma_Whois,
        ma_Op,
        ma_Deop,
        ma_Kick,
        ma_Ban,
        ma_KickBan
    };
    // The member item under the last right click in any channel window.
    static const QString& RememberedMember();
    // What a right click on a member does before the menu shows: the item
    // is remembered and the menu's items enabled for it.
    void PrepareUserContext(const QString& item);
    // Runs a member menu action on the remembered member; false when it was
    // refused (a name that cannot go into a command, pinging oneself, not
    // connected).
    bool MemberAction(TMemberAction action);
    // Ban (1) or kick and ban (2): what the next full-name answer does.
    static int BanMode();

    // The output menu's own item.
    void ChannelModesClick();

    // The room chat's events.
    void RoomChat1UserChange(const QString& ARoom, const QString& AUser, const QString& aOtherUser,
                             const QString& AReason, TUserEventKind aKind);
    void RoomChat1InfoChange();
    // A status line that is no member change: an invitation by a member,
    // a netsplit or the netjoin after it.
    void RoomChat1RoomStatus(TRoomStatusKind kind, const QString& who, const QStringList& names);
    void RoomChat1PartRoom();
    void RoomChat1FullName(const QString& ANick, const QString& aUser, const QString& AHost);

    void FormShow() override;
    void FormClose(TCloseAction& action) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void buildMenus();
    void applyChatColours();
    void focusInput();
    void showStatus(const QString& text);
    // The time of the line being shown when it comes late (history).
    QString stamp() const;
    // A name from the server that may go into a command; otherwise the
    // refusal is shown and false returned.
    bool usable(const QString& name, int kind);
    // A protocol line built from checked names, counted by flood protection.
    bool sendLine(const QString& line, const QString& shownCommand);
    void offerFile(const QString& nick);
    void banFromFullName(const QString& nick, const QString& user, const QString& host);

    QPointer<TTomIRC> FIRC;
    TEnabledRoomEvents FShownEvents = AllRoomEvents;
    bool FParted = false;
    bool FClosing = false;
};
