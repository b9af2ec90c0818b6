// The shared store (PostgreSQL) as several processes use it at once: one
// migration whoever starts first, numbers unique over all of them, and the
// sessions table with its change numbers, main servers and heartbeats.
#include "backends.h"

#include "server/pgconnection.h"
#include "server/postgresstore.h"
#include "server/servercore.h"

#include <gtest/gtest.h>

#include <QThread>

#include <libpq-fe.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {
TAccount account(const QString& nick)
{
    TAccount a;
    a.Nick = a.UserName = nick;
    a.Email = nick + QStringLiteral("@example.org");
    a.PasswordHash = QStringLiteral("x");
    return a;
}

TSessionRow session(qint64 tid, quint32 address, const QString& main, const QString& key)
{
    TSessionRow r;
    r.TID = tid;
    r.Address = address;
    r.Nick = QStringLiteral("n%1").arg(tid);
    r.Main = main;
    r.Key = key;
    return r;
}

struct SharedStore : ::testing::Test {
    QString conninfo;
    TPostgresStore a, b; // two processes, as it were

    void SetUp() override
    {
        conninfo = FreshPostgresDatabase();
        ASSERT_FALSE(conninfo.isEmpty());
        ASSERT_TRUE(a.Open(conninfo)) << a.LastError().toStdString();
        ASSERT_TRUE(b.Open(conninfo)) << b.LastError().toStdString();
    }
};
} // namespace

TEST(SharedStoreSchema, ProcessesStartingTogetherMigrateOnce)
{
    const QString conninfo = FreshPostgresDatabase();
    ASSERT_FALSE(conninfo.isEmpty());
    constexpr int kProcesses = 4;
    std::vector<std::unique_ptr<TPostgresStore>> stores;
    for (int i = 0; i < kProcesses; ++i)
        stores.push_back(std::make_unique<TPostgresStore>());
    std::atomic<int> ready{0};
    std::vector<int> opened(kProcesses, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kProcesses; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < kProcesses)
                std::this_thread::yield();
            opened[size_t(i)] = stores[size_t(i)]->Open(conninfo) ? 1 : 0;
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kProcesses; ++i) {
        EXPECT_EQ(opened[size_t(i)], 1) << stores[size_t(i)]->LastError().toStdString();
        EXPECT_EQ(stores[size_t(i)]->SchemaVersion(), kSchemaVersion);
    }
}

// A transaction whose last statement before the commit fails is ended, not
// left open and aborted: every later statement on the connection would fail
// ("current transaction is aborted") until some other error rolled it back.
TEST(SharedStoreConnection, AFailedCommitEndsItsTransaction)
{
    const QString conninfo = FreshPostgresDatabase();
    ASSERT_FALSE(conninfo.isEmpty());
    TPgConnection db;
    ASSERT_TRUE(db.Open(conninfo, "test")) << db.Error().toStdString();
    ASSERT_TRUE(db.Exec(QStringLiteral("CREATE TABLE t (x BIGINT)")).Ok());
    ASSERT_TRUE(db.BeginLocked(1));
    ASSERT_TRUE(db.Run("insert", "INSERT INTO t VALUES ($1)", TPgParams() << qint64(7)).Ok());
    EXPECT_FALSE(db.Commit("SELECT 1 / 0"));
    EXPECT_TRUE(db.Error().contains(QLatin1String("division by zero"))) << db.Error().toStdString();
    EXPECT_EQ(PQtransactionStatus(db.Raw()), PQTRANS_IDLE);
    // Nothing of it was kept, and the connection serves the next statement.
    const TPgResult count = db.Run("count", "SELECT count(*) FROM t", {}, true);
    ASSERT_TRUE(count.Ok()) << db.Error().toStdString();
    EXPECT_EQ(count.Int(0, 0), 0);
}

