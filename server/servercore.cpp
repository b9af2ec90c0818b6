#include "server/servercore.h"

#include "server/lineprotocol.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QVarLengthArray>

#include <algorithm>
#include <unordered_set>

#include <cstdio>

const char* SessionEndText(TSessionEnd why)
{
    switch (why) {
    case TSessionEnd::Quit:
        return "quit";
    case TSessionEnd::Expired:
        return "expired";
    case TSessionEnd::Replaced:
        return "replaced by a new login";
    case TSessionEnd::Shutdown:
        return "server shutdown";
    }
    return "?";
}

QString SessionEndReply(std::optional<TSessionEnd> why)
{
    if (why == TSessionEnd::Replaced)
        return QStringLiteral("104 replaced");
    if (why == TSessionEnd::Expired)
        return QStringLiteral("104 expired");
    return QStringLiteral("104");
}

TPasswordWorkSlot::~TPasswordWorkSlot()
{
    FCore.endPasswordWork(FAddress);
}

TServerCore::TServerCore(IAccountStore& store, TServerSettings settings)
    : FStore(store), FSettings(std::move(settings)), FGuard(FSettings.Guard)
{
    Clock = [] {
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return timer.elapsed();
    };
}

namespace {
// 128 bits from the system's cryptographic source, as 32 hex digits.
QString newSessionKey()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}
} // namespace

TSession* TServerCore::SessionById(quint64 id)
{
    auto it = FSessions.find(id);
    return it == FSessions.end() ? nullptr : &it->second;
}

TSession* TServerCore::SessionByKey(const QString& key)
{
    auto it = FSessionOfKey.find(key);
    return it == FSessionOfKey.end() ? nullptr : it->second;
}

TSession* TServerCore::SessionAt(quint32 address)
{
    auto it = FSessionAtAddress.find(address);
    return it == FSessionAtAddress.end() ? nullptr : it->second;
}

TSession* TServerCore::SessionOf(qint64 tid)
{
    auto it = FSessionOfTid.find(tid);
    return it == FSessionOfTid.end() ? nullptr : it->second;
}

TSession& TServerCore::StartSession(quint32 address, qint64 tid, const QString& nick, bool visible)
{
    if (FSettings.AddressSessions) {
        if (TSession* there = SessionAt(address))
            EndSession(there->Id, TSessionEnd::Replaced);
    }
    // The caller refuses a TID that is on-line from elsewhere; its session
    // from this address gives way, and so the index stays one-to-one.
    if (TSession* other = SessionOf(tid))
        EndSession(other->Id, TSessionEnd::Replaced);
    const quint64 id = FNextId++;
    TSession& s = FSessions[id];
    s.Id = id;
    s.TID = tid;
    s.Address = address;
    s.AddressText = QHostAddress(address).toString();
    s.Nick = nick;
    s.Visible = visible;
    s.Away = false;
    s.LastSeenMs = Now();
    updateRecord(s);
    FSessionOfTid[tid] = &s;
    if (FSettings.AddressSessions) {
        FSessionAtAddress[address] = &s;
    } else {
        do
            s.Key = newSessionKey();
        while (FSessionOfKey.count(s.Key));
        FSessionOfKey[s.Key] = &s;
    }
    return s;
}

void TServerCore::EndSession(quint64 id, TSessionEnd why)
{
    auto it = FSessions.find(id);
    if (it == FSessions.end())
        return;
    TSession* s = &it->second;
    if (auto t = FSessionOfTid.find(s->TID); t != FSessionOfTid.end() && t->second == s)
        FSessionOfTid.erase(t);
    if (auto k = FSessionOfKey.find(s->Key); k != FSessionOfKey.end() && k->second == s)
        FSessionOfKey.erase(k);
    if (auto a = FSessionAtAddress.find(s->Address); a != FSessionAtAddress.end() && a->second == s)
        FSessionAtAddress.erase(a);
    const TSession ended = std::move(*s);
    FSessions.erase(it);
    rememberEnd(ended, why);
    Log(QStringLiteral("session of TID %1 at %2 ended: %3")
            .arg(ended.TID)
            .arg(ended.AddressText, QLatin1String(SessionEndText(why))));
    if (OnSessionEnded)
        OnSessionEnded(ended, why);
}

void TServerCore::EndAllSessions(TSessionEnd why)
{
    while (!FSessions.empty())
        EndSession(FSessions.begin()->first, why);
}

void TServerCore::SetVisible(TSession& session, bool visible)
{
    session.Visible = visible;
    updateRecord(session);
}

void TServerCore::SetAway(TSession& session, bool away)
{
    session.Away = away;
    updateRecord(session);
}

void TServerCore::SetNick(qint64 tid, const QString& nick)
{
    if (TSession* s = SessionOf(tid)) {
        s->Nick = nick;
        updateRecord(*s);
    }
}

