// What each received line does. A line is framed from the byte stream,
// parsed once into an IrcMessage (views over the received bytes) and handed
// to the handler its verb names in a table (numerics by number). Text is
// decoded only where a handler needs it: UTF-8 when the line is valid UTF-8,
// Windows-1252 otherwise.
#include "config/codec.h"
#include "config/diag.h"
#include "irc/ircmessage.h"
#include "irc/ircwire.h"
#include "irc/privchat.h"
#include "irc/roomchat.h"
#include "irc/tomirc.h"
#include "irc/tomircline.h"
#include "irc/tomircutil.h"
#include "irc/whoisresult.h"

#include <QDateTime>
#include <QLocale>
#include <QTimer>
#include <QtNumeric>
#include <array>
#include <cstring>

using namespace IrcText;

namespace {

using Handler = void (TTomIRC::*)(const TTomIRC::Line&);

// How far a line's time may lie ahead of our clock before it is not
// believed (clocks differ a little).
constexpr qint64 kFutureSlackMs = 60000;

QByteArrayView dropColonBytes(QByteArrayView v)
{
    return v.startsWith(':') ? v.sliced(1) : v;
}

// Bytes 0 to 32 off both ends, as the line's text was always trimmed.
QByteArrayView trimBytes(QByteArrayView v)
{
    qsizetype a = 0, e = v.size();
    while (a < e && static_cast<unsigned char>(v[a]) <= 32)
        ++a;
    while (e > a && static_cast<unsigned char>(v[e - 1]) <= 32)
        --e;
    return v.sliced(a, e - a);
}

} // namespace

// ---------------------------------------------------------------- the table

TTomIRC::Handler TTomIRC::handlerFor(const IrcMessage& m)
{
    if (m.Numeric() >= 0) {
        static const std::array<Handler, 1000> numerics = [] {
            std::array<Handler, 1000> t{};
            for (int n = 401; n <= 509; ++n)
                t[n] = &TTomIRC::onErrorReply;
            t[1] = &TTomIRC::onWelcome;
            t[5] = &TTomIRC::onISupport;
            t[221] = &TTomIRC::onUserModeReply;
            t[301] = &TTomIRC::onAwayReply;
            t[302] = &TTomIRC::onUserhostReply;
            t[303] = &TTomIRC::onIsonReply;
            t[305] = &TTomIRC::onBackReply;
            t[306] = &TTomIRC::onAwaySetReply;
            t[311] = &TTomIRC::onWhoisUserReply;
            t[312] = &TTomIRC::onWhoisServerReply;
            t[313] = &TTomIRC::onWhoisOperatorReply;
            t[315] = &TTomIRC::onWhoEndReply;
            t[317] = &TTomIRC::onWhoisIdleReply;
            t[318] = &TTomIRC::onQuietReply;
            t[319] = &TTomIRC::onWhoisChannelsReply;
            t[330] = &TTomIRC::onWhoisAccountReply;
            t[321] = &TTomIRC::onListStartReply;
            t[322] = &TTomIRC::onListReply;
            t[323] = &TTomIRC::onListEndReply;
            t[324] = &TTomIRC::onChannelModeReply;
            t[332] = &TTomIRC::onTopicReply;
            t[333] = &TTomIRC::onTopicWhoReply;
            t[352] = &TTomIRC::onWhoReply;
            t[353] = &TTomIRC::onNamesReply;
            t[366] = &TTomIRC::onNamesEndReply;
            t[367] = &TTomIRC::onBanListReply;
            t[368] = &TTomIRC::onBanListEndReply;
            t[376] = &TTomIRC::onQuietReply;
            t[392] = &TTomIRC::onUsersStartReply;
            t[393] = &TTomIRC::onUsersReply;
            t[394] = &TTomIRC::onUsersEndReply;
            t[396] = &TTomIRC::onHostHiddenReply;
            return t;
        }();
        const Handler h = numerics[size_t(m.Numeric())];
        return h ? h : &TTomIRC::onOtherLine;
    }
    struct Entry {
        const char* name;
        Handler handler;
    };
    static const Entry verbs[] = {
        {"PRIVMSG", &TTomIRC::onPrivmsg}, {"NOTICE", &TTomIRC::onNotice},   {"JOIN", &TTomIRC::onJoin},
        {"PART", &TTomIRC::onPart},       {"QUIT", &TTomIRC::onQuit},       {"NICK", &TTomIRC::onNick},
        {"MODE", &TTomIRC::onMode},       {"KICK", &TTomIRC::onKick},       {"TOPIC", &TTomIRC::onTopic},
        {"INVITE", &TTomIRC::onInvite},   {"PING", &TTomIRC::onPing},       {"AWAY", &TTomIRC::onAway},
        {"ACCOUNT", &TTomIRC::onAccount}, {"CHGHOST", &TTomIRC::onChghost}, {"BATCH", &TTomIRC::onBatch},
        {"TAGMSG", &TTomIRC::onTagmsg},
    };
    const QByteArrayView verb = m.Verb();
    char upper[16];
    if (verb.size() < qsizetype(sizeof upper)) {
        for (qsizetype i = 0; i < verb.size(); ++i) {
            const char c = verb[i];
            upper[i] = c >= 'a' && c <= 'z' ? char(c - 32) : c;
        }
        for (const Entry& e : verbs)
            if (std::strlen(e.name) == size_t(verb.size()) && std::memcmp(e.name, upper, size_t(verb.size())) == 0)
                return e.handler;
    }
    return &TTomIRC::onOtherLine;
}

