// The session side of TTomIRC: connecting and registering, sending and
// receiving lines, and what each server line does. Member lists are in
// tomircmembers.cpp, message delivery and CTCP in tomircmessages.cpp, WHO,
// WHOIS and ISON answers in tomircqueries.cpp, the command layer (Execute) in
// tomirccmd.cpp.
#include "irc/tomirc.h"

#include "config/codec.h"
#include "config/diag.h"
#include "config/fields.h"
#include "irc/ircmessage.h"
#include "irc/ircwire.h"
#include "irc/privchat.h"
#include "irc/roomchat.h"
#include "irc/tomircutil.h"
#include "irc/whoisresult.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostInfo>
#include <QLocale>
#include <QTimer>
#include <QtNumeric>
#include <algorithm>
#include <limits>

using namespace IrcText;

namespace {
constexpr int kBuddyPollMs = 10000;
// Bytes of ours the server may leave unread before its PINGs get no answer.
constexpr qint64 kMaxUnsentBytes = 256 * 1024;
using IrcLimits::kMaxNick;
using IrcLimits::kMaxUserHost;

} // namespace

TTomIRC::TTomIRC(QObject* parent)
    : TAsyncSocket(parent), FFramer(IrcLimits::kMaxLine, TLineFramer::Lf),
      FAutoStart(std::numeric_limits<qint64>::min() / 2)
{
    TAsyncSocket::OnDnsLookupDone = [this](TAsyncSocket&, int error) { onDnsDone(error); };
    TAsyncSocket::OnSessionConnected = [this](TAsyncSocket&, int error) { onConnected(error); };
    TAsyncSocket::OnDataAvailable = [this](TAsyncSocket&, int) { onData(); };
    FBuddyTimer = new QTimer(this);
    FBuddyTimer->setInterval(kBuddyPollMs);
    QObject::connect(FBuddyTimer, &QTimer::timeout, this, [this] { PollBuddies(); });
    FBuddyTimer->start();
    FSendTimer = new QTimer(this);
    FSendTimer->setSingleShot(true);
    QObject::connect(FSendTimer, &QTimer::timeout, this, [this] { pumpSendQueue(); });
    FSasl.Send = [this](const QString& line) { rawSend(line); };
    FCaps.Send = [this](const QString& line) { rawSend(line); };
    FCaps.SendLater = [this](const QString& line) { return sendAutoReply(line, QStringLiteral("capabilities")); };
    FCaps.OnSaslResult = [this](TSaslResult result, const QString& detail) { saslResult(result, detail); };
    // A server that holds registration for the capabilities or a login and
    // then says nothing (its services are down, say) would keep us waiting
    // for ever.
    FCapTimer = new QTimer(this);
    FCapTimer->setSingleShot(true);
    QObject::connect(FCapTimer, &QTimer::timeout, this, [this] {
        if (FCaps.Negotiating() && IsConnected())
            FCaps.GiveUp();
    });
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
    // Its log is named as the server compares names.
    chat->FLog.SetFold(NameFold());
    if (chat->FKind == TCustomChat::RoomKind) {
        FRooms.push_back(static_cast<TRoomChat*>(chat));
        if (IUserList* list = static_cast<TRoomChat*>(chat)->UserList())
            list->SetFold(NameFold());
    } else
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

TRoomChat* TTomIRC::roomNamed(QByteArrayView name, bool utf8) const
{
    for (char c : name)
        if (uchar(c) >= 0x80)
            return roomNamed(utf8 ? QString::fromUtf8(name) : FromAnsi(name.data(), name.size()));
    for (TRoomChat* r : FRooms)
        if (FSupport.SameAscii(name, r->NickorRoomName()))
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

TNameFold TTomIRC::NameFold() const
{
    return [mapping = FSupport.Mapping()](const QString& s) { return TIrcSupport::FoldWith(mapping, s); };
}

void TTomIRC::caseMappingChanged(TIrcSupport::CaseMapping before)
{
    // Member lists find their members as the server compares names.
    const TNameFold fold = NameFold();
    for (TRoomChat* r : FRooms) {
        r->FLog.SetFold(fold);
        if (IUserList* list = r->UserList())
            list->SetFold(fold);
        refoldMembers(r, before);
    }
    for (TPrivChat* p : FPrivs)
        p->FLog.SetFold(fold);
}

bool TTomIRC::isIgnored(const QString& nick) const
{
    for (const QString& n : FIgnoreLst)
        if (SameNick(n, nick))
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
    CancelSendQueue();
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
    FBadLineReported = false;
    const TIrcSupport::CaseMapping mapping = FSupport.Mapping();
    FSupport.Reset();
    if (mapping != FSupport.Mapping())
        caseMappingChanged(mapping);
    FOwnUserHost.clear();
    FAskedJoins.clear();
    FForcedRooms.clear();
    FHosts.clear();
    FOldHosts.clear();
    FCtcpAsked.clear();
    FLeaveQueue.clear();
    FLongNickReported = FFullListReported = false;
    FModeQueries.clear();
    FBatches.clear();
    FCollect = nullptr;
    FLineTime = 0;
    FFutureTimeReported = false;
    FUnsentReported = false;
    FAutoWho.clear();
    FAutoWhoWanted.clear();
    FIsonPending = 0;
    FIsonNames.clear();
    FCaps.Reset();
    FCapTimer->stop();
    FSaslQuit = false;
    FRegistered = false;
    CancelSendQueue();
    FSendQueue.Reset();
    FQueuedShows.clear();
    FEchoToSkip.clear();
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
    FCaps.Start(Encrypted());
    if (!self || FSaslQuit)
        return;
    if (FCaps.Negotiating())
        FCapTimer->start(FSasl.Wanted() ? FSaslTimeOut : FCapTimeOut);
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
    return rawSend(line, LocalShow{});
}

bool TTomIRC::rawSend(const QString& line, const LocalShow& show)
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
    // More targets than the server takes in one command: as many lines as
    // they need (a server refuses the whole line otherwise).
    if (l.contains(u',')) {
        if (const QStringList parts = FSupport.SplitTargets(l); parts.size() > 1) {
            QPointer<TTomIRC> self(this);
            bool ok = true;
            for (const QString& part : parts) {
                ok = rawSend(part, show) && ok;
                if (!self)
                    return false;
            }
            return ok;
        }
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
    return transmit(bytes, wordAt(l, 1), show);
}

bool TTomIRC::writeOut(const QByteArray& bytes)
{
    if (FWireSink) {
        FWireSink(bytes);
        return true;
    }
    return Send(bytes);
}

void TTomIRC::showLocally(const LocalShow& show)
{
    if (FCaps.Has(cap_EchoMessage))
        return; // the server shows it to us
    QPointer<TTomIRC> self(this);
    for (const QString& t : show.targets) {
        deliver(FNick, t, false, show.text);
        if (!self)
            return;
    }
}

bool TTomIRC::transmit(const QByteArray& bytes, QStringView verb)
{
    return transmit(bytes, verb, LocalShow{});
}

bool TTomIRC::transmit(const QByteArray& bytes, QStringView verb, const LocalShow& show)
{
    const bool quit = verb.compare(QLatin1String("QUIT"), Qt::CaseInsensitive) == 0;
    // A QUIT ends what waits; a PONG that waited would get us dropped for
    // not answering; registration is a handful of lines the server expects
    // at once.
    if (quit)
        CancelSendQueue();
    if (!FRegistered) {
        QPointer<TTomIRC> self(this);
        const bool ok = writeOut(bytes);
        if (self && !show.targets.isEmpty())
            showLocally(show);
        return ok && self;
    }
    if (quit || verb.compare(QLatin1String("PONG"), Qt::CaseInsensitive) == 0) {
        // A server that pings and reads nothing would have its answers
        // gather here for as long as it keeps on: with that much still
        // unsent, one more answer tells it nothing.
        if (!quit && !FWireSink && BytesToWrite() > kMaxUnsentBytes) {
            if (!FUnsentReported)
                DebugOut(
                    QStringLiteral("IRC %1: the server reads nothing of ours; its PINGs go unanswered").arg(FAddr));
            FUnsentReported = true;
            return false;
        }
        FSendQueue.Spend(IrcTickMs(), bytes.size());
        return writeOut(bytes);
    }
    quint32 tag = 0;
    if (!show.targets.isEmpty()) {
        if (++FLastShowTag == 0)
            ++FLastShowTag;
        tag = FLastShowTag;
    }
    if (!FSendQueue.Push(bytes, tag)) {
        const QString line = QString::fromUtf8(bytes).trimmed();
        DebugOut(QStringLiteral("IRC %1: the send queue is full; a line was refused").arg(FAddr));
        systemMessage(QCoreApplication::applicationName(), QStringLiteral("Floodprotection"), line, sm_Flood);
        return false;
    }
    QPointer<TTomIRC> self(this);
    if (tag) {
        // Shown as typed, even while it waits, unless the server will
        // echo it; whether it does is settled when the line leaves.
        LocalShow queued = show;
        queued.shown = !FCaps.Has(cap_EchoMessage);
        FQueuedShows.insert(tag, queued);
        if (queued.shown)
            showLocally(show);
        if (!self)
            return false;
    }
    pumpSendQueue();
    return bool(self);
}

void TTomIRC::noteEchoToSkip(const QByteArray& line)
{
    const IrcMessage m = IrcMessage::Parse(QByteArrayView(line).chopped(line.endsWith("\r\n") ? 2 : 0));
    if (!m.IsValid() || m.ParamCount() < 2)
        return;
    const qint64 now = IrcTickMs();
    const QList<QByteArray> targets = m.Param(0).toByteArray().split(',');
    for (const QByteArray& target : targets) {
        if (target.isEmpty())
            continue;
        if (FEchoToSkip.size() >= 64)
            FEchoToSkip.pop_front();
        FEchoToSkip.push_back({target, m.LastParam().toByteArray(), now});
    }
}

bool TTomIRC::skipOwnEcho(QByteArrayView target, QByteArrayView text)
{
    const qint64 now = IrcTickMs();
    while (!FEchoToSkip.empty() && now - FEchoToSkip.front().at > 60000)
        FEchoToSkip.pop_front();
    for (auto it = FEchoToSkip.begin(); it != FEchoToSkip.end(); ++it)
        if (it->text == text && FSupport.SameAscii(target, QString::fromUtf8(it->target))) {
            FEchoToSkip.erase(it);
            return true;
        }
    return false;
}

void TTomIRC::pumpSendQueue()
{
    QPointer<TTomIRC> self(this);
    QByteArray line;
    quint32 tag = 0;
    while (FSendQueue.Next(IrcTickMs(), line, tag)) {
        writeOut(line);
        if (!self)
            return;
        // Shown after it went (a handler that sends more queues it behind)
        // when it was not shown as typed and the server does not echo it;
        // shown as typed and now echoed, the echo is not shown again.
        if (tag) {
            const LocalShow show = FQueuedShows.take(tag);
            if (!show.shown)
                showLocally(show);
            else if (FCaps.Has(cap_EchoMessage))
                noteEchoToSkip(line);
            if (!self)
                return;
        }
    }
    const qint64 wait = FSendQueue.WaitMs(IrcTickMs());
    if (wait < 0)
        FSendTimer->stop();
    else
        FSendTimer->start(int(std::clamp<qint64>(wait, 1, 60000)));
    if (FSendQueue.Count() != FQueueReported) {
        FQueueReported = FSendQueue.Count();
        if (OnSendQueue)
            OnSendQueue(*this, FQueueReported);
    }
}

void TTomIRC::CancelSendQueue()
{
    FSendQueue.Clear();
    FQueuedShows.clear();
    FSendTimer->stop();
    if (FQueueReported != 0) {
        FQueueReported = 0;
        if (OnSendQueue)
            OnSendQueue(*this, 0);
    }
}

void TTomIRC::saslResult(TSaslResult result, const QString& detail)
{
    QPointer<TTomIRC> self(this);
    if (OnSaslResult)
        OnSaslResult(*this, result, detail);
    if (!self || result == sasl_LoggedIn || FSasl.Optional())
        return;
    // Without the login the user asked for, registration ends here.
    FCaps.Reset();
    FCapTimer->stop();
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
    rememberHost(prefix.left(bang).toString(), prefix.mid(at + 1));
}

void TTomIRC::rememberHost(const QString& nick, QStringView host)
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
