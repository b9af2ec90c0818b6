// The chat-room dialog and its IRC session: connecting with the user's
// settings, and what the dialog does with each of the session's events.
#include "config/dformat.h"
#include "config/diag.h"
#include "config/lang.h"
#include "config/settings.h"
#include "irc/ident.h"
#include "irc/ircwire.h"
#include "irc/tomirc.h"
#include "irc/whoisresult.h"
#include "net/asyncsocket.h"
#include "net/sockssettings.h"
#include "ui/irc/channels_dlg.h"
#include "ui/irc/channels_dlg_p.h"
#include "ui/irc/form_join.h"
#include "ui/widgets/appstate.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/richchat.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

using namespace channels;

// Points each session callback at a dialog method or a short lambda, then the whois result, DCC
// and security callbacks; every lambda captures the dialog itself.
void Tchannels_dlg::wireSession()
{
    TTomIRC& s = *IRC;
    s.OnConnect = [this](TTomIRC&) { SetStatus(Text(69)); };
    s.OnSessionClosed = [this](TAsyncSocket&, int error) { sessionClosed(error); };
    s.OnIRCConnected = [this](TTomIRC&, const QString& server) {
        SetStatus(Text(70) + u' ' + server);
        setConnectedControls(true);
        connect_button->setEnabled(false);
    };
    // shown remembers whether the previous call reported a waiting queue, so the empty-queue text
    // is set once when the count falls to zero. For example 3 then 0 then 0 shows the count, then
    // text 448, then nothing.
    s.OnSendQueue = [this, shown = false](TTomIRC&, int waiting) mutable {
        if (waiting > 0)
            SetStatus(DFormat(Text(447), {QString::number(waiting)}));
        else if (shown)
            SetStatus(Text(448));
        shown = waiting > 0;
    };
    s.OnSystemMessage = [this](TTomIRC&, const QString& sender, const QString& prefix, const QString& message,
                               TSystemMessageKind kind) { systemMessage(sender, prefix, message, kind); };
    s.OnIRCMessage = [this](TTomIRC&, const QString& sender, const QString& command, const QString& target,
                            const QString& values) { ircMessage(sender, command, target, values); };
    s.OnRoomJoin = [this](TTomIRC&, const QString& room, const QString&) { roomJoined(room); };
    s.OnRoomPart = [this](TTomIRC&, const QString& room, const QString&) { SetStatus(Text(86) + u' ' + room); };
    s.OnNewPrivWindow = [this](TTomIRC&, const QString& name, const QString& sender, const QString& message,
                               bool query) { privWindow(name, sender, message, query); };
    s.OnCannotJoin = [this](TTomIRC&, const QString& room, const QString& reason) {
        // Built once; a reason not in this list is shown as the server sent it.
        static const QList<QPair<QString, int>> reasons = {
            {QStringLiteral("ERR_INVITEONLYCHAN"), 89}, {QStringLiteral("ERR_CHANNELISFULL"), 90},
            {QStringLiteral("ERR_BADCHANNELKEY"), 91},  {QStringLiteral("ERR_BANNEDFROMCHAN"), 92},
            {QStringLiteral("ERR_BADCHANMASK"), 93},    {QStringLiteral("ERR_TOOMANYCHANNELS"), 94},
        };
        for (const auto& [name, key] : reasons)
            if (reason == name) {
                SetStatus(DFormat(Text(key), {room}));
                return;
            }
        SetStatus(reason);
    };
    s.OnGetInvite = [this](TTomIRC&, const QString& from, const QString& room) { invited(from, room); };
    // Nick length gives text 1052, channel length 1053, any other kind 1054; the name is cut to 80
    // characters.
    s.OnLimit = [this](TTomIRC&, TLimitKind kind, const QString& name, int limit) {
        // Said where the user looks: the status line and the server view.
        const int text = kind == lk_NickLen ? 1052 : kind == lk_ChannelLen ? 1053 : 1054;
        const QString shown = DFormat(Text(text), {QString::number(limit), name.left(80)});
        SetStatus(shown);
        status->AddText(shown);
    };
    s.OnNickNotOnline = [this](TTomIRC&, const QString& nick, const QString&) {
        SetStatus(Text(98) + u' ' + nick + u' ' + Text(99));
        // A missing nick that is the one the whois result is waiting for sets FSkipWhois.
        if (nick == WhoisResult->Nick())
            FSkipWhois = true;
    };
    s.OnNickError = [this](TTomIRC&, const QString& nick, const QString&) {
        // The proposal waits for the user: not inside the socket's event,
        // and once, however many refusals come while it waits.
        if (FAskingNick)
            return;
        // FAskingNick drops every further refusal until the proposal is answered; singleShot(0)
        // runs the question from the event loop once this callback has returned.
        FAskingNick = true;
        QTimer::singleShot(0, this, [this, nick] {
            // If the dialog is destroyed while the question is open, self is null and the member
            // is not touched.
            const QPointer<Tchannels_dlg> self(this);
            ProposeNickDialog(nick);
            if (self)
                FAskingNick = false;
        });
    };
    s.OnRoomListStart = [this](TTomIRC&) {
        // FRoomListBytes is the estimated memory of the rows kept for this listing, so it starts
        // at zero with each new list.
        FRoomListBytes = 0;
        list_button->setEnabled(false);
        status->AddText(Text(61));
        Rooms->reserve(kListReserve);
        // Rows are held so a long listing does not send the view one insertion per row; the
        // FRoomFlush timer started here is stopped at the end of the list and when the session
        // closes.
        Rooms->hold(true);
        FRoomFlush->start();
    };
    s.OnRoomList = [this](TTomIRC&, const QString& room, const QString& users, const QString& description, bool) {
        // Rows past kListLimit, or past kListBytes of estimated memory, are dropped; the listing
        // itself goes on until its end.
        if (Rooms->count() >= kListLimit || FRoomListBytes >= kListBytes)
            return;
        // Each UTF-16 character counts sizeof(QChar) bytes, plus 64 per row: "#qt", "120" and a
        // 20-character description give 26 × 2 + 64 = 116.
        FRoomListBytes += (room.size() + users.size() + description.size()) * qint64(sizeof(QChar)) + 64;
        TRoomListModel::TRow row;
        row.Name = room;
        // A user count that is not a number becomes 0.
        row.Users = users.toInt();
        row.Description = description;
        Rooms->add(std::move(row));
    };
    s.OnRoomListEnd = [this](TTomIRC&) { roomListEnd(); };
    s.OnRoomModeResult = [this](TTomIRC&, const QString&, const QString& modes) {
        getinfo_button->setEnabled(true);
        FillControlPage(modes);
    };
    s.OnWhoResult = [this](TTomIRC&, const QString& channel, const QString& user, const QString& host,
                           const QString& server, const QString& nick, bool away, bool ircOp, bool roomOp, bool,
                           const QString& hops, const QString& realName) {
        Edit1->setText(nick);
        addUserRow(Text(72), nick);
        addUserRow(Text(73), user);
        addUserRow(Text(74), realName);
        addUserRow(Text(75), channel);
        if (away)
            addUserRow(Text(76), nick + u' ' + Text(77));
        if (ircOp)
            addUserRow(Text(78), nick + u' ' + Text(79));
        if (roomOp)
            addUserRow(Text(80), nick + u' ' + Text(81));
        addUserRow(Text(82), host);
        addUserRow(Text(83), server);
        addUserRow(Text(84), hops + u' ' + Text(85));
        if (Hooks().RegisterWindow)
            Hooks().RegisterWindow(this, 3, Text(153));
        showPersonals();
    };
    s.OnPingReplay = [this](TTomIRC&, const QString& sender, qint64 seconds) {
        // Only the nick part before '!' of the sender is shown.
        ctcpReply(sender.section(u'!', 0, 0), Text(174), QString::number(seconds) + u' ' + Text(175));
    };
    // Each change to the whois result redraws the whois view.
    WhoisResult->OnChanges = [this](TWhoisResult&) { showWhois(); };
    wireDcc();
    wireSecurity();
}

