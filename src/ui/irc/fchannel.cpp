/*
 * Runs the window of one IRC room: an output view, a member list and a one-line input, bound to a
 * TTomIRC session by a TRoomChat. Open looks for a window already showing the room before creating
 * one, using a process-wide list of QPointers that skips windows being closed. The room chat's
 * events become output lines, captions and notifications. The member list's context menu becomes
 * IRC lines through MemberAction and sendLine, which check names and line size first. Anything
 * beyond the window (status, DCC, ban list, channel modes) goes through optional callbacks in
 * IrcWindowHost(). Closing sends PART unless the window is already out of the room, detaches the
 * room chat and frees the window.
 */
#include "ui/irc/fchannel.h"

#include "chat/chattext.h"
#include "config/appdir.h"
#include "config/dformat.h"
#include "config/diag.h"
#include "config/ini.h"
#include "config/lang.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "irc/ircwire.h"
#include "irc/roomchat.h"
#include "irc/tomirc.h"
#include "ui/irc/chat_win.h"
#include "ui/irc/ircwindowhost.h"
#include "ui/irc/memberlist.h"
#include "ui/irc/outputmenu.h"
#include "ui/widgets/avatarmemo.h"
#include "ui/widgets/chatinputmenu.h"
#include "ui/widgets/chatlinks.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/notifications.h"
#include "ui/widgets/richchat.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/windowmenus.h"

#include <QAction>
#include <QBoxLayout>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

namespace {
const QString kSection = QStringLiteral("UChannel");

QString T(int n)
{
    return LangText(kSection, n);
}

// Each constructed window appends itself. Entries turn null when their windows are destroyed and
// are pruned at the next construction.
QList<QPointer<TfChannel>>& openWindows()
{
    static QList<QPointer<TfChannel>> list;
    return list;
}

// The member item last right-clicked or double-clicked, prefix included. All channel windows share
// it, and MemberAction reads it instead of taking the item as an argument.
QString& rememberedMember()
{
    static QString item;
    return item;
}

// 1 bans only, and 2 kicks first and then bans. It is set by MemberAction and read when the WHO
// answer arrives; all windows share it, so the last request decides.
int& banMode()
{
    static int mode = 1;
    return mode;
}

// A name as a status text may show it: control characters made visible,
// and no longer than a line.
QString printable(const QString& s)
{
    // A 100-character name shows its first 80 characters plus "...", and a tab in it shows as '?'.
    QString out;
    for (QChar c : s.left(80))
        out += c.unicode() < 32 || c.unicode() == 127 ? QChar(u'?') : c;
    return s.size() > 80 ? out + QStringLiteral("...") : out;
}

// What the member list's tooltip says about a member: the item and what is
// known (user and host, account, real name, away). Every piece came from
// the server: it shows as text, never as markup.
QString memberToolTip(const QString& item, const TMemberInfo& info)
{
    // For example, item "@bob" with user "b" and host "h" gives "@bob (b@h)"; without a user it
    // gives "@bob (h)".
    QString head = item;
    if (!info.host.isEmpty())
        head += QStringLiteral(" (") + (info.user.isEmpty() ? QString() : info.user + u'@') + info.host + u')';
    QStringList lines{printable(head)};
    if (!info.account.isEmpty())
        lines << DFormat(T(50), {printable(info.account)});
    if (!info.realName.isEmpty())
        lines << DFormat(T(51), {printable(StripChatCodes(info.realName))});
    if (info.away)
        lines << T(52);
    // Escaping comes after printable, so server text such as "<b>" shows literally inside the <qt>
    // rich text.
    for (QString& l : lines)
        l = l.toHtmlEscaped();
    return QStringLiteral("<qt>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</qt>");
}

// The member item without its prefix symbol.
QString nickOfItem(const QString& item, const TTomIRC* irc)
{
    // Without a session it falls back to "@+". The loop strips the whole leading run of symbols,
    // so "@+alice" gives "alice".
    const QString symbols = irc ? irc->Support().PrefixSymbols() : QStringLiteral("@+");
    qsizetype n = 0;
    while (n < item.size() && symbols.contains(item[n]))
        ++n;
    return item.mid(n);
}
} // namespace