// ---------------------------------------------------------------- receiving

void TTomIRC::ProcessData(const QByteArray& bytes)
{
    FFramer.Append(bytes);
    QPointer<TTomIRC> self(this);
    // Each line is copied out of the framer's buffer before it is handled:
    // a handler may wait in an event loop of its own, during which more
    // bytes arrive. The copy reuses one buffer for the whole read.
    QByteArray line;
    QByteArrayView raw;
    for (;;) {
        const bool more = FFramer.NextView(raw);
        if (FFramer.Dropped() != FDroppedReported) {
            FDroppedReported = FFramer.Dropped();
            DebugOut(QStringLiteral("IRC %1: a received line longer than %2 bytes was dropped")
                         .arg(FAddr)
                         .arg(IrcLimits::kMaxLine));
        }
        if (!more)
            break;
        line.resize(raw.size());
        if (!raw.isEmpty())
            std::memcpy(line.data(), raw.data(), size_t(raw.size()));
        // The CR of the line end goes; one inside the line is no character
        // of it either.
        if (line.endsWith('\r'))
            line.chop(1);
        if (FindByte(line, '\r') >= 0)
            line.replace("\r", "");
        processRaw(line);
        if (!self)
            return; // a handler closed the session
    }
}

void TTomIRC::ProcessLine(const QString& input)
{
    processRaw(input.toUtf8());
}

