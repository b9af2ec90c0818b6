#include "server/schema.h"

#include <vector>

namespace {
// Column kinds, written for each backend:
//   Key     the table's 64-bit integer key (SQLite: the row id)
//   Serial  a key numbered from a sequence, never reused (SQLite:
//           AUTOINCREMENT, PostgreSQL: the named sequence)
//   Int     a 64-bit integer
//   Text    text; compared byte by byte in both (PostgreSQL: collation "C"),
//           so orders and unique keys are the same everywhere
enum class TKind { Key, Serial, Int, Text };

struct TColumn {
    const char* Name;
    TKind Kind;
    const char* Rest = ""; // constraints and default, the same SQL in both
    const char* Sequence = nullptr;
};

struct TTable {
    const char* Name;
    std::vector<TColumn> Columns;
    const char* PrimaryKey = nullptr; // a key over several columns
    bool WithoutRowId = false;        // SQLite only: a table kept in its key's order
};

struct TIndex {
    const char* Name;
    const char* Table;
    const char* Columns;
    bool Unique = false;
    const char* Where = nullptr;
};

struct TChange {
    enum { CreateTable, CreateIndex, CreateSequence, AddColumn } What;
    TTable Table = {}; // AddColumn: the table and the one column
    TIndex Index = {};
    const char* Sequence = nullptr;
};

struct TStep {
    int Version;
    // Only where several processes share the store: the local store keeps
    // these things in memory.
    bool SharedOnly;
    std::vector<TChange> Changes;
};

TChange table(TTable t)
{
    return {TChange::CreateTable, std::move(t)};
}

TChange index(TIndex i)
{
    return {TChange::CreateIndex, {}, i};
}

TChange sequence(const char* name)
{
    return {TChange::CreateSequence, {}, {}, name};
}

// A column added to an existing table; rows already there get its default.
TChange column(const char* table, TColumn c)
{
    return {TChange::AddColumn, {table, {c}}};
}

const std::vector<TStep>& steps()
{
    static const std::vector<TStep> all = {
        {1,
         false,
         {
             table({"accounts",
                    {{"tid", TKind::Key},
                     {"nick", TKind::Text, "NOT NULL"},
                     {"username", TKind::Text, "NOT NULL"},
                     {"email", TKind::Text, "NOT NULL"},
                     {"active", TKind::Int, "NOT NULL DEFAULT 1"},
                     {"password", TKind::Text, "NOT NULL"},
                     {"created", TKind::Int, "NOT NULL"}}}),
             table({"profile",
                    {{"tid", TKind::Int, "NOT NULL REFERENCES accounts(tid)"},
                     {"field", TKind::Text, "NOT NULL"},
                     {"value", TKind::Text, "NOT NULL"}},
                    "tid, field",
                    true}),
             index({"profile_by_field", "profile", "field, tid"}),
             table({"memos",
                    {{"number", TKind::Serial, "", "memo_numbers"},
                     {"recipient", TKind::Int, "NOT NULL REFERENCES accounts(tid)"},
                     {"sender", TKind::Int, "NOT NULL"},
                     {"created", TKind::Int, "NOT NULL"},
                     {"subject", TKind::Text, "NOT NULL"},
                     {"line_count", TKind::Int, "NOT NULL"},
                     {"body", TKind::Text, "NOT NULL"}}}),
             index({"memos_by_recipient", "memos", "recipient, number"}),
         }},
        {2,
         true,
         {
             // Every change of a session takes the next change number, so
             // the other processes read what is new since their last look.
             sequence("session_changes"),
             table({"sessions",
                    {{"id", TKind::Serial, "", "session_ids"},
                     {"session_key", TKind::Text, "UNIQUE"}, // NULL with address sessions
                     {"tid", TKind::Int, "NOT NULL"},
                     {"address", TKind::Int, "NOT NULL"}, // IPv4 as a number
                     {"nick", TKind::Text, "NOT NULL"},
                     {"visible", TKind::Int, "NOT NULL"},
                     {"away", TKind::Int, "NOT NULL"},
                     {"main", TKind::Text, "NOT NULL"}, // endpoint of the main server serving it
                     {"started", TKind::Int, "NOT NULL"},
                     {"change", TKind::Int, "NOT NULL"},
                     // 0 on-line; else why it ended (see sessionstore.h)
                     {"ended", TKind::Int, "NOT NULL DEFAULT 0"},
                     {"ended_at", TKind::Int}}}),
             index({"sessions_by_change", "sessions", "change"}),
             index({"sessions_online_tid", "sessions", "tid", true, "ended = 0"}),
             index({"sessions_online_address", "sessions", "address", false, "ended = 0"}),
             table({"main_servers",
                    {{"endpoint", TKind::Text, "PRIMARY KEY"}, // address:port as clients are told
                     {"address", TKind::Text, "NOT NULL"},     // empty: where the login arrived
                     {"port", TKind::Int, "NOT NULL"},
                     {"heartbeat", TKind::Int, "NOT NULL"}, // milliseconds, the database's clock
                     {"pid", TKind::Int, "NOT NULL"}}}),
         }},
        {3,
         false,
         {
             // How many memos each account sent in its current hour, so
             // that one account cannot fill every mailbox.
             table({"memo_senders",
                    {{"tid", TKind::Key},
                     {"window_start", TKind::Int, "NOT NULL"}, // seconds since 1970
                     {"sent", TKind::Int, "NOT NULL"}}}),
         }},
        {4,
         true,
         {
             // SHA-256 of the main server's TLS certificate, for the login
             // server to hand out; empty: it offers no TLS.
             column("main_servers", {"fingerprint", TKind::Text, "NOT NULL DEFAULT ''"}),
         }},
    };
    return all;
}

QString columnSql(TDialect d, const TColumn& c)
{
    const bool pg = d == TDialect::PostgreSQL;
    QString type;
    switch (c.Kind) {
    case TKind::Key:
        type = pg ? QStringLiteral("BIGINT PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
        break;
    case TKind::Serial:
        type = pg ? QStringLiteral("BIGINT PRIMARY KEY DEFAULT nextval('%1')").arg(QLatin1String(c.Sequence))
                  : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
        break;
    case TKind::Int:
        type = pg ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
        break;
    case TKind::Text:
        type = pg ? QStringLiteral("TEXT COLLATE \"C\"") : QStringLiteral("TEXT");
        break;
    }
    QString sql = QLatin1String(c.Name) + u' ' + type;
    if (*c.Rest)
        sql += u' ' + QLatin1String(c.Rest);
    return sql;
}

void render(TDialect d, const TChange& change, QStringList& out)
{
    const bool pg = d == TDialect::PostgreSQL;
    switch (change.What) {
    case TChange::CreateSequence:
        if (pg)
            out << QStringLiteral("CREATE SEQUENCE %1").arg(QLatin1String(change.Sequence));
        return;
    case TChange::AddColumn:
        out << QStringLiteral("ALTER TABLE %1 ADD COLUMN %2")
                   .arg(QLatin1String(change.Table.Name), columnSql(d, change.Table.Columns.front()));
        return;
    case TChange::CreateIndex: {
        const TIndex& i = change.Index;
        QString sql = QStringLiteral("CREATE %1INDEX %2 ON %3(%4)")
                          .arg(i.Unique ? QStringLiteral("UNIQUE ") : QString(), QLatin1String(i.Name),
                               QLatin1String(i.Table), QLatin1String(i.Columns));
        if (i.Where)
            sql += QStringLiteral(" WHERE ") + QLatin1String(i.Where);
        out << sql;
        return;
    }
    case TChange::CreateTable: {
        const TTable& t = change.Table;
        // A numbering sequence exists before the table that draws from it.
        for (const TColumn& c : t.Columns)
            if (pg && c.Kind == TKind::Serial)
                out << QStringLiteral("CREATE SEQUENCE %1").arg(QLatin1String(c.Sequence));
        QStringList parts;
        for (const TColumn& c : t.Columns)
            parts << columnSql(d, c);
        if (t.PrimaryKey)
            parts << QStringLiteral("PRIMARY KEY (%1)").arg(QLatin1String(t.PrimaryKey));
        QString sql =
            QStringLiteral("CREATE TABLE %1 (%2)").arg(QLatin1String(t.Name), parts.join(QStringLiteral(", ")));
        if (t.WithoutRowId && !pg)
            sql += QStringLiteral(" WITHOUT ROWID");
        out << sql;
        return;
    }
    }
}
} // namespace

QStringList SchemaStatements(TDialect dialect, int from, int to)
{
    QStringList out;
    for (const TStep& step : steps()) {
        if (step.Version <= from || step.Version > to)
            continue;
        if (step.SharedOnly && dialect == TDialect::SQLite)
            continue;
        for (const TChange& c : step.Changes)
            render(dialect, c, out);
    }
    return out;
}

bool MigrateSchema(ISchemaTarget& db, QString& error, int target, int* from)
{
    auto failed = [&](const QString& what) {
        error = what;
        return false;
    };
    int version = db.ReadVersion();
    if (from)
        *from = version;
    if (version < 0)
        return failed(db.Error());
    if (version > kSchemaVersion)
        return failed(QStringLiteral("database schema version %1 is newer than this server knows (%2); a newer "
                                     "talvo-server wrote it: run that one, or restore a backup of this version")
                          .arg(version)
                          .arg(kSchemaVersion));
    if (version >= target)
        return true;
    if (!db.BeginMigration())
        return failed(db.Error());
    // Another process may have migrated while this one waited for the lock.
    version = db.ReadVersion();
    if (from)
        *from = version;
    if (version < 0 || version > kSchemaVersion || version >= target) {
        const QString why = version < 0 ? db.Error() : QString();
        db.Rollback();
        if (version < 0)
            return failed(why);
        return MigrateSchema(db, error, target, from);
    }
    if (version == 0 && db.HasForeignTables()) {
        db.Rollback();
        return failed(QStringLiteral("the database holds tables but no account-server schema version"));
    }
    for (const QString& sql : SchemaStatements(db.Dialect(), version, target)) {
        if (!db.Execute(sql)) {
            const QString why = db.Error();
            db.Rollback();
            return failed(QStringLiteral("schema step to version %1 failed: %2").arg(target).arg(why));
        }
    }
    if (!db.WriteVersion(target) || !db.Commit()) {
        const QString why = db.Error();
        db.Rollback();
        return failed(why);
    }
    return true;
}
