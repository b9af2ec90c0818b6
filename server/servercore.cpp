#include "server/servercore.h"

#include "server/lineprotocol.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QVarLengthArray>

#include <algorithm>
#include <limits>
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

// What newSessionKey() makes: 32 lower-case hex digits.
bool isSessionKey(const QString& key)
{
    return key.size() == 32 && std::all_of(key.begin(), key.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

TStoredEnd storedEnd(TSessionEnd why)
{
    switch (why) {
    case TSessionEnd::Quit:
        return seQuit;
    case TSessionEnd::Expired:
        return seExpired;
    case TSessionEnd::Replaced:
        return seReplaced;
    case TSessionEnd::Shutdown:
        return seShutdown;
    }
    return seQuit;
}

TSessionEnd sessionEnd(int stored)
{
    switch (stored) {
    case seExpired:
        return TSessionEnd::Expired;
    case seReplaced:
        return TSessionEnd::Replaced;
    case seShutdown:
        return TSessionEnd::Shutdown;
    default:
        return TSessionEnd::Quit;
    }
}
} // namespace

void TServerCore::ShareSessions(ISessionStore* store, const QString& ownMain)
{
    FShared = store;
    FOwnMain = ownMain;
}

TSession* TServerCore::SessionById(quint64 id)
{
    auto it = FSessions.find(id);
    return it == FSessions.end() ? nullptr : &it->second;
}

TSession* TServerCore::SessionByKey(const QString& key)
{
    if (auto it = FSessionOfKey.find(key); it != FSessionOfKey.end())
        return it->second;
    // Only what a login could have handed out is asked for: a stranger's
    // junk costs no round trip to the store (nor a store error in the log
    // for text the store cannot hold).
    if (!FShared || !isSessionKey(key))
        return nullptr;
    // Logged in a moment ago on another process, or served by another main
    // server: the store knows.
    TSessionRow row;
    return lookedUp(FShared->FindSessionByKey(key, row), row);
}

TSession* TServerCore::SessionAt(quint32 address)
{
    if (auto it = FSessionAtAddress.find(address); it != FSessionAtAddress.end())
        return it->second;
    if (!FShared)
        return nullptr;
    TSessionRow row;
    return lookedUp(FShared->FindSessionAt(address, row), row);
}

TSession* TServerCore::lookedUp(TStoreResult found, const TSessionRow& row)
{
    if (found == TStoreResult::Failed)
        LogStoreError(FShared->SessionError());
    if (found != TStoreResult::Ok)
        return nullptr;
    return applyRow(row);
}

TSession* TServerCore::SessionOf(qint64 tid)
{
    auto it = FSessionOfTid.find(tid);
    return it == FSessionOfTid.end() ? nullptr : it->second;
}

TSession* TServerCore::StartSession(quint32 address, qint64 tid, const QString& nick, bool visible, const QString& main)
{
    if (FShared) {
        // The store ends the earlier sessions and numbers the new one; the
        // copy here follows at once, the other processes when they look.
        TSessionRow row;
        row.Key = FSettings.AddressSessions ? QString() : newSessionKey();
        row.TID = tid;
        row.Address = address;
        row.Nick = nick;
        row.Visible = visible;
        row.Main = main;
        QList<TSessionRow> ended;
        if (FShared->StartSession(row, FSettings.AddressSessions, ended) != TStoreResult::Ok) {
            LogStoreError(FShared->SessionError());
            return nullptr;
        }
        ended.append(row);
        ApplyChanges(ended);
        return SessionById(quint64(row.Id));
    }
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
    s.Main = main;
    return &s;
}

void TServerCore::EndSession(quint64 id, TSessionEnd why)
{
    if (FShared && FSessions.count(id)) {
        TSessionRow row;
        const TStoreResult r = FShared->EndSession(qint64(id), storedEnd(why), row);
        if (r == TStoreResult::Failed)
            LogStoreError(FShared->SessionError());
        // NotFound: another process ended it first; its reason comes with
        // the change, meanwhile the session is gone here too.
    }
    endLocal(id, why);
}

void TServerCore::endLocal(quint64 id, TSessionEnd why, bool quiet)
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
    FMemoLists.erase(ended.TID);
    rememberEnd(ended, why);
    if (quiet)
        return;
    Log(QStringLiteral("session of TID %1 at %2 ended: %3")
            .arg(ended.TID)
            .arg(ended.AddressText, QLatin1String(SessionEndText(why))));
    if (OnSessionEnded)
        OnSessionEnded(ended, why);
}

