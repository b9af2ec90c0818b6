#pragma once
// The store's schema, described once and rendered for each backend, and the
// migrations that bring a database from any older version to this one.
//
// Version 1: accounts, profile fields, memos.
// Version 2: what several server processes share (only where the store is
//            shared, PostgreSQL): the sessions table (each session's key,
//            account, address and presence, the main server that serves
//            it, a change number for the other processes, why it ended)
//            and the table of main servers with their heartbeats.
// Version 3: the memos each account sent in its current hour.
// Version 4: each main server's TLS certificate fingerprint beside its
//            address (shared stores only, like the table).
//
// A database newer than this program knows is refused, not altered; one
// that holds tables but no version of ours is refused too.

#include <QString>
#include <QStringList>

enum class TDialect { SQLite, PostgreSQL };

inline constexpr int kSchemaVersion = 4;

// The statements that bring a database of version `from` to version `to`
// (in order; empty when there is nothing to do for this backend).
QStringList SchemaStatements(TDialect dialect, int from, int to);

// What a migration needs from a backend.
class ISchemaTarget {
public:
    virtual ~ISchemaTarget() = default;
    virtual TDialect Dialect() const = 0;
    // The version the database holds (0: a new, empty one); -1 on failure.
    virtual int ReadVersion() = 0;
    // True when the database holds tables although its version is 0.
    virtual bool HasForeignTables() = 0;
    // Begins a transaction that keeps other processes from migrating at
    // the same time.
    virtual bool BeginMigration() = 0;
    virtual bool Execute(const QString& sql) = 0;
    virtual bool WriteVersion(int version) = 0;
    virtual bool Commit() = 0;
    virtual void Rollback() = 0;
    virtual QString Error() const = 0;
};

// Brings the database up to `target` (tests ask for older versions).
// False with the reason in error: a newer or foreign database, or a failed
// step (then nothing of the migration is kept). from, when given, receives
// the version found.
bool MigrateSchema(ISchemaTarget& db, QString& error, int target = kSchemaVersion, int* from = nullptr);
