// The server's building blocks without sockets: the stores (SQLite and
// PostgreSQL, the same tests for both), the search patterns, password
// hashes and the time formats of the protocol.
#include "backends.h"

#include "server/passwordhash.h"
#include "server/postgresstore.h"
#include "server/profilepattern.h"
#include "server/servertime.h"
#include "server/sqlitestore.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <libpq-fe.h>
#include <sqlite3.h>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {
TAccount makeAccount(const QString& nick)
{
    TAccount a;
    a.Nick = a.UserName = nick;
    a.Email = nick + QStringLiteral("@example.org");
    a.PasswordHash = QStringLiteral("x");
    return a;
}

// One statement on a PostgreSQL database (test set-up and checks).
bool pgExec(const QString& conninfo, const QString& sql, QString* value = nullptr)
{
    PGconn* c = PQconnectdb(conninfo.toUtf8().constData());
    PGresult* r = c ? PQexec(c, sql.toUtf8().constData()) : nullptr;
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (ok && value && PQntuples(r) > 0)
        *value = QString::fromUtf8(PQgetvalue(r, 0, 0));
    PQclear(r);
    PQfinish(c);
    return ok;
}

// Fixture run once per backend. It holds both stores but `store` binds to the one that GetParam()
// selects, so every TEST_P body talks only to the IAccountStore interface. GetParam() already
// works inside the constructor, which is why the binding can happen there.
struct StoreFixture : ::testing::TestWithParam<TBackend> {
    QTemporaryDir dir;
    TSqliteStore sqlite;
    TPostgresStore pg;
    // Empty for SQLite. For PostgreSQL it is set in SetUp, and the migration test replaces it with
    // a database of its own.
    QString conninfo; // PostgreSQL: the test's own database
    IAccountStore& store;

    // The static_cast gives both branches of the conditional the same type, IAccountStore&, so the
    // reference binds to the chosen store and not to a temporary.
    StoreFixture() : store(GetParam() == TBackend::SQLite ? static_cast<IAccountStore&>(sqlite) : pg) {}
    bool isPg() const { return GetParam() == TBackend::PostgreSQL; }
    // Tests may change this before reopening, as the migration test does with "v1.db", so path()
    // then names another file in the same temporary directory.
    QString file = QStringLiteral("store.db");
    QString path() const { return dir.filePath(file); }

    // Each PostgreSQL test gets a fresh database, so TIDs and memo numbers start from their first
    // values as they do in a new SQLite file. An ASSERT failing here stops the test before its
    // body runs.
    void SetUp() override
    {
        if (isPg()) {
            conninfo = FreshPostgresDatabase();
            ASSERT_FALSE(conninfo.isEmpty());
        }
        ASSERT_TRUE(open()) << store.LastError().toStdString();
    }
    // The version argument lets a test build an older schema, for example version 1, before
    // reopening at kSchemaVersion to migrate it.
    bool open(int version = kSchemaVersion)
    {
        return isPg() ? pg.Open(conninfo, version) : sqlite.Open(path(), version);
    }
    // Both stores are closed because the fixture does not track which one is open. Callers reopen
    // with open(), which picks the backend again.
    void close()
    {
        sqlite.Close();
        pg.Close();
    }
    int version() { return isPg() ? pg.SchemaVersion() : sqlite.SchemaVersion(); }
    // Writes a schema version into the closed database, as another
    // program's version would.
    void writeVersion(int version)
    {
        if (isPg()) {
            ASSERT_TRUE(pgExec(conninfo, QStringLiteral("UPDATE talvo_schema SET version = %1").arg(version)));
            return;
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path().toUtf8().constData(), &db), SQLITE_OK);
        const QByteArray sql = "PRAGMA user_version = " + QByteArray::number(version);
        ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Closes the store first and reads the version with its own connection, so the result is what
    // the database holds, not what the store believes. Returns -1 when the version cannot be read.
    int storedVersion()
    {
        close();
        if (isPg()) {
            QString v;
            return pgExec(conninfo, QStringLiteral("SELECT version FROM talvo_schema"), &v) ? v.toInt() : -1;
        }
        sqlite3* db = nullptr;
        sqlite3_stmt* st = nullptr;
        int v = -1;
        // The conditions short-circuit: prepare and step run only after open succeeds. The
        // finalize and close below still run in every case, because sqlite3_open can hand back a
        // handle even when it fails.
        if (sqlite3_open(path().toUtf8().constData(), &db) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return v;
    }
};
} // namespace

// Each TEST_P below runs twice, once per backend, with BackendName naming the instances.
INSTANTIATE_TEST_SUITE_P(Backends, StoreFixture, ::testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         BackendName);