TIrcWindowHost& IrcWindowHost()
{
    // One host serves the whole process. Its callbacks may be unset, so every use checks for one
    // first.
    static TIrcWindowHost host;
    return host;
}

// ---------------------------------------------------------------------------

TfChannel* TfChannel::Open(TTomIRC& irc, const QString& room)
{
    // A room name that fails IsSafeName gets no window; the log shows it through printable.
    if (!IrcWire::IsSafeName(room, IrcWire::nk_Channel)) {
        DebugOut(QStringLiteral("TfChannel: no window for the room name %1").arg(printable(room)));
        return nullptr;
    }
    // If a window already shows the same room it is raised and returned, so no second window
    // opens.
    if (TfChannel* w = Find(room)) {
        BringWindowToFront(w);
        return w;
    }
    auto* w = new TfChannel();
    w->Bind(irc, room);
    w->AddToWindowMenu(wk_Channel, room);
    w->show();
    BringWindowToFront(w);
    return w;
}

TfChannel* TfChannel::Find(const QString& room)
{
    for (const QPointer<TfChannel>& p : openWindows()) {
        TfChannel* w = p.data();
        // Windows inside FormClose are skipped, so an Open during a close gets a fresh window.
        if (!w || w->FClosing)
            continue;
        // A bound window compares with the session's SameNick, which follows the server's case
        // rules; an unbound one compares case-insensitively.
        const bool same =
            w->FIRC ? w->FIRC->SameNick(w->Room(), room) : w->Room().compare(room, Qt::CaseInsensitive) == 0;
        if (same)
            return w;
    }
    return nullptr;
}

QList<TfChannel*> TfChannel::All()
{
    QList<TfChannel*> out;
    for (const QPointer<TfChannel>& p : openWindows())
        if (p && !p->FClosing)
            out << p.data();
    return out;
}

TEnabledRoomEvents TfChannel::RoomEventsFromSettings()
{
    const QList<const TSetting*>& keys = Settings::IrcRoomEvents();
    TEnabledRoomEvents events = 0;
    // Setting k enables the event kind with value k, for k from 0 to 8; an unchecked setting
    // leaves its bit clear.
    for (int k = 0; k < 9; ++k)
        if (keys[k]->Bool())
            events |= RoomEventBit(TUserEventKind(k));
    return events;
}

QString TfChannel::LogDirectory()
{
    const QString dir = Settings::IrcLogFiles.StringOr(QString()).trimmed();
    // A blank setting gives the default directory.
    return dir.isEmpty() ? Settings::IrcLogFiles.DefaultText() : dir;
}

const QString& TfChannel::RememberedMember()
{
    return rememberedMember();
}

int TfChannel::BanMode()
{
    return banMode();
}