TEST_F(SharedStore, NumbersAreUniqueWhicheverProcessAsks)
{
    // Accounts registered by both at once get consecutive TIDs, none twice.
    std::set<qint64> tids;
    std::vector<std::thread> threads;
    std::vector<std::vector<qint64>> got(2);
    TPostgresStore* stores[] = {&a, &b};
    for (int s = 0; s < 2; ++s)
        threads.emplace_back([&, s] {
            for (int i = 0; i < 20; ++i) {
                TAccount x = account(QStringLiteral("u%1_%2").arg(s).arg(i));
                if (stores[s]->CreateAccount(x) == TStoreResult::Ok)
                    got[size_t(s)].push_back(x.TID);
            }
        });
    for (auto& t : threads)
        t.join();
    for (const auto& list : got)
        tids.insert(list.begin(), list.end());
    ASSERT_EQ(tids.size(), 40u);
    EXPECT_EQ(*tids.begin(), kFirstTID);
    EXPECT_EQ(*tids.rbegin(), kFirstTID + 39);

    // Memo numbers come from one sequence: unique over the store, and a
    // deleted one never comes back.
    std::set<qint64> numbers;
    for (int i = 0; i < 10; ++i) {
        for (TPostgresStore* s : stores) {
            TMemo m{{0, kFirstTID, 1700000000, QStringLiteral("m")}, {QStringLiteral("x")}};
            ASSERT_EQ(s->AddMemo(kFirstTID + 1, m), TStoreResult::Ok);
            EXPECT_TRUE(numbers.insert(m.Header.Number).second) << m.Header.Number;
            if (i % 2) {
                ASSERT_EQ(s->DeleteMemo(kFirstTID + 1, m.Header.Number), TStoreResult::Ok);
            }
        }
    }
    TMemo last{{0, kFirstTID, 1700000000, QStringLiteral("m")}, {QStringLiteral("x")}};
    ASSERT_EQ(b.AddMemo(kFirstTID + 1, last), TStoreResult::Ok);
    EXPECT_GT(last.Header.Number, *numbers.rbegin());
    // What one stored the other reads at once.
    QList<TMemoHeader> list;
    ASSERT_EQ(a.ListMemos(kFirstTID + 1, list), TStoreResult::Ok);
    EXPECT_EQ(list.size(), 11);
    EXPECT_EQ(list.last().Number, last.Header.Number);
}

TEST_F(SharedStore, TextTheDatabaseCannotKeepIsRefusedWhole)
{
    TAccount x = account(QStringLiteral("alice"));
    ASSERT_EQ(a.CreateAccount(x), TStoreResult::Ok);
    TMemo m{{0, 0, 1700000000, QStringLiteral("nul")}, {QStringLiteral("before"), QString(QChar(0)) + "after"}};
    EXPECT_EQ(a.AddMemo(x.TID, m), TStoreResult::Failed);
    EXPECT_TRUE(a.LastError().contains(QLatin1String("NUL"))) << a.LastError().toStdString();
    qint64 count = -1;
    ASSERT_EQ(a.CountMemos(x.TID, count), TStoreResult::Ok);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(a.SetProfileField(x.TID, QStringLiteral("CITY"), QStringLiteral("a") + QChar(0)), TStoreResult::Failed);
}

