// What the session learns beyond messages and member lists: who members
// are (host, account, real name, away) as the capabilities report it,
// batches of lines (a netsplit shown as one line per room), and the time a
// line was sent (history a bouncer plays back keeps its time).
#include "config/diag.h"
#include "irc/ircmessage.h"
#include "irc/ircwire.h"
#include "irc/roomchat.h"
#include "irc/tomirc.h"
#include "irc/tomircline.h"
#include "irc/tomircutil.h"
#include "irc/whoisresult.h"

#include <QDateTime>
#include <QLocale>
#include <QTimer>

namespace {
// What a member's information may hold: a server's names are shorter.
constexpr qsizetype kMaxUser = 64, kMaxHost = 255, kMaxAccount = 64, kMaxRealName = 160;
// Rooms up to this many members learn their members' away state by WHO
// after we joined; larger ones follow only the changes.
constexpr int kMaxAutoWhoMembers = 1000;
// Nicks a netsplit line of one room names at most.
constexpr qsizetype kMaxCollected = 500;

QString clipped(QStringView s, qsizetype n)
{
    return (s.size() > n ? s.left(n) : s).toString();
}

int digits(QByteArrayView s, qsizetype at, qsizetype n)
{
    int v = 0;
    for (qsizetype i = at; i < at + n; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}
} // namespace

// ---------------------------------------------------------------- members

void TTomIRC::editMemberInfo(TRoomChat* r, QStringView nick, const std::function<void(TMemberInfo&)>& edit)
{
    if (!r || !r->UserList() || nick.isEmpty())
        return;
    const QString item = r->FindMember(nick.toString());
    if (item.isNull())
        return;
    const QString key = FSupport.Fold(nick);
    const auto it = r->FMemberInfo.constFind(key);
    TMemberInfo info = it != r->FMemberInfo.constEnd() ? *it : TMemberInfo();
    const TMemberInfo before = info;
    edit(info);
    if (info == before)
        return;
    if (info.IsEmpty())
        r->FMemberInfo.remove(key);
    else
        r->FMemberInfo.insert(key, info);
    r->UserList()->MemberInfoChanged(item);
}

void TTomIRC::editMemberInfo(QStringView nick, const std::function<void(TMemberInfo&)>& edit)
{
    for (TRoomChat* r : FRooms)
        editMemberInfo(r, nick, edit);
}

void TTomIRC::forgetMemberInfo(TRoomChat* r, const QString& nick)
{
    if (!r->FMemberInfo.isEmpty())
        r->FMemberInfo.remove(FSupport.Fold(nick));
}

void TTomIRC::onAway(const Line& l)
{
    // AWAY with a text: gone; without one: back.
    const bool away = l.m.ParamCount() > 0 && !l.m.Param(0).isEmpty();
    editMemberInfo(NickOf(l.source()), [away](TMemberInfo& i) { i.away = away; });
}

void TTomIRC::onAccount(const Line& l)
{
    // "*" for logged out.
    const QString account = l.param(0);
    if (account != u'*' && !IrcWire::IsPlainWord(account))
        return;
    const QString value = account == u'*' ? QString() : clipped(account, kMaxAccount);
    editMemberInfo(NickOf(l.source()), [&value](TMemberInfo& i) { i.account = value; });
}

void TTomIRC::onChghost(const Line& l)
{
    // A member's user or host changed (a cloak, a vhost): no quit and join.
    const QString nick = NickOf(l.source());
    const QString user = l.param(0), host = l.param(1);
    if (!IrcWire::IsPlainWord(user) || !IrcWire::IsPlainWord(host) || user.size() > kMaxUser || host.size() > kMaxHost)
        return;
    if (IsOwnNick(nick) && user.size() + 1 + host.size() <= IrcLimits::kMaxUserHost)
        FOwnUserHost = user + u'@' + host; // relayed lines carry it
    rememberHost(nick, host);
    editMemberInfo(nick, [&](TMemberInfo& i) {
        i.user = user;
        i.host = host;
    });
}

void TTomIRC::onWhoisAccountReply(const Line& l)
{
    // 330 me nick account :is logged in as
    if (TWhoisResult* w = whoisFor(l.param(1))) {
        w->FAccount = clipped(l.param(2), kMaxAccount);
        w->changed();
    }
}

void TTomIRC::onNamesEndReply(const Line& l)
{
    // The names of a room we joined are in: who of them is away, a WHO
    // tells (its answers update the list and are not shown).
    const QString room = l.param(1);
    const QString key = FSupport.Fold(room);
    if (!FAutoWhoWanted.remove(key))
        return;
    TRoomChat* r = roomNamed(room);
    if (!r || !r->UserList() || r->UserList()->Count() > kMaxAutoWhoMembers || !IrcWire::IsPlainWord(room) ||
        room.contains(u','))
        return;
    if (FAutoWho.size() >= 64)
        FAutoWho.clear();
    if (rawSend(QStringLiteral("WHO ") + room))
        FAutoWho.insert(key);
}

void TTomIRC::onTagmsg(const Line&)
{
    // A message of tags only (typing notices, reactions): nothing to show.
}

// ---------------------------------------------------------------- batches

TTomIRC::Batch* TTomIRC::batchOf(const IrcMessage& m)
{
    bool present = false;
    const QByteArrayView id = m.TagValue("batch", &present);
    if (!present)
        return nullptr;
    for (const std::unique_ptr<Batch>& b : FBatches)
        if (b->id == id)
            return b.get();
    return nullptr;
}

void TTomIRC::onBatch(const Line& l)
{
    // BATCH +id type params... / BATCH -id
    const QByteArrayView ref = l.m.Param(0);
    if (ref.size() < 2 || ref.size() > 64 || (ref[0] != '+' && ref[0] != '-'))
        return;
    const QByteArray id = ref.sliced(1).toByteArray();
    QPointer<TTomIRC> self(this);
    if (ref[0] == '-') {
        closeBatch(id);
        return;
    }
    // Batches never closed cannot pile up: the oldest close first.
    for (const std::unique_ptr<Batch>& b : FBatches)
        if (b->id == id) {
            if (!closeBatch(id))
                return;
            break;
        }
    closeOldBatches();
    if (!self)
        return;
    if (int(FBatches.size()) >= kMaxOpenBatches && !closeBatch(FBatches.front()->id))
        return;
    auto b = std::make_unique<Batch>();
    b->id = id;
    b->opened = IrcTickMs();
    const QByteArrayView type = l.m.Param(1);
    if (type == "netsplit" || type == "netjoin") {
        b->collects = true;
        b->kind = type == "netsplit" ? rs_NetSplit : rs_NetJoin;
        b->servers = clipped(QString(l.param(2) + u' ' + l.param(3)).trimmed(), 2 * kMaxHost + 1);
    }
    FBatches.push_back(std::move(b));
    if (!FBatchTimer) {
        FBatchTimer = new QTimer(this);
        FBatchTimer->setSingleShot(true);
        QObject::connect(FBatchTimer, &QTimer::timeout, this, [this] { closeOldBatches(); });
    }
    if (!FBatchTimer->isActive())
        FBatchTimer->start(kBatchMaxMs);
}

bool TTomIRC::closeOldBatches()
{
    QPointer<TTomIRC> self(this);
    const qint64 now = IrcTickMs();
    while (!FBatches.empty() && now - FBatches.front()->opened >= kBatchMaxMs)
        if (!closeBatch(FBatches.front()->id))
            return false;
    if (!FBatches.empty() && FBatchTimer)
        FBatchTimer->start(int(std::clamp<qint64>(kBatchMaxMs - (now - FBatches.front()->opened), 1, kBatchMaxMs)));
    return bool(self);
}

bool TTomIRC::closeBatch(const QByteArray& id)
{
    std::unique_ptr<Batch> b;
    for (auto it = FBatches.begin(); it != FBatches.end(); ++it)
        if ((*it)->id == id) {
            b = std::move(*it);
            FBatches.erase(it);
            break;
        }
    if (!b || !b->collects)
        return true;
    if (FCollect == b.get())
        FCollect = nullptr;
    // One line per room for all of its members; handlers may close windows.
    std::vector<std::pair<QPointer<TRoomChat>, QStringList>> lines;
    for (const Batch::Room& room : std::as_const(b->rooms))
        if (TRoomChat* r = roomNamed(room.name))
            lines.emplace_back(r, room.nicks);
    QPointer<TTomIRC> self(this);
    for (const auto& [r, nicks] : lines) {
        if (!self)
            return false;
        if (r && r->IRC() == this && r->OnRoomStatus)
            r->OnRoomStatus(*this, b->kind, b->servers, nicks);
    }
    return bool(self);
}

void TTomIRC::collect(TRoomChat* r, const QString& nick)
{
    Batch::Room& room = FCollect->rooms[FSupport.Fold(r->NickorRoomName())];
    room.name = r->NickorRoomName();
    if (room.nicks.size() < kMaxCollected)
        room.nicks << nick;
}

// ---------------------------------------------------------------- time

qint64 TTomIRC::ParseTimeTag(QByteArrayView t)
{
    // YYYY-MM-DDThh:mm:ss[.fraction]Z
    if (t.size() < 20 || t.size() > 40 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        t.back() != 'Z')
        return 0;
    const int year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
    const int hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
    int ms = 0;
    if (t.size() > 20) {
        if (t[19] != '.' || t.size() == 21)
            return 0;
        const qsizetype n = t.size() - 21;
        const int fraction = digits(t, 20, std::min<qsizetype>(n, 3));
        if (fraction < 0 || digits(t, 20, std::min<qsizetype>(n, 9)) < 0)
            return 0;
        ms = fraction * (n == 1 ? 100 : n == 2 ? 10 : 1);
    }
    if (year < 1970 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return 0;
    const QDate date(year, month, day);
    const QTime time(hour, minute, std::min(second, 59), ms);
    if (!date.isValid() || !time.isValid())
        return 0;
    return QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
}

QString TTomIRC::StampText() const
{
    // Most lines come without a time: no clock needed for them.
    return FLineTime > 0 ? StampText(FLineTime, QDateTime::currentMSecsSinceEpoch()) : QString();
}

QString TTomIRC::StampText(qint64 lineTime, qint64 now)
{
    // Live lines need no time; one that comes late (history, a lagging
    // server) shows when it was sent, with the day when not today.
    constexpr qint64 kLateMs = 60000;
    if (lineTime <= 0 || now - lineTime < kLateMs)
        return QString();
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(lineTime);
    QString text = when.toString(QStringLiteral("HH:mm"));
    if (when.date() != QDateTime::fromMSecsSinceEpoch(now).date())
        text = QLocale::system().toString(when.date(), QLocale::ShortFormat) + u' ' + text;
    return QStringLiteral("\00314[") + text + QStringLiteral("]\003 ");
}