void TTomIRC::processRaw(QByteArrayView bytes)
{
    // A required login failed and we are quitting: what the server sent
    // behind it (a forced join, messages) is not shown.
    if (FSaslQuit)
        return;
    const QByteArrayView text = trimBytes(bytes);
    if (text.isEmpty())
        return;
    const IrcMessage m = IrcMessage::Parse(text);
    if (!m.IsValid()) {
        if (!FBadLineReported)
            DebugOut(QStringLiteral("IRC %1: a received line that is no message was dropped (%2)")
                         .arg(FAddr)
                         .arg(int(m.Error())));
        FBadLineReported = true;
        return;
    }
    const Line l{m, IsValidUtf8(text)};
    if (OnIRCMessage) {
        QPointer<TTomIRC> self(this);
        OnIRCMessage(*this, l.source(), l.str(m.Verb()).toUpper(), l.target(), l.rest());
        if (!self)
            return;
    }
    if (FCaps.Negotiating() || m.Is("CAP")) {
        QPointer<TTomIRC> self(this);
        const bool taken = FCaps.Handle(m);
        if (!self)
            return;
        if (!FCaps.Negotiating())
            FCapTimer->stop();
        if (taken || FSaslQuit)
            return;
    }
    // When the line was sent, as the server says (history played back by a
    // bouncer); a time ahead of ours is not believed.
    if (m.TagCount() > 0) {
        if (FCaps.Has(cap_ServerTime)) {
            FLineTime = ParseTimeTag(m.TagValue("time"));
            if (FLineTime > QDateTime::currentMSecsSinceEpoch() + kFutureSlackMs) {
                if (!FFutureTimeReported)
                    DebugOut(QStringLiteral("IRC %1: a line dated in the future; shown as now").arg(FAddr));
                FFutureTimeReported = true;
                FLineTime = 0;
            }
        }
        // A quit or join that is part of a netsplit or netjoin is collected
        // rather than shown on its own.
        if (!FBatches.empty())
            if (Batch* b = batchOf(m); b && b->collects && m.Is(b->kind == rs_NetSplit ? "QUIT" : "JOIN"))
                FCollect = b;
    }
    const Handler handler = handlerFor(m);
    if (FLineTime == 0 && !FCollect) {
        (this->*handler)(l);
        return;
    }
    QPointer<TTomIRC> self(this);
    (this->*handler)(l);
    if (self) {
        FLineTime = 0;
        FCollect = nullptr;
    }
}

void TTomIRC::systemMessage(const QString& sender, const QString& prefix, QString message, TSystemMessageKind kind)
{
    if (!OnSystemMessage)
        return;
    if (message.startsWith(u':'))
        message.remove(0, 1);
    OnSystemMessage(*this, sender, prefix, message, kind);
}

// ---------------------------------------------------------------- commands

void TTomIRC::onOtherLine(const Line& l)
{
    systemMessage(l.source(), QString(), l.rest(), sm_Server);
}

void TTomIRC::onPing(const Line& l)
{
    // The server's token goes back as it came; a token with blanks (or
    // none) as a trailing parameter.
    const QString token = l.param(0);
    if (!token.isEmpty() && !token.contains(u' ') && !token.startsWith(u':'))
        rawSend(QStringLiteral("PONG ") + token);
    else
        rawSend(QStringLiteral("PONG :") + token);
}

void TTomIRC::onPrivmsg(const Line& l)
{
    const QByteArrayView target = Line::cutBel(l.m.Param(0));
    const QByteArrayView text = dropColonBytes(l.m.RawFrom(1));
    // The echo of a line of ours already shown as typed.
    if (!FEchoToSkip.empty() && FCaps.Has(cap_EchoMessage) && IsOwnNick(l.nick()) && skipOwnEcho(target, text))
        return;
    // Most lines are plain text or an action in a room: its window needs
    // the nick and the text, nothing more of the line. (An action shows
    // as the bold nick followed by its text.)
    const QByteArrayView shown = Line::cutBel(text);
    const bool action =
        shown.size() >= 7 && shown[0] == '\001' && shown.sliced(1, 6).compare("ACTION", Qt::CaseInsensitive) == 0;
    if (FSupport.IsChannel(target) && FindByte(action ? shown.sliced(1) : shown, '\001') < 0) {
        const QString nick = l.nick();
        if (!FIgnoreLst.isEmpty() && isIgnored(nick))
            return;
        if (TRoomChat* r = roomNamed(target, l.utf8))
            r->AddLine(nick, action ? u'\002' + nick + u'\002' + l.str(shown.sliced(7)) : l.str(shown));
        return;
    }
    const QString sender = l.source();
    if (!FIgnoreLst.isEmpty() && isIgnored(NickOf(sender)))
        return;
    // Our own request echoed back (echo-message): shown as an action or a
    // sound, as it was before the server echoed, and not at all otherwise.
    if (text.startsWith('\001') && !text.startsWith("\001ACTION") && !text.startsWith("\001SOUND") &&
        FCaps.Has(cap_EchoMessage) && IsOwnNick(NickOf(sender)))
        return;
    // Who writes to us in private may offer a DCC next: where from.
    if (!FSupport.IsChannel(target))
        rememberHost(sender);
    deliver(sender, l.str(target), false, l.str(Line::cutBel(text)));
}