TfChannel::TfChannel(QWidget* owner) : Tvorlage(owner, QStringLiteral("fChannel"))
{
    // Pruning here keeps the shared list from filling up with dead pointers.
    openWindows().removeAll(nullptr);
    openWindows().append(this);
    resize(600, 400);

    RichChat1 = new TRichChat(Panel);
    RichChat1->setObjectName(QStringLiteral("RichChat1"));
    RichChat1->setFrameShape(QFrame::NoFrame);
    RichChat1->OnURLClick = [](TRichChat&, const QString& url) { OpenChatLink(url); };

    ListBox1 = new TMemberList(Panel);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setFixedWidth(122);
    ListBox1->setFrameShape(QFrame::NoFrame);

    memo_input = new TAvatarMemo(Panel);
    memo_input->setObjectName(QStringLiteral("memo_input"));
    memo_input->setFrameShape(QFrame::NoFrame);
    memo_input->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_input->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo_input->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo_input->document()->setDocumentMargin(2);
    // One text line plus 6 pixels, with no scroll bars, keeps the input to a single row.
    memo_input->setFixedHeight(memo_input->fontMetrics().lineSpacing() + 6);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(2);
    top->addWidget(RichChat1, 1);
    top->addWidget(ListBox1);
    auto* layout = new QVBoxLayout(Panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(top, 1);
    layout->addWidget(memo_input);

    RoomChat1 = new TRoomChat(this);
    RoomChat1->setObjectName(QStringLiteral("RoomChat1"));
    RoomChat1->setInputMemo(memo_input);
    RoomChat1->setOutputColorMemo(RichChat1);
    RoomChat1->setUserList(ListBox1->Model());
    RoomChat1->setEnableProtokoll(false);
    RoomChat1->OnUserChange = [this](TTomIRC&, const QString& room, const QString& user, const QString& other,
                                     const QString& reason,
                                     TUserEventKind kind) { RoomChat1UserChange(room, user, other, reason, kind); };
    RoomChat1->OnInfoChange = [this](TTomIRC&) { RoomChat1InfoChange(); };
    // A line that names us, while the program is in the background.
    RoomChat1->OnIncommingMessage = [this](TTomIRC& irc, const QString& nick, const QString& text) {
        // A notification rises only when the line, with chat codes stripped, names the own nick.
        // The "room:" tag keys it to this room.
        if (NamesNick(StripChatCodes(text), irc.Nick()))
            Notifications::RaiseFor(TNotifyKind::Mention, QStringLiteral("room:") + Room(),
                                    Notifications::Summary(TNotifyKind::Mention, Room()),
                                    u'<' + nick + QStringLiteral("> ") + text, this);
    };
    RoomChat1->OnPartRoom = [this](TTomIRC&) { RoomChat1PartRoom(); };
    RoomChat1->OnFullName = [this](const QString& nick, const QString& user, const QString& host) {
        RoomChat1FullName(nick, user, host);
    };
    RoomChat1->OnRoomBanList = [](TTomIRC&, const QString& room, const QString& mask) {
        if (IrcWindowHost().BanListEntry)
            IrcWindowHost().BanListEntry(room, mask);
    };
    RoomChat1->OnBanListEnd = [](TTomIRC&, const QString& room, const QString&) {
        if (IrcWindowHost().BanListEnd)
            IrcWindowHost().BanListEnd(room);
    };
    RoomChat1->OnRoomStatus = [this](TTomIRC&, TRoomStatusKind kind, const QString& who, const QStringList& names) {
        RoomChat1RoomStatus(kind, who, names);
    };
    // Tooltip data comes from the room chat. The null test covers the time after the destructor
    // has deleted it.
    ListBox1->Model()->InfoOf = [this](const QString& nick) {
        return RoomChat1 ? RoomChat1->MemberInfo(nick) : TMemberInfo();
    };
    ListBox1->Model()->ToolTipOf = memberToolTip;

    buildMenus();
    applyChatColours();

    ListBox1->OnItemContext = [this](TMemberList&, const QString& item, const QPoint& globalPos) {
        PrepareUserContext(item);
        UserContext->popup(globalPos);
    };
    ListBox1->OnLeftPress = [this](TMemberList&) {
        ActivateAmongTemplates();
        focusInput();
    };
    // A double-click opens a query with that member through the shared remembered item.
    ListBox1->OnItemDoubleClick = [this](TMemberList&, const QString& item) {
        rememberedMember() = item;
        MemberAction(ma_Query);
    };
    // The output, the input and the panel all report to eventFilter, which handles focus, Escape,
    // Ctrl+C and the modes double-click.
    RichChat1->viewport()->installEventFilter(this);
    memo_input->installEventFilter(this);
    Panel->installEventFilter(this);

    // Set again by Bind once the room is known.
    SetWindowCaption(this, CaptionText());
}

TfChannel::~TfChannel()
{
    // The room chat goes first, while the controls it is bound to exist.
    delete RoomChat1;
    // Set to null because callbacks such as the member tooltip test RoomChat1 while the child
    // widgets are destroyed.
    RoomChat1 = nullptr;
}

void TfChannel::buildMenus()
{
    // Creates an action with its language text and object name, and returns it for the mi_ fields.
    const auto item = [this](QMenu* menu, int text, const char* name) {
        QAction* a = menu->addAction(T(text));
        a->setObjectName(QLatin1String(name));
        return a;
    };
    UserContext = new QMenu(this);
    UserContext->setObjectName(QStringLiteral("UserContext"));
    UserContext->setToolTipsVisible(true);
    mi_query = item(UserContext, 31, "mi_query");
    UserContext->addSeparator();
    auto* dcc = new QMenu(T(32), UserContext);
    dcc->setObjectName(QStringLiteral("mi_dccmenu"));
    mi_dcc = UserContext->addMenu(dcc);
    mi_dcc->setObjectName(QStringLiteral("mi_dcc"));
    mi_dccchat = item(dcc, 33, "mi_dccchat");
    mi_dccsend = item(dcc, 34, "mi_dccsend");
    auto* ctcp = new QMenu(T(35), UserContext);
    ctcp->setObjectName(QStringLiteral("mi_ctcpmenu"));
    mi_ctcp = UserContext->addMenu(ctcp);
    mi_ctcp->setObjectName(QStringLiteral("mi_ctcp"));
    mi_ping = item(ctcp, 36, "mi_ping");
    mi_finger = item(ctcp, 37, "mi_finger");
    mi_version = item(ctcp, 38, "mi_version");
    mi_time = item(ctcp, 39, "mi_time");
    UserContext->addSeparator();
    mi_who = item(UserContext, 40, "mi_who");
    mi_whois = item(UserContext, 41, "mi_whois");
    UserContext->addSeparator();
    mi_op = item(UserContext, 42, "mi_op");
    mi_deop = item(UserContext, 43, "mi_deop");
    mi_kick = item(UserContext, 44, "mi_kick");
    mi_ban = item(UserContext, 45, "mi_ban");
    mi_kickban = item(UserContext, 46, "mi_kickban");
    const std::pair<QAction*, TMemberAction> actions[] = {
        {mi_query, ma_Query},   {mi_dccchat, ma_DCCChat}, {mi_dccsend, ma_DCCSend}, {mi_ping, ma_Ping},
        {mi_finger, ma_Finger}, {mi_version, ma_Version}, {mi_time, ma_Time},       {mi_who, ma_Who},
        {mi_whois, ma_Whois},   {mi_op, ma_Op},           {mi_deop, ma_Deop},       {mi_kick, ma_Kick},
        {mi_ban, ma_Ban},       {mi_kickban, ma_KickBan},
    };
    // Each action triggers MemberAction with its own kind. The init-capture copies the value out
    // of the structured binding.
    for (const auto& [a, action] : actions)
        connect(a, &QAction::triggered, this, [this, action = action] { MemberAction(action); });

    ChannelContext = new QMenu(this);
    ChannelContext->setObjectName(QStringLiteral("ChannelContext"));
    mi_channelmodes = item(ChannelContext, 15, "mi_channelmodes");
    ChannelContext->addSeparator();
    // TOutputMenu fills the rest of ChannelContext with copy, select-all and log entries; its
    // actions are kept in the fields below.
    OutputMenu = new TOutputMenu(ChannelContext, RichChat1, RoomChat1, T(16), T(17), T(18));
    mi_copy = OutputMenu->Copy();
    mi_selectall = OutputMenu->SelectAll();
    mi_log = OutputMenu->Log();
    connect(mi_channelmodes, &QAction::triggered, this, [this] { ChannelModesClick(); });

    popup_input = new TChatInputMenu(memo_input, this);
}

void TfChannel::applyChatColours()
{
    const TSkinColors& c = SkinColors();
    QPalette pal = Panel->palette();
    pal.setColor(QPalette::Window, TColorToQColor(c.WindowColor));
    Panel->setPalette(pal);
    // The output, the member list and the input share the chat colours; the panel takes the window
    // colour that shows in the gaps.
    for (QWidget* w :
         {static_cast<QWidget*>(RichChat1), static_cast<QWidget*>(ListBox1), static_cast<QWidget*>(memo_input)}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Base, TColorToQColor(c.ChatBackground));
        p.setColor(QPalette::Text, TColorToQColor(c.ChatForeground));
        w->setPalette(p);
    }
}