void Tchannels_dlg::connect_buttonClick()
{
    show();
    raise();
    // When no InternetUp hook is set, the connection is tried anyway.
    if (Hooks().InternetUp && !Hooks().InternetUp()) {
        SetStatus(Text(192));
        return;
    }
    TTomIRC& s = *IRC;
    // The settings are copied into the session on every connect, so a changed setting takes effect
    // with the next connection.
    s.setDisableCTCP(!Settings::IrcCtcp.Bool());
    s.setDisableDCC(!Settings::IrcDcc.Bool());
    // Every member change reaches the windows; each window leaves out the
    // status lines its IRC/... switches turn off.
    s.setEnabledRoomEvents(AllRoomEvents);
    // The flood setting is clamped to fit quint8: 300 becomes 255, -1 becomes 0.
    s.setFloodLinesperSec(quint8(std::clamp(Settings::IrcFlood.Integer(), 0, 255)));
    s.setIgnoreInvite(!Settings::IrcInvite.Bool());
    s.setDCCChatAutoexcept(Settings::DccChatAutoAccept.Bool());
    s.setAddr(Settings::IrcServer.String().trimmed());
    s.setPort(Settings::IrcPort.String().trimmed());
    s.setNick(Settings::IrcNick.String().trimmed());
    s.setRealName(Settings::IrcRealName.String());
    s.setEMail(Settings::IrcEMail.String());
    s.setPassword(Settings::IrcPassword.String());
    // applySecurity reads the servers.ini entry for the address just set and may fill an empty
    // port, so it has to come after setAddr and setPort.
    applySecurity();
    WhoisResult->setIRC(&s);
    SetStatus(Text(194) + u' ' + s.Addr() + u':' + s.Port());

    s.setVersionResult(Text(170) + u' ' + UiState().VersionText);
    s.setFingerResult(s.Nick() + QStringLiteral(" (") + s.EMail() + u')');
    s.setUserInfoResult(s.RealName());
    s.setClientInfoResult(QStringLiteral("Talvo IRC Client"));

    s.setSocks(IrcSessionSocks());

    // The settings come first, then the switch: a server that listens on
    // another port than the one set is switched off and on again. Port 113
    // needs privileges on Linux: say why the server stays off.
    const bool ident = Settings::IrcIdent.Bool();
    const QString identPort = Settings::IrcIdentPort.String();
    const bool moved = ident1->Port() != identPort;
    ident1->setIdent(Settings::IrcIdentName.String());
    ident1->setPort(identPort);
    ident1->setSystem(Settings::IrcIdentSystem.String());
    if (ident && moved && ident1->Enabled())
        ident1->setEnabled(false);
    ident1->setEnabled(ident);
    // The ident server was asked for but is still off, so opening its port failed; a translated
    // socket error text is preferred, with SocketErrorText as the fallback when none exists.
    if (ident && !ident1->Enabled()) {
        QString reason = LangText(QStringLiteral("winsock_errors"), ident1->LastError());
        if (reason.isEmpty())
            reason = SocketErrorText(ident1->LastError());
        const QString text = DFormat(Text(195), {ident1->FailedPort(), reason});
        SetStatus(text);
        status->AddText(text);
    }

    // 0 means the connection is under way and the button stays off; -1 shows an error whose OK
    // answer opens the options; any other result is a plain notification.
    const int result = s.Connect();
    if (result == 0) {
        connect_button->setEnabled(false);
    } else if (result == -1) {
        const int answer = Ui.Error(103201, Text(47), QStringLiteral("Tchannels_dlg.connect_buttonClick"));
        if (answer == mrOk)
            options_buttonClick();
    } else {
        Ui.Notification(Text(150));
    }
}