void TTomIRC::onNotice(const Line& l)
{
    learnOwnPrefix(l.source());
    // Our own notices (CTCP answers among them) coming back: never shown.
    if (FCaps.Has(cap_EchoMessage) && IsOwnNick(NickOf(l.source())))
        return;
    const QByteArrayView text = dropColonBytes(l.m.RawFrom(1));
    if (text.size() >= 5 && text.first(5).compare("\001PING", Qt::CaseInsensitive) == 0) {
        QByteArrayView stamp = text;
        const qsizetype blank = stamp.indexOf(' ');
        stamp = blank < 0 ? QByteArrayView() : stamp.sliced(blank + 1);
        if (const qsizetype next = stamp.indexOf(' '); next >= 0)
            stamp = stamp.first(next);
        QByteArray digits = stamp.toByteArray();
        digits.replace('\001', "");
        bool ok = false;
        qint64 n = digits.toLongLong(&ok);
        if (!ok)
            n = 0;
        // Any number a peer sends: a difference beyond range counts from 0.
        qint64 sec = 0;
        if (qSubOverflow(LocalEpochSeconds(), n, &sec))
            sec = LocalEpochSeconds();
        if (OnPingReplay)
            OnPingReplay(*this, l.source(), sec);
        return;
    }
    systemMessage(l.source(), QStringLiteral("NOTICE"), l.rest().remove(QChar(1)), sm_Notice);
}

void TTomIRC::onJoin(const Line& l)
{
    const QString prefix = l.source();
    learnOwnPrefix(prefix);
    const QString room = l.param(0);
    if (const QString nick = l.nick(); !IsOwnNick(nick)) {
        // Who joined: user and host, and with extended-join the account
        // ("*": none) and the real name.
        const qsizetype bang = prefix.indexOf(u'!'), at = prefix.lastIndexOf(u'@');
        TMemberInfo info;
        if (bang > 0 && at > bang) {
            info.user = prefix.mid(bang + 1, std::min<qsizetype>(at - bang - 1, 64));
            info.host = prefix.mid(at + 1, 255);
            rememberHost(nick, info.host);
        }
        if (FCaps.Has(cap_ExtendedJoin) && l.m.ParamCount() >= 3) {
            const QString account = l.param(1);
            if (account != u'*' && IrcWire::IsPlainWord(account))
                info.account = account.left(64);
            info.realName = l.tail(2).left(160);
        }
        userChange(room, prefix, ru_Join, QString(), QString(), &info, nick);
        return;
    }
    const bool asked = takeAskedJoin(room);
    const QString key = FSupport.Fold(room);
    if (FCaps.Has(cap_AwayNotify)) {
        if (FAutoWhoWanted.size() >= 64)
            FAutoWhoWanted.clear();
        FAutoWhoWanted.insert(key);
    }
    const bool forcedNew = !asked && !roomNamed(room) && !FForcedRooms.contains(key);
    if (forcedNew) {
        // A room we did not ask for: a few such windows (counted until their
        // room chats go), then the server's joins are left again.
        if (FForcedRooms.size() >= kMaxForcedRooms || !nameFits(room, FSupport.ChannelLen())) {
            DebugOut(QStringLiteral("IRC %1: joined to a room we did not ask for, with %2 such rooms open; left again")
                         .arg(FAddr)
                         .arg(FForcedRooms.size()));
            leaveLater(room);
            return;
        }
        FForcedRooms.insert(key);
    }
    QPointer<TTomIRC> self(this);
    if (OnRoomJoin) {
        FJoinAsked = asked;
        OnRoomJoin(*this, room, QString());
        if (!self)
            return;
        FJoinAsked = true;
    }
    // No room chat came of it (no window for that name): nothing to count.
    if (forcedNew && !roomNamed(room))
        FForcedRooms.remove(key);
}