void TfChannel::Bind(TTomIRC& irc, const QString& room)
{
    // FIRC is a QPointer, so every method sees null once the session is destroyed.
    FIRC = &irc;
    // Read once per Bind, so later changes to the settings do not reach a window that is already
    // open.
    FShownEvents = RoomEventsFromSettings();
    // The session hands the list its case mapping when the room chat joins it.
    TMemberListModel* model = ListBox1->Model();
    // The symbols are set before the room chat binds, so member items are handled with the
    // server's prefixes from the start.
    model->SetPrefixSymbols(irc.Support().PrefixSymbols());
    RoomChat1->setNickorRoomName(room);
    RoomChat1->setIRC(&irc);
    SetWindowCaption(this, CaptionText());
}

const QString& TfChannel::Room() const
{
    return RoomChat1->NickorRoomName();
}

TTomIRC* TfChannel::IRC() const
{
    return FIRC.data();
}

QString TfChannel::CaptionText() const
{
    // Topics carry colours and may carry anything else: the caption shows
    // their plain text on one line.
    QString topic = StripChatCodes(RoomChat1->Topic());
    // Control characters such as a tab or newline in the topic become spaces.
    for (QChar& c : topic)
        if (c.unicode() < 32)
            c = u' ';
    // The caption holds the language text, the room, its modes in angle brackets and the topic.
    return T(1) + QStringLiteral(" %1 <%2> - %3").arg(Room(), StripChatCodes(RoomChat1->Modes()), topic);
}

