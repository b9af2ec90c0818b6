// The shared store: sessions and main servers (see sessionstore.h).
#include "server/pglocks.h"
#include "server/postgresstore.h"

#include <libpq-fe.h>

namespace {
// The database's clock in milliseconds: heartbeats and their ages are
// measured by one clock, whatever the machines' clocks say.
#define TALVO_NOW_MS "(extract(epoch from clock_timestamp()) * 1000)::bigint"
// rowOf reads the columns by position, so this order must match its indexes 0 to 9. Each statement
// that returns whole sessions ends with RETURNING or SELECT of this list.
#define TALVO_SESSION_COLUMNS "id, session_key, tid, address, nick, visible, away, main, change, ended"

// Copies row i of a result that used TALVO_SESSION_COLUMNS. The address comes back as a bigint and
// is narrowed to quint32. The flags are stored as 0 or 1.
TSessionRow rowOf(const TPgResult& r, int i)
{
    TSessionRow row;
    row.Id = r.Int(i, 0);
    row.Key = r.Text(i, 1);
    row.TID = r.Int(i, 2);
    row.Address = quint32(r.Int(i, 3));
    row.Nick = r.Text(i, 4);
    row.Visible = r.Int(i, 5) != 0;
    row.Away = r.Int(i, 6) != 0;
    row.Main = r.Text(i, 7);
    row.Change = r.Int(i, 8);
    row.Ended = int(r.Int(i, 9));
    return row;
}

// Appends and does not clear; each caller clears its list before the statement runs.
void rowsOf(const TPgResult& r, QList<TSessionRow>& rows)
{
    for (int i = 0; i < r.Rows(); ++i)
        rows.append(rowOf(r, i));
}

// Written at the end of every transaction that changed sessions.
constexpr const char* kAnnounce = "NOTIFY talvo_sessions";
} // namespace

// Ends the earlier live sessions of row.TID with ended = 3 (and, when byAddress is set, those at
// row.Address), then inserts the new one, all in one transaction under kSessionLock. For example,
// TID 42 with one live session: that session gets ended 3 and a change number, and the new row
// gets the next one. ended, row.Id, row.Change and row.Ended are filled only after the commit
// succeeded.
TStoreResult TPostgresStore::StartSession(TSessionRow& row, bool byAddress, QList<TSessionRow>& ended)
{
    ended.clear();
    if (!FDb.BeginLocked(kSessionLock, false))
        return fail();
    // The update runs before the insert, so only sessions that existed before can be ended, never
    // the one being added.
    const TPgResult old =
        FDb.Run("replace_sessions",
                "UPDATE sessions SET ended = 3, ended_at = " TALVO_NOW_MS ", change = nextval('session_changes') "
                "WHERE ended = 0 AND (tid = $1 OR ($2 = 1 AND address = $3)) "
                "RETURNING " TALVO_SESSION_COLUMNS,
                TPgParams() << row.TID << qint64(byAddress ? 1 : 0) << qint64(row.Address));
    // An empty key is sent as SQL NULL, not as empty text.
    TPgParams params;
    if (row.Key.isEmpty())
        params.Null();
    else
        params << row.Key;
    params << row.TID << qint64(row.Address) << row.Nick << qint64(row.Visible ? 1 : 0) << qint64(row.Away ? 1 : 0)
           << row.Main;
    // When the update failed, the insert is skipped. The empty TPgResult (Ok false) then leads
    // into the failure path below.
    const TPgResult added =
        old.Ok() ? FDb.Run("start_session",
                           "INSERT INTO sessions (session_key, tid, address, nick, visible, away, main, started, "
                           "change) VALUES ($1, $2, $3, $4, $5, $6, $7, " TALVO_NOW_MS
                           " / 1000, nextval('session_changes')) RETURNING id, change",
                           params)
                 : TPgResult();
    // fail() takes the error before the rollback, so the reported text is the failed statement's.
    if (!added.Ok() || added.Rows() != 1) {
        const TStoreResult r = fail();
        FDb.Rollback();
        return r;
    }
    // The NOTIFY goes out in the commit's round trip. When it fails, the transaction is rolled
    // back and the caller's lists stay untouched.
    if (!FDb.Commit(kAnnounce))
        return fail();
    rowsOf(old, ended);
    row.Id = added.Int(0, 0);
    row.Change = added.Int(0, 1);
    row.Ended = seOnline;
    return TStoreResult::Ok;
}

