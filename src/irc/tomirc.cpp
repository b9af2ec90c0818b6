// The session side of TTomIRC: connecting and registering, sending and
// receiving lines, and what each server line does. Member lists are in
// tomircmembers.cpp, message delivery and CTCP in tomircmessages.cpp, WHO,
// WHOIS and ISON answers in tomircqueries.cpp, the command layer (Execute) in
// tomirccmd.cpp.
#include "irc/tomirc.h"

#include "config/codec.h"
#include "config/diag.h"
#include "config/fields.h"
#include "irc/ircwire.h"
#include "irc/privchat.h"
#include "irc/roomchat.h"
#include "irc/tomircutil.h"
#include "irc/whoisresult.h"

#include <QDateTime>
#include <QHostInfo>
#include <QLocale>
#include <QTimer>
#include <QtNumeric>
#include <algorithm>
#include <limits>

using namespace IrcText;

namespace {
constexpr qsizetype kMaxLine = 64 * 1024;
constexpr int kBuddyPollMs = 10000;
// Longer than any server allows; what a server claims beyond this is not
// taken as our nick or our prefix (it would leave no room for text).
constexpr qsizetype kMaxNick = 64;
constexpr qsizetype kMaxUserHost = 128;

bool containsCI(const QStringList& list, const QString& s)
{
    for (const QString& x : list)
        if (x.compare(s, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

struct TTomIRC::Parsed {
    QStringView prefix, target, rest;
    QString command; // upper case
};

TTomIRC::TTomIRC(QObject* parent)
    : TAsyncSocket(parent), FFramer(kMaxLine, TLineFramer::Lf), FFloodStart(std::numeric_limits<qint64>::min() / 2),
      FAutoStart(std::numeric_limits<qint64>::min() / 2)
{
    TAsyncSocket::OnDnsLookupDone = [this](TAsyncSocket&, int error) { onDnsDone(error); };
    TAsyncSocket::OnSessionConnected = [this](TAsyncSocket&, int error) { onConnected(error); };
    TAsyncSocket::OnDataAvailable = [this](TAsyncSocket&, int) { onData(); };
    FBuddyTimer = new QTimer(this);
    FBuddyTimer->setInterval(kBuddyPollMs);
    QObject::connect(FBuddyTimer, &QTimer::timeout, this, [this] { PollBuddies(); });
    FBuddyTimer->start();
    FSasl.Send = [this](const QString& line) { rawSend(line); };
    FSasl.OnResult = [this](TSaslResult result, const QString& detail) { saslResult(result, detail); };
    // A server that holds registration for a login and then says nothing
    // (its services are down, say) would keep us waiting for ever.
    FSaslTimer = new QTimer(this);
    FSaslTimer->setSingleShot(true);
    FSaslTimer->setInterval(kSaslTimeOutMs);
    QObject::connect(FSaslTimer, &QTimer::timeout, this, [this] {
        if (FSasl.Busy() && IsConnected())
            FSasl.GiveUp();
    });
}

void TTomIRC::setSaslTimeOut(int ms)
{
    FSaslTimer->setInterval(std::max(ms, 1));
}

TTomIRC::~TTomIRC()
{
    // Chat objects and records outlive us; they forget us through their
    // guarded pointers. Lookups still running must not report back.
    for (TWhoisResult* w : FWhois)
        if (w->FLookupId >= 0) {
            QHostInfo::abortHostLookup(w->FLookupId);
            w->FLookupId = -1;
        }
}

// ---------------------------------------------------------------- registry

void TTomIRC::registerChat(TCustomChat* chat)
{
    if (chat->FKind == TCustomChat::RoomKind)
        FRooms.push_back(static_cast<TRoomChat*>(chat));
    else
        FPrivs.push_back(static_cast<TPrivChat*>(chat));
}

void TTomIRC::unregisterChat(TCustomChat* chat)
{
    if (chat->FKind == TCustomChat::RoomKind) {
        std::erase(FRooms, static_cast<TRoomChat*>(chat));
        FForcedRooms.remove(FSupport.Fold(chat->NickorRoomName()));
    } else
        std::erase(FPrivs, static_cast<TPrivChat*>(chat));
}

void TTomIRC::registerWhois(TWhoisResult* w)
{
    FWhois.push_back(w);
}

void TTomIRC::unregisterWhois(TWhoisResult* w)
{
    if (w->FLookupId >= 0) {
        QHostInfo::abortHostLookup(w->FLookupId);
        w->FLookupId = -1;
    }
    std::erase(FWhois, w);
}

TRoomChat* TTomIRC::roomNamed(QStringView name) const
{
    // Room names compare as the server compares them (its case mapping):
    // rooms whose names differ in letters it does not fold are two rooms.
    for (TRoomChat* r : FRooms)
        if (SameNick(name, r->NickorRoomName()))
            return r;
    return nullptr;
}

TPrivChat* TTomIRC::privNamed(QStringView name) const
{
    for (TPrivChat* p : FPrivs)
        if (SameNick(name, p->NickorRoomName()))
            return p;
    return nullptr;
}

int TTomIRC::FindRoomChat(const QString& name) const
{
    for (size_t i = 0; i < FRooms.size(); ++i)
        if (SameNick(name, FRooms[i]->NickorRoomName()))
            return int(i);
    return -1;
}

int TTomIRC::FindPrivChat(const QString& name) const
{
    for (size_t i = 0; i < FPrivs.size(); ++i)
        if (SameNick(name, FPrivs[i]->NickorRoomName()))
            return int(i);
    return -1;
}

TWhoisResult* TTomIRC::whoisFor(QStringView nick) const
{
    for (TWhoisResult* w : FWhois)
        if (w->Nick() == nick)
            return w;
    return nullptr;
}

bool TTomIRC::IsBuddy(const QString& nick) const
{
    for (const QString& line : FBuddyLst)
        if (SameNick(FieldOf(line, QChar(5), 1), nick))
            return true;
    return false;
}

bool TTomIRC::MayOpenPrivWindow(const QString& nick) const
{
    if (int(FPrivs.size()) >= FMaxPrivWindows)
        return false;
    if (IsOwnNick(nick))
        return true;
    switch (FPrivExcept) {
    case pi_all:
        return true;
    case pi_Buddys:
        return IsBuddy(nick);
    case pi_none:
        return false;
    }
    return false;
}

// ---------------------------------------------------------------- connection

int TTomIRC::Connect()
{
    if (FPort.isEmpty() || FAddr.isEmpty() || FNick.isEmpty() || FRealName.isEmpty())
        return -1;
    bool ok = false;
    const uint port = FPort.trimmed().toUInt(&ok);
    FConnectPort = ok && port <= 65535 ? quint16(port) : 0;
    FConnectPending = true;
    DnsLookup(FAddr);
    return 0;
}

void TTomIRC::Disconnect()
{
    FConnectPending = false;
    if (State() != wsClosed)
        Close();
}

bool TTomIRC::IsConnected() const
{
    return FWireSink ? true : State() == wsConnected;
}

void TTomIRC::onDnsDone(int error)
{
    if (!FConnectPending)
        return;
    FConnectPending = false;
    if (error || DnsResult().isEmpty())
        return; // a failed lookup ends the attempt quietly
    // A partial line of an earlier connection must not stick to the first
    // line of this one; what the last server said about itself is void.
    FFramer.Clear();
    FDroppedReported = 0;
    FSupport.Reset();
    FOwnUserHost.clear();
    FAskedJoins.clear();
    FForcedRooms.clear();
    FHosts.clear();
    FOldHosts.clear();
    FCtcpAsked.clear();
    FLeaveQueue.clear();
    FLongNickReported = FFullListReported = false;
    FModeQueries.clear();
    FIsonPending = 0;
    FIsonNames.clear();
    FSasl.Reset();
    FSaslTimer->stop();
    FSaslQuit = false;
    TAsyncSocket::Connect(DnsResult().first(), FConnectPort);
}

void TTomIRC::onConnected(int error)
{
    if (error) {
        if (OnError)
            OnError(*this);
        return;
    }
    FIP.clear();
    for (const QString& a : LocalIPList())
        FIP += u' ' + a;
    QString user = FieldOf(FEMail, u'@', 1);
    if (TrimControls(user).isEmpty())
        user = FNick;
    // CAP LS goes first, so the server holds registration until CAP END.
    QPointer<TTomIRC> self(this);
    FSaslQuit = false;
    FSasl.Start(Encrypted());
    if (!self || FSaslQuit)
        return;
    if (FSasl.Busy())
        FSaslTimer->start();
    if (!TrimControls(FPassword).isEmpty())
        rawSend(QStringLiteral("PASS ") + FPassword);
    rawSend(QStringLiteral("NICK ") + FNick);
    rawSend(QStringLiteral("USER ") + user + QStringLiteral(" X Y :") + FRealName);
    if (OnConnect)
        OnConnect(*this);
}

void TTomIRC::onData()
{
    ProcessData(Receive());
}

qsizetype TTomIRC::relayPrefixBytes() const
{
    // ":" nick "!" user@host " "
    const qsizetype userHost =
        FOwnUserHost.isEmpty() ? IrcWire::kUnknownUserHost : IrcWire::WireSize(FOwnUserHost, FOutputAnsi);
    return 1 + IrcWire::WireSize(FNick, FOutputAnsi) + 1 + userHost + 1;
}

namespace {
// Commands whose text the server passes on to others with our prefix in
// front (or keeps to show to others, like an away text).
bool isRelayed(QStringView cmd)
{
    static const char* const relayed[] = {"PRIVMSG", "NOTICE", "TOPIC",   "QUIT", "PART",
                                          "KICK",    "AWAY",   "WALLOPS", "WALL", "KILL"};
    for (const char* r : relayed)
        if (cmd.compare(QLatin1String(r), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
} // namespace

bool TTomIRC::rawSend(const QString& line)
{
    // One line is one command: a line break smuggled in through a variable or
    // a handler's text must not start a second one, and a NUL has no place
    // on the wire.
    QString l = line;
    if (l.contains(u'\r') || l.contains(u'\n') || l.contains(QChar(0))) {
        l.remove(u'\r');
        l.remove(u'\n');
        l.remove(QChar(0));
    }
    // Whatever built the line, it fits the wire (and the relayed line fits
    // what others receive); servers drop the connection of a client that
    // sends more.
    qsizetype limit = IrcWire::kMaxContent;
    if (isRelayed(wordAt(l, 1)))
        limit -= relayPrefixBytes();
    if (IrcWire::WireSize(l, FOutputAnsi) > limit) {
        l = IrcWire::CutLine(l, limit, FOutputAnsi);
        DebugOut(QStringLiteral("IRC %1: a line longer than the server takes was cut: %2").arg(FAddr, l.left(40)));
    }
    if (l.size() > 5 && l.startsWith(QLatin1String("JOIN "), Qt::CaseInsensitive))
        noteJoinSent(l);
    else if (l.size() > 8 && l.startsWith(QLatin1String("PRIVMSG "), Qt::CaseInsensitive) && l.contains(QChar(1)))
        noteCtcpSent(l);
    const QByteArray bytes = (FOutputAnsi ? ToAnsi(l) : l.toUtf8()) + "\r\n";
    if (FWireSink) {
        FWireSink(bytes);
        return true;
    }
    return Send(bytes);
}

// ---------------------------------------------------------------- receiving

void TTomIRC::ProcessData(const QByteArray& bytes)
{
    FFramer.Append(bytes);
    QPointer<TTomIRC> self(this);
    QByteArray raw;
    for (;;) {
        const bool more = FFramer.Next(raw);
        if (FFramer.Dropped() != FDroppedReported) {
            FDroppedReported = FFramer.Dropped();
            DebugOut(
                QStringLiteral("IRC %1: a received line longer than %2 bytes was dropped").arg(FAddr).arg(kMaxLine));
        }
        if (!more)
            break;
        if (raw.contains('\r'))
            raw.replace("\r", "");
        ProcessLine(FromUtf8OrAnsi(raw));
        if (!self)
            return; // a handler closed the session
    }
}

void TTomIRC::ProcessLine(const QString& input)
{
    // A required login failed and we are quitting: what the server sent
    // behind it (a forced join, messages) is not shown.
    if (FSaslQuit)
        return;
    const QString line = TrimControls(input);
    const QStringView l(line);
    Parsed p;
    const qsizetype s1 = l.indexOf(u' ');
    const qsizetype s2 = s1 < 0 ? -1 : l.indexOf(u' ', s1 + 1);
    const qsizetype s3 = s2 < 0 ? -1 : l.indexOf(u' ', s2 + 1);
    const QStringView w1 = s1 < 0 ? l : l.left(s1);
    const QStringView w2 = s1 < 0 ? QStringView() : (s2 < 0 ? l.mid(s1 + 1) : l.mid(s1 + 1, s2 - s1 - 1));
    const QStringView w3 = s2 < 0 ? QStringView() : (s3 < 0 ? l.mid(s2 + 1) : l.mid(s2 + 1, s3 - s2 - 1));
    p.prefix = dropColon(trimView(w1));
    p.command = trimView(w2).toString();
    for (QChar c : std::as_const(p.command))
        if (c.isLower()) {
            p.command = std::move(p.command).toUpper();
            break;
        }
    p.target = cutAtBel(trimView(w3));
    p.rest = s3 < 0 ? QStringView() : trimView(l.mid(s3 + 1));
    if (p.rest.isEmpty())
        p.rest = s2 < 0 ? QStringView() : trimView(l.mid(s2 + 1));
    p.rest = cutAtBel(p.rest);
    if (OnIRCMessage)
        OnIRCMessage(*this, p.prefix.toString(), p.command, p.target.toString(), p.rest.toString());
    dispatch(line, p);
}

void TTomIRC::systemMessage(const QString& sender, const QString& prefix, QString message, TSystemMessageKind kind)
{
    if (!OnSystemMessage)
        return;
    if (message.startsWith(u':'))
        message.remove(0, 1);
    OnSystemMessage(*this, sender, prefix, message, kind);
}

void TTomIRC::dispatch(const QString& line, const Parsed& p)
{
    const QString& cmd = p.command;
    const QStringView rest = p.rest;
    if (FSasl.Busy() && FSasl.Handle(line))
        return;

    if (p.prefix == QLatin1String("PING")) {
        // The server's token is the text between the first two colons; a
        // token sent without colon is taken as it stands.
        const QStringView l(line);
        QStringView token = secondColonField(l);
        if (!l.contains(u':'))
            token = restAfter(l, 1);
        rawSend(QStringLiteral("PONG ") + token.toString());
        return;
    }
    if (cmd == QLatin1String("PRIVMSG")) {
        const QString sender = p.prefix.toString();
        if (!FIgnoreLst.isEmpty() && containsCI(FIgnoreLst, NickOf(sender)))
            return;
        // Who writes to us in private may offer a DCC next: where from.
        if (!FSupport.IsChannel(p.target))
            rememberHost(p.prefix);
        deliver(sender, p.target.toString(), false, dropColon(rest).toString());
        return;
    }
    if (cmd > QLatin1String("400") && cmd < QLatin1String("510")) {
        dispatchError(cmd.toInt(), p);
        return;
    }
    learnOwnPrefix(p.prefix);
    const QString prefix = p.prefix.toString();
    if (cmd == QLatin1String("JOIN")) {
        const QString room = dropColon(p.target).toString();
        if (!IsOwnNick(NickOf(prefix))) {
            rememberHost(p.prefix);
            userChange(room, prefix, ru_Join, QString(), QString());
        } else {
            const bool asked = takeAskedJoin(room);
            const QString key = FSupport.Fold(room);
            const bool forcedNew = !asked && !roomNamed(room) && !FForcedRooms.contains(key);
            if (forcedNew) {
                // A room we did not ask for: a few such windows (counted until
                // their room chats go), then the server's joins are left again.
                if (FForcedRooms.size() >= kMaxForcedRooms || !nameFits(room, FSupport.ChannelLen())) {
                    DebugOut(QStringLiteral("IRC %1: joined to a room we did not ask for, with %2 such rooms "
                                            "open; left again")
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
            // No room chat came of it (no window for that name): nothing to
            // count.
            if (forcedNew && !roomNamed(room))
                FForcedRooms.remove(key);
        }
    } else if (cmd == QLatin1String("PART")) {
        const QString room = dropColon(p.target).toString();
        if (!IsOwnNick(NickOf(prefix))) {
            userChange(room, prefix, ru_part, QString(), QString());
        } else {
            if (TRoomChat* r = roomNamed(room); r && r->OnPartRoom)
                r->OnPartRoom(*this);
            if (OnRoomPart)
                OnRoomPart(*this, room, QString());
        }
    } else if (cmd == QLatin1String("KICK")) {
        userChange(dropColon(p.target).toString(), wordAt(rest, 1).toString(), ru_kick,
                   secondColonField(rest).toString(), prefix);
    } else if (cmd == QLatin1String("QUIT")) {
        // The reason is everything after the command, spaces and all.
        userChange(QString(), prefix, ru_quit, dropColon(restAfter(QStringView(line), 2)).toString(), QString());
    } else if (cmd == QLatin1String("NICK")) {
        // Our own nick changes only when the server says so.
        const QString newNick = dropColon(rest).toString();
        if (IsOwnNick(NickOf(prefix))) {
            QPointer<TTomIRC> self(this);
            ownNickChanged(newNick);
            if (!self)
                return;
        }
        userChange(QString(), prefix, ru_Nick, QString(), newNick);
    } else if (cmd == QLatin1String("TOPIC")) {
        if (TRoomChat* r = roomNamed(p.target)) {
            r->FTopic = afterFirstColon(rest).toString();
            if (r->OnInfoChange)
                r->OnInfoChange(*this);
        }
    } else if (cmd == QLatin1String("INVITE")) {
        if (!FIgnoreInvite && OnGetInvite)
            OnGetInvite(*this, prefix, dropColon(rest).toString());
    } else if (cmd == QLatin1String("MODE")) {
        modeChange(prefix, dropColon(rest).toString(), p.target.toString());
    } else if (cmd == QLatin1String("NOTICE")) {
        if (rest.left(6).compare(u":\001PING", Qt::CaseInsensitive) == 0) {
            QString stamp = wordAt(rest, 2).toString();
            stamp.remove(QChar(1));
            bool ok = false;
            qint64 n = stamp.toLongLong(&ok);
            if (!ok)
                n = 0;
            // Any number a peer sends: a difference beyond range counts
            // from 0.
            qint64 sec = 0;
            if (qSubOverflow(LocalEpochSeconds(), n, &sec))
                sec = LocalEpochSeconds();
            if (OnPingReplay)
                OnPingReplay(*this, prefix, sec);
        } else {
            systemMessage(prefix, QStringLiteral("NOTICE"), rest.toString().remove(QChar(1)), sm_Notice);
        }
    } else if (cmd.size() == 3 && cmd[0].isDigit() && cmd[1].isDigit() && cmd[2].isDigit()) {
        const int number = cmd.toInt();
        switch (number) {
        case 1: {
            // The welcome names the nick we are registered with (after a 433
            // during registration it is not the one we started with) and
            // usually our whole prefix as its last word.
            QPointer<TTomIRC> self(this);
            const QString nick = dropColon(p.target).toString();
            if (!nick.isEmpty() && nick != FNick)
                ownNickChanged(nick);
            if (!self)
                return;
            const QStringView last = rest.mid(rest.lastIndexOf(u' ') + 1);
            if (IrcWire::IsPlainWord(last) && SameNick(NickOf(last.toString()), FNick))
                learnOwnPrefix(last);
            FSasl.Welcome();
            if (!self || FSaslQuit)
                return;
            if (OnIRCConnected)
                OnIRCConnected(*this, prefix);
            if (!self)
                return;
            // The user's own setting, sent as it stands: nothing of the
            // server's line goes through the command interpreter.
            if (!TrimControls(FJoinOnConnect).isEmpty())
                rawSend(QStringLiteral("JOIN ") + TrimControls(FJoinOnConnect));
            PollBuddies();
            break;
        }
        case 5:
            FSupport.Parse(rest);
            systemMessage(prefix, QString(), rest.toString(), sm_Server);
            break;
        case 396: {
            // Our displayed host changed (a cloak): relayed lines carry it.
            const qsizetype at = FOwnUserHost.indexOf(u'@');
            const QStringView host = wordAt(rest, 1);
            if (at >= 0 && IrcWire::IsPlainWord(host) && at + 1 + host.size() <= kMaxUserHost)
                FOwnUserHost = FOwnUserHost.left(at + 1) + host.toString();
            systemMessage(prefix, QString(), rest.toString(), sm_Server);
            break;
        }
        case 221:
            if (OnUserModeResult)
                OnUserModeResult(*this, dropColon(p.target).toString(), dropColon(rest).toString());
            break;
        case 301: {
            const QString nick = wordAt(rest, 1).toString();
            const QString text = secondColonField(rest).toString();
            if (OnUserIsAway)
                OnUserIsAway(*this, nick, text);
            if (TWhoisResult* w = whoisFor(nick)) {
                w->FIsAway = true;
                w->FAwayMsg = text;
                w->changed();
            }
            break;
        }
        case 302:
            // USERHOST: "nick[*]=[+-]user@host" each.
            for (QStringView entry : afterFirstColon(rest).split(u' ', Qt::SkipEmptyParts)) {
                const qsizetype eq = entry.indexOf(u'=');
                const qsizetype at = entry.lastIndexOf(u'@');
                if (eq <= 0 || at < eq)
                    continue;
                QStringView nick = entry.left(eq);
                if (nick.endsWith(u'*'))
                    nick.chop(1);
                rememberHost(nick, entry.mid(at + 1));
            }
            systemMessage(prefix, QString(), rest.toString(), sm_Server);
            break;
        case 303:
            if (!rest.isEmpty() && rest.startsWith(u':'))
                isonReply(prefix, rest.mid(1).toString());
            break;
        case 305:
            if (OnIamBack)
                OnIamBack(*this);
            break;
        case 306:
            if (OnIamAway)
                OnIamAway(*this);
            break;
        case 311: {
            const QString nick = wordAt(rest, 1).toString();
            bool known = false;
            for (TWhoisResult* w : FWhois)
                if (w->Nick().compare(nick, Qt::CaseInsensitive) == 0)
                    known = true;
            if (!known && OnWhoIsResult)
                OnWhoIsResult(*this, nick);
            if (TWhoisResult* w = whoisFor(nick)) {
                // A new answer starts here: what an earlier one said (another
                // user's rooms, away text, operator mark) must not show as
                // this user's when this answer leaves it out.
                w->FInRooms.clear();
                w->FAwayMsg.clear();
                w->FLastMsg.clear();
                w->FLoggedIn.clear();
                w->FServer.clear();
                w->FIP.clear();
                w->FIsAway = false;
                w->FIsOperator = false;
                const QString host = wordAt(rest, 3).toString();
                rememberHost(nick, host);
                w->FNick = nick;
                w->FRealname = secondColonField(rest).toString();
                w->FAddr = wordAt(rest, 2).toString() + u'@' + host;
                w->FIdName = w->FNick + u'!' + w->FAddr;
                startWhoisLookup(w, host);
                w->changed();
            }
            break;
        }
        case 312:
            if (TWhoisResult* w = whoisFor(wordAt(rest, 1))) {
                w->FServer =
                    wordAt(rest, 2).toString() + QStringLiteral(" (") + secondColonField(rest).toString() + u')';
                w->changed();
            }
            break;
        case 313:
            if (TWhoisResult* w = whoisFor(wordAt(rest, 1))) {
                w->FIsOperator = true;
                w->changed();
            }
            break;
        case 317:
            if (TWhoisResult* w = whoisFor(wordAt(rest, 1))) {
                w->FLastMsg = IdleText(wordAt(rest, 2).toLongLong());
                bool ok = false;
                const qint64 signon = wordAt(rest, 3).toLongLong(&ok);
                w->FLoggedIn = ok ? QLocale::system().toString(QDateTime::fromSecsSinceEpoch(signon, Qt::LocalTime),
                                                               QLocale::ShortFormat)
                                  : QString();
                w->changed();
            }
            break;
        case 315:
            if (OnWhoResultEnd)
                OnWhoResultEnd(*this, wordAt(rest, 1).toString());
            break;
        case 318:
        case 366:
        case 376:
            break;
        case 319:
            if (TWhoisResult* w = whoisFor(wordAt(rest, 1))) {
                w->FInRooms = secondColonField(rest).toString();
                w->changed();
            }
            break;
        case 321:
            if (OnRoomListStart)
                OnRoomListStart(*this);
            break;
        case 322:
            // A row per room: a name no longer than the server's rooms get
            // and a description cut to a topic's length.
            if (OnRoomList) {
                const QStringView room = wordAt(rest, 1);
                if (room.isEmpty() || !nameFits(room, FSupport.ChannelLen()))
                    break;
                OnRoomList(*this, room.toString(), wordAt(rest, 2).left(12).toString(),
                           afterFirstColon(rest).left(FSupport.TopicLen()).toString(), false);
            }
            break;
        case 323:
            if (OnRoomListEnd)
                OnRoomListEnd(*this);
            break;
        case 324: {
            if (OnRoomModeResult)
                OnRoomModeResult(*this, dropColon(p.target).toString(), dropColon(rest).toString());
            const QString room = wordAt(rest, 1).toString().remove(u':');
            FModeQueries.remove(FSupport.Fold(room));
            if (TRoomChat* r = roomNamed(room)) {
                r->FModes = restAfter(rest, 1).toString().remove(u':');
                if (r->OnInfoChange)
                    r->OnInfoChange(*this);
            }
            break;
        }
        case 332:
            if (TRoomChat* r = roomNamed(wordAt(rest, 1))) {
                r->FTopic = afterFirstColon(rest).toString();
                if (r->OnInfoChange)
                    r->OnInfoChange(*this);
            }
            break;
        case 333:
            if (TRoomChat* r = roomNamed(wordAt(rest, 1))) {
                r->FFounder = wordAt(rest, 2).toString();
                if (r->OnInfoChange)
                    r->OnInfoChange(*this);
            }
            break;
        case 352:
            whoReply(rest.toString());
            break;
        case 353: {
            const QString room = wordAt(rest, 2).toString();
            const QString names = secondColonField(rest).toString();
            if (OnRoomUserList)
                OnRoomUserList(*this, room, names);
            TRoomChat* r = roomNamed(room);
            if (r && r->UserList()) {
                namesReply(r, names);
                if (r->OnInfoChange)
                    r->OnInfoChange(*this);
            }
            break;
        }
        case 367: {
            TRoomChat* r = roomNamed(wordAt(rest, 1));
            if (r && r->OnRoomBanList)
                r->OnRoomBanList(*this, wordAt(rest, 1).toString(), wordAt(rest, 2).toString());
            else
                systemMessage(prefix, QString(), rest.toString(), sm_Server);
            break;
        }
        case 368: {
            TRoomChat* r = roomNamed(wordAt(rest, 1));
            if (r && r->OnBanListEnd)
                r->OnBanListEnd(*this, wordAt(rest, 1).toString(), QString());
            else
                systemMessage(prefix, QString(), rest.toString(), sm_Server);
            break;
        }
        case 392:
            if (OnUserlistStart)
                OnUserlistStart(*this);
            break;
        case 393:
            if (OnUserListline) {
                const QList<QStringView> w = rest.split(u' ', Qt::SkipEmptyParts);
                const auto at = [&w](int i) { return i < w.size() ? w[i].toString() : QString(); };
                OnUserListline(*this, dropColon(QStringView(at(0))).toString(), at(1), at(2));
            }
            break;
        case 394:
            if (OnUserlistEnd)
                OnUserlistEnd(*this);
            break;
        default:
            systemMessage(prefix, QString(), rest.toString(), sm_Server);
        }
    } else {
        systemMessage(prefix, QString(), rest.toString(), sm_Server);
    }
}

void TTomIRC::dispatchError(int number, const Parsed& p)
{
    const QString who = wordAt(p.rest, 1).toString();
    const auto cannotJoin = [&](const char* reason) {
        if (OnCannotJoin)
            OnCannotJoin(*this, who, QLatin1String(reason));
    };
    switch (number) {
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
        systemMessage(p.prefix.toString(), QString(), p.rest.toString(), sm_Error);
    }
}

void TTomIRC::saslResult(TSaslResult result, const QString& detail)
{
    FSaslTimer->stop();
    QPointer<TTomIRC> self(this);
    if (OnSaslResult)
        OnSaslResult(*this, result, detail);
    if (!self || result == sasl_LoggedIn || FSasl.Optional())
        return;
    // Without the login the user asked for, registration ends here.
    FSaslQuit = true;
    rawSend(QStringLiteral("QUIT :SASL"));
    if (!FWireSink)
        Disconnect();
}

// ---------------------------------------------------------------- own nick and prefix

void TTomIRC::learnOwnPrefix(QStringView prefix)
{
    const qsizetype bang = prefix.indexOf(u'!');
    if (bang <= 0 || !IsOwnNick(prefix.left(bang)))
        return;
    const QStringView userHost = prefix.mid(bang + 1);
    if (userHost.contains(u'@') && userHost.size() <= kMaxUserHost && IrcWire::IsPlainWord(userHost) &&
        userHost != FOwnUserHost)
        FOwnUserHost = userHost.toString();
}

void TTomIRC::rememberHost(QStringView prefix)
{
    const qsizetype bang = prefix.indexOf(u'!');
    const qsizetype at = prefix.lastIndexOf(u'@');
    if (bang <= 0 || at < bang)
        return;
    rememberHost(prefix.left(bang), prefix.mid(at + 1));
}

void TTomIRC::rememberHost(QStringView nick, QStringView host)
{
    if (nick.isEmpty() || host.isEmpty() || !nameFits(nick, FSupport.NickLen()) || host.size() > 255)
        return;
    const QString key = FSupport.Fold(nick);
    const auto it = FHosts.constFind(key);
    if (it != FHosts.constEnd() && *it == host)
        return;
    // Two generations: the recent ones stay when a full table starts over.
    constexpr qsizetype kMaxHosts = 4096;
    if (it == FHosts.constEnd() && FHosts.size() >= kMaxHosts)
        FOldHosts = std::exchange(FHosts, {});
    FHosts.insert(key, host.toString());
}

void TTomIRC::LookUpHost(const QString& nick)
{
    if (IsConnected() && IrcWire::IsSafeName(nick, IrcWire::nk_Nick) && HostOf(nick).isEmpty())
        sendAutoReply(QStringLiteral("USERHOST ") + nick, QStringLiteral("host of a DCC partner"));
}

QString TTomIRC::HostOf(const QString& nick) const
{
    const QString key = FSupport.Fold(nick);
    const auto it = FHosts.constFind(key);
    return it != FHosts.constEnd() ? *it : FOldHosts.value(key);
}

void TTomIRC::noteJoinSent(QStringView line)
{
    QStringView rooms = wordAt(line, 2);
    if (rooms.startsWith(u':'))
        rooms = rooms.mid(1);
    if (rooms == u"0")
        return; // leaves every room
    // A typist cannot ask for more than this many rooms in a few minutes; a
    // table that fills up anyway starts over.
    constexpr qsizetype kMaxAsked = 512;
    const qint64 now = IrcTickMs();
    for (QStringView room : rooms.split(u',', Qt::SkipEmptyParts)) {
        if (FAskedJoins.size() >= kMaxAsked)
            FAskedJoins.clear();
        FAskedJoins.insert(FSupport.Fold(room), now);
    }
}

bool TTomIRC::takeAskedJoin(const QString& room)
{
    // The answer comes within seconds; services may hold it a while.
    constexpr qint64 kAnswerWaitMs = 5 * 60 * 1000;
    const auto it = FAskedJoins.find(FSupport.Fold(room));
    if (it == FAskedJoins.end())
        return false;
    const bool recent = IrcTickMs() - *it < kAnswerWaitMs;
    FAskedJoins.erase(it);
    return recent;
}

void TTomIRC::noteCtcpSent(QStringView line)
{
    const qsizetype text = line.indexOf(QLatin1String(" :"));
    if (text < 0 || line.mid(text + 2, 1) != QLatin1String("\001"))
        return;
    constexpr qsizetype kMaxAsked = 256;
    if (FCtcpAsked.size() >= kMaxAsked)
        FCtcpAsked.clear();
    for (QStringView target : wordAt(line, 2).split(u',', Qt::SkipEmptyParts)) {
        if (FSupport.IsChannel(target))
            FCtcpRoomAsked = IrcTickMs(); // the members answer
        else
            FCtcpAsked.insert(FSupport.Fold(target), IrcTickMs());
    }
}

bool TTomIRC::CtcpAnswerExpected(const QString& nick) const
{
    constexpr qint64 kAnswerWaitMs = 60 * 1000;
    const qint64 now = IrcTickMs();
    if (now - FCtcpRoomAsked < kAnswerWaitMs)
        return true;
    const auto it = FCtcpAsked.constFind(FSupport.Fold(nick));
    return it != FCtcpAsked.constEnd() && now - *it < kAnswerWaitMs;
}

bool TTomIRC::nameFits(QStringView name, int maxBytes) const
{
    // Most names are short: a count of UTF-16 units settles them.
    return name.size() * 3 <= maxBytes || IrcWire::WireSize(name, false) <= maxBytes;
}

void TTomIRC::leaveLater(const QString& room)
{
    // Left in few lines and within the budget of automatic lines: a server
    // that joins us to rooms without end does not get a PART for each.
    if (!IrcWire::IsPlainWord(room) || room.contains(u',') || !nameFits(room, FSupport.ChannelLen()))
        return;
    constexpr qsizetype kMaxQueued = 1000;
    if (FLeaveQueue.size() >= kMaxQueued)
        return;
    FLeaveQueue << room;
    if (!FLeaveTimer) {
        FLeaveTimer = new QTimer(this);
        FLeaveTimer->setSingleShot(true);
        QObject::connect(FLeaveTimer, &QTimer::timeout, this, [this] {
            while (!FLeaveQueue.isEmpty()) {
                QString line = QStringLiteral("PART ");
                qsizetype taken = 0;
                while (taken < FLeaveQueue.size() &&
                       IrcWire::WireSize(line, FOutputAnsi) + IrcWire::WireSize(FLeaveQueue[taken], FOutputAnsi) + 1 <
                           IrcWire::kMaxContent - 64) {
                    line += (taken ? QStringLiteral(",") : QString()) + FLeaveQueue[taken];
                    ++taken;
                }
                if (taken == 0 || !sendAutoReply(line, QStringLiteral("forced joins"))) {
                    FLeaveTimer->start(1000); // the budget is spent: the rest later
                    return;
                }
                FLeaveQueue.remove(0, taken);
            }
        });
    }
    if (!FLeaveTimer->isActive())
        FLeaveTimer->start(0);
}

bool TTomIRC::nickFits(QStringView nick)
{
    if (nameFits(nick, FSupport.NickLen()))
        return true;
    if (!FLongNickReported)
        DebugOut(QStringLiteral("IRC %1: a nick longer than the server's %2 characters was not listed")
                     .arg(FAddr)
                     .arg(FSupport.NickLen()));
    FLongNickReported = true;
    return false;
}

void TTomIRC::ownNickChanged(const QString& nick)
{
    // A name we could not send back (blanks, line ends, far too long) is not
    // taken over.
    if (nick == FNick || !IrcWire::IsPlainWord(nick) || nick.size() > kMaxNick) {
        if (nick != FNick)
            DebugOut(QStringLiteral("IRC %1: the server named an unusable nick for us; kept %2").arg(FAddr, FNick));
        return;
    }
    const QString old = FNick;
    QPointer<TTomIRC> self(this);
    if (OnNickChanged)
        OnNickChanged(*this, old, nick);
    if (self)
        FNick = nick;
}
