// The shared store: schema, accounts, profiles and memos (the sessions are
// in pgsessions.cpp).
#include "server/postgresstore.h"

#include "server/accountrules.h"
#include "server/pglocks.h"
#include "server/profilepattern.h"

#include <QDateTime>

#include <libpq-fe.h>

#include <memory>
#include <vector>

// Lets MigrateSchema read and change the schema through the store's connection. It only holds a
// reference, so it lives no longer than the calls that create it on the stack.
class TPostgresStore::TSchemaTarget : public ISchemaTarget {
public:
    explicit TSchemaTarget(TPgConnection& db) : FDb(db) {}
    TDialect Dialect() const override { return TDialect::PostgreSQL; }
    // Returns -1 when a query failed, 0 when the version table does not exist, and otherwise the
    // highest stored version.
    int ReadVersion() override
    {
        // The catalog itself, not its cache: a process that waited for the
        // migration lock must see the table the migration made meanwhile.
        const TPgResult table =
            FDb.Exec(QStringLiteral("SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                    "WHERE n.nspname = current_schema() AND c.relname = 'talvo_schema'"));
        if (!table.Ok() || table.Rows() != 1)
            return -1;
        if (table.Int(0, 0) == 0)
            return 0;
        const TPgResult v = FDb.Exec(QStringLiteral("SELECT max(version) FROM talvo_schema"));
        if (!v.Ok())
            return -1;
        // An aggregate without GROUP BY always yields one row.
        return v.Rows() == 1 ? int(v.Int(0, 0)) : 0;
    }
    // Counts every table, partitioned table, view, materialized view, sequence and foreign table
    // in the current schema. A failed query is answered as if there were some.
    bool HasForeignTables() override
    {
        const TPgResult r = FDb.Exec(
            QStringLiteral("SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                           "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'v', 'm', 'S', 'f')"));
        return !r.Ok() || r.Int(0, 0) > 0;
    }
    // The migration runs under kSchemaLock with a durable commit, so two processes starting
    // together migrate one after the other.
    bool BeginMigration() override { return FDb.BeginLocked(kSchemaLock); }
    bool Execute(const QString& sql) override { return FDb.Exec(sql).Ok(); }
    // Leaves exactly one row holding version. The table is created on the first write.
    bool WriteVersion(int version) override
    {
        return FDb
            .Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS talvo_schema (version INTEGER NOT NULL); "
                                 "DELETE FROM talvo_schema; INSERT INTO talvo_schema VALUES (%1)")
                      .arg(version))
            .Ok();
    }
    bool Commit() override { return FDb.Commit(); }
    void Rollback() override { FDb.Rollback(); }
    QString Error() const override { return FDb.Error(); }

private:
    TPgConnection& FDb;
};

TPostgresStore::TPostgresStore() = default;

TPostgresStore::~TPostgresStore()
{
    Close();
}

// Closes the listener first, then the main connection.
void TPostgresStore::Close()
{
    FListen.Close();
    FDb.Close();
}

// Drops any earlier connections. It keeps conninfo for the listener, which listen() opens later,
// and migrates the schema to schemaVersion. On failure FError holds the reason and both
// connections are closed.
bool TPostgresStore::Open(const QString& conninfo, int schemaVersion)
{
    Close();
    FConnInfo = conninfo;
    if (!FDb.Open(conninfo, "talvo-server")) {
        FError = FDb.Error();
        return false;
    }
    // Quiet: NOTICE lines (an IF NOT EXISTS that found the table) are not
    // for the server's log.
    FDb.Exec(QStringLiteral("SET client_min_messages TO warning"));
    // target refers to FDb and lives only for this migration.
    TSchemaTarget target(FDb);
    QString error;
    if (!MigrateSchema(target, error, schemaVersion)) {
        FError = error;
        Close();
        return false;
    }
    return true;
}

// Names the database for logs from the connection string alone, without connecting. Of the options
// the string sets, only host, hostaddr, port, dbname and user are shown, so a password never
// appears. A string with none of these gives "PostgreSQL (defaults)".
QString TPostgresStore::Describe(const QString& conninfo)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.toUtf8().constData(), &error);
    // On a parse error libpq hands back an allocated message, which is freed here without being
    // used.
    if (!options) {
        PQfreemem(error);
        return QStringLiteral("PostgreSQL (unreadable connection string)");
    }
    QStringList parts;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        const QByteArray key(o->keyword);
        if (o->val && *o->val &&
            (key == "host" || key == "hostaddr" || key == "port" || key == "dbname" || key == "user"))
            parts << QString::fromUtf8(key) + u'=' + QString::fromUtf8(o->val);
    }
    PQconninfoFree(options);
    return QStringLiteral("PostgreSQL ") + (parts.isEmpty() ? QStringLiteral("(defaults)") : parts.join(u' '));
}