// Changes the nick, presence and main server of a live session and gives it a new change number.
// An unknown or ended id rolls back and gives NotFound, with nothing announced.
TStoreResult TPostgresStore::UpdateSession(TSessionRow& row)
{
    if (!FDb.BeginLocked(kSessionLock, false))
        return fail();
    const TPgResult r = FDb.Run("update_session",
                                "UPDATE sessions SET nick = $2, visible = $3, away = $4, main = $5, "
                                "change = nextval('session_changes') WHERE id = $1 AND ended = 0 RETURNING change",
                                TPgParams() << row.Id << row.Nick << qint64(row.Visible ? 1 : 0)
                                            << qint64(row.Away ? 1 : 0) << row.Main);
    if (!r.Ok()) {
        const TStoreResult failed = fail();
        FDb.Rollback();
        return failed;
    }
    if (r.Rows() == 0) {
        FDb.Rollback();
        return TStoreResult::NotFound;
    }
    if (!FDb.Commit(kAnnounce))
        return fail();
    row.Change = r.Int(0, 0);
    return TStoreResult::Ok;
}

// Returns the whole stored row after the claim, so the caller gets the presence as the store holds
// it.
TStoreResult TPostgresStore::ClaimSession(qint64 id, const QString& main, TSessionRow& row)
{
    // Only the main server: the presence stays what the store holds, whatever
    // the claiming process's copy says.
    QList<TSessionRow> claimed;
    const TStoreResult r = changeWhere("claim_session",
                                       "UPDATE sessions SET main = $2, change = nextval('session_changes') "
                                       "WHERE id = $1 AND ended = 0 RETURNING " TALVO_SESSION_COLUMNS,
                                       TPgParams() << id << main, claimed);
    if (r == TStoreResult::Ok)
        row = claimed.value(0);
    return r;
}

// Shared path of the statements that end or move sessions: lock, run, roll back on zero rows
// (NotFound), commit with the announcement. The returned rows are copied into ended only once the
// commit succeeded.
TStoreResult TPostgresStore::changeWhere(const char* name, const char* sql, const TPgParams& params,
                                         QList<TSessionRow>& ended)
{
    ended.clear();
    if (!FDb.BeginLocked(kSessionLock, false))
        return fail();
    const TPgResult r = FDb.Run(name, sql, params);
    if (!r.Ok()) {
        const TStoreResult failed = fail();
        FDb.Rollback();
        return failed;
    }
    if (r.Rows() == 0) {
        FDb.Rollback();
        return TStoreResult::NotFound;
    }
    if (!FDb.Commit(kAnnounce))
        return fail();
    rowsOf(r, ended);
    return TStoreResult::Ok;
}

// Only live sessions match, so ending the same id a second time gives NotFound. why is stored as
// the ended code.
TStoreResult TPostgresStore::EndSession(qint64 id, TStoredEnd why, TSessionRow& row)
{
    QList<TSessionRow> ended;
    const TStoreResult r = changeWhere("end_session",
                                       "UPDATE sessions SET ended = $2, ended_at = " TALVO_NOW_MS
                                       ", change = nextval('session_changes') WHERE id = $1 AND ended = 0 "
                                       "RETURNING " TALVO_SESSION_COLUMNS,
                                       TPgParams() << id << qint64(why), ended);
    if (r == TStoreResult::Ok)
        row = ended.value(0);
    return r;
}

// Ends every live session whose main is that server. Finding none counts as success.
TStoreResult TPostgresStore::EndSessionsOf(const QString& main, TStoredEnd why, QList<TSessionRow>& ended)
{
    const TStoreResult r = changeWhere("end_sessions_of",
                                       "UPDATE sessions SET ended = $2, ended_at = " TALVO_NOW_MS
                                       ", change = nextval('session_changes') WHERE main = $1 AND ended = 0 "
                                       "RETURNING " TALVO_SESSION_COLUMNS,
                                       TPgParams() << main << qint64(why), ended);
    return r == TStoreResult::NotFound ? TStoreResult::Ok : r;
}