void TServerCore::EndAllSessions(TSessionEnd why)
{
    if (FShared && !FOwnMain.isEmpty()) {
        QList<TSessionRow> ended;
        if (FShared->EndSessionsOf(FOwnMain, storedEnd(why), ended) != TStoreResult::Ok)
            LogStoreError(FShared->SessionError());
    }
    QList<quint64> all;
    for (const auto& [id, s] : FSessions)
        all.append(id);
    // Only the sessions served here end here; the others' are only the copy.
    for (quint64 id : all)
        if (const TSession* s = SessionById(id))
            endLocal(id, why, s->Main != FOwnMain);
}

void TServerCore::write(TSession& s)
{
    updateRecord(s);
    if (!FShared)
        return;
    TSessionRow row;
    row.Id = qint64(s.Id);
    row.Nick = s.Nick;
    row.Visible = s.Visible;
    row.Away = s.Away;
    row.Main = s.Main;
    const TStoreResult r = FShared->UpdateSession(row);
    if (r == TStoreResult::Ok)
        s.Change = std::max(s.Change, row.Change);
    else if (r == TStoreResult::Failed)
        LogStoreError(FShared->SessionError());
}

// A change that changes nothing is not written: with a shared store every
// write is a transaction that every process reads back.
void TServerCore::SetVisible(TSession& session, bool visible)
{
    if (session.Visible == visible)
        return;
    session.Visible = visible;
    write(session);
}

void TServerCore::SetAway(TSession& session, bool away)
{
    if (session.Away == away)
        return;
    session.Away = away;
    write(session);
}

void TServerCore::SetNick(qint64 tid, const QString& nick)
{
    if (TSession* s = SessionOf(tid); s && s->Nick != nick) {
        s->Nick = nick;
        write(*s);
    }
}

