#include "server/pgconnection.h"

#include <libpq-fe.h>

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
    return QByteArray(PQgetvalue(FResult.get(), row, column)).toLongLong();
}

qint64 TPgResult::Affected() const
{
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
    FNul = FNul || v.contains(QChar(0));
    FValues.push_back(v.toUtf8());
    FNull.push_back(false);
    return *this;
}

TPgParams& TPgParams::Null()
{
    FValues.emplace_back();
    FNull.push_back(true);
    return *this;
}

const char* const* TPgParams::Values() const
{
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
    if (FConn)
        PQfinish(FConn);
    FConn = nullptr;
    FPrepared.clear();
    FInTransaction = false;
}

bool TPgConnection::Open(const QString& conninfo, const char* applicationName)
{
    Close();
    FConnInfo = conninfo.toStdString();
    FApplication = applicationName;
    // Defaults first: what the connection string says overrides them.
    const char* keys[] = {"application_name", "connect_timeout", "client_encoding", "dbname", nullptr};
    const char* values[] = {FApplication.c_str(), "10", "UTF8", FConnInfo.c_str(), nullptr};
    FConn = PQconnectdbParams(keys, values, 1);
    if (!FConn || PQstatus(FConn) != CONNECTION_OK) {
        FError = FConn ? QString::fromUtf8(PQerrorMessage(FConn)).trimmed() : QStringLiteral("out of memory");
        Close();
        return false;
    }
    // Text comes and goes as UTF-8 whatever the connection string said.
    PQsetClientEncoding(FConn, "UTF8");
    return true;
}

bool TPgConnection::ensure()
{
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
    // The server went away (restart, network): one attempt to come back.
    PQreset(FConn);
    FPrepared.clear();
    if (PQstatus(FConn) != CONNECTION_OK) {
        FError = QString::fromUtf8(PQerrorMessage(FConn)).trimmed();
        return false;
    }
    PQsetClientEncoding(FConn, "UTF8");
    return true;
}

bool TPgConnection::failed(const char* what)
{
    FError =
        QStringLiteral("%1: %2").arg(QLatin1String(what), FConn ? QString::fromUtf8(PQerrorMessage(FConn)).trimmed()
                                                                : QStringLiteral("database not open"));
    return false;
}

TPgResult TPgConnection::Run(const char* name, const char* sql, const TPgParams& params, bool readOnly)
{
    // Refused whole rather than cut at the NUL.
    if (params.HasNul()) {
        FError = QStringLiteral("%1: text with a NUL character").arg(QLatin1String(name));
        return {};
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ensure())
            return {};
        if (!FPrepared.count(name)) {
            TPgResult prepared(PQprepare(FConn, name, sql, params.Count(), nullptr));
            if (prepared.Ok()) {
                FPrepared.insert(name);
            } else {
                failed(name);
                if (PQstatus(FConn) == CONNECTION_OK || !readOnly)
                    return {};
                continue;
            }
        }
        TPgResult r(PQexecPrepared(FConn, name, params.Count(), params.Values(), nullptr, nullptr, 0));
        if (r.Ok())
            return r;
        failed(name);
        // Only a read is tried again, and only when the connection broke.
        if (PQstatus(FConn) == CONNECTION_OK || !readOnly)
            return r;
    }
    return {};
}

TPgResult TPgConnection::Exec(const QString& sql)
{
    if (!ensure())
        return {};
    TPgResult r(PQexec(FConn, sql.toUtf8().constData()));
    if (!r.Ok())
        failed("statement");
    return r;
}

bool TPgConnection::BeginLocked(qint64 lock, bool durable)
{
    QString sql = QStringLiteral("BEGIN; ");
    if (!durable)
        sql += QStringLiteral("SET LOCAL synchronous_commit TO off; ");
    sql += QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(lock);
    if (!Exec(sql).Ok()) {
        Rollback();
        return false;
    }
    FInTransaction = true;
    return true;
}

bool TPgConnection::Commit(const char* first)
{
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
    const QString error = FError;
    const TPgResult done(PQexec(FConn, "ROLLBACK"));
    FError = error;
}