void TfChannel::showStatus(const QString& text)
{
    // Without a host status callback the text only goes to the debug log.
    if (IrcWindowHost().ShowStatus)
        IrcWindowHost().ShowStatus(text);
    else
        DebugOut(QStringLiteral("TfChannel %1: %2").arg(Room(), text));
}

bool TfChannel::usable(const QString& name, int kind)
{
    // The kind arrives as an int and is cast to IrcWire's name kind; a failing name shows a status
    // with the printable name.
    if (IrcWire::IsSafeName(name, IrcWire::TNameKind(kind)))
        return true;
    showStatus(DFormat(T(48), {printable(name)}));
    return false;
}

bool TfChannel::sendLine(const QString& line, const QString& shownCommand)
{
    TTomIRC* irc = FIRC.data();
    if (!irc)
        return false;
    // A line that would be cut on the way out would be another command.
    if (IrcWire::WireSize(line, irc->OutputAnsi()) > IrcWire::kMaxContent) {
        showStatus(DFormat(T(48), {printable(line)}));
        return false;
    }
    showStatus(T(13) + QStringLiteral(": ") + shownCommand);
    // Returns the session's own result of sending.
    return irc->SendOwnLine(line);
}

void TfChannel::PrepareUserContext(const QString& item)
{
    rememberedMember() = item;
    TTomIRC* irc = FIRC.data();
    const QString nick = nickOfItem(item, irc);
    // For the own nick, DCC and CTCP are disabled. The operator actions depend only on whether we
    // are an operator in the room.
    const bool self = irc && irc->IsOwnNick(nick);
    const bool op = RoomChat1->SelfIsOperator();
    // DCC chat needs the session's OnDCCChat callback, and DCC send needs the host's DCCSendFile.
    const bool dccChat = !self && irc && irc->OnDCCChat;
    const bool dccSend = !self && IrcWindowHost().DCCSendFile != nullptr;
    mi_dccchat->setEnabled(dccChat);
    mi_dccsend->setEnabled(dccSend);
    mi_dcc->setEnabled(dccChat || dccSend);
    // Without the DCC windows there is nothing to connect: say so.
    mi_dcc->setToolTip(dccChat || dccSend || self ? QString() : T(47));
    mi_ctcp->setEnabled(!self);
    for (QAction* a : {mi_op, mi_deop, mi_kick, mi_ban, mi_kickban})
        a->setEnabled(op);
}