void TTomIRC::onPart(const Line& l)
{
    const QString prefix = l.source();
    learnOwnPrefix(prefix);
    const QString room = l.param(0);
    if (const QString nick = l.nick(); !IsOwnNick(nick)) {
        userChange(room, prefix, ru_part, QString(), QString(), nullptr, nick);
        return;
    }
    if (TRoomChat* r = roomNamed(room); r && r->OnPartRoom) {
        QPointer<TTomIRC> self(this);
        r->OnPartRoom(*this);
        if (!self)
            return;
    }
    if (OnRoomPart)
        OnRoomPart(*this, room, QString());
}

void TTomIRC::onKick(const Line& l)
{
    const QString prefix = l.source();
    learnOwnPrefix(prefix);
    userChange(l.param(0), l.param(1), ru_kick, l.m.ParamCount() > 2 ? l.tail(2) : QString(), prefix);
}

void TTomIRC::onQuit(const Line& l)
{
    const QString prefix = l.source();
    learnOwnPrefix(prefix);
    // The reason is everything after the command, blanks and all.
    userChange(QString(), prefix, ru_quit, l.tail(0), QString());
}

void TTomIRC::onNick(const Line& l)
{
    const QString prefix = l.source();
    learnOwnPrefix(prefix);
    // Our own nick changes only when the server says so.
    const QString newNick = l.param(0);
    const QString nick = l.nick();
    if (IsOwnNick(nick)) {
        QPointer<TTomIRC> self(this);
        ownNickChanged(newNick);
        if (!self)
            return;
    }
    userChange(QString(), prefix, ru_Nick, QString(), newNick, nullptr, nick);
}

void TTomIRC::onTopic(const Line& l)
{
    learnOwnPrefix(l.source());
    if (TRoomChat* r = roomNamed(l.str(Line::cutBel(l.m.Param(0))))) {
        r->FTopic = l.tail(1);
        if (r->OnInfoChange)
            r->OnInfoChange(*this);
    }
}

void TTomIRC::onInvite(const Line& l)
{
    learnOwnPrefix(l.source());
    // Someone else invited (invite-notify): a line in that room's window,
    // no invitation of ours.
    if (const QString invited = l.param(0); !invited.isEmpty() && !IsOwnNick(invited)) {
        TRoomChat* r = roomNamed(l.param(1));
        if (r && r->OnRoomStatus && IrcWire::IsPlainWord(invited))
            r->OnRoomStatus(*this, rs_Invite, NickOf(l.source()), {invited});
        return;
    }
    if (!FIgnoreInvite && OnGetInvite)
        OnGetInvite(*this, l.source(), l.tail(1));
}

void TTomIRC::onMode(const Line& l)
{
    learnOwnPrefix(l.source());
    modeChange(l.source(), l.str(dropColonBytes(l.rawRest())), l.param(0));
}

// ---------------------------------------------------------------- numerics

void TTomIRC::onQuietReply(const Line&) {}

void TTomIRC::onErrorReply(const Line& l)
{
    const QString who = l.param(1);
    const auto cannotJoin = [&](const char* reason) {
        if (OnCannotJoin)
            OnCannotJoin(*this, who, QLatin1String(reason));
    };
    switch (l.m.Numeric()) {
    case 401:
        if (OnNickNotOnline)
            OnNickNotOnline(*this, who, QString());
        break;
    case 405:
        cannotJoin("ERR_TOOMANYCHANNELS");
        break;
    case 432:
    case 433:
        if (OnNickError)
            OnNickError(*this, who, QString());
        break;
    case 471:
        cannotJoin("ERR_CHANNELISFULL");
        break;
    case 473:
        cannotJoin("ERR_INVITEONLYCHAN");
        break;
    case 474:
        cannotJoin("ERR_BANNEDFROMCHAN");
        break;
    case 475:
        cannotJoin("ERR_BADCHANNELKEY");
        break;
    default:
        systemMessage(l.source(), QString(), l.rest(), sm_Error);
    }
}