void Tchannels_dlg::disconnect_buttonClick()
{
    IRC->Disconnect();
    connect_button->setEnabled(true);
    status->Clear();
}

void Tchannels_dlg::options_buttonClick()
{
    if (Hooks().OpenIrcOptions)
        Hooks().OpenIrcOptions();
}

void Tchannels_dlg::Status_comboEnter()
{
    const QString text = Status_combo->text();
    if (text.trimmed().isEmpty())
        return;
    // WHOIS anywhere in the line, in any case, makes the second word the whois nick; runs of
    // spaces are skipped, so "/whois   bob" gives "bob". The line is executed as typed either way.
    if (text.contains(QLatin1String("WHOIS"), Qt::CaseInsensitive)) {
        const QString nick = text.section(u' ', 1, 1, QString::SectionSkipEmpty);
        WhoisResult->setIRC(IRC);
        WhoisResult->setNick(nick);
        Edit1->setText(nick);
    }
    IRC->Execute(text);
    Status_combo->clear();
}

void Tchannels_dlg::sessionClosed(int error)
{
    setConnectedControls(false);
    connect_button->setEnabled(false);
    // 0 is a normal close, ConnReset gets its own text, every other error a general one.
    if (error == 0)
        SetStatus(Text(51));
    else if (error == SocketError::ConnReset)
        SetStatus(Text(184));
    else
        SetStatus(Text(50));
    connect_button->setEnabled(true);
    closeChannelWindows();
    if (FJoin)
        FJoin->deleteLater();
    // The listing timer stops and the hold is released, so rows already received still reach the
    // view; the list button stays off until the next list ends.
    FRoomFlush->stop();
    Rooms->hold(false);
    list_button->setEnabled(false);
}