// Patterns match the whole value, ignore case and treat '%' as a run of any length. '_' is an
// ordinary character, so "a_c" fails on "abc" but matches "A_C".
TEST(ProfilePattern, Table)
{
    struct Case {
        const char* pattern;
        const char* value;
        bool match;
    } cases[] = {
        {"berlin", "Berlin", true},
        {"berlin", "Berlin-Mitte", false},
        {"%berl%", "Berlin", true},
        {"%erl%", "Berlin", true},
        {"ber%", "Berlin", true},
        {"%lin", "Berlin", true},
        {"%lin", "Linz", false},
        {"b%n", "Bern", true},
        {"b%n", "Berlin", true},
        {"b%n", "Bremen!", false},
        {"%", "", true},
        {"%", "anything", true},
        {"", "", true},
        {"", "x", false},
        {"ab%b", "ab", false},
        {"ab%b", "abb", true},
        {"%a%b%c%", "xaybzc", true},
        {"%a%b%c%", "xcybza", false},
        {"a_c", "abc", false},
        {"a_c", "A_C", true},
        {"%%", "x", true},
        {"m\xc4nnlich", "M\xe4NNLICH", true}, // case-insensitive beyond ASCII (Latin-1 source bytes)
        {"mal%", "male", true},
        {"mal%", "female", false},
        {"%mal%", "female", true},
        // Runs of '%' are one, however long.
        {"%%%a%%%%b%%", "xaxbx", true},
        {"a%%%%b", "ab", true},
        {"a%%%%b", "a", false},
        // Texts found where they overlap themselves, and never in the
        // anchored tail.
        {"%abab%", "abaabab", true},
        {"%aab%", "aaab", true},
        {"%abab%abab", "ababab", false},
        {"%abab%abab", "abababab", true},
        {"%aa%a", "aa", false},
        {"%aa%a", "aaa", true},
        {"a%a%a", "aa", false},
        {"%b%a", "ab", false},
    };
    for (const Case& c : cases) {
        // fromLatin1 turns the single bytes \xc4 and \xe4 into Ä and ä, so the case-folding row
        // compares real non-ASCII letters.
        const QString p = QString::fromLatin1(c.pattern), v = QString::fromLatin1(c.value);
        EXPECT_EQ(MatchProfilePattern(p, v), c.match) << c.pattern << " / " << c.value;
    }
    // What a search is bounded by: the texts between runs of '%'.
    EXPECT_EQ(TProfilePattern::PartCount(u"%"), 0);
    // 65000 '%' characters collapse to a single run with no text around it, so there are zero
    // parts.
    EXPECT_EQ(TProfilePattern::PartCount(QString(65000, u'%')), 0);
    // "ber%%lin%" splits into "ber" and "lin". The doubled '%' and the trailing '%' add no parts.
    EXPECT_EQ(TProfilePattern::PartCount(u"ber%%lin%"), 2);
    EXPECT_EQ(TProfilePattern::PartCount(u"a%b%c"), 3);
    // A long pattern against a long value of the same letter: found, or
    // not, in one pass.
    const QString value(4000, u'a');
    // The value is all 'a', so every position is a partial match for the 2000-letter part. The
    // first pattern fits; the second needs a 'b' that never comes, so it fails.
    EXPECT_TRUE(MatchProfilePattern(QStringLiteral("%") + QString(2000, u'a') + QStringLiteral("%"), value));
    EXPECT_FALSE(MatchProfilePattern(QStringLiteral("%") + QString(2000, u'a') + QStringLiteral("b%"), value));
}

TEST(PasswordHash, VerifiesOnlyTheRightPassword)
{
    // The hash text carries the algorithm and iteration count in front, in the form
    // "pbkdf2-sha256$count$salt$digest".
    const QString h = HashPassword(QStringLiteral("s3cret"), 1000);
    EXPECT_TRUE(h.startsWith(QLatin1String("pbkdf2-sha256$1000$")));
    EXPECT_TRUE(VerifyPassword(QStringLiteral("s3cret"), h));
    // A trailing space and a change of case each give a different password, so neither verifies.
    EXPECT_FALSE(VerifyPassword(QStringLiteral("s3cret "), h));
    EXPECT_FALSE(VerifyPassword(QStringLiteral("S3cret"), h));
    EXPECT_FALSE(VerifyPassword(QString(), h));
    // Salted: the same password hashes differently each time.
    EXPECT_NE(HashPassword(QStringLiteral("s3cret"), 1000), h);
    // Non-ASCII passwords survive.
    const QString umlaut = QString::fromUtf8("p\xc3\xa4ss");
    EXPECT_TRUE(VerifyPassword(umlaut, HashPassword(umlaut, 10)));
    // Malformed or tampered hashes never verify.
    QString tampered = h;
    // Changes one character near the end, inside the final field. It picks 'B' when that character
    // was 'A', so the text always changes.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == u'A' ? u'B' : u'A';
    // The bad inputs are: empty, a bare password, zero iterations, a salt that is not base64,
    // another algorithm, the hash cut before its digest by section(0, 2), and the tampered copy.
    for (const QString& bad :
         {QString(), QStringLiteral("s3cret"), QStringLiteral("pbkdf2-sha256$0$AAAA$AAAA"),
          QStringLiteral("pbkdf2-sha256$1000$!!$AAAA"), QStringLiteral("md5$1$a$b"), h.section(u'$', 0, 2), tampered})
        EXPECT_FALSE(VerifyPassword(QStringLiteral("s3cret"), bad)) << bad.toStdString();
}