// Ends, with code 2, the live sessions whose main server has sent no heartbeat within silentMs by
// the database's clock. For example, with silentMs 30000, a main last heard 45 s ago is missing
// from live, and its sessions end.
TStoreResult TPostgresStore::ExpireSessionsOfSilentMains(qint64 silentMs, QList<TSessionRow>& ended)
{
    ended.clear();
    // Looked at without the lock first: mostly there is nothing to do.
    const char* live = "SELECT endpoint FROM main_servers WHERE heartbeat > " TALVO_NOW_MS " - $1";
    // Read-only, so a lost connection is reconnected and the check tried once more.
    const TPgResult any =
        FDb.Run("orphans_exist",
                QByteArray("SELECT 1 FROM sessions WHERE ended = 0 AND main NOT IN (" + QByteArray(live) + ") LIMIT 1")
                    .constData(),
                TPgParams() << silentMs, true);
    if (!any.Ok())
        return fail();
    if (any.Rows() == 0)
        return TStoreResult::Ok;
    // The condition is tested again under the lock, so a main that sent a heartbeat in between
    // keeps its sessions. NotFound here means another process ended them first.
    const TStoreResult r = changeWhere("expire_orphans",
                                       QByteArray("UPDATE sessions SET ended = 2, ended_at = " TALVO_NOW_MS
                                                  ", change = nextval('session_changes') WHERE ended = 0 AND main "
                                                  "NOT IN (" +
                                                  QByteArray(live) + ") RETURNING " TALVO_SESSION_COLUMNS)
                                           .constData(),
                                       TPgParams() << silentMs, ended);
    return r == TStoreResult::NotFound ? TStoreResult::Ok : r;
}

// No lock and no announcement: only rows ended more than olderThanMs ago, by the database's clock,
// are removed.
TStoreResult TPostgresStore::ForgetEndedSessions(qint64 olderThanMs)
{
    // Nobody follows deletions: every process saw these ends long ago.
    const TPgResult r =
        FDb.Run("forget_sessions", "DELETE FROM sessions WHERE ended <> 0 AND ended_at < " TALVO_NOW_MS " - $1",
                TPgParams() << olderThanMs);
    return r.Ok() ? TStoreResult::Ok : fail();
}

// Matches ended sessions as well as live ones.
TStoreResult TPostgresStore::FindSessionByKey(const QString& key, TSessionRow& row)
{
    const TPgResult r =
        FDb.Run("session_by_key", "SELECT " TALVO_SESSION_COLUMNS " FROM sessions WHERE session_key = $1",
                TPgParams() << key, true);
    if (!r.Ok())
        return fail();
    if (r.Rows() == 0)
        return TStoreResult::NotFound;
    row = rowOf(r, 0);
    return TStoreResult::Ok;
}

// When several live sessions share the address, the one with the highest id is returned.
TStoreResult TPostgresStore::FindSessionAt(quint32 address, TSessionRow& row)
{
    const TPgResult r = FDb.Run("session_at",
                                "SELECT " TALVO_SESSION_COLUMNS
                                " FROM sessions WHERE address = $1 AND ended = 0 ORDER BY id DESC LIMIT 1",
                                TPgParams() << qint64(address), true);
    if (!r.Ok())
        return fail();
    if (r.Rows() == 0)
        return TStoreResult::NotFound;
    row = rowOf(r, 0);
    return TStoreResult::Ok;
}