bool TfChannel::MemberAction(TMemberAction action)
{
    TTomIRC* irc = FIRC.data();
    // Copied because the shared value can change while a dialog, such as the one in offerFile,
    // runs the event loop.
    const QString item = rememberedMember();
    const QString nick = nickOfItem(item, irc);
    const QString room = Room();
    // Every action needs a session and a nick that passes the safe-name check.
    if (!irc || !usable(nick, IrcWire::nk_Nick))
        return false;
    // Actions that change the room also need a safe room name.
    const bool needsRoom =
        action == ma_Op || action == ma_Deop || action == ma_Kick || action == ma_Ban || action == ma_KickBan;
    if (needsRoom && !usable(room, IrcWire::nk_Channel))
        return false;
    // A CTCP request is a PRIVMSG whose text is wrapped in \001 characters, for example "PRIVMSG
    // bob :\001VERSION\001", shown as "/CTCP bob Version".
    const auto ctcp = [&](const char* what, const char* shown) {
        return sendLine(QStringLiteral("PRIVMSG ") + nick + QStringLiteral(" :\001") + QLatin1String(what) + QChar(1),
                        QStringLiteral("/CTCP ") + nick + u' ' + QLatin1String(shown));
    };
    switch (action) {
    case ma_Query: {
        showStatus(T(13) + QStringLiteral(": /QUERY ") + nick);
        // The query window is searched for by nick and raised only after OpenQuery succeeded.
        if (!irc->OpenQuery(nick))
            return false;
        if (Tchat_win* q = Tchat_win::Find(nick))
            BringWindowToFront(q);
        return true;
    }
    case ma_DCCChat:
        if (!irc->OnDCCChat || irc->IsOwnNick(nick))
            return false;
        showStatus(T(13) + QStringLiteral(": /DCC chat ") + nick);
        // true marks our own offer; the address and port stay empty because no offer arrived.
        irc->OnDCCChat(*irc, true, nick, QString(), QString());
        return true;
    case ma_DCCSend:
        if (!IrcWindowHost().DCCSendFile || irc->IsOwnNick(nick))
            return false;
        offerFile(nick);
        return true;
    case ma_Ping: {
        if (irc->IsOwnNick(nick)) {
            showStatus(T(14));
            return false;
        }
        // The status shows the current local epoch seconds next to the ping that SendCTCPPing
        // sends.
        showStatus(T(13) + QStringLiteral(": /CTCP ") + nick + QStringLiteral(" PING ") +
                   QString::number(TTomIRC::LocalEpochSeconds()));
        irc->SendCTCPPing(nick);
        return true;
    }
    case ma_Finger:
        return ctcp("FINGER", "Finger");
    case ma_Version:
        return ctcp("VERSION", "Version");
    case ma_Time:
        return ctcp("TIME", "Time");
    case ma_Who:
        return sendLine(QStringLiteral("WHO ") + nick, QStringLiteral("/WHO ") + nick);
    case ma_Whois:
        // PrepareWhois runs before the request goes out, so the host is ready when the answer
        // comes.
        if (IrcWindowHost().PrepareWhois)
            IrcWindowHost().PrepareWhois(*irc, nick);
        return sendLine(QStringLiteral("WHOIS ") + nick, QStringLiteral("/WHOIS ") + nick);
    case ma_Op:
    case ma_Deop: {
        // Gives, for example, "MODE #room +o bob".
        const QString mode = action == ma_Op ? QStringLiteral(" +o ") : QStringLiteral(" -o ");
        return sendLine(QStringLiteral("MODE ") + room + mode + nick, QStringLiteral("/MODE ") + room + mode + nick);
    }
    case ma_Kick:
        return sendLine(QStringLiteral("KICK ") + room + u' ' + nick, QStringLiteral("/KICK ") + room + u' ' + nick);
    case ma_Ban:
    case ma_KickBan:
        // The ban needs the member's user and host: asked for with WHO,
        // answered through OnFullName.
        banMode() = action == ma_Ban ? 1 : 2;
        showStatus(T(13) + QStringLiteral(": /WHO ") + nick);
        RoomChat1->RequestFullName(nick);
        // Returns whether a WHO answer is now awaited.
        return RoomChat1->FullNamePending();
    }
    return false;
}