TEST(PasswordHash, StoredHashesKeepTheirCount)
{
    // The standard PBKDF2-HMAC-SHA256 vector ("password", "salt", 4096
    // iterations), as a hash stored by any earlier version looks.
    const QString stored = QStringLiteral("pbkdf2-sha256$4096$c2FsdA==$xeR41ZKIyEGqUw22hFxMjZYok6ABzk4RpJY4c6qYE0o=");
    EXPECT_TRUE(VerifyPassword(QStringLiteral("password"), stored));
    EXPECT_FALSE(VerifyPassword(QStringLiteral("Password"), stored));
    // HashIterationsOf reads the count back from the text, so a stored hash keeps the count it was
    // made with, not the current default.
    EXPECT_EQ(HashIterationsOf(stored), 4096);
    EXPECT_EQ(HashIterationsOf(HashPassword(QStringLiteral("x"))), kDefaultHashIterations);
    EXPECT_GE(kDefaultHashIterations, 100'000);
    // Each of these yields 0: a count that is not a number, another algorithm, and 99999999999,
    // which is more than a 32-bit int can hold.
    for (const QString& bad : {QString(), QStringLiteral("pbkdf2-sha256$x$a$b"), QStringLiteral("md5$1000$a$b"),
                               QStringLiteral("pbkdf2-sha256$99999999999$a$b")})
        EXPECT_EQ(HashIterationsOf(bad), 0) << bad.toStdString();
}

TEST(ServerTime, DayCountAndBeat)
{
    // DayCount is days since 1899-12-30 plus the fraction of the day. 1900-01-01 is 2 days on,
    // noon adds 0.5, and 18:00 adds 18/24 = 0.75.
    EXPECT_DOUBLE_EQ(DayCount(QDate(1899, 12, 30), QTime(0, 0)), 0.0);
    EXPECT_DOUBLE_EQ(DayCount(QDate(1900, 1, 1), QTime(0, 0)), 2.0);
    EXPECT_DOUBLE_EQ(DayCount(QDate(2000, 1, 1), QTime(12, 0)), 36526.5);
    EXPECT_DOUBLE_EQ(DayCount(QDate(2024, 3, 1), QTime(18, 0)), 45352.75);
    // The memo date text is a plain decimal number that reads back.
    bool ok = false;
    // MemoDateText takes seconds since the epoch but is compared with the local date and time, so
    // its day count is in local time. The tolerance is two seconds expressed in days.
    const double now = MemoDateText(QDateTime::currentSecsSinceEpoch()).toDouble(&ok);
    ASSERT_TRUE(ok);
    const QDateTime local = QDateTime::currentDateTime();
    EXPECT_NEAR(now, DayCount(local.date(), local.time()), 2.0 / 86400);
    // Beats count from midnight UTC+1.
    const QDate d(2024, 6, 1);
    // A beat is 86.4 seconds. 23:00 UTC is midnight at UTC+1, giving 0. 11:00 UTC is half a day
    // on, giving 500. 00:00 UTC is 3600 s on, which is 41.67 beats, truncated to 41.
    EXPECT_EQ(InternetBeat(QDateTime(d, QTime(23, 0), Qt::UTC)), 0);
    EXPECT_EQ(InternetBeat(QDateTime(d, QTime(11, 0), Qt::UTC)), 500);
    EXPECT_EQ(InternetBeat(QDateTime(d, QTime(22, 59, 59), Qt::UTC)), 999);
    EXPECT_EQ(InternetBeat(QDateTime(d, QTime(0, 0), Qt::UTC)), 41);
}

TEST_P(StoreFixture, AccountsGetTheNextFreeTid)
{
    EXPECT_EQ(version(), kSchemaVersion);
    qint64 count = -1;
    ASSERT_EQ(store.CountAccounts(count), TStoreResult::Ok);
    EXPECT_EQ(count, 0);
    TAccount a = makeAccount(QStringLiteral("alice")), b = makeAccount(QStringLiteral("bob"));
    ASSERT_EQ(store.CreateAccount(a), TStoreResult::Ok);
    ASSERT_EQ(store.CreateAccount(b), TStoreResult::Ok);
    // CreateAccount writes the new TID back into the passed account. Consecutive creations get
    // consecutive TIDs starting at kFirstTID.
    EXPECT_EQ(a.TID, kFirstTID);
    EXPECT_EQ(b.TID, kFirstTID + 1);

    TAccount got;
    ASSERT_EQ(store.GetAccount(b.TID, got), TStoreResult::Ok);
    EXPECT_EQ(got.Nick, QStringLiteral("bob"));
    EXPECT_EQ(got.Email, QStringLiteral("bob@example.org"));
    EXPECT_TRUE(got.Active);
    EXPECT_EQ(store.GetAccount(kFirstTID + 7, got), TStoreResult::NotFound);

    // The account read back is reused for the update, so UpdateAccount finds its row by got.TID.
    got.Active = false;
    // The literal is split because a hex escape takes every following hex digit, and "\xb6b" would
    // read as one escape.
    got.Nick = QString::fromUtf8("B\xc3\xb6"
                                 "b"); // stored as UTF-8, read back the same
    ASSERT_EQ(store.UpdateAccount(got), TStoreResult::Ok);
    TAccount again;
    ASSERT_EQ(store.GetAccount(b.TID, again), TStoreResult::Ok);
    EXPECT_FALSE(again.Active);
    EXPECT_EQ(again.Nick, got.Nick);
    TAccount ghost = makeAccount(QStringLiteral("ghost"));
    // No account with this TID was created, so the update must report NotFound rather than insert
    // a row.
    ghost.TID = 4242;
    EXPECT_EQ(store.UpdateAccount(ghost), TStoreResult::NotFound);
}

TEST_P(StoreFixture, ProfileFieldsAndSearch)
{
    QList<qint64> tids;
    // Odd i live in Berlin and even i in Hamburg. Every i divisible by 3 is also female. Searches
    // below count on exactly this layout.
    for (int i = 0; i < 60; ++i) {
        TAccount a = makeAccount(QStringLiteral("user%1").arg(i));
        ASSERT_EQ(store.CreateAccount(a), TStoreResult::Ok);
        tids << a.TID;
        ASSERT_EQ(store.SetProfileField(a.TID, QStringLiteral("CITY"),
                                        i % 2 ? QStringLiteral("Berlin") : QStringLiteral("Hamburg")),
                  TStoreResult::Ok);
        if (i % 3 == 0) {
            ASSERT_EQ(store.SetProfileField(a.TID, QStringLiteral("SEX"), QStringLiteral("female")), TStoreResult::Ok);
        }
    }
    TProfileFields fields;
    // Account 3 is odd and divisible by 3, so it holds both fields, CITY before SEX.
    ASSERT_EQ(store.GetProfile(tids[3], fields), TStoreResult::Ok);
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0], (QPair<QString, QString>(QStringLiteral("CITY"), QStringLiteral("Berlin"))));
    EXPECT_EQ(fields[1].first, QStringLiteral("SEX"));
    // Overwrite, then remove with an empty value.
    ASSERT_EQ(store.SetProfileField(tids[3], QStringLiteral("CITY"), QStringLiteral("Bern")), TStoreResult::Ok);
    // An empty value removes the field instead of storing an empty string, so one field is left.
    ASSERT_EQ(store.SetProfileField(tids[3], QStringLiteral("SEX"), QString()), TStoreResult::Ok);
    ASSERT_EQ(store.GetProfile(tids[3], fields), TStoreResult::Ok);
    ASSERT_EQ(fields.size(), 1);
    EXPECT_EQ(fields[0].second, QStringLiteral("Bern"));

    QList<TSearchHit> hits;
    // 29 accounts in Berlin now (odd ones but user3).
    ASSERT_EQ(store.SearchProfiles({{QStringLiteral("CITY"), QStringLiteral("%berlin%")}}, 50, hits), TStoreResult::Ok);
    EXPECT_EQ(hits.size(), 29);
    ASSERT_FALSE(hits.isEmpty());
    EXPECT_EQ(hits[0].TID, tids[1]);
    EXPECT_EQ(hits[0].Nick, QStringLiteral("user1"));
    EXPECT_EQ(hits[0].Values, QStringList{QStringLiteral("Berlin")});
    // The limit holds.
    ASSERT_EQ(store.SearchProfiles({{QStringLiteral("CITY"), QStringLiteral("%")}}, 50, hits), TStoreResult::Ok);
    EXPECT_EQ(hits.size(), 50);
    // Criteria combine; the nick criterion matches the account's nick.
    ASSERT_EQ(store.SearchProfiles({{QStringLiteral("CITY"), QStringLiteral("ham%")},
                                    {QStringLiteral("SEX"), QStringLiteral("FEMALE")},
                                    {QStringLiteral("USERNAME"), QStringLiteral("%1%")}},
                                   50, hits),
              TStoreResult::Ok);
    QList<qint64> got;
    for (const auto& h : hits)
        got << h.TID;
    // Hamburg (even), female (divisible by 3) and a '1' in the nick: user12 and user18.
    EXPECT_EQ(got, (QList<qint64>{tids[12], tids[18]}));
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].Values,
              (QStringList{QStringLiteral("Hamburg"), QStringLiteral("female"), QStringLiteral("user12")}));
    // Unknown fields match nothing; inactive accounts are not found.
    ASSERT_EQ(store.SearchProfiles({{QStringLiteral("NOSUCH"), QStringLiteral("%")}}, 50, hits), TStoreResult::Ok);
    EXPECT_TRUE(hits.isEmpty());
    TAccount a;
    ASSERT_EQ(store.GetAccount(tids[12], a), TStoreResult::Ok);
    a.Active = false;
    ASSERT_EQ(store.UpdateAccount(a), TStoreResult::Ok);
    // After account 12 is made inactive, even an exact nick match finds nothing.
    ASSERT_EQ(store.SearchProfiles({{QStringLiteral("NICK"), QStringLiteral("user12")}}, 50, hits), TStoreResult::Ok);
    EXPECT_TRUE(hits.isEmpty());
}