int TServerCore::ExpireSessions()
{
    const qint64 now = Now();
    QList<quint64> silent;
    for (const auto& [id, s] : FSessions)
        if (now - s.LastSeenMs > FSettings.SessionTimeoutMs)
            silent.append(id);
    for (quint64 id : silent)
        EndSession(id, TSessionEnd::Expired);
    forgetEnds(now);
    return int(silent.size());
}

void TServerCore::rememberEnd(const TSession& session, TSessionEnd why)
{
    // A quit or a shutdown needs no explanation; a client that was replaced
    // or timed out acts on it.
    if (why != TSessionEnd::Replaced && why != TSessionEnd::Expired)
        return;
    const qint64 now = Now();
    FEnded.push_back({session.Id, session.Key, why, now});
    FEndedById[session.Id] = why;
    if (!session.Key.isEmpty())
        FEndedIdOfKey[session.Key] = session.Id;
    forgetEnds(now);
}

void TServerCore::forgetEnds(qint64 now)
{
    while (!FEnded.empty() && (qsizetype(FEnded.size()) > FSettings.EndedSessionsKept ||
                               now - FEnded.front().At > FSettings.EndedSessionMemoryMs)) {
        const TEnded& e = FEnded.front();
        FEndedById.erase(e.Id);
        if (!e.Key.isEmpty())
            FEndedIdOfKey.erase(e.Key);
        FEnded.pop_front();
    }
}

std::optional<TSessionEnd> TServerCore::EndedSessionReason(quint64 id) const
{
    const auto it = FEndedById.find(id);
    if (it == FEndedById.end())
        return std::nullopt;
    return it->second;
}

std::optional<TSessionEnd> TServerCore::EndedKeyReason(const QString& key) const
{
    const auto it = FEndedIdOfKey.find(key);
    if (it == FEndedIdOfKey.end())
        return std::nullopt;
    return EndedSessionReason(it->second);
}

std::shared_ptr<TPasswordWorkSlot> TServerCore::BeginPasswordWork(quint32 address, const char*& why)
{
    int& atAddress = FWorkAt[address];
    if (atAddress >= FSettings.PasswordWorkPerAddress) {
        why = "too many password checks at once from this address";
        return nullptr;
    }
    if (FWorkTotal >= FSettings.MaxPasswordWork) {
        if (atAddress == 0)
            FWorkAt.erase(address);
        why = "too many password checks waiting";
        return nullptr;
    }
    ++atAddress;
    ++FWorkTotal;
    why = nullptr;
    return std::make_shared<TPasswordWorkSlot>(*this, address);
}

void TServerCore::endPasswordWork(quint32 address)
{
    --FWorkTotal;
    if (auto it = FWorkAt.find(address); it != FWorkAt.end() && --it->second <= 0)
        FWorkAt.erase(it);
}

void TServerCore::updateRecord(TSession& s)
{
    s.Record =
        QString::number(s.TID) + u'@' + s.AddressText + (s.Away ? QLatin1String(":J:") : QLatin1String(":N:")) + s.Nick;
}

namespace {
// A TID as sent in ISON: decimal digits, blanks around them allowed. The
// hot path of the server, so no locale-aware number parsing.
qint64 parseTid(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty() || text.size() > 18)
        return -1;
    qint64 n = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            return -1;
        n = n * 10 + (u - u'0');
    }
    return n;
}
} // namespace

QString TServerCore::IsonReply(const QString& tail) const
{
    QString reply;
    reply.reserve(256);
    reply += QLatin1String("120");
    // A buddy named twice is reported once: a short list is searched, a
    // long one hashed.
    QVarLengthArray<qint64, 32> seen;
    std::unordered_set<qint64> seenMany;
    auto known = [&](qint64 tid) {
        if (seen.size() < 64)
            return std::find(seen.begin(), seen.end(), tid) != seen.end();
        if (seenMany.empty())
            seenMany.insert(seen.begin(), seen.end());
        return seenMany.count(tid) > 0;
    };
    bool first = true;
    for (QStringView part : QStringView(tail).tokenize(u'\1')) {
        const qint64 tid = parseTid(part);
        if (tid <= 0)
            continue;
        auto at = FSessionOfTid.find(tid);
        if (at == FSessionOfTid.end())
            continue;
        const TSession& s = *at->second;
        if (!s.Visible || known(tid))
            continue;
        // The reply must fit the client's line; a poll for more buddies than
        // fit is answered with those that do.
        if (reply.size() + 1 + s.Record.size() > kMaxReplyChars)
            break;
        seen.append(tid);
        if (!seenMany.empty())
            seenMany.insert(tid);
        reply += first ? u' ' : u'\1';
        reply += s.Record;
        first = false;
    }
    return reply;
}

void TServerCore::ReportLatency(const QString& when)
{
    Log(QStringLiteral("reply latency (%1): %2").arg(when, FReplyLatency.Summary()));
    FReplyLatency.Reset();
}

void TServerCore::Log(const QString& text) const
{
    if (OnLog) {
        OnLog(text);
        return;
    }
    const QByteArray line =
        (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u' ' + text + u'\n').toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}