void Tchannels_dlg::systemMessage(const QString& sender, const QString& prefix, const QString& message, int kind)
{
    QString from = sender;
    // An ERROR line from the server is shown with text 151 as its sender.
    if (kind == sm_Server && from == QLatin1String("ERROR"))
        from = Text(151);
    // The CLOSING prefix matches in any case.
    if (prefix.toUpper() == QLatin1String("CLOSING"))
        status->AddChatLine(Text(151), message);
    else if (prefix.isEmpty()) {
        // A reply: its text, not its raw parameters. When the colon in front
        // is gone, a " :" in the text is text.
        const bool received = FReplyNumeric >= 0 && sender == FReplySender && message == FReplyValues;
        status->AddChatLine(from, IrcWire::ReplyText(received ? FReplyNumeric : -1, message, FReplyIsText));
    } else
        status->AddChatLine(from, prefix + QStringLiteral(": ") + message);
}

void Tchannels_dlg::ircMessage(const QString& sender, const QString& command, const QString& target,
                               const QString& values)
{
    // Every raw message is recorded here, so systemMessage can recognise the reply it is handed;
    // the leading colon is kept apart in FReplyIsText.
    FReplyIsText = values.startsWith(u':');
    bool numeric = false;
    const int number = command.toInt(&numeric);
    // Only a three-digit command counts as a reply number: "001" gives 1, "42" gives -1, as does
    // any word command.
    FReplyNumeric = numeric && command.size() == 3 ? number : -1;
    FReplySender = sender;
    FReplyValues = FReplyIsText ? values.mid(1) : values;
    // Numeric replies are only recorded; they are shown through systemMessage.
    if (numeric)
        return;
    DebugOut(sender + u' ' + command + u' ' + target + u' ' + values);
    if (command == QLatin1String("TOPIC")) {
        // Only the topic of the room the Control page shows.
        if (!IRC->SameNick(target, controlRoom()))
            return;
        // The first character is dropped; a text that starts with '#' keeps only what follows its
        // first colon, so "#qt :Qt talk" gives "Qt talk", and no colon gives an empty topic.
        QString topic = values.mid(1);
        if (topic.startsWith(u'#')) {
            const qsizetype colon = topic.indexOf(u':');
            topic = colon < 0 ? QString() : topic.mid(colon + 1);
        }
        Edit2->setText(topic);
        // Read back from the field, so the remembered topic is what the edit holds after setText.
        FRememberedTopic = Edit2->text();
        return;
    }
    if (command != QLatin1String("NOTICE"))
        return;
    const QString nick = sender.section(u'!', 0, 0);
    // A CTCP reply: \001 follows the leading character, every \001 is removed and the first word
    // upper-cased; only FINGER, VERSION and TIME are shown, any other reply is dropped.
    if (values.size() > 1 && values.at(1) == u'\001') {
        QString r = values.mid(2);
        r.remove(u'\001');
        const QString word = r.section(u' ', 0, 0).toUpper();
        // (A PING reply comes as OnPingReplay, with the seconds it took.)
        if (word == QLatin1String("FINGER") || word == QLatin1String("VERSION") || word == QLatin1String("TIME"))
            ctcpReply(nick, word, r.section(u' ', 1));
        return;
    }
    // DCC notices get no box, and neither does any notice while the IrcNotice setting is off.
    if (values.section(u' ', 0, 0) != QLatin1String(":DCC") && Settings::IrcNotice.Bool())
        showNotice(values.mid(1), Text(134) + u' ' + nick);
}

void Tchannels_dlg::invited(const QString& from, const QString& room)
{
    // The invitation is a status line and a button; the question comes
    // when the user presses it. A room no command may carry is no
    // invitation.
    const bool shown = !room.isEmpty() && IsUsableRoomName(room);
    // An unusable room clears both fields; the sender is cut to its nick before '!' and to 64
    // characters.
    FInviteRoom = shown ? room : QString();
    FInviteFrom = shown ? from.section(u'!', 0, 0).left(64) : QString();
    // Every invite button shows the same room, or is hidden with its text emptied.
    for (QPushButton* b : std::as_const(InviteButtons)) {
        b->setText(shown ? Text(196) + u' ' + room : QString());
        b->setVisible(shown);
    }
    if (!shown) {
        FInviteExpiry->stop();
        return;
    }
    const QString line = FInviteFrom + u' ' + Text(95) + u' ' + room;
    SetStatus(line);
    // \002 and \003 followed by 2 are the IRC bold and colour codes, so the line stands out in the
    // status view.
    status->AddText(QStringLiteral("\002\0032") + line);
    // The expiry timer restarts with each invitation, so a later one replaces the earlier one.
    FInviteExpiry->start();
}