void TfChannel::offerFile(const QString& nick)
{
    // dialog.exec runs the event loop and the window may close meanwhile, so self is tested after
    // it.
    QPointer<TfChannel> self(this);
    QFileDialog dialog(this, T(49), AppDir());
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || !self || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().constFirst();
    // FIRC is tested again because the session can go while the dialog is open; the size comes
    // from the chosen file.
    if (FIRC && IrcWindowHost().DCCSendFile)
        IrcWindowHost().DCCSendFile(*FIRC, nick, file, QFileInfo(file).size());
}

void TfChannel::RoomChat1FullName(const QString& ANick, const QString& aUser, const QString& AHost)
{
    banFromFullName(ANick, aUser, AHost);
}

void TfChannel::banFromFullName(const QString& nick, const QString& user, const QString& host)
{
    // The user and host come from the server: a wildcard in either would
    // ban others as well.
    const QString room = Room();
    // All four parts must pass their safe-name checks; the first one that fails shows a status and
    // stops the ban.
    if (!usable(nick, IrcWire::nk_Nick) || !usable(room, IrcWire::nk_Channel) || !usable(user, IrcWire::nk_User) ||
        !usable(host, IrcWire::nk_Host))
        return;
    // For a kick-ban, a KICK that cannot be sent stops the ban as well.
    if (banMode() == 2 &&
        !sendLine(QStringLiteral("KICK ") + room + u' ' + nick, QStringLiteral("/KICK ") + room + u' ' + nick))
        return;
    // The mask matches any nick from that user and host, for example "*!bob@h".
    const QString mask = QStringLiteral("*!") + user + u'@' + host;
    sendLine(QStringLiteral("MODE ") + room + QStringLiteral(" +b ") + mask,
             QStringLiteral("/MODE ") + room + QStringLiteral(" +b ") + mask);
}

void TfChannel::ChannelModesClick()
{
    if (IrcWindowHost().ShowChannelModes)
        IrcWindowHost().ShowChannelModes(Room());
}

void TfChannel::RoomChat1UserChange(const QString& ARoom, const QString& AUser, const QString& aOtherUser,
                                    const QString& AReason, TUserEventKind aKind)
{
    const QString u = NickOf(AUser), o = NickOf(aOtherUser);
    // An event without a room is shown for this window's room.
    const QString room = ARoom.isEmpty() ? Room() : ARoom;
    QString text;
    switch (aKind) {
    case ru_Join:
        text = DFormat(T(2), {u, room});
        break;
    case ru_part:
        text = DFormat(T(3), {u, room});
        break;
    case ru_getop:
        text = DFormat(T(4), {u, o});
        break;
    case ru_looseop:
        // For op and voice losses the two names change places against the gains, to fit their
        // language texts.
        text = DFormat(T(5), {o, u});
        break;
    case ru_kick:
        text = DFormat(T(6), {u, room, o});
        break;
    case ru_quit:
        text = DFormat(T(8), {u, AReason});
        break;
    case ru_Nick:
        text = DFormat(T(9), {u, o});
        break;
    case ru_getvoice:
        text = DFormat(T(10), {u, o});
        break;
    case ru_looseVoice:
        text = DFormat(T(11), {o, u});
        break;
    }
    // Both prefixes are bold; lines about gaining op use another colour code than all other lines.
    const QString prefix = aKind == ru_getop ? QStringLiteral("\002\0034+++ ") : QStringLiteral("\002\00310+++ ");
    // The line shows only when its kind's bit is in FShownEvents; the kick handling below runs
    // either way.
    if (FShownEvents & RoomEventBit(aKind))
        RichChat1->AddText(stamp() + prefix + text);

    // It is our own nick that was kicked.
    if (aKind == ru_kick && FIRC && FIRC->IsOwnNick(u)) {
        // We are out of the room already: closing sends no PART.
        FParted = true;
        const QString notice = DFormat(T(7), {room, o});
        // Deferred, so the room chat's event finishes before the window closes and is freed; the
        // notice follows the close.
        QTimer::singleShot(0, this, [this, notice] {
            close();
            ShowNotification(notice);
        });
    }
}

