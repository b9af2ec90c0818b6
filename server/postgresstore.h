#pragma once
// The shared store: one PostgreSQL database (libpq) that several server
// processes use at once. Same tables as the embedded store (schema.h), and
// the sessions and main servers they share (sessionstore.h). The schema
// version is kept in the table talvo_schema.
//
// Memo numbers come from the sequence memo_numbers: unique over the store
// and never reused, whichever process stores the memo. A memo is committed
// (synchronous commit, the server's default) before AddMemo returns; storing
// and deleting one is announced (NOTIFY talvo_memos, the recipient), so the
// main servers' copies of mailbox lists follow.
// Session changes commit without waiting for the disk: they are state a
// restart of the database may lose without harm.

#include "server/accountstore.h"
#include "server/pgconnection.h"
#include "server/schema.h"
#include "server/sessionstore.h"

class TPostgresStore : public IAccountStore, public ISessionStore {
public:
    TPostgresStore();
    ~TPostgresStore() override;
    TPostgresStore(const TPostgresStore&) = delete;
    TPostgresStore& operator=(const TPostgresStore&) = delete;

    // conninfo: a libpq connection string or URI. Brings the schema up to
    // date (tests ask for an older version).
    bool Open(const QString& conninfo, int schemaVersion = kSchemaVersion);
    void Close();
    bool IsOpen() const { return FDb.IsOpen(); }
    // How long a call waits for the database (0: as long as it takes); one
    // that gets no answer makes the database unreachable until it answers
    // again (pgconnection.h). reachability hears of both.
    void SetTimeout(qint64 ms, std::function<void(const QString& text)> reachability = {})
    {
        FDb.SetTimeout(ms);
        FListen.SetTimeout(ms);
        FDb.OnReachability = std::move(reachability);
    }
    // The connection string for the log: host, port, database and user,
    // never the password.
    static QString Describe(const QString& conninfo);
    int SchemaVersion();

    QString LastError() const override { return FError; }
    QString SessionError() const override { return FError; }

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

    TStoreResult StartSession(TSessionRow& row, bool byAddress, QList<TSessionRow>& ended) override;
    TStoreResult UpdateSession(TSessionRow& row) override;
    TStoreResult ClaimSession(qint64 id, const QString& main, TSessionRow& row) override;
    TStoreResult EndSession(qint64 id, TStoredEnd why, TSessionRow& row) override;
    TStoreResult EndSessionsOf(const QString& main, TStoredEnd why, QList<TSessionRow>& ended) override;
    TStoreResult ExpireSessionsOfSilentMains(qint64 silentMs, QList<TSessionRow>& ended) override;
    TStoreResult ForgetEndedSessions(qint64 olderThanMs) override;
    TStoreResult FindSessionByKey(const QString& key, TSessionRow& row) override;
    TStoreResult FindSessionAt(quint32 address, TSessionRow& row) override;
    TStoreResult OnlineSessions(QList<TSessionRow>& rows, qint64& lastChange) override;
    TStoreResult SessionChanges(qint64 after, int limit, QList<TSessionRow>& rows) override;
    TStoreResult Heartbeat(const TMainServerInfo& main, qint64 pid) override;
    TStoreResult RemoveMainServer(const QString& endpoint) override;
    TStoreResult LiveMainServers(qint64 withinMs, QList<TMainServerInfo>& mains) override;
    TStoreResult AnnounceMainServers() override;
    int NotificationSocket() override;
    int TakeNotifications(QList<qint64>* mailboxes = nullptr) override;

    // The channel session changes are announced on.
    static constexpr const char* kChannel = "talvo_sessions";
    // The payload that says the list of main servers changed.
    static constexpr const char* kMainsPayload = "mains";
    // The channel a stored or deleted memo is announced on; the payload is
    // the recipient's TID.
    static constexpr const char* kMemoChannel = "talvo_memos";

private:
    class TSchemaTarget;
    TStoreResult fail();
    // Changes (ends, or moves) the on-line sessions chosen by a statement
    // that returns them; runs under the session lock, NotFound when none.
    TStoreResult changeWhere(const char* name, const char* sql, const TPgParams& params, QList<TSessionRow>& ended);
    bool listen();

    TPgConnection FDb;
    TPgConnection FListen; // LISTEN only, opened when first asked for
    QString FConnInfo;
    QString FError;
};