// The patterns mean the same in both stores, whatever the database's
// locale: case folded beyond ASCII, '%' the only wildcard.
TEST_P(StoreFixture, SearchPatternsAreTheSameEverywhere)
{
    QList<qint64> tids;
    // The four cities are Köln, Koeln, K_ln and Österreich. The cases below pick them out by
    // index.
    const QStringList cities{QString::fromUtf8("K\xc3\xb6ln"), QStringLiteral("Koeln"), QStringLiteral("K_ln"),
                             QString::fromUtf8("\xc3\x96sterreich")};
    for (int i = 0; i < cities.size(); ++i) {
        TAccount a = makeAccount(QStringLiteral("user%1").arg(i));
        ASSERT_EQ(store.CreateAccount(a), TStoreResult::Ok);
        ASSERT_EQ(store.SetProfileField(a.TID, QStringLiteral("CITY"), cities[i]), TStoreResult::Ok);
        tids << a.TID;
    }
    struct Case {
        QString pattern;
        QList<int> found; // indexes into cities
    } cases[] = {
        {QString::fromUtf8("K\xc3\x96LN"), {0}}, {QString::fromUtf8("%\xc3\xb6%"), {0, 3}},
        {QStringLiteral("k_ln"), {2}},           {QStringLiteral("k%ln"), {0, 1, 2}},
        {QStringLiteral("%"), {0, 1, 2, 3}},     {QStringLiteral("koe"), {}},
    };
    for (const Case& c : cases) {
        QList<TSearchHit> hits;
        ASSERT_EQ(store.SearchProfiles({{QStringLiteral("CITY"), c.pattern}}, 50, hits), TStoreResult::Ok);
        QList<qint64> got, want;
        for (const TSearchHit& h : hits)
            got << h.TID;
        for (int i : c.found)
            want << tids[i];
        // got and want must match in order as well as in content, so hits have to arrive in TID
        // order.
        EXPECT_EQ(got, want) << c.pattern.toStdString();
    }
    // The limit counts matches, not the accounts looked at.
    QList<TSearchHit> hits;
    // With a limit of 2 the first two accounts in TID order come back, so hits[1] is account 1.
    ASSERT_EQ(store.SearchProfiles({{QStringLiteral("CITY"), QStringLiteral("%")}}, 2, hits), TStoreResult::Ok);
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[1].TID, tids[1]);
}

