/*
 * Wraps libpq for the server. TPgResult owns one result and reads its cells as text or integers,
 * and TPgParams collects parameter values with null flags for prepared statements. TPgConnection
 * keeps a non-blocking connection and sends every statement through call(), which waits on the
 * socket with poll against a deadline. When an answer times out, or a reconnect fails while a
 * time-out is set, the connection is dropped and marked unreachable, and a background thread
 * retries every 500 ms; the next ensure() adopts its connection. BeginLocked sets the transaction
 * flag, Commit and Rollback clear it, and ensure() will not reconnect while it is set.
 */
#include "server/pgconnection.h"

#include <libpq-fe.h>

#include <cerrno>
#include <chrono>
#include <poll.h>

// A null result counts as a fatal error. Only COMMAND_OK and TUPLES_OK count as success, so any
// other status is a failure, PGRES_EMPTY_QUERY included.
TPgResult::TPgResult(pg_result* r) : FResult(r, PQclear)
{
    const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    FOk = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

int TPgResult::Rows() const
{
    return FResult ? PQntuples(FResult.get()) : 0;
}

bool TPgResult::IsNull(int row, int column) const
{
    // With no result, every cell reads as null, so Text gives an empty string and Int gives 0.
    return !FResult || PQgetisnull(FResult.get(), row, column);
}

QString TPgResult::Text(int row, int column) const
{
    if (IsNull(row, column))
        return {};
    return QString::fromUtf8(PQgetvalue(FResult.get(), row, column), PQgetlength(FResult.get(), row, column));
}

qint64 TPgResult::Int(int row, int column) const
{
    if (IsNull(row, column))
        return 0;
    // The cell's text is parsed, so "42" gives 42, and text that is not a number gives 0.
    return QByteArray(PQgetvalue(FResult.get(), row, column)).toLongLong();
}

qint64 TPgResult::Affected() const
{
    // PQcmdTuples gives the row count as text, and an empty string for commands without one, which
    // parses as 0.
    return FResult ? QByteArray(PQcmdTuples(FResult.get())).toLongLong() : 0;
}

TPgParams& TPgParams::operator<<(qint64 v)
{
    FValues.push_back(QByteArray::number(v));
    FNull.push_back(false);
    return *this;
}

TPgParams& TPgParams::operator<<(const QString& v)
{
    // The flag never resets, so one string with a NUL makes Run refuse the whole parameter set.
    FNul = FNul || v.contains(QChar(0));
    FValues.push_back(v.toUtf8());
    FNull.push_back(false);
    return *this;
}

TPgParams& TPgParams::Null()
{
    // The empty value keeps FValues and FNull the same length, so an index means the same
    // parameter in both.
    FValues.emplace_back();
    FNull.push_back(true);
    return *this;
}

const char* const* TPgParams::Values() const
{
    // The pointers are rebuilt on every call because FValues may have reallocated since the last
    // one.
    FPointers.clear();
    for (size_t i = 0; i < FValues.size(); ++i)
        FPointers.push_back(FNull[i] ? nullptr : FValues[i].constData());
    return FPointers.data();
}

TPgConnection::~TPgConnection()
{
    Close();
}

void TPgConnection::Close()
{
    // The reconnect thread stops first, so it cannot hand over a connection after the close.
    stopReconnecting();
    if (FConn)
        PQfinish(FConn);
    FConn = nullptr;
    FPrepared.clear();
    FInTransaction = false;
    FUnreachable = false;
}

namespace {
qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits until the socket is ready for events or the deadline (a monotonic
// time in ms; 0: none) passed; false on time-out.
bool waitFor(int fd, short events, qint64 deadline)
{
    for (;;) {
        int wait = -1;
        if (deadline > 0)
            wait = int(std::max<qint64>(0, deadline - monotonicMs()));
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, wait);
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        // On EINTR the loop polls again with the remaining time recomputed.
        if (errno != EINTR)
            return true; // the call that follows reports the socket's trouble
    }
}
} // namespace

pg_conn* TPgConnection::connect(int timeoutSeconds) const
{
    // Defaults first: what the connection string says overrides them.
    const std::string timeout = std::to_string(timeoutSeconds);
    const char* keys[] = {"application_name", "connect_timeout", "client_encoding", "dbname", nullptr};
    const char* values[] = {FApplication.c_str(), timeout.c_str(), "UTF8", FConnInfo.c_str(), nullptr};
    return PQconnectdbParams(keys, values, 1);
}

void TPgConnection::prepareConnection()
{
    // Text comes and goes as UTF-8 whatever the connection string said.
    PQsetClientEncoding(FConn, "UTF8");
    // Sending never blocks: a call waits for the socket within its time-out.
    PQsetnonblocking(FConn, 1);
}

bool TPgConnection::Open(const QString& conninfo, const char* applicationName)
{
    Close();
    FConnInfo = conninfo.toStdString();
    FApplication = applicationName;
    // The time-out in seconds is rounded up with a minimum of 2: 2500 ms gives 3 and 800 ms gives
    // 2. With no time-out set, 10 s is used.
    FConn = connect(FTimeoutMs > 0 ? int(std::max<qint64>(2, (FTimeoutMs + 999) / 1000)) : 10);
    if (!FConn || PQstatus(FConn) != CONNECTION_OK) {
        FError = FConn ? QString::fromUtf8(PQerrorMessage(FConn)).trimmed() : QStringLiteral("out of memory");
        Close();
        return false;
    }
    prepareConnection();
    return true;
}

void TPgConnection::lost(const QString& why)
{
    // The connection may be in the middle of a call: it is given up whole
    // (a transaction in it ends without a commit).
    if (FConn)
        PQfinish(FConn);
    FConn = nullptr;
    FPrepared.clear();
    FInTransaction = false;
    FError = QStringLiteral("database unreachable: ") + why;
    // The callback fires only on the change to unreachable, so repeated failures report once.
    if (!FUnreachable) {
        FUnreachable = true;
        FUnreachableSince = monotonicMs();
        if (OnReachability)
            OnReachability(QStringLiteral("database unreachable: %1; what needs it is refused until it answers "
                                          "again")
                               .arg(why));
    }
    startReconnecting();
}

void TPgConnection::startReconnecting()
{
    // At most one reconnect thread runs. A thread that has connected but not yet been taken still
    // counts.
    if (FReconnect.joinable())
        return;
    FReconnectStop = false;
    const int timeout = int(std::max<qint64>(2, (FTimeoutMs + 999) / 1000));
    FReconnect = std::thread([this, timeout] {
        for (;;) {
            // The blocking connect runs without the lock, so stopReconnecting can set the stop
            // flag meanwhile.
            pg_conn* c = connect(timeout);
            std::unique_lock<std::mutex> lock(FReconnectLock);
            if (FReconnectStop) {
                lock.unlock();
                PQfinish(c);
                return;
            }
            if (c && PQstatus(c) == CONNECTION_OK) {
                // The thread leaves the connection in FReconnected and ends; it stays joinable
                // until takeReconnected or stopReconnecting joins it.
                FReconnected = c;
                return;
            }
            lock.unlock();
            PQfinish(c);
            lock.lock();
            // Not too often while the database is down.
            FReconnectWake.wait_for(lock, std::chrono::milliseconds(500), [this] { return FReconnectStop; });
            if (FReconnectStop)
                return;
        }
    });
}

void TPgConnection::stopReconnecting()
{
    if (!FReconnect.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(FReconnectLock);
        FReconnectStop = true;
    }
    FReconnectWake.notify_all();
    // At most one connection attempt (the time-out) to wait for.
    FReconnect.join();
    std::lock_guard<std::mutex> lock(FReconnectLock);
    // A connection made just before the stop is freed here.
    if (FReconnected)
        PQfinish(FReconnected);
    FReconnected = nullptr;
}

bool TPgConnection::takeReconnected()
{
    pg_conn* c = nullptr;
    {
        std::lock_guard<std::mutex> lock(FReconnectLock);
        std::swap(c, FReconnected);
    }
    if (!c)
        return false;
    // The thread returned right after handing over the connection, so the join is quick. It also
    // lets a later lost() start a new thread.
    FReconnect.join();
    FConn = c;
    prepareConnection();
    FUnreachable = false;
    if (OnReachability)
        OnReachability(QStringLiteral("database reachable again after %1 s")
                           .arg(double(monotonicMs() - FUnreachableSince) / 1000.0, 0, 'f', 1));
    return true;
}

bool TPgConnection::ensure()
{
    // While unreachable, no connection is attempted here; the call only checks whether the thread
    // has succeeded.
    if (FUnreachable && !takeReconnected())
        return false; // FError says why
    if (!FConn) {
        FError = QStringLiteral("database not open");
        return false;
    }
    if (PQstatus(FConn) == CONNECTION_OK)
        return true;
    // A transaction that lost its connection is gone with it; what follows
    // must not run outside it.
    if (FInTransaction) {
        FError = QStringLiteral("connection lost during a transaction");
        return false;
    }
    // The server went away (restart, network): one attempt to come back,
    // within the time-out; after that the thread tries.
    pg_conn* again = connect(FTimeoutMs > 0 ? int(std::max<qint64>(2, (FTimeoutMs + 999) / 1000)) : 10);
    if (!again || PQstatus(again) != CONNECTION_OK) {
        const QString why =
            again ? QString::fromUtf8(PQerrorMessage(again)).trimmed() : QStringLiteral("out of memory");
        PQfinish(again);
        // Without a time-out there is no background thread, and the next call tries to connect
        // directly again.
        if (FTimeoutMs > 0) {
            lost(why);
        } else {
            FError = why;
        }
        return false;
    }
    // Prepared statements lived on the old server session, so they are forgotten and prepared
    // again.
    PQfinish(FConn);
    FConn = again;
    FPrepared.clear();
    prepareConnection();
    return true;
}

bool TPgConnection::failed(const char* what)
{
    FError =
        QStringLiteral("%1: %2").arg(QLatin1String(what), FConn ? QString::fromUtf8(PQerrorMessage(FConn)).trimmed()
                                                                : QStringLiteral("database not open"));
    return false;
}

TPgResult TPgConnection::call(const std::function<int(pg_conn*)>& send, const char* what)
{
    // A deadline of 0 means the call waits without limit.
    const qint64 deadline = FTimeoutMs > 0 ? monotonicMs() + FTimeoutMs : 0;
    auto timedOut = [&] {
        // A timed-out connection is dropped whole, since its protocol state mid-call is unknown.
        lost(QStringLiteral("no answer within %1 s").arg(double(FTimeoutMs) / 1000.0, 0, 'g', 3));
        return TPgResult();
    };
    if (!send(FConn)) {
        failed(what);
        return {};
    }
    const int fd = PQsocket(FConn);
    // What the send left in libpq's buffer goes out as the socket takes it.
    for (;;) {
        // PQflush returns 0 when all is sent, 1 when some is left and -1 on failure. Reading input
        // while waiting keeps the server from stalling on its own output.
        const int f = PQflush(FConn);
        if (f == 0)
            break;
        if (f < 0) {
            failed(what);
            return {};
        }
        if (!waitFor(fd, POLLIN | POLLOUT, deadline))
            return timedOut();
        if (!PQconsumeInput(FConn)) {
            failed(what);
            return {};
        }
    }
    // Every result of the call; the last one counts (an error ends the rest).
    TPgResult last;
    for (;;) {
        // Results are drained until PQgetResult gives null, which the connection needs before it
        // can take the next command.
        while (PQisBusy(FConn)) {
            if (!waitFor(fd, POLLIN, deadline))
                return timedOut();
            if (!PQconsumeInput(FConn)) {
                failed(what);
                return {};
            }
        }
        pg_result* r = PQgetResult(FConn);
        if (!r)
            break;
        last = TPgResult(r);
    }
    return last;
}

TPgResult TPgConnection::Run(const char* name, const char* sql, const TPgParams& params, bool readOnly)
{
    // Refused whole rather than cut at the NUL.
    if (params.HasNul()) {
        FError = QStringLiteral("%1: text with a NUL character").arg(QLatin1String(name));
        return {};
    }
    // The second pass happens only for a read whose connection broke, and ensure() then reconnects
    // first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ensure())
            return {};
        if (!FPrepared.count(name)) {
            TPgResult prepared =
                call([&](pg_conn* c) { return PQsendPrepare(c, name, sql, params.Count(), nullptr); }, name);
            // call() gave the connection up, and no retry is made until the thread brings it back.
            if (FUnreachable)
                return {};
            if (prepared.Ok()) {
                FPrepared.insert(name);
            } else {
                failed(name);
                if (PQstatus(FConn) == CONNECTION_OK || !readOnly)
                    return {};
                continue;
            }
        }
        TPgResult r = call(
            [&](pg_conn* c) {
                return PQsendQueryPrepared(c, name, params.Count(), params.Values(), nullptr, nullptr, 0);
            },
            name);
        if (FUnreachable)
            return {};
        if (r.Ok())
            return r;
        failed(name);
        // Only a read is tried again, and only when the connection broke.
        if (PQstatus(FConn) == CONNECTION_OK || !readOnly)
            return r;
    }
    return {};
}