void TTomIRC::onWelcome(const Line& l)
{
    // The welcome names the nick we are registered with (after a 433 during
    // registration it is not the one we started with) and usually our whole
    // prefix as its last word.
    QPointer<TTomIRC> self(this);
    const QString nick = l.param(0);
    if (!nick.isEmpty() && nick != FNick)
        ownNickChanged(nick);
    if (!self)
        return;
    const QString text = l.m.ParamCount() > 1 ? l.str(l.m.LastParam()) : QString();
    const QStringView last = QStringView(text).mid(text.lastIndexOf(u' ') + 1);
    if (IrcWire::IsPlainWord(last) && SameNick(NickOf(last.toString()), FNick))
        learnOwnPrefix(last);
    FRegistered = true;
    FCapTimer->stop();
    FCaps.Welcome();
    if (!self || FSaslQuit)
        return;
    if (OnIRCConnected)
        OnIRCConnected(*this, l.source());
    if (!self)
        return;
    // The user's own setting, sent as it stands: nothing of the server's
    // line goes through the command interpreter.
    if (!TrimControls(FJoinOnConnect).isEmpty())
        rawSend(QStringLiteral("JOIN ") + TrimControls(FJoinOnConnect));
    PollBuddies();
}

void TTomIRC::onISupport(const Line& l)
{
    const QString rest = l.rest();
    const TIrcSupport::CaseMapping before = FSupport.Mapping();
    FSupport.Parse(rest);
    if (FSupport.Mapping() != before)
        caseMappingChanged(before);
    systemMessage(l.source(), QString(), rest, sm_Server);
}

void TTomIRC::onHostHiddenReply(const Line& l)
{
    // Our displayed host changed (a cloak): relayed lines carry it.
    const qsizetype at = FOwnUserHost.indexOf(u'@');
    const QString host = l.param(1);
    if (at >= 0 && IrcWire::IsPlainWord(host) && at + 1 + host.size() <= IrcLimits::kMaxUserHost)
        FOwnUserHost = FOwnUserHost.left(at + 1) + host;
    systemMessage(l.source(), QString(), l.rest(), sm_Server);
}

void TTomIRC::onUserModeReply(const Line& l)
{
    if (OnUserModeResult)
        OnUserModeResult(*this, l.param(0), l.str(dropColonBytes(l.rawRest())));
}

void TTomIRC::onAwayReply(const Line& l)
{
    const QString nick = l.param(1);
    const QString text = l.m.ParamCount() > 2 ? l.tail(2) : QString();
    if (OnUserIsAway)
        OnUserIsAway(*this, nick, text);
    if (TWhoisResult* w = whoisFor(nick)) {
        w->FIsAway = true;
        w->FAwayMsg = text;
        w->changed();
    }
}

void TTomIRC::onUserhostReply(const Line& l)
{
    // USERHOST: "nick[*]=[+-]user@host" each.
    const QString list = l.str(l.m.LastParam());
    for (QStringView entry : QStringView(list).split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype eq = entry.indexOf(u'=');
        const qsizetype at = entry.lastIndexOf(u'@');
        if (eq <= 0 || at < eq)
            continue;
        QStringView nick = entry.left(eq);
        if (nick.endsWith(u'*'))
            nick.chop(1);
        rememberHost(nick.toString(), entry.mid(at + 1));
    }
    systemMessage(l.source(), QString(), l.rest(), sm_Server);
}

void TTomIRC::onIsonReply(const Line& l)
{
    // The answer names nobody when its list is missing.
    if (l.m.ParamCount() >= 2)
        isonReply(l.source(), l.tail(1));
}