void TfChannel::RoomChat1RoomStatus(TRoomStatusKind kind, const QString& who, const QStringList& names)
{
    QString text;
    switch (kind) {
    case rs_Invite:
        // Invites always show; names.value(0) gives an empty string when the list is empty.
        text = DFormat(T(53), {who, names.value(0), Room()});
        break;
    case rs_NetSplit:
        // Shown as the quits it stands for would be.
        if (!(FShownEvents & RoomEventBit(ru_quit)))
            return;
        // The names are joined with ", " into one line.
        text = DFormat(T(54), {who, names.join(QStringLiteral(", "))});
        break;
    case rs_NetJoin:
        if (!(FShownEvents & RoomEventBit(ru_Join)))
            return;
        text = DFormat(T(55), {who, names.join(QStringLiteral(", "))});
        break;
    }
    // Uses the same prefix as the room events other than gaining op.
    RichChat1->AddText(stamp() + QStringLiteral("\002\00310+++ ") + text);
}

QString TfChannel::stamp() const
{
    // An unbound window writes lines without a time stamp.
    return FIRC ? FIRC->StampText() : QString();
}

void TfChannel::RoomChat1InfoChange()
{
    // The server's prefix symbols may have changed, so the list gets them again before the caption
    // is rebuilt with the new topic and modes.
    if (FIRC)
        ListBox1->Model()->SetPrefixSymbols(FIRC->Support().PrefixSymbols());
    SetWindowCaption(this, CaptionText());
}

void TfChannel::RoomChat1PartRoom()
{
    // FParted is set before close, so FormClose sends no PART for a room we have already left.
    FParted = true;
    close();
}

void TfChannel::focusInput()
{
    // A disabled input is left without focus.
    if (memo_input->isEnabled())
        memo_input->setFocus();
}

void TfChannel::FormShow()
{
    Tvorlage::FormShow();
    focusInput();
}

void TfChannel::FormClose(TCloseAction& action)
{
    // caFree is set on every call, but FClosing makes the PART, the detach and ChannelClosed
    // happen once only.
    action = caFree;
    if (FClosing)
        return;
    FClosing = true;
    TTomIRC* irc = FIRC.data();
    // A window that goes must not leave us in the room: the PART is not
    // held back by flood protection.
    if (!FParted && irc && irc->IsConnected() && IrcWire::IsSafeName(Room(), IrcWire::nk_Channel))
        irc->SendRaw(QStringLiteral("PART ") + Room());
    // Logging is switched off before the room chat is detached.
    RoomChat1->setEnableProtokoll(false);
    // Nothing more of this room reaches the window on its way out.
    RoomChat1->setIRC(nullptr);
    // The host hears of the close last, after the window has left the room.
    if (IrcWindowHost().ChannelClosed)
        IrcWindowHost().ChannelClosed(*this);
}

void TfChannel::mousePressEvent(QMouseEvent* event)
{
    Tvorlage::mousePressEvent(event);
    // A click anywhere on the window moves focus to the input.
    focusInput();
}

bool TfChannel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == RichChat1->viewport()) {
        if (event->type() == QEvent::MouseButtonRelease) {
            ActivateAmongTemplates();
            // When TakeSelectAllUsed returns true, focus stays on the output.
            if (!OutputMenu->TakeSelectAllUsed())
                focusInput();
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            // A double-click in the output opens the channel modes through the host.
            ChannelModesClick();
        }
    } else if (watched == memo_input) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape) {
                // Escape closes the window and is consumed, so the input never sees it.
                close();
                return true;
            }
            // Ctrl+C without a selection in the input copies the output's.
            if (key->matches(QKeySequence::Copy) && !memo_input->textCursor().hasSelection() &&
                RichChat1->textCursor().hasSelection()) {
                RichChat1->copy();
                return true;
            }
        }
    } else if (watched == Panel && event->type() == QEvent::MouseButtonPress) {
        focusInput();
    }
    // Every other event goes on to the base class.
    return Tvorlage::eventFilter(watched, event);
}