TEST_F(SharedStore, SessionChangesAreReadInTheOrderTheyWereMade)
{
    qint64 start = 0;
    QList<TSessionRow> online;
    ASSERT_EQ(b.OnlineSessions(online, start), TStoreResult::Ok);
    EXPECT_TRUE(online.isEmpty());

    // A login on one process; the other finds it by key, and among the changes.
    TSessionRow s1 = session(100000, 0x7f000002, QStringLiteral("m1:1"), QStringLiteral("k1"));
    QList<TSessionRow> ended;
    ASSERT_EQ(a.StartSession(s1, false, ended), TStoreResult::Ok);
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_GT(s1.Id, 0);
    EXPECT_GT(s1.Change, start);
    TSessionRow found;
    ASSERT_EQ(b.FindSessionByKey(QStringLiteral("k1"), found), TStoreResult::Ok);
    EXPECT_EQ(found.TID, 100000);
    EXPECT_EQ(found.Address, 0x7f000002u);
    EXPECT_EQ(found.Main, QStringLiteral("m1:1"));
    EXPECT_EQ(found.Ended, seOnline);
    EXPECT_EQ(b.FindSessionByKey(QStringLiteral("k2"), found), TStoreResult::NotFound);

    // A new login of the account replaces the session.
    TSessionRow s2 = session(100000, 0x7f000002, QStringLiteral("m2:1"), QStringLiteral("k2"));
    ASSERT_EQ(b.StartSession(s2, false, ended), TStoreResult::Ok);
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0].Id, s1.Id);
    EXPECT_EQ(ended[0].Ended, seReplaced);
    EXPECT_LT(ended[0].Change, s2.Change);
    // Presence changes, and the end of another one.
    TSessionRow s3 = session(100001, 0x7f000003, QStringLiteral("m1:1"), QStringLiteral("k3"));
    ASSERT_EQ(a.StartSession(s3, false, ended), TStoreResult::Ok);
    s2.Away = true;
    ASSERT_EQ(a.UpdateSession(s2), TStoreResult::Ok);
    TSessionRow gone;
    ASSERT_EQ(b.EndSession(s3.Id, seQuit, gone), TStoreResult::Ok);
    EXPECT_EQ(gone.Ended, seQuit);
    EXPECT_EQ(b.EndSession(s3.Id, seQuit, gone), TStoreResult::NotFound);

    // Everything after the start, once each, in order, as it stands.
    QList<TSessionRow> changes;
    ASSERT_EQ(b.SessionChanges(start, 100, changes), TStoreResult::Ok);
    ASSERT_EQ(changes.size(), 3);
    for (int i = 1; i < changes.size(); ++i)
        EXPECT_LT(changes[i - 1].Change, changes[i].Change);
    EXPECT_EQ(changes[0].Id, s1.Id);
    EXPECT_EQ(changes[0].Ended, seReplaced);
    EXPECT_EQ(changes[1].Id, s2.Id);
    EXPECT_TRUE(changes[1].Away);
    EXPECT_EQ(changes[2].Id, s3.Id);
    EXPECT_EQ(changes[2].Ended, seQuit);
    const qint64 lastChange = changes.last().Change;
    // Pages: the first two, then the rest.
    ASSERT_EQ(b.SessionChanges(start, 2, changes), TStoreResult::Ok);
    ASSERT_EQ(changes.size(), 2);
    QList<TSessionRow> rest;
    ASSERT_EQ(b.SessionChanges(changes.last().Change, 2, rest), TStoreResult::Ok);
    ASSERT_EQ(rest.size(), 1);
    EXPECT_EQ(rest[0].Id, s3.Id);
    // The key of a replaced session tells why.
    ASSERT_EQ(b.FindSessionByKey(QStringLiteral("k1"), found), TStoreResult::Ok);
    EXPECT_EQ(found.Ended, seReplaced);
    qint64 last = 0;
    ASSERT_EQ(a.OnlineSessions(online, last), TStoreResult::Ok);
    ASSERT_EQ(online.size(), 1);
    EXPECT_EQ(online[0].Id, s2.Id);
    EXPECT_EQ(last, lastChange);
    // A session that ended is forgotten after a while, not before.
    ASSERT_EQ(a.ForgetEndedSessions(60'000), TStoreResult::Ok);
    EXPECT_EQ(b.FindSessionByKey(QStringLiteral("k1"), found), TStoreResult::Ok);
    QThread::msleep(20);
    ASSERT_EQ(a.ForgetEndedSessions(1), TStoreResult::Ok);
    EXPECT_EQ(b.FindSessionByKey(QStringLiteral("k1"), found), TStoreResult::NotFound);
    EXPECT_EQ(b.FindSessionByKey(QStringLiteral("k2"), found), TStoreResult::Ok);
}

TEST_F(SharedStore, AddressSessionsReplaceWhoeverHeldTheAddress)
{
    TSessionRow x = session(100000, 0x7f000009, QStringLiteral("m"), QString());
    QList<TSessionRow> ended;
    ASSERT_EQ(a.StartSession(x, true, ended), TStoreResult::Ok);
    TSessionRow found;
    ASSERT_EQ(b.FindSessionAt(0x7f000009, found), TStoreResult::Ok);
    EXPECT_EQ(found.Id, x.Id);
    EXPECT_TRUE(found.Key.isEmpty());
    // Another account from that address takes it over; keys are not needed.
    TSessionRow y = session(100001, 0x7f000009, QStringLiteral("m"), QString());
    ASSERT_EQ(b.StartSession(y, true, ended), TStoreResult::Ok);
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0].Id, x.Id);
    ASSERT_EQ(a.FindSessionAt(0x7f000009, found), TStoreResult::Ok);
    EXPECT_EQ(found.Id, y.Id);
    EXPECT_EQ(a.FindSessionAt(0x7f00000a, found), TStoreResult::NotFound);
}

