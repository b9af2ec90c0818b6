/*
 * Keeps accounts, profile fields and memos in one SQLite file, or in memory. Open first creates a
 * new file readable only by its owner, then sets WAL, a busy timeout, full sync and foreign keys,
 * and migrates the schema through TSchemaTarget. Most operations take a statement prepared once
 * into its slot of FStatements. They wrap it in TStatement, which resets and unbinds it on every
 * return, so the next call starts clean. SearchProfiles builds its own statement per call because
 * its SQL depends on the criteria. Failures go through fail, which puts the operation's name and
 * SQLite's message in FError and returns Failed.
 */
#include "server/sqlitestore.h"

#include "server/accountrules.h"
#include "server/profilepattern.h"
#include "server/schema.h"

#include <QByteArray>
#include <QDateTime>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {
// Index of each cached statement in FStatements; kUsedSlots counts them and is checked against
// kStatementSlots below. Every statement needs its own slot: two operations sharing one would both
// run whichever SQL was prepared first.
enum Slot {
    sGetAccount,
    sUpdateAccount,
    sCountAccounts,
    sMaxTid,
    sInsertAccount,
    sGetProfile,
    sDeleteField,
    sSetField,
    sFieldValue,
    sAddMemo,
    sListMemos,
    sGetMemo,
    sDeleteMemo,
    sCountMemos,
    sMailboxUsage,
    sCountSent,
    sListSome,
    kUsedSlots
};

// SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed when
// this function returns, before the statement is stepped.
void bindText(sqlite3_stmt* st, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(st, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

QString columnText(sqlite3_stmt* st, int column)
{
    // A NULL column gives a null QString; the length comes from sqlite3_column_bytes, called after
    // sqlite3_column_text so that it counts the UTF-8 bytes just produced.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(st, column)) : QString();
}

// talvo_match(pattern, value): the profile search's '%' patterns. The
// compiled pattern is kept with the statement while the pattern argument
// stays the same.
void sqlMatch(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // A NULL pattern or a NULL value matches nothing.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    // Auxdata slot 0 belongs to argument 0; SQLite may keep it for later rows while that argument
    // stays the same, so a search usually compiles each pattern once per run rather than once per
    // row.
    auto* pattern = static_cast<TProfilePattern*>(sqlite3_get_auxdata(ctx, 0));
    if (!pattern) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        pattern = new TProfilePattern(QString::fromUtf8(p, sqlite3_value_bytes(argv[0])));
        // The lambda hands ownership to SQLite, which deletes the pattern whenever it drops the
        // auxdata.
        sqlite3_set_auxdata(ctx, 0, pattern, [](void* d) { delete static_cast<TProfilePattern*>(d); });
        // set_auxdata may already have freed it.
        pattern = static_cast<TProfilePattern*>(sqlite3_get_auxdata(ctx, 0));
        // Null here means SQLite did not keep the pattern and has already deleted it, so the
        // pointer from new must not be used.
        if (!pattern) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
    }
    const auto* v = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    // 1 or 0, so the generated SQL can combine it with AND.
    sqlite3_result_int(ctx, pattern->Matches(QString::fromUtf8(v, sqlite3_value_bytes(argv[1]))) ? 1 : 0);
}
} // namespace

// Resets a cached statement when the operation leaves, whatever the path.
class TSqliteStore::TStatement {
public:
    explicit TStatement(sqlite3_stmt* st) : FSt(st) {}
    // Reset ends any step in progress and clear_bindings drops the bound values. Without this, a
    // cached statement left after an early return could keep its read open and carry old
    // parameters into the next call.
    ~TStatement()
    {
        if (FSt) {
            sqlite3_reset(FSt);
            sqlite3_clear_bindings(FSt);
        }
    }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    // False when prepared failed; every caller tests this before binding.
    explicit operator bool() const { return FSt != nullptr; }
    sqlite3_stmt* get() const { return FSt; }

private:
    sqlite3_stmt* FSt;
};