// Reads without taking the schema lock.
int TPostgresStore::SchemaVersion()
{
    TSchemaTarget target(FDb);
    return target.ReadVersion();
}

// Every failure path takes the connection's last error into FError before it returns Failed.
TStoreResult TPostgresStore::fail()
{
    FError = FDb.Error();
    return TStoreResult::Failed;
}

// Accounts are numbered in the statement itself. For example, with kFirstTID 1000: an empty table
// gives coalesce(NULL, 1000) = 1000, a highest TID of 1500 gives 1501, and a highest TID of 10
// still gives 1000. created uses this machine's clock in seconds.
TStoreResult TPostgresStore::CreateAccount(TAccount& account)
{
    // The next TID after the highest, under a lock: registrations on the
    // login server and administration commands may run at the same time.
    if (!FDb.BeginLocked(kAccountLock))
        return fail();
    const TPgResult r = FDb.Run("create_account",
                                "INSERT INTO accounts (tid, nick, username, email, active, password, created) "
                                "SELECT greatest($1, coalesce(max(tid) + 1, $1)), $2, $3, $4, $5, $6, $7 "
                                "FROM accounts RETURNING tid",
                                TPgParams() << kFirstTID << account.Nick << account.UserName << account.Email
                                            << qint64(account.Active ? 1 : 0) << account.PasswordHash
                                            << QDateTime::currentSecsSinceEpoch());
    // The error is taken before the rollback, so it is the insert's own.
    if (!r.Ok() || r.Rows() != 1) {
        const TStoreResult failed = fail();
        FDb.Rollback();
        return failed;
    }
    if (!FDb.Commit())
        return fail();
    account.TID = r.Int(0, 0);
    return TStoreResult::Ok;
}

TStoreResult TPostgresStore::GetAccount(qint64 tid, TAccount& account)
{
    const TPgResult r =
        FDb.Run("get_account", "SELECT nick, username, email, active, password FROM accounts WHERE tid = $1",
                TPgParams() << tid, true);
    if (!r.Ok())
        return fail();
    if (r.Rows() == 0)
        return TStoreResult::NotFound;
    account.TID = tid;
    account.Nick = r.Text(0, 0);
    account.UserName = r.Text(0, 1);
    account.Email = r.Text(0, 2);
    account.Active = r.Int(0, 3) != 0;
    account.PasswordHash = r.Text(0, 4);
    return TStoreResult::Ok;
}

// Writes every field at once, with no lock or transaction of its own.
TStoreResult TPostgresStore::UpdateAccount(const TAccount& account)
{
    const TPgResult r = FDb.Run("update_account",
                                "UPDATE accounts SET nick = $2, username = $3, email = $4, active = $5, "
                                "password = $6 WHERE tid = $1",
                                TPgParams() << account.TID << account.Nick << account.UserName << account.Email
                                            << qint64(account.Active ? 1 : 0) << account.PasswordHash);
    if (!r.Ok())
        return fail();
    // PostgreSQL counts matched rows, so writing unchanged values still gives Ok. Only an unknown
    // TID gives NotFound.
    return r.Affected() > 0 ? TStoreResult::Ok : TStoreResult::NotFound;
}

TStoreResult TPostgresStore::CountAccounts(qint64& count)
{
    const TPgResult r = FDb.Run("count_accounts", "SELECT count(*) FROM accounts", {}, true);
    if (!r.Ok())
        return fail();
    count = r.Int(0, 0);
    return TStoreResult::Ok;
}

// Fields come sorted by name. An account without fields gives an empty list and Ok.
TStoreResult TPostgresStore::GetProfile(qint64 tid, TProfileFields& fields)
{
    fields.clear();
    const TPgResult r = FDb.Run("get_profile", "SELECT field, value FROM profile WHERE tid = $1 ORDER BY field",
                                TPgParams() << tid, true);
    if (!r.Ok())
        return fail();
    for (int i = 0; i < r.Rows(); ++i)
        fields.append({r.Text(i, 0), r.Text(i, 1)});
    return TStoreResult::Ok;
}

// An empty value deletes the field, and deleting one that was not there still counts as success.
// Otherwise the field is inserted or overwritten.
TStoreResult TPostgresStore::SetProfileField(qint64 tid, const QString& field, const QString& value)
{
    const TPgResult r = value.isEmpty() ? FDb.Run("delete_field", "DELETE FROM profile WHERE tid = $1 AND field = $2",
                                                  TPgParams() << tid << field)
                                        : FDb.Run("set_field",
                                                  "INSERT INTO profile (tid, field, value) VALUES ($1, $2, $3) "
                                                  "ON CONFLICT (tid, field) DO UPDATE SET value = excluded.value",
                                                  TPgParams() << tid << field << value);
    return r.Ok() ? TStoreResult::Ok : fail();
}

