#pragma once
// State shared by all connections of one server: the store, the settings and
// the table of on-line sessions. A session belongs to the IPv4 address it
// logged in from; the main connection carries no identification, so the
// address is how a main connection finds its session.

#include "server/accountstore.h"
#include "server/passwordhash.h"

#include <QString>

#include <functional>
#include <unordered_map>

struct TServerSettings {
    bool Crypt = true;
    qint64 LoginTimeoutMs = 30'000;    // a silent login connection is closed
    qint64 SessionTimeoutMs = 300'000; // a session whose main connection is silent ends
    int HashIterations = kDefaultHashIterations;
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

    TSession* SessionAt(quint32 address);
    TSession* SessionOf(qint64 tid);
    qsizetype SessionCount() const { return qsizetype(FByAddress.size()); }

    // Starts a session at address, ending the one that held it before.
    TSession& StartSession(quint32 address, qint64 tid, const QString& nick, bool visible);
    void EndSession(quint32 address, TSessionEnd why);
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
    // Node-based maps: a TSession* stays valid until that session ends.
    std::unordered_map<quint32, TSession> FByAddress;
    std::unordered_map<qint64, TSession*> FSessionOfTid; // into FByAddress
    quint64 FNextId = 1;
};