void TTomIRC::onBackReply(const Line&)
{
    if (OnIamBack)
        OnIamBack(*this);
}

void TTomIRC::onAwaySetReply(const Line&)
{
    if (OnIamAway)
        OnIamAway(*this);
}

void TTomIRC::onWhoisUserReply(const Line& l)
{
    // 311 me nick user host * :real name
    const QString nick = l.param(1);
    bool known = false;
    for (TWhoisResult* w : FWhois)
        if (SameNick(w->Nick(), nick))
            known = true;
    if (!known && OnWhoIsResult) {
        QPointer<TTomIRC> self(this);
        OnWhoIsResult(*this, nick);
        if (!self)
            return;
    }
    TWhoisResult* w = whoisFor(nick);
    if (!w)
        return;
    // A new answer starts here: what an earlier one said (another user's
    // rooms, away text, operator mark) must not show as this user's when
    // this answer leaves it out.
    w->FInRooms.clear();
    w->FAwayMsg.clear();
    w->FLastMsg.clear();
    w->FLoggedIn.clear();
    w->FServer.clear();
    w->FIP.clear();
    w->FAccount.clear();
    w->FIsAway = false;
    w->FIsOperator = false;
    const QString host = l.param(3);
    rememberHost(nick, host);
    w->FNick = nick;
    w->FRealname = l.m.ParamCount() > 5 ? l.tail(5) : QString();
    w->FAddr = l.param(2) + u'@' + host;
    w->FIdName = w->FNick + u'!' + w->FAddr;
    startWhoisLookup(w, host);
    w->changed();
}

void TTomIRC::onWhoisServerReply(const Line& l)
{
    if (TWhoisResult* w = whoisFor(l.param(1))) {
        w->FServer = l.param(2) + QStringLiteral(" (") + (l.m.ParamCount() > 3 ? l.tail(3) : QString()) + u')';
        w->changed();
    }
}

void TTomIRC::onWhoisOperatorReply(const Line& l)
{
    if (TWhoisResult* w = whoisFor(l.param(1))) {
        w->FIsOperator = true;
        w->changed();
    }
}

void TTomIRC::onWhoisIdleReply(const Line& l)
{
    if (TWhoisResult* w = whoisFor(l.param(1))) {
        w->FLastMsg = IdleText(l.param(2).toLongLong());
        bool ok = false;
        const qint64 signon = l.param(3).toLongLong(&ok);
        w->FLoggedIn =
            ok ? QLocale::system().toString(QDateTime::fromSecsSinceEpoch(signon, Qt::LocalTime), QLocale::ShortFormat)
               : QString();
        w->changed();
    }
}

void TTomIRC::onWhoEndReply(const Line& l)
{
    if (!FAutoWho.isEmpty() && FAutoWho.remove(FSupport.Fold(l.param(1))))
        return; // the end of our own question
    if (OnWhoResultEnd)
        OnWhoResultEnd(*this, l.param(1));
}

void TTomIRC::onWhoisChannelsReply(const Line& l)
{
    if (TWhoisResult* w = whoisFor(l.param(1))) {
        w->FInRooms = l.m.ParamCount() > 2 ? l.tail(2) : QString();
        w->changed();
    }
}

void TTomIRC::onListStartReply(const Line&)
{
    if (OnRoomListStart)
        OnRoomListStart(*this);
}

void TTomIRC::onListReply(const Line& l)
{
    // A row per room: a name no longer than the server's rooms get and a
    // description cut to a topic's length.
    if (!OnRoomList)
        return;
    const QString room = l.param(1);
    if (room.isEmpty() || !nameFits(room, FSupport.ChannelLen()))
        return;
    OnRoomList(*this, room, l.param(2).left(12), l.m.ParamCount() > 3 ? l.tail(3).left(FSupport.TopicLen()) : QString(),
               false);
}

void TTomIRC::onListEndReply(const Line&)
{
    if (OnRoomListEnd)
        OnRoomListEnd(*this);
}

