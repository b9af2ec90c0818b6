#pragma once
// A thin layer over one libpq connection: named statements prepared on
// first use, parameters as text, results freed by their owner, and one
// reconnection attempt when the server went away in between.
//
// Everything is synchronous: the caller (the server's event loop) waits for
// each round trip, which on a local network is a fraction of a millisecond.
// A database that does not answer at all (a machine gone, a hung server)
// must not hold the event loop: with a time-out set, a call that gets no
// answer in time gives up, the connection is dropped and the database
// counts as unreachable. Calls then fail at once, while a thread of its own
// tries to connect again; the first call after it succeeded goes on with
// that connection.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct pg_conn;
struct pg_result;

class TPgResult {
public:
    TPgResult() = default;
    explicit TPgResult(pg_result* r);
    bool Ok() const { return FOk; }
    int Rows() const;
    bool IsNull(int row, int column) const;
    QString Text(int row, int column) const;
    qint64 Int(int row, int column) const;
    // Rows an INSERT, UPDATE or DELETE touched.
    qint64 Affected() const;

private:
    std::shared_ptr<pg_result> FResult;
    bool FOk = false;
};

// Parameters of one statement, as text ($1, $2, ...); a null one is SQL NULL.
class TPgParams {
public:
    TPgParams& operator<<(qint64 v);
    TPgParams& operator<<(const QString& v);
    TPgParams& Null();
    int Count() const { return int(FValues.size()); }
    // A text held U+0000, which the database cannot keep.
    bool HasNul() const { return FNul; }
    const char* const* Values() const;

private:
    std::vector<QByteArray> FValues;
    std::vector<bool> FNull;
    bool FNul = false;
    mutable std::vector<const char*> FPointers;
};

class TPgConnection {
public:
    TPgConnection() = default;
    ~TPgConnection();
    TPgConnection(const TPgConnection&) = delete;
    TPgConnection& operator=(const TPgConnection&) = delete;

    // conninfo: a libpq connection string or URI.
    bool Open(const QString& conninfo, const char* applicationName);
    void Close();
    bool IsOpen() const { return FConn != nullptr || FUnreachable; }
    // How long a call waits for an answer (0: as long as it takes); also
    // the time-out of connecting again.
    void SetTimeout(qint64 ms) { FTimeoutMs = ms; }
    // No answer came in time: calls fail at once until the database can be
    // reached again.
    bool Unreachable() const { return FUnreachable; }
    // Told when the database becomes unreachable and when it answers again
    // (on the thread that makes the calls).
    std::function<void(const QString& text)> OnReachability;
    pg_conn* Raw() const { return FConn; }
    QString Error() const { return FError; }

    // Runs a named statement (prepared on first use on this connection).
    // readOnly: when the connection was lost, reconnect and try once more
    // (a write is not repeated: it may have been done).
    TPgResult Run(const char* name, const char* sql, const TPgParams& params = {}, bool readOnly = false);
    // Plain SQL without parameters (may hold several statements).
    TPgResult Exec(const QString& sql);

    // A transaction that keeps other processes out of the same work:
    // BEGIN and an advisory lock (released at its end). durable false:
    // the commit does not wait for the disk (state that is soft anyway).
    bool BeginLocked(qint64 lock, bool durable = true);
    // first: a statement run just before the commit, in the same round trip;
    // when it fails, the transaction is rolled back.
    bool Commit(const char* first = nullptr);
    void Rollback();

private:
    bool ensure();
    bool failed(const char* what);
    pg_conn* connect(int timeoutSeconds) const;
    void prepareConnection();
    // Sends with send (a PQsend… call) and waits for the last result, within
    // the time-out.
    TPgResult call(const std::function<int(pg_conn*)>& send, const char* what);
    void lost(const QString& why);
    void startReconnecting();
    void stopReconnecting();
    bool takeReconnected();

    pg_conn* FConn = nullptr;
    qint64 FTimeoutMs = 0;
    bool FUnreachable = false;
    qint64 FUnreachableSince = 0;
    // The thread that connects again, and what it found.
    std::thread FReconnect;
    std::mutex FReconnectLock;
    std::condition_variable FReconnectWake;
    pg_conn* FReconnected = nullptr;
    bool FReconnectStop = false;
    std::string FConnInfo;
    std::string FApplication;
    std::set<std::string> FPrepared;
    QString FError;
    bool FInTransaction = false;
};