TEST_P(StoreFixture, MemosBelongToTheirRecipient)
{
    TAccount a = makeAccount(QStringLiteral("alice")), b = makeAccount(QStringLiteral("bob"));
    ASSERT_EQ(store.CreateAccount(a), TStoreResult::Ok);
    ASSERT_EQ(store.CreateAccount(b), TStoreResult::Ok);
    // The header is {number, sender, created, subject}. Number 0 is a placeholder, since AddMemo
    // writes the new number into m.Header.Number. The first argument to AddMemo is the recipient.
    TMemo m{{0, b.TID, 1700000000, QStringLiteral("Hello")},
            {QStringLiteral("line one"), QString(), QStringLiteral("line\nthree")}};
    ASSERT_EQ(store.AddMemo(a.TID, m), TStoreResult::Ok);
    TMemo empty{{0, b.TID, 1700000001, QStringLiteral("Empty")}, {}};
    ASSERT_EQ(store.AddMemo(a.TID, empty), TStoreResult::Ok);
    EXPECT_GT(empty.Header.Number, m.Header.Number);

    QList<TMemoHeader> list;
    ASSERT_EQ(store.ListMemos(a.TID, list), TStoreResult::Ok);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].Subject, QStringLiteral("Hello"));
    EXPECT_EQ(list[0].Sender, b.TID);
    EXPECT_EQ(list[0].Created, 1700000000);
    // Bob sent both memos but received none, so his list is empty.
    ASSERT_EQ(store.ListMemos(b.TID, list), TStoreResult::Ok);
    EXPECT_TRUE(list.isEmpty());

    TMemo got;
    ASSERT_EQ(store.GetMemo(a.TID, m.Header.Number, got), TStoreResult::Ok);
    // An LF inside a line cannot split it.
    EXPECT_EQ(got.Lines, (QStringList{QStringLiteral("line one"), QString(), QStringLiteral("line three")}));
    ASSERT_EQ(store.GetMemo(a.TID, empty.Header.Number, got), TStoreResult::Ok);
    EXPECT_TRUE(got.Lines.isEmpty());
    // Another account can neither read nor delete it.
    EXPECT_EQ(store.GetMemo(b.TID, m.Header.Number, got), TStoreResult::NotFound);
    EXPECT_EQ(store.DeleteMemo(b.TID, m.Header.Number), TStoreResult::NotFound);
    EXPECT_EQ(store.DeleteMemo(a.TID, m.Header.Number), TStoreResult::Ok);
    // Deleting the same number twice gives NotFound the second time.
    EXPECT_EQ(store.DeleteMemo(a.TID, m.Header.Number), TStoreResult::NotFound);
    qint64 count = -1;
    ASSERT_EQ(store.CountMemos(a.TID, count), TStoreResult::Ok);
    EXPECT_EQ(count, 1);
    // Numbers are never reused, so a late delete cannot hit a newer memo.
    TMemo next{{0, b.TID, 1700000002, QStringLiteral("Next")}, {QStringLiteral("x")}};
    ASSERT_EQ(store.AddMemo(a.TID, next), TStoreResult::Ok);
    EXPECT_GT(next.Header.Number, empty.Header.Number);
}