void TTomIRC::onChannelModeReply(const Line& l)
{
    // 324 me #room +kl key 10
    if (OnRoomModeResult) {
        QPointer<TTomIRC> self(this);
        OnRoomModeResult(*this, l.param(0), l.str(dropColonBytes(l.rawRest())));
        if (!self)
            return;
    }
    const QString room = l.param(1);
    FModeQueries.remove(FSupport.Fold(room));
    if (TRoomChat* r = roomNamed(room)) {
        QStringList modes;
        for (int i = 2; i < l.m.ParamCount(); ++i)
            modes << l.param(i);
        r->FModes = modes.join(u' ');
        if (r->OnInfoChange)
            r->OnInfoChange(*this);
    }
}

void TTomIRC::onTopicReply(const Line& l)
{
    if (TRoomChat* r = roomNamed(l.param(1))) {
        r->FTopic = l.m.ParamCount() > 2 ? l.tail(2) : QString();
        if (r->OnInfoChange)
            r->OnInfoChange(*this);
    }
}

void TTomIRC::onTopicWhoReply(const Line& l)
{
    if (TRoomChat* r = roomNamed(l.param(1))) {
        r->FFounder = l.param(2);
        if (r->OnInfoChange)
            r->OnInfoChange(*this);
    }
}

void TTomIRC::onWhoReply(const Line& l)
{
    // 352 me channel user host server nick flags :hops real name
    const QString hopsAndName = l.m.ParamCount() > 7 ? l.tail(7) : QString();
    const qsizetype blank = hopsAndName.indexOf(u' ');
    whoReply(l.param(1), l.param(2), l.param(3), l.param(4), l.param(5), l.param(6),
             blank < 0 ? hopsAndName : hopsAndName.left(blank), blank < 0 ? QString() : hopsAndName.mid(blank + 1));
}

void TTomIRC::onNamesReply(const Line& l)
{
    // 353 me = #room :names (some servers leave out the room's kind)
    const int roomAt = l.m.ParamCount() >= 4 ? 2 : 1;
    const QString room = l.param(roomAt);
    const QString names = l.m.ParamCount() > roomAt + 1 ? l.tail(roomAt + 1) : QString();
    if (OnRoomUserList) {
        QPointer<TTomIRC> self(this);
        OnRoomUserList(*this, room, names);
        if (!self)
            return;
    }
    TRoomChat* r = roomNamed(room);
    if (r && r->UserList()) {
        namesReply(r, names);
        if (r->OnInfoChange)
            r->OnInfoChange(*this);
    }
}

void TTomIRC::onBanListReply(const Line& l)
{
    const QString room = l.param(1);
    TRoomChat* r = roomNamed(room);
    if (r && r->OnRoomBanList)
        r->OnRoomBanList(*this, room, l.param(2));
    else
        systemMessage(l.source(), QString(), l.rest(), sm_Server);
}

void TTomIRC::onBanListEndReply(const Line& l)
{
    const QString room = l.param(1);
    TRoomChat* r = roomNamed(room);
    if (r && r->OnBanListEnd)
        r->OnBanListEnd(*this, room, QString());
    else
        systemMessage(l.source(), QString(), l.rest(), sm_Server);
}

void TTomIRC::onUsersStartReply(const Line&)
{
    if (OnUserlistStart)
        OnUserlistStart(*this);
}

void TTomIRC::onUsersReply(const Line& l)
{
    if (OnUserListline) {
        const QString text = l.tail(1);
        const QList<QStringView> w = QStringView(text).split(u' ', Qt::SkipEmptyParts);
        const auto at = [&w](int i) { return i < w.size() ? w[i].toString() : QString(); };
        OnUserListline(*this, at(0), at(1), at(2));
    }
}

void TTomIRC::onUsersEndReply(const Line&)
{
    if (OnUserlistEnd)
        OnUserlistEnd(*this);
}
