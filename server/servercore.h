#pragma once
// State shared by all connections of one server: the store, the settings,
// the login guard and the table of on-line sessions.
//
// A session belongs to its login: the login hands out a random session key,
// and a main connection names its session with that key (AUTH) before
// anything else. For clients that send no key, AddressSessions binds a
// session to the IPv4 address it logged in from instead (one per address).

#include "server/accountstore.h"
#include "server/loginguard.h"
#include "server/passwordhash.h"

#include <QString>

#include <functional>
#include <unordered_map>

struct TServerSettings {
    bool Crypt = true;
    // Sessions found by address, no AUTH (for clients without keys).
    bool AddressSessions = false;
    qint64 LoginTimeoutMs = 30'000;    // a silent login connection is closed
    qint64 SessionTimeoutMs = 300'000; // a session whose main connection is silent ends
    qint64 AuthTimeoutMs = 10'000;     // a main connection must name its session this soon
    int HashIterations = kDefaultHashIterations;
    TGuardSettings Guard;
    int MaxMemoChars = 32'000; // body characters per memo
    int MaxMemoLines = 1'000;
    int MaxWaitingMemos = 1'000; // per recipient
    int MaxProfileFields = 200;  // per account
    int MaxSearchResults = 50;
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
    QString Record; // TID@address:state:Nick, kept current for ISON
};

const char* SessionEndText(TSessionEnd why);

class TServerCore {
public:
    TServerCore(IAccountStore& store, TServerSettings settings);
    TServerCore(const TServerCore&) = delete;
    TServerCore& operator=(const TServerCore&) = delete;

    IAccountStore& Store() { return FStore; }
    const TServerSettings& Settings() const { return FSettings; }

    // Milliseconds on a monotonic clock; replaceable for tests.
    std::function<qint64()> Clock;
    qint64 Now() const { return Clock(); }

    TLoginGuard& Guard() { return FGuard; }

    TSession* SessionById(quint64 id);
    TSession* SessionByKey(const QString& key);
    // With address sessions only: the session logged in from address.
    TSession* SessionAt(quint32 address);
    TSession* SessionOf(qint64 tid);
    qsizetype SessionCount() const { return qsizetype(FSessions.size()); }

    // Starts a session for a login from address, ending the TID's earlier
    // session (and, with address sessions, the one that held the address).
    // With keys the new session gets a fresh random key.
    TSession& StartSession(quint32 address, qint64 tid, const QString& nick, bool visible);
    void EndSession(quint64 id, TSessionEnd why);
    void EndAllSessions(TSessionEnd why);
    void Touch(TSession& session) { session.LastSeenMs = Now(); }
    void SetVisible(TSession& session, bool visible);
    void SetAway(TSession& session, bool away);
    void SetNick(qint64 tid, const QString& nick);
    // Ends the sessions silent for longer than the session timeout.
    int ExpireSessions();

    // The 120 reply for the tail of an ISON line.
    QString IsonReply(const QString& tail) const;

    void Log(const QString& text) const;

    // Fired after a session was removed from the table.
    std::function<void(const TSession& ended, TSessionEnd why)> OnSessionEnded;
    // Log lines; unset, they go to stderr with a time stamp.
    std::function<void(const QString& text)> OnLog;

private:
    void updateRecord(TSession& session);

    IAccountStore& FStore;
    TServerSettings FSettings;
    TLoginGuard FGuard;
    // Node-based maps: a TSession* stays valid until that session ends.
    std::unordered_map<quint64, TSession> FSessions;     // by Id
    std::unordered_map<qint64, TSession*> FSessionOfTid; // the indexes point into FSessions
    std::unordered_map<QString, TSession*> FSessionOfKey;
    std::unordered_map<quint32, TSession*> FSessionAtAddress; // address sessions only
    quint64 FNextId = 1;
};