// What the memo limits read: a mailbox's count and characters, the oldest
// memos first up to a limit, and each sender's memos in its current hour.
TEST_P(StoreFixture, MailboxUsageListPiecesAndMemosSentPerHour)
{
    TAccount a = makeAccount(QStringLiteral("alice")), b = makeAccount(QStringLiteral("bob"));
    ASSERT_EQ(store.CreateAccount(a), TStoreResult::Ok);
    ASSERT_EQ(store.CreateAccount(b), TStoreResult::Ok);
    qint64 count = -1, characters = -1;
    ASSERT_EQ(store.MailboxUsage(a.TID, count, characters), TStoreResult::Ok);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(characters, 0);
    QList<qint64> numbers;
    for (int i = 0; i < 5; ++i) {
        // Subject "s<i>", lines "\u00e4b" and "cd": 2 + 2 + 2 + the joint.
        TMemo m{{0, b.TID, 1700000000 + i, QStringLiteral("s%1").arg(i)},
                {QStringLiteral("\u00e4b"), QStringLiteral("cd")}};
        // The 'ä' counts as one character although UTF-8 stores it in two bytes.
        EXPECT_EQ(MemoCharacters(m), 7);
        ASSERT_EQ(store.AddMemo(a.TID, m), TStoreResult::Ok);
        numbers << m.Header.Number;
    }
    ASSERT_EQ(store.MailboxUsage(a.TID, count, characters), TStoreResult::Ok);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(characters, 35); // characters, not UTF-8 bytes
    QList<TMemoHeader> list;
    // A limit of 3 returns the three oldest memos, that is, the lowest numbers.
    ASSERT_EQ(store.ListMemos(a.TID, list, 3), TStoreResult::Ok);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].Number, numbers[0]);
    EXPECT_EQ(list[2].Number, numbers[2]);
    ASSERT_EQ(store.ListMemos(a.TID, list), TStoreResult::Ok);
    EXPECT_EQ(list.size(), 5);
    ASSERT_EQ(store.DeleteMemo(a.TID, numbers[0]), TStoreResult::Ok);
    ASSERT_EQ(store.ListMemos(a.TID, list, 3), TStoreResult::Ok);
    // value(0) gives a default header on an empty list instead of failing. After the oldest memo
    // is deleted, the list starts at the second.
    EXPECT_EQ(list.value(0).Number, numbers[1]);
    ASSERT_EQ(store.MailboxUsage(b.TID, count, characters), TStoreResult::Ok);
    EXPECT_EQ(count, 0);

    // The count of one sender in its window, a new window once it ran out;
    // another sender counts apart.
    struct Step {
        qint64 sender;
        qint64 at;
        qint64 sent;
        qint64 since;
    } steps[] = {
        {a.TID, 1000, 1, 1000}, {a.TID, 1001, 2, 1000}, {b.TID, 1002, 1, 1002}, {a.TID, 4599, 3, 1000},
        {a.TID, 4600, 1, 4600}, {a.TID, 4601, 2, 4600}, {b.TID, 4601, 2, 1002},
    };
    for (const Step& st : steps) {
        qint64 sent = -1, since = -1;
        ASSERT_EQ(store.CountMemoSent(st.sender, st.at, 3600, sent, since), TStoreResult::Ok);
        EXPECT_EQ(sent, st.sent) << st.sender << " at " << st.at;
        EXPECT_EQ(since, st.since) << st.sender << " at " << st.at;
    }
    // Kept over a restart, as every process shares it.
    close();
    ASSERT_TRUE(open());
    qint64 sent = -1, since = -1;
    ASSERT_EQ(store.CountMemoSent(a.TID, 4602, 3600, sent, since), TStoreResult::Ok);
    // After the reopen the window from 4600 still holds two sends, so the call at 4602 makes
    // three.
    EXPECT_EQ(sent, 3);
}