TStoreResult TPostgresStore::SearchProfiles(const QList<TSearchCriterion>& criteria, int limit, QList<TSearchHit>& hits)
{
    hits.clear();
    if (criteria.isEmpty() || limit <= 0)
        return TStoreResult::Ok;
    // The database narrows to active accounts that have every named field;
    // the patterns are matched here, by the same code as everywhere (case
    // folded beyond ASCII, '%' only), whatever the database's locale. Pages
    // of accounts in TID order until enough matched.
    QList<int> fieldOf; // per criterion: its join, or -1 for the nick
    // Result columns: 0 is the TID, 1 the nick, and 2+k the value of the k-th criterion that is
    // not the nick. Parameters: $1 is the last TID seen, $2 the page size, $3+k the k-th field
    // name. For example, criteria nick, city, age give fieldOf -1, 0, 1 and joins on p0.field = $3
    // and p1.field = $4.
    QByteArray sql = "SELECT a.tid, a.nick";
    QByteArray joins;
    int fields = 0;
    for (const TSearchCriterion& c : criteria) {
        if (IsNickField(c.Field)) {
            fieldOf << -1;
            continue;
        }
        const QByteArray p = "p" + QByteArray::number(fields);
        sql += ", " + p + ".value";
        joins +=
            " JOIN profile " + p + " ON " + p + ".tid = a.tid AND " + p + ".field = $" + QByteArray::number(fields + 3);
        fieldOf << fields++;
    }
    sql += " FROM accounts a" + joins + " WHERE a.active = 1 AND a.tid > $1 ORDER BY a.tid LIMIT $2";
    // Field names travel as parameters, so the SQL text depends only on the number of joins. The
    // name carries that number, so each prepared name keeps one text.
    const QByteArray name = "search" + QByteArray::number(fields);
    std::vector<TProfilePattern> patterns;
    for (const TSearchCriterion& c : criteria)
        patterns.emplace_back(c.Pattern);
    constexpr int kPage = 1000;
    qint64 after = 0;
    for (;;) {
        TPgParams params;
        params << after << qint64(kPage);
        for (const TSearchCriterion& c : criteria)
            if (!IsNickField(c.Field))
                params << c.Field;
        const TPgResult r = FDb.Run(name.constData(), sql.constData(), params, true);
        if (!r.Ok())
            return fail();
        for (int row = 0; row < r.Rows(); ++row) {
            TSearchHit hit{r.Int(row, 0), r.Text(row, 1), {}};
            bool all = true;
            // Checking stops at the first pattern that fails, so a rejected hit has partial
            // Values. Only full matches are kept.
            for (qsizetype i = 0; i < criteria.size() && all; ++i) {
                const QString value = fieldOf[i] < 0 ? hit.Nick : r.Text(row, 2 + fieldOf[i]);
                all = patterns[size_t(i)].Matches(value);
                hit.Values << value;
            }
            if (all) {
                hits.append(hit);
                if (hits.size() >= limit)
                    return TStoreResult::Ok;
            }
            // after moves past every row seen, matched or not, so the next page starts beyond this
            // one.
            after = hit.TID;
        }
        // A short page means no accounts are left.
        if (r.Rows() < kPage)
            return TStoreResult::Ok;
    }
}

// pg_notify in RETURNING sends the recipient's TID on talvo_memos as part of the same statement;
// TakeNotifications passes it on as a mailbox.
TStoreResult TPostgresStore::AddMemo(qint64 recipient, TMemo& memo)
{
    // Lines are joined by LF; one inside a line would split it on reading.
    QStringList lines = memo.Lines;
    for (QString& line : lines)
        line.replace(u'\n', u' ');
    const TPgResult r = FDb.Run("add_memo",
                                "INSERT INTO memos (recipient, sender, created, subject, line_count, body) "
                                "VALUES ($1, $2, $3, $4, $5, $6) "
                                "RETURNING number, pg_notify('talvo_memos', recipient::text)",
                                TPgParams() << recipient << memo.Header.Sender << memo.Header.Created
                                            << memo.Header.Subject << qint64(lines.size()) << lines.join(u'\n'));
    if (!r.Ok() || r.Rows() != 1)
        return fail();
    memo.Header.Number = r.Int(0, 0);
    return TStoreResult::Ok;
}