// The BEGIN goes through Exec rather than a prepared statement. The two reads pass readOnly false:
// a retry on a new connection would run outside this snapshot.
TStoreResult TPostgresStore::OnlineSessions(QList<TSessionRow>& rows, qint64& lastChange)
{
    rows.clear();
    // One snapshot for both: every change up to lastChange is in the rows.
    if (!FDb.Exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")).Ok())
        return fail();
    const TPgResult last = FDb.Run("last_change", "SELECT coalesce(max(change), 0) FROM sessions", {});
    const TPgResult online =
        last.Ok() ? FDb.Run("online_sessions", "SELECT " TALVO_SESSION_COLUMNS " FROM sessions WHERE ended = 0", {})
                  : TPgResult();
    // A failed first read leaves online as an empty result (Ok false), so both failures end here.
    if (!online.Ok()) {
        const TStoreResult r = fail();
        FDb.Exec(QStringLiteral("ROLLBACK"));
        return r;
    }
    FDb.Exec(QStringLiteral("COMMIT"));
    // The caller follows up with SessionChanges(lastChange, ...). For example, a maximum of 120
    // means every change up to 120 is already in rows, and the next ones have change > 120.
    lastChange = last.Int(0, 0);
    rowsOf(online, rows);
    return TStoreResult::Ok;
}

// Returns live and ended rows in change order, at most limit of them. Passing the last row's
// Change as after reads the next page.
TStoreResult TPostgresStore::SessionChanges(qint64 after, int limit, QList<TSessionRow>& rows)
{
    rows.clear();
    const TPgResult r = FDb.Run(
        "session_changes", "SELECT " TALVO_SESSION_COLUMNS " FROM sessions WHERE change > $1 ORDER BY change LIMIT $2",
        TPgParams() << after << qint64(limit), true);
    if (!r.Ok())
        return fail();
    rowsOf(r, rows);
    return TStoreResult::Ok;
}

// One row per endpoint, inserted or overwritten. The heartbeat time comes from the database's
// clock, and nothing is announced.
TStoreResult TPostgresStore::Heartbeat(const TMainServerInfo& main, qint64 pid)
{
    const TPgResult r =
        FDb.Run("heartbeat",
                "INSERT INTO main_servers (endpoint, address, port, heartbeat, pid, fingerprint) "
                "VALUES ($1, $2, $3, " TALVO_NOW_MS ", $4, $5) ON CONFLICT (endpoint) DO UPDATE SET "
                "address = excluded.address, port = excluded.port, heartbeat = excluded.heartbeat, "
                "pid = excluded.pid, fingerprint = excluded.fingerprint",
                TPgParams() << main.Endpoint << main.Address << qint64(main.Port) << pid << main.Fingerprint);
    return r.Ok() ? TStoreResult::Ok : fail();
}

// The announcement goes out even when no row had that endpoint.
TStoreResult TPostgresStore::RemoveMainServer(const QString& endpoint)
{
    const TPgResult r = FDb.Run("remove_main", "DELETE FROM main_servers WHERE endpoint = $1", TPgParams() << endpoint);
    if (!r.Ok())
        return fail();
    return AnnounceMainServers();
}

// TakeNotifications tells this notice from a session change by its payload, kMainsPayload.
TStoreResult TPostgresStore::AnnounceMainServers()
{
    return FDb.Exec(QStringLiteral("NOTIFY %1, '%2'").arg(QLatin1String(kChannel), QLatin1String(kMainsPayload))).Ok()
               ? TStoreResult::Ok
               : fail();
}

// Only servers heard from within withinMs by the database's clock, sorted by endpoint.
TStoreResult TPostgresStore::LiveMainServers(qint64 withinMs, QList<TMainServerInfo>& mains)
{
    mains.clear();
    const TPgResult r =
        FDb.Run("live_mains",
                "SELECT endpoint, address, port, fingerprint FROM main_servers WHERE heartbeat > " TALVO_NOW_MS
                " - $1 ORDER BY endpoint",
                TPgParams() << withinMs, true);
    if (!r.Ok())
        return fail();
    for (int i = 0; i < r.Rows(); ++i)
        mains.append({r.Text(i, 0), r.Text(i, 1), quint16(r.Int(i, 2)), r.Text(i, 3)});
    return TStoreResult::Ok;
}

// Notifications come on a second connection of their own, which only listens on both channels. An
// open one in state OK is kept.
bool TPostgresStore::listen()
{
    if (FListen.IsOpen() && PQstatus(FListen.Raw()) == CONNECTION_OK)
        return true;
    // Connecting would wait for a database that does not answer; the next
    // look after it answers again tries.
    if (FDb.Unreachable()) {
        FListen.Close();
        return false;
    }
    // When opening or LISTEN fails, the listener's error is kept and the half-made connection is
    // closed.
    if (!FListen.Open(FConnInfo, "talvo-server listener") ||
        !FListen.Exec(QStringLiteral("LISTEN %1; LISTEN %2").arg(QLatin1String(kChannel), QLatin1String(kMemoChannel)))
             .Ok()) {
        FError = FListen.Error();
        FListen.Close();
        return false;
    }
    return true;
}

// -1 when no listener could be had; otherwise the listener's socket, for the event loop to wait
// on.
int TPostgresStore::NotificationSocket()
{
    return listen() ? PQsocket(FListen.Raw()) : -1;
}

// Returns a mask of n… flags. For each memo notice, mailboxes gets the payload read as a number,
// so one TID can appear several times.
int TPostgresStore::TakeNotifications(QList<qint64>* mailboxes)
{
    if (!FListen.IsOpen())
        return 0;
    if (!PQconsumeInput(FListen.Raw())) {
        // The listener lost its connection: the next NotificationSocket()
        // opens another; what came meanwhile is unknown.
        FListen.Close();
        return nSessions | nMainServers | nMemos | nLost;
    }
    int what = 0;
    // Drains every notice already read, freeing each one.
    while (PGnotify* n = PQnotifies(FListen.Raw())) {
        if (qstrcmp(n->relname, kMemoChannel) == 0) {
            what |= nMemos;
            if (mailboxes)
                mailboxes->append(QByteArray(n->extra).toLongLong());
        } else {
            // A notice on any channel but the memo one counts as a session change unless its
            // payload is kMainsPayload; the session NOTIFY carries no payload.
            what |= qstrcmp(n->extra, kMainsPayload) == 0 ? nMainServers : nSessions;
        }
        PQfreemem(n);
    }
    return what;
}