TEST_P(StoreFixture, SurvivesReopenAndRefusesNewerOrForeignSchemas)
{
    TAccount a = makeAccount(QStringLiteral("alice"));
    ASSERT_EQ(store.CreateAccount(a), TStoreResult::Ok);
    ASSERT_EQ(store.SetProfileField(a.TID, QStringLiteral("CITY"), QStringLiteral("Berlin")), TStoreResult::Ok);
    close();
    ASSERT_TRUE(open());
    TProfileFields fields;
    ASSERT_EQ(store.GetProfile(a.TID, fields), TStoreResult::Ok);
    EXPECT_EQ(fields.size(), 1);
    close();

    // A schema from a later version is left alone.
    writeVersion(kSchemaVersion + 1);
    EXPECT_FALSE(open());
    EXPECT_TRUE(
        store.LastError().contains(QStringLiteral("database schema version %1 is newer than this server knows (%2)")
                                       .arg(kSchemaVersion + 1)
                                       .arg(kSchemaVersion)))
        << store.LastError().toStdString();
    // The refused open left the stored version as it was, not rewritten to kSchemaVersion.
    EXPECT_EQ(storedVersion(), kSchemaVersion + 1);

    // A database of another program is not taken over.
    if (isPg()) {
        // This database has a table but no schema version. The table count afterwards shows the
        // refused open created nothing in it.
        const QString foreign = FreshPostgresDatabase(QStringLiteral("foreign"));
        ASSERT_TRUE(pgExec(foreign, QStringLiteral("CREATE TABLE t(x integer)")));
        EXPECT_FALSE(pg.Open(foreign));
        EXPECT_TRUE(pg.LastError().contains(QLatin1String("no account-server schema version")))
            << pg.LastError().toStdString();
        QString tables;
        ASSERT_TRUE(
            pgExec(foreign, QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), &tables));
        EXPECT_EQ(tables, QStringLiteral("1"));
        // Nor a server that is not there.
        TPostgresStore nowhere;
        // Nothing listens on port 1, and connect_timeout caps the wait at two seconds.
        EXPECT_FALSE(nowhere.Open(QStringLiteral("host=127.0.0.1 port=1 dbname=x connect_timeout=2")));
        EXPECT_FALSE(nowhere.LastError().isEmpty());
        // The return skips the SQLite cases, which need a file path.
        return;
    }
    sqlite3* db = nullptr;
    const QString foreign = dir.filePath(QStringLiteral("foreign.db"));
    ASSERT_EQ(sqlite3_open(foreign.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // A SQLite file with a table but no user_version of this server is refused as well.
    EXPECT_FALSE(sqlite.Open(foreign));
    // Nor a file that is no database.
    const QString junk = dir.filePath(QStringLiteral("junk.db"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x' lack the SQLite file header, so Open must fail instead of formatting the
    // file.
    f.write(QByteArray(4096, 'x'));
    f.close();
    EXPECT_FALSE(sqlite.Open(junk));
}

// A database of the first version: opened, brought up to date, nothing
// lost, memo numbers go on after the old ones. The SQLite file is written
// as the server wrote it before versions were described once for both
// stores; the PostgreSQL one from that description.
TEST_P(StoreFixture, ADatabaseOfTheFirstVersionIsMigrated)
{
    // The fixture's store is closed first, and this test works on a database of its own.
    close();
    // A database of its own, made at version 1.
    file = QStringLiteral("v1.db");
    if (isPg()) {
        conninfo = FreshPostgresDatabase(QStringLiteral("v1"));
        // Opening PostgreSQL at version 1 builds the first schema. The missing sessions table then
        // confirms that it is the old one.
        ASSERT_TRUE(pg.Open(conninfo, 1)) << pg.LastError().toStdString();
        EXPECT_EQ(pg.SchemaVersion(), 1);
        QString sessions;
        ASSERT_TRUE(pgExec(conninfo, QStringLiteral("SELECT to_regclass('sessions') IS NULL"), &sessions));
        EXPECT_EQ(sessions, QStringLiteral("t"));
        TAccount a = makeAccount(QStringLiteral("alice"));
        ASSERT_EQ(pg.CreateAccount(a), TStoreResult::Ok);
        ASSERT_EQ(a.TID, 100000);
        ASSERT_EQ(pg.SetProfileField(a.TID, QStringLiteral("CITY"), QStringLiteral("Berlin")), TStoreResult::Ok);
        // 41 memos are added and all deleted except number 7. The highest number used is 41 but is
        // gone, as in the SQLite script.
        for (int i = 0; i < 41; ++i) {
            TMemo m{{0, 0, 1700000000, QStringLiteral("Old")}, {QStringLiteral("kept")}};
            ASSERT_EQ(pg.AddMemo(a.TID, m), TStoreResult::Ok);
            if (m.Header.Number != 7) {
                ASSERT_EQ(pg.DeleteMemo(a.TID, m.Header.Number), TStoreResult::Ok);
            }
        }
        close();
        // Made by the migration: the tables several processes share.
        ASSERT_TRUE(pg.Open(conninfo)) << pg.LastError().toStdString();
        ASSERT_TRUE(pgExec(conninfo, QStringLiteral("SELECT to_regclass('sessions') IS NULL"), &sessions));
        EXPECT_EQ(sessions, QStringLiteral("f"));
    } else {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path().toUtf8().constData(), &db), SQLITE_OK);
        // Memo 41 is inserted and deleted before 7. With AUTOINCREMENT, SQLite still records 41 as
        // the highest number used, so the next memo is 42, not 8.
        const char* v1 =
            "CREATE TABLE accounts (tid INTEGER PRIMARY KEY, nick TEXT NOT NULL, username TEXT NOT NULL,"
            " email TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 1, password TEXT NOT NULL, created INTEGER NOT "
            "NULL);"
            "CREATE TABLE profile (tid INTEGER NOT NULL REFERENCES accounts(tid), field TEXT NOT NULL,"
            " value TEXT NOT NULL, PRIMARY KEY (tid, field)) WITHOUT ROWID;"
            "CREATE INDEX profile_by_field ON profile(field, tid);"
            "CREATE TABLE memos (number INTEGER PRIMARY KEY AUTOINCREMENT, recipient INTEGER NOT NULL REFERENCES "
            "accounts(tid), sender INTEGER NOT NULL, created INTEGER NOT NULL, subject TEXT NOT NULL,"
            " line_count INTEGER NOT NULL, body TEXT NOT NULL);"
            "CREATE INDEX memos_by_recipient ON memos(recipient, number);"
            "INSERT INTO accounts VALUES (100000, 'alice', 'alice', 'a@example.org', 1, 'x', 1700000000);"
            "INSERT INTO profile VALUES (100000, 'CITY', 'Berlin');"
            "INSERT INTO memos VALUES (41, 100000, 0, 1700000000, 'Old', 1, 'kept');"
            "DELETE FROM memos WHERE number = 41;"
            "INSERT INTO memos VALUES (7, 100000, 0, 1700000000, 'Old', 1, 'kept');"
            "PRAGMA user_version = 1;";
        ASSERT_EQ(sqlite3_exec(db, v1, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        ASSERT_TRUE(open()) << store.LastError().toStdString();
    }
    // Both backends must now report the current version.
    EXPECT_EQ(version(), kSchemaVersion);
    TAccount a;
    ASSERT_EQ(store.GetAccount(100000, a), TStoreResult::Ok);
    EXPECT_EQ(a.Nick, QStringLiteral("alice"));
    TProfileFields fields;
    ASSERT_EQ(store.GetProfile(100000, fields), TStoreResult::Ok);
    EXPECT_EQ(fields.value(0).second, QStringLiteral("Berlin"));
    TMemo memo;
    ASSERT_EQ(store.GetMemo(100000, 7, memo), TStoreResult::Ok);
    EXPECT_EQ(memo.Lines, QStringList{QStringLiteral("kept")});
    // Number 41 was used and deleted: never given again.
    TMemo next{{0, 0, 1700000001, QStringLiteral("New")}, {QStringLiteral("x")}};
    ASSERT_EQ(store.AddMemo(100000, next), TStoreResult::Ok);
    // 42 shows that the migration kept the record of the highest number ever used.
    EXPECT_EQ(next.Header.Number, 42);
    // A second open finds it current and changes nothing.
    close();
    ASSERT_TRUE(open());
    EXPECT_EQ(version(), kSchemaVersion);
    TAccount b = makeAccount(QStringLiteral("bob"));
    ASSERT_EQ(store.CreateAccount(b), TStoreResult::Ok);
    // The second open changes no data, and TIDs continue after the migrated 100000.
    EXPECT_EQ(b.TID, 100001);
}

TEST(SqliteStore, ANewStoreIsTheServersAloneWhateverTheUmask)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("accounts.db"));
    // With umask 022 a new file would normally be readable by group and others. The old mask is
    // restored right after Open, so no other code runs with it.
    const mode_t old = ::umask(022);
    TSqliteStore store;
    const bool opened = store.Open(path, kSchemaVersion);
    ::umask(old);
    ASSERT_TRUE(opened) << store.LastError().toStdString();
    TAccount a = makeAccount(QStringLiteral("alice"));
    // Writing an account makes the WAL file appear, so both it and the database file can be
    // checked.
    ASSERT_EQ(store.CreateAccount(a), TStoreResult::Ok);
    for (const QString& f : {path, path + QStringLiteral("-wal")}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &st), 0) << f.toStdString();
        // No group or other permission bits may be set on either file.
        EXPECT_EQ(st.st_mode & 077, 0u) << f.toStdString();
    }
    store.Close();
}