TEST_F(SharedStore, MainServersAliveAndTheSessionsOfSilentOnes)
{
    ASSERT_EQ(a.Heartbeat({QStringLiteral("10.0.0.1:20001"), QStringLiteral("10.0.0.1"), 20001}, 11), TStoreResult::Ok);
    ASSERT_EQ(b.Heartbeat({QStringLiteral("10.0.0.2:20001"), QString(), 20001}, 12), TStoreResult::Ok);
    QList<TMainServerInfo> mains;
    ASSERT_EQ(a.LiveMainServers(10'000, mains), TStoreResult::Ok);
    ASSERT_EQ(mains.size(), 2);
    EXPECT_EQ(mains[0].Endpoint, QStringLiteral("10.0.0.1:20001"));
    EXPECT_EQ(mains[0].Address, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(mains[1].Address, QString());
    EXPECT_EQ(mains[1].Port, 20001);

    TSessionRow on1 = session(100000, 1, QStringLiteral("10.0.0.1:20001"), QStringLiteral("a"));
    TSessionRow on2 = session(100001, 2, QStringLiteral("10.0.0.2:20001"), QStringLiteral("b"));
    QList<TSessionRow> ended;
    ASSERT_EQ(a.StartSession(on1, false, ended), TStoreResult::Ok);
    ASSERT_EQ(a.StartSession(on2, false, ended), TStoreResult::Ok);
    // Both beat: nothing expires.
    ASSERT_EQ(a.ExpireSessionsOfSilentMains(10'000, ended), TStoreResult::Ok);
    EXPECT_TRUE(ended.isEmpty());
    // The first falls silent: it is passed over, then its sessions expire;
    // the other's stay.
    QThread::msleep(300);
    ASSERT_EQ(b.Heartbeat({QStringLiteral("10.0.0.2:20001"), QString(), 20001}, 12), TStoreResult::Ok);
    ASSERT_EQ(a.LiveMainServers(200, mains), TStoreResult::Ok);
    ASSERT_EQ(mains.size(), 1);
    EXPECT_EQ(mains[0].Endpoint, QStringLiteral("10.0.0.2:20001"));
    ASSERT_EQ(b.ExpireSessionsOfSilentMains(200, ended), TStoreResult::Ok);
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0].Id, on1.Id);
    EXPECT_EQ(ended[0].Ended, seExpired);
    // A clean stop: off the list, its sessions end as it says.
    ASSERT_EQ(b.EndSessionsOf(QStringLiteral("10.0.0.2:20001"), seShutdown, ended), TStoreResult::Ok);
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0].Id, on2.Id);
    ASSERT_EQ(b.RemoveMainServer(QStringLiteral("10.0.0.2:20001")), TStoreResult::Ok);
    ASSERT_EQ(a.LiveMainServers(10'000, mains), TStoreResult::Ok);
    ASSERT_EQ(mains.size(), 1);
    EXPECT_EQ(mains[0].Endpoint, QStringLiteral("10.0.0.1:20001"));
}

// A main server publishes its certificate's fingerprint with its address;
// a database of the version before gets the column, and the main servers
// it lists have none until their next heartbeat.
TEST(SharedStoreSchema, MainServersPublishTheirCertificateFingerprintAlsoAfterAnUpgrade)
{
    const QString conninfo = FreshPostgresDatabase();
    ASSERT_FALSE(conninfo.isEmpty());
    {
        TPostgresStore old;
        ASSERT_TRUE(old.Open(conninfo, 3)) << old.LastError().toStdString();
        TPgConnection db;
        ASSERT_TRUE(db.Open(conninfo, "test")) << db.Error().toStdString();
        // As a main server of that version wrote its heartbeat.
        ASSERT_TRUE(db.Exec(QStringLiteral("INSERT INTO main_servers (endpoint, address, port, heartbeat, pid) VALUES "
                                           "('10.0.0.9:20001', '10.0.0.9', 20001, "
                                           "(extract(epoch from clock_timestamp()) * 1000)::bigint, 9)"))
                        .Ok())
            << db.Error().toStdString();
    }
    TPostgresStore a;
    ASSERT_TRUE(a.Open(conninfo)) << a.LastError().toStdString();
    EXPECT_EQ(a.SchemaVersion(), kSchemaVersion);
    QList<TMainServerInfo> mains;
    ASSERT_EQ(a.LiveMainServers(10'000, mains), TStoreResult::Ok);
    ASSERT_EQ(mains.size(), 1);
    EXPECT_EQ(mains[0].Endpoint, QStringLiteral("10.0.0.9:20001"));
    EXPECT_EQ(mains[0].Fingerprint, QString());

    // Written with each heartbeat: a new certificate, or none any more.
    const QString first(64, u'A'), second(64, u'B');
    for (const QString& fingerprint : {first, second, QString()}) {
        ASSERT_EQ(a.Heartbeat({QStringLiteral("10.0.0.9:20001"), QStringLiteral("10.0.0.9"), 20001, fingerprint}, 9),
                  TStoreResult::Ok);
        ASSERT_EQ(a.LiveMainServers(10'000, mains), TStoreResult::Ok);
        ASSERT_EQ(mains.size(), 1);
        EXPECT_EQ(mains[0].Fingerprint, fingerprint);
    }
}

TEST_F(SharedStore, AChangeIsAnnouncedToTheOtherProcesses)
{
    const int fd = b.NotificationSocket();
    ASSERT_GE(fd, 0) << b.LastError().toStdString();
    EXPECT_EQ(b.TakeNotifications(), 0);
    auto heard = [&] {
        int what = 0;
        for (int i = 0; i < 200 && !what; ++i) {
            QThread::msleep(10);
            what = b.TakeNotifications();
        }
        return what;
    };
    TSessionRow x = session(100000, 1, QStringLiteral("m"), QStringLiteral("k"));
    QList<TSessionRow> ended;
    ASSERT_EQ(a.StartSession(x, false, ended), TStoreResult::Ok);
    EXPECT_EQ(heard(), int(ISessionStore::nSessions));
    // A look that finds nothing new says so.
    EXPECT_EQ(b.TakeNotifications(), 0);
    // A main server that goes away says so too.
    ASSERT_EQ(a.Heartbeat({QStringLiteral("m"), QString(), 1}, 1), TStoreResult::Ok);
    ASSERT_EQ(a.RemoveMainServer(QStringLiteral("m")), TStoreResult::Ok);
    EXPECT_EQ(heard(), int(ISessionStore::nMainServers));
    // A memo stored or deleted names its recipient's mailbox.
    TAccount r = account(QStringLiteral("reader"));
    ASSERT_EQ(a.CreateAccount(r), TStoreResult::Ok);
    TMemo m{{0, 0, 1700000000, QStringLiteral("s")}, {QStringLiteral("x")}};
    ASSERT_EQ(a.AddMemo(r.TID, m), TStoreResult::Ok);
    QList<qint64> mailboxes;
    int what = 0;
    for (int i = 0; i < 200 && !what; ++i) {
        QThread::msleep(10);
        what = b.TakeNotifications(&mailboxes);
    }
    EXPECT_EQ(what, int(ISessionStore::nMemos));
    EXPECT_EQ(mailboxes, QList<qint64>{r.TID});
    ASSERT_EQ(a.DeleteMemo(r.TID, m.Header.Number), TStoreResult::Ok);
    mailboxes.clear();
    what = 0;
    for (int i = 0; i < 200 && !what; ++i) {
        QThread::msleep(10);
        what = b.TakeNotifications(&mailboxes);
    }
    EXPECT_EQ(mailboxes, QList<qint64>{r.TID});
    // Deleting what is gone changes nothing and says nothing.
    EXPECT_EQ(a.DeleteMemo(r.TID, m.Header.Number), TStoreResult::NotFound);
    QThread::msleep(100);
    EXPECT_EQ(b.TakeNotifications(), 0);
}

// Two main servers, each with its copy of the sessions: one that takes a
// session over (its client connected there) takes the presence the store
// holds, not the older presence of its copy, which has not heard of the
// last change yet.
TEST_F(SharedStore, AMainServerThatTakesASessionOverKeepsItsPresence)
{
    TServerCore one(a, {}), two(b, {});
    one.ShareSessions(&a, QStringLiteral("m1:1"));
    two.ShareSessions(&b, QStringLiteral("m2:1"));
    TSession* s = one.StartSession(0x7f000002, kFirstTID, QStringLiteral("anna"), true, QStringLiteral("m1:1"));
    ASSERT_NE(s, nullptr);
    const QString key = s->Key;
    // The other main server reads it into its copy; then the session goes
    // away and invisible on the first, before the second hears of that.
    TSession* there = two.SessionByKey(key);
    ASSERT_NE(there, nullptr);
    EXPECT_FALSE(there->Away);
    one.SetAway(*s, true);
    one.SetVisible(*s, false);
    ASSERT_TRUE(two.Claim(*there));
    EXPECT_EQ(there->Main, QStringLiteral("m2:1"));
    EXPECT_TRUE(there->Away);
    EXPECT_FALSE(there->Visible);
    TSessionRow stored;
    ASSERT_EQ(b.FindSessionByKey(key, stored), TStoreResult::Ok);
    EXPECT_EQ(stored.Main, QStringLiteral("m2:1"));
    EXPECT_TRUE(stored.Away);
    EXPECT_FALSE(stored.Visible);
    EXPECT_EQ(stored.Ended, seOnline);
}