// limit <= 0 binds NULL, and the ::bigint cast gives that NULL parameter a type.
TStoreResult TPostgresStore::ListMemos(qint64 recipient, QList<TMemoHeader>& memos, int limit)
{
    memos.clear();
    // LIMIT NULL: all of them.
    TPgParams params;
    params << recipient;
    if (limit > 0)
        params << qint64(limit);
    else
        params.Null();
    const TPgResult r = FDb.Run("list_memos",
                                "SELECT number, sender, created, subject FROM memos WHERE recipient = $1 "
                                "ORDER BY number LIMIT $2::bigint",
                                params, true);
    if (!r.Ok())
        return fail();
    for (int i = 0; i < r.Rows(); ++i)
        memos.append({r.Int(i, 0), r.Int(i, 1), r.Int(i, 2), r.Text(i, 3)});
    return TStoreResult::Ok;
}

// The recipient is part of the condition, so another mailbox's number gives NotFound.
TStoreResult TPostgresStore::GetMemo(qint64 recipient, qint64 number, TMemo& memo)
{
    const TPgResult r = FDb.Run("get_memo",
                                "SELECT sender, created, subject, line_count, body FROM memos "
                                "WHERE number = $1 AND recipient = $2",
                                TPgParams() << number << recipient, true);
    if (!r.Ok())
        return fail();
    if (r.Rows() == 0)
        return TStoreResult::NotFound;
    memo.Header.Number = number;
    memo.Header.Sender = r.Int(0, 0);
    memo.Header.Created = r.Int(0, 1);
    memo.Header.Subject = r.Text(0, 2);
    memo.Lines.clear();
    // Splitting an empty body would give one empty line, so a memo with line_count 0 keeps no
    // lines.
    if (r.Int(0, 3) > 0)
        memo.Lines = r.Text(0, 4).split(u'\n');
    return TStoreResult::Ok;
}

// Deleting a memo notifies the recipient's mailbox, the same way as adding one.
TStoreResult TPostgresStore::DeleteMemo(qint64 recipient, qint64 number)
{
    const TPgResult r = FDb.Run("delete_memo",
                                "DELETE FROM memos WHERE number = $1 AND recipient = $2 "
                                "RETURNING pg_notify('talvo_memos', recipient::text)",
                                TPgParams() << number << recipient);
    if (!r.Ok())
        return fail();
    return r.Affected() > 0 ? TStoreResult::Ok : TStoreResult::NotFound;
}

TStoreResult TPostgresStore::CountMemos(qint64 recipient, qint64& count)
{
    const TPgResult r =
        FDb.Run("count_memos", "SELECT count(*) FROM memos WHERE recipient = $1", TPgParams() << recipient, true);
    if (!r.Ok())
        return fail();
    count = r.Int(0, 0);
    return TStoreResult::Ok;
}

// length counts characters, not bytes. coalesce turns an empty mailbox's NULL sum into 0.
TStoreResult TPostgresStore::MailboxUsage(qint64 recipient, qint64& count, qint64& characters)
{
    const TPgResult r = FDb.Run("mailbox_usage",
                                "SELECT count(*), coalesce(sum(length(subject) + length(body)), 0) FROM memos "
                                "WHERE recipient = $1",
                                TPgParams() << recipient, true);
    if (!r.Ok())
        return fail();
    count = r.Int(0, 0);
    characters = r.Int(0, 1);
    return TStoreResult::Ok;
}

// For example, with a window of 3600 and a stored window_start of 1000: now 4700 gives 1000 <=
// 1100, so sent becomes 1 and window_start 4700. Now 4000 gives 1000 <= 400, false, so sent goes
// up by one.
TStoreResult TPostgresStore::CountMemoSent(qint64 sender, qint64 now, qint64 windowSeconds, qint64& sent,
                                           qint64& windowStart)
{
    // One statement: the count goes up, or starts afresh when the window ran
    // out, whichever process writes.
    const TPgResult r =
        FDb.Run("count_memo_sent",
                "INSERT INTO memo_senders AS m (tid, window_start, sent) VALUES ($1, $2, 1) "
                "ON CONFLICT (tid) DO UPDATE SET "
                "sent = CASE WHEN m.window_start <= $2::bigint - $3::bigint THEN 1 ELSE m.sent + 1 END, "
                "window_start = CASE WHEN m.window_start <= $2::bigint - $3::bigint THEN $2::bigint "
                "ELSE m.window_start END RETURNING sent, window_start",
                TPgParams() << sender << now << windowSeconds);
    if (!r.Ok() || r.Rows() != 1)
        return fail();
    sent = r.Int(0, 0);
    windowStart = r.Int(0, 1);
    return TStoreResult::Ok;
}