bool TServerCore::TakeChange(TSession& s)
{
    const qint64 now = Now();
    const double burst = std::max(1, FSettings.ChangeBurst);
    auto [it, fresh] = FChangeBuckets.try_emplace(s.TID, TChangeBucket{burst, now, false});
    TChangeBucket& b = it->second;
    if (!fresh)
        b.Tokens = std::min(burst, b.Tokens + double(now - b.CountedAt) * FSettings.ChangesPerMinute / 60'000.0);
    b.CountedAt = now;
    if (b.Tokens < 1) {
        if (!b.RefusalLogged)
            Log(QStringLiteral("TID %1: state changes refused: more than %2 at once or %3 a minute")
                    .arg(s.TID)
                    .arg(FSettings.ChangeBurst)
                    .arg(FSettings.ChangesPerMinute));
        b.RefusalLogged = true;
        return false;
    }
    b.Tokens -= 1;
    b.RefusalLogged = false;
    return true;
}

void TServerCore::PruneChangeBuckets()
{
    const qint64 now = Now();
    const double burst = std::max(1, FSettings.ChangeBurst);
    for (auto it = FChangeBuckets.begin(); it != FChangeBuckets.end();) {
        const TChangeBucket& b = it->second;
        if (b.Tokens + double(now - b.CountedAt) * FSettings.ChangesPerMinute / 60'000.0 >= burst)
            it = FChangeBuckets.erase(it);
        else
            ++it;
    }
}

bool TServerCore::Claim(TSession& s)
{
    if (!FShared || s.Main == FOwnMain)
        return true;
    const QString before = s.Main;
    // Only the main server changes: the copy here may not have heard of the
    // session's latest presence yet, the store's row has it.
    TSessionRow row;
    const TStoreResult r = FShared->ClaimSession(qint64(s.Id), FOwnMain, row);
    if (r == TStoreResult::Ok) {
        applyRow(row);
        Log(QStringLiteral("session of TID %1 moved here from main server %2").arg(s.TID).arg(before));
        return true;
    }
    if (r == TStoreResult::Failed) {
        // Served here all the same; the store learns it with the next change.
        s.Main = FOwnMain;
        LogStoreError(FShared->SessionError());
        return true;
    }
    // Ended meanwhile: the store says why (the change that says so may not
    // have come yet); s may be gone after this.
    TSessionRow now;
    if (!s.Key.isEmpty() && FShared->FindSessionByKey(s.Key, now) == TStoreResult::Ok)
        applyRow(now);
    return false;
}

void TServerCore::ApplyChanges(const QList<TSessionRow>& rows)
{
    for (const TSessionRow& row : rows)
        applyRow(row);
}

TSession* TServerCore::applyRow(const TSessionRow& row)
{
    const quint64 id = quint64(row.Id);
    TSession* s = SessionById(id);
    if (s && row.Change <= s->Change)
        return s; // known already (written here, or read twice)
    if (row.Ended != seOnline) {
        if (s) {
            // Ended by another process: the connections of a session served
            // here learn why; the others' are only the copy.
            endLocal(id, sessionEnd(row.Ended), s->Main != FOwnMain);
        } else if (!FEndedById.count(id)) {
            TSession gone;
            gone.Id = id;
            gone.Key = row.Key;
            rememberEnd(gone, sessionEnd(row.Ended));
        }
        return nullptr;
    }
    if (s) {
        const bool movedAway = s->Main == FOwnMain && row.Main != FOwnMain && !FOwnMain.isEmpty();
        s->Nick = row.Nick;
        s->Visible = row.Visible;
        s->Away = row.Away;
        s->Main = row.Main;
        s->Change = row.Change;
        updateRecord(*s);
        if (movedAway && OnSessionMoved)
            OnSessionMoved(*s);
        return s;
    }
    // A new one. The store holds one on-line session per account (and per
    // address with address sessions); one here that it replaced has an
    // older number and is ended, and one with a newer number means this row
    // is out of date.
    for (int index = 0; index < 2; ++index) {
        TSession* other = nullptr;
        if (index == 0) {
            if (auto t = FSessionOfTid.find(row.TID); t != FSessionOfTid.end())
                other = t->second;
        } else if (FSettings.AddressSessions) {
            if (auto a = FSessionAtAddress.find(row.Address); a != FSessionAtAddress.end())
                other = a->second;
        }
        if (!other)
            continue;
        if (other->Change > row.Change)
            return nullptr;
        endLocal(other->Id, TSessionEnd::Replaced, other->Main != FOwnMain);
    }
    TSession& n = FSessions[id];
    n.Id = id;
    n.Key = row.Key;
    n.TID = row.TID;
    n.Address = row.Address;
    n.AddressText = QHostAddress(row.Address).toString();
    n.Nick = row.Nick;
    n.Visible = row.Visible;
    n.Away = row.Away;
    n.Main = row.Main;
    n.Change = row.Change;
    // A main server that restarts gives its clients the session time-out to
    // come back.
    n.LastSeenMs = Now();
    updateRecord(n);
    FSessionOfTid[n.TID] = &n;
    if (FSettings.AddressSessions)
        FSessionAtAddress[n.Address] = &n;
    else if (!n.Key.isEmpty())
        FSessionOfKey[n.Key] = &n;
    return &n;
}

std::optional<TMainServerInfo> TServerCore::PickMain(bool tls)
{
    if (FMains.isEmpty())
        return std::nullopt;
    const bool anyWithTls = tls && std::any_of(FMains.begin(), FMains.end(),
                                               [](const TMainServerInfo& m) { return !m.Fingerprint.isEmpty(); });
    int fewest = std::numeric_limits<int>::max();
    QList<const TMainServerInfo*> tied; // in endpoint order, as the store lists them
    for (const TMainServerInfo& m : std::as_const(FMains)) {
        if (anyWithTls && m.Fingerprint.isEmpty())
            continue;
        const int n = SessionsOn(m.Endpoint);
        if (n < fewest) {
            fewest = n;
            tied.clear();
        }
        if (n == fewest)
            tied.append(&m);
    }
    // Among equals, the next after the one picked last.
    const TMainServerInfo* pick = tied.first();
    for (const TMainServerInfo* m : std::as_const(tied))
        if (m->Endpoint > FLastPicked) {
            pick = m;
            break;
        }
    FLastPicked = pick->Endpoint;
    return *pick;
}

const QList<TMemoHeader>* TServerCore::MemoList(qint64 tid)
{
    auto it = FMemoLists.find(tid);
    if (it == FMemoLists.end())
        return nullptr;
    if (Now() - it->second.At > FSettings.MemoListMs) {
        FMemoLists.erase(it);
        return nullptr;
    }
    return &it->second.Headers;
}

void TServerCore::KeepMemoList(qint64 tid, const QList<TMemoHeader>& list)
{
    // Only for sessions here, and only where another process may change a
    // mailbox (the local store is asked at no cost).
    if (FShared && FMemoListsHeard && FSessionOfTid.count(tid))
        FMemoLists[tid] = {list, Now()};
}

int TServerCore::SessionsOn(const QString& main) const
{
    int n = 0;
    for (const auto& [id, s] : FSessions)
        if (s.Main == main)
            ++n;
    return n;
}

int TServerCore::ExpireSessions()
{
    const qint64 now = Now();
    QList<quint64> silent;
    for (const auto& [id, s] : FSessions)
        if (s.Main == FOwnMain && now - s.LastSeenMs > FSettings.SessionTimeoutMs)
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
    if (FEndedById.count(session.Id))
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

std::shared_ptr<void> TServerCore::BeginSearch(qint64 tid, const char*& why)
{
    // A client searches one at a time: an account with a search under way
    // (from another of its connections) does not take a second place.
    if (FSearchingTids.count(tid)) {
        why = "a search of this account is under way";
        return nullptr;
    }
    if (FSearches >= FSettings.MaxSearches) {
        why = "too many searches waiting";
        return nullptr;
    }
    ++FSearches;
    FSearchingTids.insert(tid);
    // The deleter gives the place back (it frees nothing), whoever drops the
    // last reference (on the event loop: see TDeferredWork::Hold).
    return std::shared_ptr<void>(static_cast<void*>(this), [this, tid](void*) {
        --FSearches;
        FSearchingTids.erase(tid);
    });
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

namespace {
constexpr qint64 kLogMinuteMs = 60'000;
// Addresses whose log lines are counted; lines from further ones are
// counted together.
constexpr size_t kLogAddressesKept = 65'536;
} // namespace

void TServerCore::LogFrom(quint32 address, const QString& text)
{
    const qint64 now = Now();
    auto it = FLogBudget.find(address);
    if (it == FLogBudget.end()) {
        if (FLogBudget.size() >= kLogAddressesKept) {
            ++FLogLeftOutElsewhere;
            return;
        }
        it = FLogBudget.emplace(address, TLogBudget{now, 0, 0}).first;
    } else if (now - it->second.Since >= kLogMinuteMs) {
        if (it->second.LeftOut > 0)
            Log(QStringLiteral("%1: %2 more log lines of connections without a session were left out")
                    .arg(QHostAddress(address).toString())
                    .arg(it->second.LeftOut));
        it->second = TLogBudget{now, 0, 0};
    }
    TLogBudget& b = it->second;
    if (b.Written < FSettings.LogLinesPerAddress) {
        ++b.Written;
        Log(text);
        if (b.Written == FSettings.LogLinesPerAddress)
            Log(QStringLiteral("%1: %2 log lines of connections without a session this minute; the rest of the "
                               "minute's are counted, not written")
                    .arg(QHostAddress(address).toString())
                    .arg(b.Written));
        return;
    }
    ++b.LeftOut;
}

void TServerCore::FlushLogLimits()
{
    const qint64 now = Now();
    for (auto it = FLogBudget.begin(); it != FLogBudget.end();) {
        if (now - it->second.Since < kLogMinuteMs) {
            ++it;
            continue;
        }
        if (it->second.LeftOut > 0)
            Log(QStringLiteral("%1: %2 more log lines of connections without a session were left out")
                    .arg(QHostAddress(it->first).toString())
                    .arg(it->second.LeftOut));
        it = FLogBudget.erase(it);
    }
    if (FLogLeftOutElsewhere > 0 && FLogBudget.size() < kLogAddressesKept) {
        Log(QStringLiteral("%1 log lines of connections without a session from further addresses were left out")
                .arg(FLogLeftOutElsewhere));
        FLogLeftOutElsewhere = 0;
    }
}

void TServerCore::LogStoreError(const QString& error)
{
    const qint64 now = Now();
    if (error == FLastStoreError && now - FLastStoreErrorAt < kLogMinuteMs) {
        ++FStoreErrorRepeats;
        return;
    }
    if (FStoreErrorRepeats > 0)
        Log(QStringLiteral("store: the failure before, %1 times more").arg(FStoreErrorRepeats));
    FStoreErrorRepeats = 0;
    FLastStoreError = error;
    FLastStoreErrorAt = now;
    Log(QStringLiteral("store: %1").arg(error));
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
