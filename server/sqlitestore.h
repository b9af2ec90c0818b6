#pragma once
// The embedded store: one SQLite file (or ":memory:").
//
// The schema (schema.h) is kept in PRAGMA user_version:
//   accounts(tid, nick, username, email, active, password, created)
//   profile(tid, field, value)            one row per non-empty field
//   memos(number, recipient, sender, created, subject, line_count, body)
// Memo lines are kept joined by LF (a line never holds one). A file with a
// newer schema than this program knows is refused instead of being altered;
// an older one is brought up to date. Sessions stay in the server's memory:
// the tables several processes share are not made here.

#include "server/accountstore.h"
#include "server/schema.h"

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

class TSqliteStore : public IAccountStore {
public:
    static constexpr int kSchemaVersion = ::kSchemaVersion;
    // Prepared statements kept open.
    static constexpr int kStatementSlots = 20;

    TSqliteStore();
    ~TSqliteStore() override;
    TSqliteStore(const TSqliteStore&) = delete;
    TSqliteStore& operator=(const TSqliteStore&) = delete;

    // Opens or creates the file and brings its schema up to date (tests
    // ask for an older version).
    bool Open(const QString& path, int schemaVersion = kSchemaVersion);
    void Close();
    bool IsOpen() const { return FDb != nullptr; }
    int SchemaVersion();

    QString LastError() const override { return FError; }

    TStoreResult CreateAccount(TAccount& account) override;
    TStoreResult GetAccount(qint64 tid, TAccount& account) override;
    TStoreResult UpdateAccount(const TAccount& account) override;
    TStoreResult CountAccounts(qint64& count) override;

    TStoreResult GetProfile(qint64 tid, TProfileFields& fields) override;
    TStoreResult SetProfileField(qint64 tid, const QString& field, const QString& value) override;
    TStoreResult SearchProfiles(const QList<TSearchCriterion>& criteria, int limit, QList<TSearchHit>& hits) override;

    TStoreResult AddMemo(qint64 recipient, TMemo& memo) override;
    TStoreResult ListMemos(qint64 recipient, QList<TMemoHeader>& memos, int limit = 0) override;
    TStoreResult GetMemo(qint64 recipient, qint64 number, TMemo& memo) override;
    TStoreResult DeleteMemo(qint64 recipient, qint64 number) override;
    TStoreResult CountMemos(qint64 recipient, qint64& count) override;
    TStoreResult MailboxUsage(qint64 recipient, qint64& count, qint64& characters) override;
    TStoreResult CountMemoSent(qint64 sender, qint64 now, qint64 windowSeconds, qint64& sent,
                               qint64& windowStart) override;

private:
    class TStatement;
    class TSchemaTarget;
    bool exec(const char* sql);
    bool migrate(int target);
    TStoreResult fail(const char* what);
    sqlite3_stmt* prepared(int slot, const char* sql);

    sqlite3* FDb = nullptr;
    QString FError;
    sqlite3_stmt* FStatements[kStatementSlots] = {};
};
