#pragma once
// State shared by all connections of one server: the store, the settings,
// the login guard and the table of on-line sessions.
//
// A session belongs to its login: the login hands out a random session key,
// and a main connection names its session with that key (AUTH) before
// anything else. For clients that send no key, AddressSessions binds a
// session to the IPv4 address it logged in from instead (one per address).
//
// With a shared store (several processes, sessionstore.h) the table is this
// process's copy of the store's sessions table: changes made here are
// written there first, changes made by the others come in through
// ApplyChanges (sessionsync.h), and a key or address not in the copy yet is
// looked up in the store. Presence (ISON) is answered from the copy. Each
// session is served by one main server (Main): the one its login named, or
// the last that a connection of it named it to; only that one ends it for
// silence.

#include "server/accountstore.h"
#include "server/latency.h"
#include "server/loginguard.h"
#include "server/passwordhash.h"
#include "server/sessionstore.h"

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

struct TServerSettings {
    bool Crypt = true;
    // Sessions found by address, no AUTH (for clients without keys).
    bool AddressSessions = false;
    // With a shared store: the main servers' heartbeats, and how long one
    // may miss them before the login server passes it over.
    qint64 HeartbeatMs = 2'000;
    qint64 MainSilentMs = 10'000;
    // With a shared store: how long a main server answers MEMOINFO from its
    // copy of a mailbox list when no change of it was announced.
    qint64 MemoListMs = 10'000;
    qint64 LoginTimeoutMs = 30'000;    // a login connection must be answered this soon after it opened
    qint64 SessionTimeoutMs = 300'000; // a session whose main connection is silent ends
    qint64 AuthTimeoutMs = 10'000;     // a main connection must name its session this soon (its TLS handshake included)
    // Logins (LOG, NEW) and main connections (AUTH) only inside TLS.
    bool RequireTls = false;
    int HashIterations = kDefaultHashIterations;
    // Password work (checks and new hashes) waiting or running at once:
    // per source address, and in all. More is refused at once.
    int PasswordWorkPerAddress = 2;
    int MaxPasswordWork = 256;
    TGuardSettings Guard;
    // Why a session ended (replaced, expired) is remembered this long, for
    // at most this many sessions, so a client that comes back with an old
    // key still learns it.
    qint64 EndedSessionMemoryMs = 60 * 60'000;
    int EndedSessionsKept = 10'000;
    int MaxMemoChars = 32'000; // body characters per memo
    int MaxMemoLines = 1'000;
    int MaxWaitingMemos = 1'000; // per recipient
    // Characters (the wire's bytes) of the subjects and texts waiting in one
    // mailbox; a memo that would pass it goes back to its sender.
    qint64 MaxMailboxBytes = 1 << 20;
    // Memos one account may send in an hour (counted in the store, so with
    // several main servers too).
    int MemosPerHour = 60;
    // One MEMOINFO lists at most this many memos, in 161 lines of at most
    // this many characters together (one memo always); the rest come on
    // later polls, once the listed ones are fetched and deleted.
    int MemoListSize = 50;
    int MemoListBytes = 32 * 1024;
    int MaxProfileFields = 200; // per account
    int MaxSearchResults = 50;
    // A search pattern with more texts between its '%' is refused.
    int MaxSearchPatternParts = 16;
    // Searches waiting for the search worker or running, in all; more are
    // refused at once.
    int MaxSearches = 16;
    // State changes (presence, nick, e-mail, password, profile fields) one
    // account may make: a bucket of ChangeBurst that fills by
    // ChangesPerMinute. A command that changes nothing takes nothing.
    int ChangeBurst = 60;
    int ChangesPerMinute = 30;
    // Lines a minute logged for connections without a session, per address;
    // the rest are counted and the count is logged when the minute is over.
    int LogLinesPerAddress = 60;
    // A call to a shared store that gets no answer this long: the database
    // counts as unreachable until it answers again.
    qint64 StoreTimeoutMs = 5'000;
    QString Greeting = QStringLiteral("talvo-server ready");
};

enum class TSessionEnd { Quit, Expired, Replaced, Shutdown };

struct TSession {
    quint64 Id = 0; // unique per login, so a connection can tell a new session from its own
    QString Key;    // the session key (hex) sent with 101; empty with address sessions
    qint64 TID = 0;
    quint32 Address = 0;
    QString AddressText;
    QString Nick;
    bool Visible = true;
    bool Away = false;
    qint64 LastSeenMs = 0;
    QString Record;    // TID@address:state:Nick, kept current for ISON
    QString Main;      // shared store: endpoint of the main server that serves it
    qint64 Change = 0; // shared store: number of its last change
    // Its account sent its hour's memos: further ones are refused until
    // then (seconds since 1970).
    qint64 MemosRefusedUntil = 0;
};

const char* SessionEndText(TSessionEnd why);
// The 104 a main connection of a session that ended this way gets: the
// reason when a client can act on it ("104 replaced", "104 expired"), plain
// "104" otherwise.
QString SessionEndReply(std::optional<TSessionEnd> why);

class TServerCore;
class QThreadPool;