// Catches at compile time a Slot added beyond the array size declared in the header.
static_assert(kUsedSlots <= TSqliteStore::kStatementSlots, "more statements than places for them");

TSqliteStore::TSqliteStore() = default;

TSqliteStore::~TSqliteStore()
{
    Close();
}

void TSqliteStore::Close()
{
    // The statements go first: sqlite3_close returns SQLITE_BUSY and leaves the connection open
    // while prepared statements remain. Finalizing a null slot does nothing, so slots that were
    // never prepared need no test.
    for (auto& st : FStatements) {
        sqlite3_finalize(st);
        st = nullptr;
    }
    if (FDb) {
        sqlite3_close(FDb);
        FDb = nullptr;
    }
}

bool TSqliteStore::Open(const QString& path, int schemaVersion)
{
    // Reopening drops the previous connection and its cached statements, which were prepared
    // against that connection.
    Close();
    const QByteArray file = path.toUtf8();
    // An empty path or ':memory:' is a private in-memory database: there is no file to create, and
    // WAL is not set.
    const bool memory = path == QLatin1String(":memory:") || path.isEmpty();
    // Password hashes and stored memos: a new store is the server's alone,
    // whatever the umask (SQLite gives its journal the same mode).
    if (!memory) {
        // O_EXCL creates only a file that does not exist yet, so an existing store keeps its mode.
        // Any failure here (existing file, no permission) is left for sqlite3_open_v2 to report.
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    // NOMUTEX turns off SQLite's per-connection mutex, so this connection must never be used from
    // two threads at once.
    if (sqlite3_open_v2(file.constData(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // A null FDb means the handle itself could not be allocated; a non-null one must still be
        // closed after a failure, which Close does.
        FError = FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QStringLiteral("out of memory");
        Close();
        return false;
    }
    // Another process (the administration commands) may hold the write lock
    // for a moment.
    sqlite3_busy_timeout(FDb, 2000);
    // Registered on each open, before any statement is prepared; SearchProfiles' SQL calls
    // talvo_match. DETERMINISTIC declares that equal arguments give equal results.
    sqlite3_create_function_v2(FDb, "talvo_match", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqlMatch, nullptr,
                               nullptr, nullptr);
    // WAL lets the administration commands read and write while the server
    // runs; FULL makes every commit (a memo before its 172) survive a power cut.
    if ((!memory && !exec("PRAGMA journal_mode=WAL")) || !exec("PRAGMA synchronous=FULL") ||
        !exec("PRAGMA foreign_keys=ON") || !migrate(schemaVersion)) {
        // The || chain stops at the first failing step; that step's message is what the caller
        // receives.
        const QString error = FError;
        Close();
        FError = error;
        return false;
    }
    return true;
}

bool TSqliteStore::exec(const char* sql)
{
    char* msg = nullptr;
    // The message from sqlite3_exec is SQLite-allocated; sqlite3_free on null does nothing, so it
    // is freed on every failure. The connection's message stands in when none was given.
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        FError = QString::fromUtf8(msg ? msg : sqlite3_errmsg(FDb));
        sqlite3_free(msg);
        return false;
    }
    return true;
}

int TSqliteStore::SchemaVersion()
{
    if (!FDb)
        return -1;
    sqlite3_stmt* st = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(FDb, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return version;
}

// The schema steps run on this file.
class TSqliteStore::TSchemaTarget : public ISchemaTarget {
public:
    explicit TSchemaTarget(TSqliteStore& store) : FStore(store) {}
    TDialect Dialect() const override { return TDialect::SQLite; }
    // On failure, SQLite's message goes into FError, because Error() reports that field to
    // MigrateSchema.
    int ReadVersion() override
    {
        const int v = FStore.SchemaVersion();
        if (v < 0)
            FStore.FError = QString::fromUtf8(sqlite3_errmsg(FStore.FDb));
        return v;
    }
    // Counts every entry of sqlite_master (tables, indexes, views, triggers); a file with none,
    // such as a new one, gives false.
    bool HasForeignTables() override
    {
        sqlite3_stmt* st = nullptr;
        int tables = 0;
        if (sqlite3_prepare_v2(FStore.FDb, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            tables = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return tables > 0;
    }
    // IMMEDIATE: the write lock from the start, so two processes opening
    // one file do not both migrate it.
    bool BeginMigration() override { return FStore.exec("BEGIN IMMEDIATE"); }
    bool Execute(const QString& sql) override { return FStore.exec(sql.toUtf8().constData()); }
    bool WriteVersion(int version) override
    {
        return FStore.exec(QByteArray("PRAGMA user_version = " + QByteArray::number(version)).constData());
    }
    bool Commit() override { return FStore.exec("COMMIT"); }
    // ROLLBACK's own failure would overwrite FError, so the message of the failure that caused the
    // rollback is saved and put back.
    void Rollback() override
    {
        const QString error = FStore.FError;
        FStore.exec("ROLLBACK");
        FStore.FError = error;
    }
    QString Error() const override { return FStore.FError; }

private:
    TSqliteStore& FStore;
};

// MigrateSchema runs the steps through the target; its message goes to FError, which Open passes
// on to its caller.
bool TSqliteStore::migrate(int target)
{
    TSchemaTarget db(*this);
    QString error;
    if (!MigrateSchema(db, error, target)) {
        FError = error;
        return false;
    }
    return true;
}

// Always returns Failed. FError becomes the operation's name, a colon, then SQLite's latest
// message, or "database not open" when there is no connection.
TStoreResult TSqliteStore::fail(const char* what)
{
    FError = QStringLiteral("%1: %2").arg(QLatin1String(what), FDb ? QString::fromUtf8(sqlite3_errmsg(FDb))
                                                                   : QStringLiteral("database not open"));
    return TStoreResult::Failed;
}

// Prepares the SQL the first time its slot is asked for and afterwards returns the cached
// statement, ignoring the sql argument. After a failed prepare the slot stays null, so the next
// call tries again, and the caller's fail() reads the message from the connection.
sqlite3_stmt* TSqliteStore::prepared(int slot, const char* sql)
{
    if (!FDb)
        return nullptr;
    if (!FStatements[slot] &&
        sqlite3_prepare_v3(FDb, sql, -1, SQLITE_PREPARE_PERSISTENT, &FStatements[slot], nullptr) != SQLITE_OK) {
        sqlite3_finalize(FStatements[slot]);
        FStatements[slot] = nullptr;
    }
    return FStatements[slot];
}

TStoreResult TSqliteStore::CreateAccount(TAccount& account)
{
    if (!FDb)
        return fail("create account");
    // IMMEDIATE: the next TID and the insert must not interleave with an
    // administration command creating an account at the same time.
    if (!exec("BEGIN IMMEDIATE"))
        return fail("create account");
    // The first account gets kFirstTID; later ones get the highest TID plus one, never less than
    // kFirstTID. For example, a highest TID of 500 gives 501 when kFirstTID is not larger.
    qint64 tid = kFirstTID;
    {
        // The block resets this statement as soon as it has been read, before the insert and the
        // COMMIT run.
        TStatement st(prepared(sMaxTid, "SELECT max(tid) FROM accounts"));
        // Each failure after BEGIN rolls back so that the write lock is not kept. fail() runs
        // first, so FError holds the failing step's message rather than ROLLBACK's.
        if (!st || sqlite3_step(st.get()) != SQLITE_ROW) {
            const TStoreResult r = fail("create account");
            exec("ROLLBACK");
            return r;
        }
        // max(tid) on an empty table yields one row holding NULL, not an empty result.
        if (sqlite3_column_type(st.get(), 0) != SQLITE_NULL)
            tid = std::max(tid, sqlite3_column_int64(st.get(), 0) + 1);
    }
    {
        TStatement st(prepared(sInsertAccount, "INSERT INTO accounts (tid, nick, username, email, active, password, "
                                               "created) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
        // After a failed prepare nothing is bound, and the test below abandons the whole
        // transaction.
        if (st) {
            sqlite3_bind_int64(st.get(), 1, tid);
            bindText(st.get(), 2, account.Nick);
            bindText(st.get(), 3, account.UserName);
            bindText(st.get(), 4, account.Email);
            sqlite3_bind_int(st.get(), 5, account.Active ? 1 : 0);
            bindText(st.get(), 6, account.PasswordHash);
            // created is the server's clock in Unix seconds.
            sqlite3_bind_int64(st.get(), 7, QDateTime::currentSecsSinceEpoch());
        }
        if (!st || sqlite3_step(st.get()) != SQLITE_DONE) {
            const TStoreResult r = fail("create account");
            exec("ROLLBACK");
            return r;
        }
    }
    // A failed COMMIT may leave the transaction open, hence the ROLLBACK. account.TID is set only
    // after the commit succeeds.
    if (!exec("COMMIT")) {
        const TStoreResult r = fail("create account");
        exec("ROLLBACK");
        return r;
    }
    account.TID = tid;
    return TStoreResult::Ok;
}

TStoreResult TSqliteStore::GetAccount(qint64 tid, TAccount& account)
{
    TStatement st(prepared(sGetAccount, "SELECT nick, username, email, active, password FROM accounts WHERE tid = ?1"));
    if (!st)
        return fail("read account");
    sqlite3_bind_int64(st.get(), 1, tid);
    const int rc = sqlite3_step(st.get());
    // No row is NotFound, not a failure, and account is left untouched.
    if (rc == SQLITE_DONE)
        return TStoreResult::NotFound;
    if (rc != SQLITE_ROW)
        return fail("read account");
    account.TID = tid;
    account.Nick = columnText(st.get(), 0);
    account.UserName = columnText(st.get(), 1);
    account.Email = columnText(st.get(), 2);
    account.Active = sqlite3_column_int(st.get(), 3) != 0;
    account.PasswordHash = columnText(st.get(), 4);
    return TStoreResult::Ok;
}

TStoreResult TSqliteStore::UpdateAccount(const TAccount& account)
{
    TStatement st(prepared(sUpdateAccount, "UPDATE accounts SET nick = ?2, username = ?3, email = ?4, active = ?5, "
                                           "password = ?6 WHERE tid = ?1"));
    if (!st)
        return fail("update account");
    sqlite3_bind_int64(st.get(), 1, account.TID);
    bindText(st.get(), 2, account.Nick);
    bindText(st.get(), 3, account.UserName);
    bindText(st.get(), 4, account.Email);
    sqlite3_bind_int(st.get(), 5, account.Active ? 1 : 0);
    bindText(st.get(), 6, account.PasswordHash);
    if (sqlite3_step(st.get()) != SQLITE_DONE)
        return fail("update account");
    // sqlite3_changes counts the rows this UPDATE touched, so a TID with no account gives
    // NotFound.
    return sqlite3_changes(FDb) > 0 ? TStoreResult::Ok : TStoreResult::NotFound;
}

TStoreResult TSqliteStore::CountAccounts(qint64& count)
{
    TStatement st(prepared(sCountAccounts, "SELECT count(*) FROM accounts"));
    if (!st || sqlite3_step(st.get()) != SQLITE_ROW)
        return fail("count accounts");
    count = sqlite3_column_int64(st.get(), 0);
    return TStoreResult::Ok;
}

TStoreResult TSqliteStore::GetProfile(qint64 tid, TProfileFields& fields)
{
    fields.clear();
    // ORDER BY field gives the fields in a stable order; a tid without profile rows gives Ok with
    // an empty list.
    TStatement st(prepared(sGetProfile, "SELECT field, value FROM profile WHERE tid = ?1 ORDER BY field"));
    if (!st)
        return fail("read profile");
    sqlite3_bind_int64(st.get(), 1, tid);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
        fields.append({columnText(st.get(), 0), columnText(st.get(), 1)});
    return rc == SQLITE_DONE ? TStoreResult::Ok : fail("read profile");
}

TStoreResult TSqliteStore::SetProfileField(qint64 tid, const QString& field, const QString& value)
{
    // An empty value deletes the field instead of storing an empty string; deleting a field that
    // does not exist is still Ok.
    if (value.isEmpty()) {
        TStatement st(prepared(sDeleteField, "DELETE FROM profile WHERE tid = ?1 AND field = ?2"));
        if (!st)
            return fail("write profile");
        sqlite3_bind_int64(st.get(), 1, tid);
        bindText(st.get(), 2, field);
        return sqlite3_step(st.get()) == SQLITE_DONE ? TStoreResult::Ok : fail("write profile");
    }
    // A single upsert on the (tid, field) conflict target either inserts the field or overwrites
    // its value.
    TStatement st(prepared(sSetField, "INSERT INTO profile (tid, field, value) VALUES (?1, ?2, ?3) "
                                      "ON CONFLICT (tid, field) DO UPDATE SET value = excluded.value"));
    if (!st)
        return fail("write profile");
    sqlite3_bind_int64(st.get(), 1, tid);
    bindText(st.get(), 2, field);
    bindText(st.get(), 3, value);
    return sqlite3_step(st.get()) == SQLITE_DONE ? TStoreResult::Ok : fail("write profile");
}

TStoreResult TSqliteStore::SearchProfiles(const QList<TSearchCriterion>& criteria, int limit, QList<TSearchHit>& hits)
{
    hits.clear();
    if (!FDb)
        return fail("search");
    // With no criteria or no room for hits, the result is Ok with an empty list, and the database
    // is not queried.
    if (criteria.isEmpty() || limit <= 0)
        return TStoreResult::Ok;
    // One condition per criterion; the profile ones go through the field
    // index and test only that field's values.
    QByteArray sql = "SELECT a.tid, a.nick FROM accounts a WHERE a.active = 1";
    // The placeholders are unnumbered, so their order must match the binding loop below: field
    // then pattern for a profile criterion, and the pattern alone for a nick.
    for (const TSearchCriterion& c : criteria) {
        if (IsNickField(c.Field))
            sql += " AND talvo_match(?, a.nick)";
        else
            sql += " AND a.tid IN (SELECT p.tid FROM profile p WHERE p.field = ? AND talvo_match(?, p.value))";
    }
    // ORDER BY tid makes LIMIT keep the lowest TIDs, the same ones on every run.
    sql += " ORDER BY a.tid LIMIT ?";
    // Not cached, because the SQL text changes with the number and kind of criteria.
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.constData(), int(sql.size()), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return fail("search");
    }
    // The unique_ptr finalizes the statement on every return below.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
    int index = 1;
    for (const TSearchCriterion& c : criteria) {
        if (!IsNickField(c.Field))
            bindText(raw, index++, c.Field);
        bindText(raw, index++, c.Pattern);
    }
    // index now points one past the last pattern, at LIMIT. For example, a nick criterion and then
    // a profile criterion bind ?1 pattern, ?2 field, ?3 pattern, ?4 limit.
    sqlite3_bind_int(raw, index, limit);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW)
        hits.append({sqlite3_column_int64(raw, 0), columnText(raw, 1), {}});
    if (rc != SQLITE_DONE)
        return fail("search");
    // Second pass, after the search statement has finished. Each hit gets one value per criterion,
    // in criteria order, so Values[i] belongs to criteria[i]. A nick criterion repeats the nick,
    // and a field without a row gives an empty string.
    for (TSearchHit& hit : hits) {
        for (const TSearchCriterion& c : criteria) {
            if (IsNickField(c.Field)) {
                hit.Values.append(hit.Nick);
                continue;
            }
            // The cached statement is reset at the end of each inner pass, so it is bound afresh
            // for every hit and criterion.
            TStatement v(prepared(sFieldValue, "SELECT value FROM profile WHERE tid = ?1 AND field = ?2"));
            if (!v)
                return fail("search");
            sqlite3_bind_int64(v.get(), 1, hit.TID);
            bindText(v.get(), 2, c.Field);
            hit.Values.append(sqlite3_step(v.get()) == SQLITE_ROW ? columnText(v.get(), 0) : QString());
        }
    }
    return TStoreResult::Ok;
}

TStoreResult TSqliteStore::AddMemo(qint64 recipient, TMemo& memo)
{
    TStatement st(prepared(sAddMemo, "INSERT INTO memos (recipient, sender, created, subject, line_count, body) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    if (!st)
        return fail("store memo");
    sqlite3_bind_int64(st.get(), 1, recipient);
    sqlite3_bind_int64(st.get(), 2, memo.Header.Sender);
    sqlite3_bind_int64(st.get(), 3, memo.Header.Created);
    bindText(st.get(), 4, memo.Header.Subject);
    // Lines are joined by LF; one inside a line would split it on reading.
    QStringList lines = memo.Lines;
    for (QString& line : lines)
        line.replace(u'\n', u' ');
    // line_count is stored apart from body because an empty list and a single empty line both join
    // to ''. GetMemo tells them apart: 0 lines gives an empty list, and 1 gives [""].
    sqlite3_bind_int64(st.get(), 5, lines.size());
    bindText(st.get(), 6, lines.join(u'\n'));
    // Autocommit: the row is committed (and synced) when the step returns.
    if (sqlite3_step(st.get()) != SQLITE_DONE)
        return fail("store memo");
    // The new rowid becomes Header.Number; last_insert_rowid belongs to this connection, so
    // inserts made through other connections do not change it.
    memo.Header.Number = sqlite3_last_insert_rowid(FDb);
    return TStoreResult::Ok;
}

TStoreResult TSqliteStore::ListMemos(qint64 recipient, QList<TMemoHeader>& memos, int limit)
{
    memos.clear();
    // A positive limit takes the first limit memos by number, through its own cached statement;
    // zero or less lists them all.
    TStatement st(limit > 0 ? prepared(sListSome, "SELECT number, sender, created, subject FROM memos "
                                                  "WHERE recipient = ?1 ORDER BY number LIMIT ?2")
                            : prepared(sListMemos, "SELECT number, sender, created, subject FROM memos "
                                                   "WHERE recipient = ?1 ORDER BY number"));
    if (!st)
        return fail("list memos");
    sqlite3_bind_int64(st.get(), 1, recipient);
    if (limit > 0)
        sqlite3_bind_int(st.get(), 2, limit);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
        memos.append({sqlite3_column_int64(st.get(), 0), sqlite3_column_int64(st.get(), 1),
                      sqlite3_column_int64(st.get(), 2), columnText(st.get(), 3)});
    return rc == SQLITE_DONE ? TStoreResult::Ok : fail("list memos");
}

TStoreResult TSqliteStore::GetMemo(qint64 recipient, qint64 number, TMemo& memo)
{
    // Matching the recipient as well as the number makes a number from another mailbox NotFound.
    TStatement st(prepared(sGetMemo, "SELECT sender, created, subject, line_count, body FROM memos "
                                     "WHERE number = ?1 AND recipient = ?2"));
    if (!st)
        return fail("read memo");
    sqlite3_bind_int64(st.get(), 1, number);
    sqlite3_bind_int64(st.get(), 2, recipient);
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE)
        return TStoreResult::NotFound;
    if (rc != SQLITE_ROW)
        return fail("read memo");
    memo.Header.Number = number;
    memo.Header.Sender = sqlite3_column_int64(st.get(), 0);
    memo.Header.Created = sqlite3_column_int64(st.get(), 1);
    memo.Header.Subject = columnText(st.get(), 2);
    memo.Lines.clear();
    if (sqlite3_column_int64(st.get(), 3) > 0)
        memo.Lines = columnText(st.get(), 4).split(u'\n');
    return TStoreResult::Ok;
}

TStoreResult TSqliteStore::DeleteMemo(qint64 recipient, qint64 number)
{
    TStatement st(prepared(sDeleteMemo, "DELETE FROM memos WHERE number = ?1 AND recipient = ?2"));
    if (!st)
        return fail("delete memo");
    sqlite3_bind_int64(st.get(), 1, number);
    sqlite3_bind_int64(st.get(), 2, recipient);
    if (sqlite3_step(st.get()) != SQLITE_DONE)
        return fail("delete memo");
    // No row deleted, because of a wrong number or another recipient's memo, gives NotFound.
    return sqlite3_changes(FDb) > 0 ? TStoreResult::Ok : TStoreResult::NotFound;
}

TStoreResult TSqliteStore::CountMemos(qint64 recipient, qint64& count)
{
    TStatement st(prepared(sCountMemos, "SELECT count(*) FROM memos WHERE recipient = ?1"));
    if (!st)
        return fail("count memos");
    sqlite3_bind_int64(st.get(), 1, recipient);
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        return fail("count memos");
    count = sqlite3_column_int64(st.get(), 0);
    return TStoreResult::Ok;
}

TStoreResult TSqliteStore::MailboxUsage(qint64 recipient, qint64& count, qint64& characters)
{
    // coalesce turns an empty mailbox's NULL sum into 0. length counts characters, so subject "Hi"
    // with body "a\nbc" gives 2 + 4 = 6.
    TStatement st(prepared(sMailboxUsage, "SELECT count(*), coalesce(sum(length(subject) + length(body)), 0) "
                                          "FROM memos WHERE recipient = ?1"));
    if (!st)
        return fail("count memos");
    sqlite3_bind_int64(st.get(), 1, recipient);
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        return fail("count memos");
    count = sqlite3_column_int64(st.get(), 0);
    characters = sqlite3_column_int64(st.get(), 1);
    return TStoreResult::Ok;
}

TStoreResult TSqliteStore::CountMemoSent(qint64 sender, qint64 now, qint64 windowSeconds, qint64& sent,
                                         qint64& windowStart)
{
    // One statement: the count goes up, or starts afresh when the window ran
    // out, whichever process writes.
    TStatement st(prepared(sCountSent, "INSERT INTO memo_senders (tid, window_start, sent) VALUES (?1, ?2, 1) "
                                       "ON CONFLICT (tid) DO UPDATE SET "
                                       "sent = CASE WHEN window_start <= ?2 - ?3 THEN 1 ELSE sent + 1 END, "
                                       "window_start = CASE WHEN window_start <= ?2 - ?3 THEN ?2 ELSE window_start END "
                                       "RETURNING sent, window_start"));
    // Both CASEs test the old window_start, because SET expressions see the row before the update,
    // so the order of the two assignments does not matter. With a window of 3600, a start of 1000
    // and now 4000, the count goes up; at now 4600, 1000 <= 1000, so the count restarts at 1 and
    // the window starts at 4600.
    if (!st)
        return fail("count memos sent");
    sqlite3_bind_int64(st.get(), 1, sender);
    sqlite3_bind_int64(st.get(), 2, now);
    sqlite3_bind_int64(st.get(), 3, windowSeconds);
    // RETURNING yields one row, whether the statement inserted or updated.
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        return fail("count memos sent");
    sent = sqlite3_column_int64(st.get(), 0);
    windowStart = sqlite3_column_int64(st.get(), 1);
    // The row is written when the statement has run to its end.
    if (sqlite3_step(st.get()) != SQLITE_DONE)
        return fail("count memos sent");
    return TStoreResult::Ok;
}