// The simple query protocol allows several statements separated by semicolons, and the last result
// decides success.
TPgResult TPgConnection::Exec(const QString& sql)
{
    if (!ensure())
        return {};
    const QByteArray text = sql.toUtf8();
    TPgResult r = call([&](pg_conn* c) { return PQsendQuery(c, text.constData()); }, "statement");
    if (FUnreachable)
        return {};
    if (!r.Ok())
        failed("statement");
    return r;
}

bool TPgConnection::BeginLocked(qint64 lock, bool durable)
{
    QString sql = QStringLiteral("BEGIN; ");
    if (!durable)
        sql += QStringLiteral("SET LOCAL synchronous_commit TO off; ");
    // The advisory lock is released by the transaction's end, so Commit or Rollback frees it.
    sql += QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(lock);
    if (!Exec(sql).Ok()) {
        // BEGIN may have run before a later statement failed, so the transaction is rolled back.
        Rollback();
        return false;
    }
    FInTransaction = true;
    return true;
}

bool TPgConnection::Commit(const char* first)
{
    // The optional first statement travels with COMMIT in one round trip.
    const QString sql = first ? QLatin1String(first) + QStringLiteral("; COMMIT") : QStringLiteral("COMMIT");
    const bool ok = Exec(sql).Ok();
    FInTransaction = false;
    // A failed statement before the COMMIT leaves the transaction open and
    // aborted: every later statement would fail until it is rolled back.
    if (!ok && FConn && PQtransactionStatus(FConn) != PQTRANS_IDLE)
        Rollback();
    return ok;
}

void TPgConnection::Rollback()
{
    FInTransaction = false;
    if (!FConn || PQstatus(FConn) != CONNECTION_OK)
        return;
    // The error of the failure that caused the rollback is kept, not replaced by the rollback's
    // own.
    const QString error = FError;
    const TPgResult done = call([](pg_conn* c) { return PQsendQuery(c, "ROLLBACK"); }, "rollback");
    FError = error;
}