// A place in the limits of password work; given back when destroyed.
class TPasswordWorkSlot {
public:
    TPasswordWorkSlot(TServerCore& core, quint32 address) : FCore(core), FAddress(address) {}
    ~TPasswordWorkSlot();
    TPasswordWorkSlot(const TPasswordWorkSlot&) = delete;
    TPasswordWorkSlot& operator=(const TPasswordWorkSlot&) = delete;

private:
    TServerCore& FCore;
    quint32 FAddress;
};

class TServerCore {
public:
    TServerCore(IAccountStore& store, TServerSettings settings);
    TServerCore(const TServerCore&) = delete;
    TServerCore& operator=(const TServerCore&) = delete;

    IAccountStore& Store() { return FStore; }
    const TServerSettings& Settings() const { return FSettings; }

    // Shares the sessions with other processes through store; ownMain is
    // this process's main-server endpoint (empty: it serves none).
    void ShareSessions(ISessionStore* store, const QString& ownMain);
    bool Shared() const { return FShared != nullptr; }
    const QString& OwnMain() const { return FOwnMain; }

    // Milliseconds on a monotonic clock; replaceable for tests.
    std::function<qint64()> Clock;
    qint64 Now() const { return Clock(); }

    TLoginGuard& Guard() { return FGuard; }

    // The SHA-256 fingerprint of this process's certificate (tlscontext.h);
    // empty when it has none, and then it neither offers nor accepts
    // STARTTLS.
    void SetTlsFingerprint(const QString& fingerprint) { FTlsFingerprint = fingerprint; }
    const QString& TlsFingerprint() const { return FTlsFingerprint; }
    bool TlsOffered() const { return !FTlsFingerprint.isEmpty(); }

    TSession* SessionById(quint64 id);
    TSession* SessionByKey(const QString& key);
    // With address sessions only: the session logged in from address.
    TSession* SessionAt(quint32 address);
    TSession* SessionOf(qint64 tid);
    qsizetype SessionCount() const { return qsizetype(FSessions.size()); }

    // Starts a session for a login from address, ending the TID's earlier
    // session (and, with address sessions, the one that held the address).
    // With keys the new session gets a fresh random key. main: the main
    // server that is to serve it (shared store). Null when the shared store
    // failed.
    TSession* StartSession(quint32 address, qint64 tid, const QString& nick, bool visible, const QString& main = {});
    void EndSession(quint64 id, TSessionEnd why);
    // Ends the sessions this process serves (with a shared store, the
    // others' sessions are only forgotten here).
    void EndAllSessions(TSessionEnd why);
    void Touch(TSession& session) { session.LastSeenMs = Now(); }
    void SetVisible(TSession& session, bool visible);
    void SetAway(TSession& session, bool away);
    void SetNick(qint64 tid, const QString& nick);
    // A main connection of this process named the session: from now on
    // this process serves it. False when it has ended meanwhile (then the
    // session may be gone from the table).
    bool Claim(TSession& session);
    // Ends the sessions (this process serves) silent for longer than the
    // session timeout, and forgets old session ends.
    int ExpireSessions();

    // Shared store: changes the store reports (in change order), and every
    // on-line session at start.
    void ApplyChanges(const QList<TSessionRow>& rows);
    // The main servers that are alive, as the store lists them.
    void SetMainServers(const QList<TMainServerInfo>& mains) { FMains = mains; }
    const QList<TMainServerInfo>& MainServers() const { return FMains; }
    // The main server for a new login: the one with the fewest sessions,
    // in turn among equals; none when no main server is alive. For a login
    // made inside TLS (tls), among those with a certificate when there are
    // any: the client reaches its main server with TLS only then.
    std::optional<TMainServerInfo> PickMain(bool tls = false);
    // Sessions the main server serves, as far as this process knows.
    int SessionsOn(const QString& main) const;

    // Shared store: copies of mailbox lists (every client asks MEMOINFO
    // with each presence poll; most mailboxes do not change between two).
    // A copy holds until a change of the mailbox is announced (by any
    // process) or made here, the session ends, or MemoListMs passed. Null
    // when there is none (always without a shared store).
    const QList<TMemoHeader>* MemoList(qint64 tid);
    void KeepMemoList(qint64 tid, const QList<TMemoHeader>& list);
    void ForgetMemoList(qint64 tid) { FMemoLists.erase(tid); }
    // listening: changes are announced to this process (copies are kept
    // only then); every change of it drops the copies.
    void SetMemoListsHeard(bool listening)
    {
        FMemoListsHeard = listening;
        FMemoLists.clear();
    }
    // Why the session with this Id or key ended, while that is remembered
    // (replaced or expired sessions only).
    std::optional<TSessionEnd> EndedSessionReason(quint64 id) const;
    std::optional<TSessionEnd> EndedKeyReason(const QString& key) const;
    qsizetype EndedSessionsRemembered() const { return qsizetype(FEnded.size()); }

    // A place for password work from address, or null (why says which
    // limit) when the address, or the server, has as much waiting as it may.
    // The work holds the slot until it is done or dropped.
    std::shared_ptr<TPasswordWorkSlot> BeginPasswordWork(quint32 address, const char*& why);
    int PasswordWorkPending() const { return FWorkTotal; }