void Tchannels_dlg::ctcpReply(const QString& nick, const QString& kind, const QString& value)
{
    const QString shownNick = nick.left(64);
    if (!IRC->CtcpAnswerExpected(nick)) {
        // Nobody asked: a line in the status, nothing on the page the user
        // works on.
        const QString line = kind + u' ' + shownNick + QStringLiteral(": ") + value.left(200);
        SetStatus(line);
        status->AddText(line);
        return;
    }
    showPersonals();
    // An answered CTCP replaces whatever the user view held with one row.
    UserView->clear();
    addUserRow(kind, value);
    // The nick field keeps what the user is typing.
    if (!Edit1->hasFocus())
        Edit1->setText(shownNick);
}

void Tchannels_dlg::showNotice(const QString& text, const QString& title)
{
    // Anyone may send notices, as many as they like: one box at a time,
    // shown once the socket's event is over. The status view has them all.
    if (FShowingNotice)
        return;
    FShowingNotice = true;
    QTimer::singleShot(0, this, [this, text, title] {
        const QPointer<Tchannels_dlg> self(this);
        Ui.NotificationTitled(text, title);
        if (self)
            FShowingNotice = false;
    });
}

void Tchannels_dlg::roomJoined(const QString& room)
{
    // With no CreateChannelWindow hook nothing is opened.
    QWidget* w = Hooks().CreateChannelWindow ? Hooks().CreateChannelWindow(*this, room) : nullptr;
    // A room without a window (a name no command may carry) is no visit;
    // a JOIN for a room whose window is open (the server may send it again
    // and again) is no new one.
    if (!w || FChannelSlots.contains(w))
        return;
    // A room the server put us in is no visit of the user's: what a server
    // sends never makes channels.ini grow.
    const bool visit = IRC->JoinAsked();
    w->show();
    w->raise();
    if (Hooks().RegisterWindow)
        Hooks().RegisterWindow(w, 2, room);
    // The first emptied slot is reused before the list grows.
    const qsizetype free = FChannelSlots.indexOf(nullptr);
    if (free >= 0)
        FChannelSlots[free] = w;
    else
        FChannelSlots << w;
    if (!visit)
        return;
    // The visit is counted in the favourites file; the Favourites page is read again only when it
    // is the one showing.
    TFavorites favorites(FavoritesFile());
    favorites.CountVisit(room);
    if (PageControl->currentWidget() == favorites_tab)
        readFavorites();
}

void Tchannels_dlg::privWindow(const QString& name, const QString& sender, const QString& message, bool query)
{
    QWidget* w = Hooks().CreateQueryWindow ? Hooks().CreateQueryWindow(*this, name, sender, message, query) : nullptr;
    if (!w)
        return;
    // Query windows are registered as kind 1, named with text 68 and the window name.
    if (Hooks().RegisterWindow)
        Hooks().RegisterWindow(w, 1, Text(68) + u' ' + name);
    w->show();
    w->raise();
}

void Tchannels_dlg::ProposeNickDialog(const QString& nick)
{
    SetStatus(Text(107) + u' ' + nick + u' ' + Text(108));
    const QString chosen = Ui.AskNick(Text(109), Text(110), ProposeNick(nick));
    // An empty or unusable nick ends the session and puts the buttons back as for a closed
    // connection.
    if (!chosen.isEmpty() && IsUsableNick(chosen)) {
        IRC->SendOwnLine(QStringLiteral("NICK ") + chosen);
        SetStatus(Text(180) + QStringLiteral(" /NICK ") + chosen);
        return;
    }
    IRC->Disconnect();
    connect_button->setEnabled(true);
    disconnect_button->setEnabled(false);
}

void Tchannels_dlg::roomListEnd()
{
    FRoomFlush->stop();
    Rooms->hold(false);
    // hold(false) has just moved every pending row in, so the count covers the whole listing.
    const int count = Rooms->count();
    const QString n = QString::number(count);
    status->AddText(Text(54) + u' ' + n + u' ' + Text(55));
    SetStatus(Text(56) + u' ' + n + u' ' + Text(57));
    // The list is sorted by name, ascending, and FSortDirection[0] is set to match.
    Rooms->sortBy(TRoomListModel::colName, 1);
    FSortDirection[0] = 1;
    SetStatus(Text(58) + u' ' + n + u' ' + Text(59));
    list_button->setEnabled(true);
}

void Tchannels_dlg::flushRoomRows()
{
    Rooms->flush();
    // Moves the held rows in and shows how many rows there are so far.
    SetStatus(Text(52) + u' ' + QString::number(Rooms->count()) + u' ' + Text(53));
}
