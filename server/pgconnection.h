#pragma once
// A thin layer over one libpq connection: named statements prepared on
// first use, parameters as text, results freed by their owner, and one
// reconnection attempt when the server went away in between.
//
// Everything is synchronous: the caller (the server's event loop) waits for
// each round trip, which on a local network is a fraction of a millisecond.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <set>
#include <string>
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
    bool IsOpen() const { return FConn != nullptr; }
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

    pg_conn* FConn = nullptr;
    std::string FConnInfo;
    std::string FApplication;
    std::set<std::string> FPrepared;
    QString FError;
    bool FInTransaction = false;
};