    // Searches run on a worker of their own, on a connection to the store
    // of their own, so that the event loop answers everybody else
    // meanwhile. Without one (tests), a search runs at once.
    void SetSearchWorker(IAccountStore* store, QThreadPool* pool)
    {
        FSearchStore = store;
        FSearchPool = pool;
    }
    IAccountStore* SearchStore() const { return FSearchStore; }
    QThreadPool* SearchPool() const { return FSearchPool; }
    // A place among the searches waiting or running, held until the search
    // is done or dropped; null (why says which limit) when all are taken or
    // the account has a search under way.
    std::shared_ptr<void> BeginSearch(qint64 tid, const char*& why);
    int SearchesPending() const { return FSearches; }

    // Takes one state change from the bucket of the session's account
    // (kept by account, so a new login does not fill it); false when it is
    // empty (the command is refused).
    bool TakeChange(TSession& session);
    // Forgets the buckets that have filled up again.
    void PruneChangeBuckets();
    qsizetype ChangeBucketsKept() const { return qsizetype(FChangeBuckets.size()); }

    // A log line about a connection without a session, from address: at
    // most LogLinesPerAddress a minute per address are written.
    void LogFrom(quint32 address, const QString& text);
    // Logs how many lines were left out for addresses whose minute is over.
    void FlushLogLimits();

    // The 120 reply for the tail of an ISON line.
    QString IsonReply(const QString& tail) const;

    void Log(const QString& text) const;
    // A store failure for the log; the same failure again and again (a
    // database that does not answer) is logged once a minute.
    void LogStoreError(const QString& error);

    // Main-server lines answered at once: request line to reply written.
    TLatencyHistogram& ReplyLatency() { return FReplyLatency; }
    // Logs the figures gathered since the last report, and starts afresh.
    void ReportLatency(const QString& when);

    // Fired after a session was removed from the table.
    std::function<void(const TSession& ended, TSessionEnd why)> OnSessionEnded;
    // Fired when another main server took over a session this one served.
    std::function<void(const TSession& moved)> OnSessionMoved;
    // Log lines; unset, they go to stderr with a time stamp.
    std::function<void(const QString& text)> OnLog;

private:
    friend class TPasswordWorkSlot;
    void updateRecord(TSession& session);
    void endLocal(quint64 id, TSessionEnd why, bool quiet = false);
    TSession* applyRow(const TSessionRow& row);
    TSession* lookedUp(TStoreResult found, const TSessionRow& row);
    void write(TSession& session);
    void rememberEnd(const TSession& session, TSessionEnd why);
    void forgetEnds(qint64 now);
    void endPasswordWork(quint32 address);

    struct TEnded {
        quint64 Id;
        QString Key;
        TSessionEnd Why;
        qint64 At;
    };

    IAccountStore& FStore;
    TServerSettings FSettings;
    TLoginGuard FGuard;
    // Node-based maps: a TSession* stays valid until that session ends.
    std::unordered_map<quint64, TSession> FSessions;     // by Id
    std::unordered_map<qint64, TSession*> FSessionOfTid; // the indexes point into FSessions
    std::unordered_map<QString, TSession*> FSessionOfKey;
    std::unordered_map<quint32, TSession*> FSessionAtAddress; // address sessions only
    quint64 FNextId = 1;
    // Ended sessions, oldest first, with indexes by Id and key.
    std::deque<TEnded> FEnded;
    std::unordered_map<quint64, TSessionEnd> FEndedById;
    std::unordered_map<QString, quint64> FEndedIdOfKey;
    std::unordered_map<quint32, int> FWorkAt; // password work per address
    int FWorkTotal = 0;
    struct TChangeBucket {
        double Tokens = 0;
        qint64 CountedAt = 0;
        bool RefusalLogged = false; // logged once until a change is let through again
    };
    std::unordered_map<qint64, TChangeBucket> FChangeBuckets; // by TID; full ones are not kept
    IAccountStore* FSearchStore = nullptr;
    QThreadPool* FSearchPool = nullptr;
    int FSearches = 0;
    std::unordered_set<qint64> FSearchingTids;
    struct TLogBudget {
        qint64 Since = 0; // start of the minute
        int Written = 0;
        qint64 LeftOut = 0;
    };
    std::unordered_map<quint32, TLogBudget> FLogBudget; // by address
    qint64 FLogLeftOutElsewhere = 0;                    // beyond the addresses kept
    QString FLastStoreError;
    qint64 FLastStoreErrorAt = 0;
    qint64 FStoreErrorRepeats = 0;
    TLatencyHistogram FReplyLatency;
    QString FTlsFingerprint;
    ISessionStore* FShared = nullptr;
    QString FOwnMain;
    QList<TMainServerInfo> FMains;
    QString FLastPicked; // endpoint of the main the last login was sent to
    struct TMemoList {
        QList<TMemoHeader> Headers;
        qint64 At = 0;
    };
    std::unordered_map<qint64, TMemoList> FMemoLists; // by TID
    bool FMemoListsHeard = false;
};
