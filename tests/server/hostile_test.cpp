// The real talvo-server against sessions and strangers that try to wear it
// out for everybody else: searches that look at every account, floods of
// presence and profile changes, memo spam, connections that only fill the
// log, and (on PostgreSQL) a database that stops answering.
#include "serverfixture.h"

#include "postgres.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>

namespace {
// A memo as the client sends it; the last answer (172, or 499 when a step
// was refused).
QString sendMemo(TLineClient& c, qint64 to, const QString& subject, const QStringList& lines)
{
    c.Send(QStringLiteral("MEMOHEAD %1\1%2").arg(to).arg(subject));
    QString reply = c.Read().value_or(QStringLiteral("(nothing)"));
    if (reply != QLatin1String("170"))
        return reply;
    for (const QString& line : lines) {
        c.Send(QStringLiteral("MEMOLINE ") + line);
        reply = c.Read().value_or(QStringLiteral("(nothing)"));
        if (!reply.startsWith(QLatin1String("171 ")))
            return reply;
    }
    c.Send(QStringLiteral("MEMOEND"));
    return c.Read().value_or(QStringLiteral("(nothing)"));
}

// MEMOINFO: the count and the 161 lines that followed it.
QStringList memoList(TLineClient& c, int& count)
{
    c.Send(QStringLiteral("MEMOINFO"));
    const QString head = c.Read().value_or(QString());
    count = head.startsWith(QLatin1String("160 ")) ? head.mid(4).toInt() : -1;
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << c.Read().value_or(QString());
    return lines;
}
} // namespace

struct HostileSessions : ServerFixture {
    // SQL run beside the running server, on its database.
    bool sql(const QString& statement)
    {
        if (isPg()) {
            PGconn* c = PQconnectdb(conninfo.toUtf8().constData());
            PGresult* r = PQexec(c, statement.toUtf8().constData());
            const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
            if (!ok)
                ADD_FAILURE() << PQerrorMessage(c);
            PQclear(r);
            PQfinish(c);
            return ok;
        }
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(server.DatabasePath().toUtf8().constData(), &db) == SQLITE_OK;
        sqlite3_busy_timeout(db, 10'000);
        char* error = nullptr;
        ok = ok && sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, &error) == SQLITE_OK;
        if (!ok)
            ADD_FAILURE() << (error ? error : sqlite3_errmsg(db));
        sqlite3_free(error);
        sqlite3_close(db);
        return ok;
    }

    // n accounts from TID 200000 on, each with a DESCRIPTION of 4000
    // characters ("abab..."): a search for text that is not there looks at
    // all of it.
    bool fillAccounts(int n)
    {
        const QString numbers =
            isPg() ? QStringLiteral("SELECT i FROM generate_series(0, %1) AS i").arg(n - 1)
                   : QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < %1) "
                                    "SELECT i FROM k")
                         .arg(n - 1);
        const QString text =
            isPg() ? QStringLiteral("repeat('ab', 2000)") : QStringLiteral("replace(hex(zeroblob(2000)), '00', 'ab')");
        return sql(QStringLiteral("INSERT INTO accounts (tid, nick, username, email, active, password, created) "
                                  "SELECT 200000 + i, 'filler' || i, 'filler' || i, 'f@example.org', 1, 'x', "
                                  "1700000000 FROM (%1) AS n")
                       .arg(numbers)) &&
               sql(QStringLiteral("INSERT INTO profile (tid, field, value) SELECT 200000 + i, 'DESCRIPTION', %1 "
                                  "FROM (%2) AS n")
                       .arg(text, numbers));
    }

    // The number of the last session change in the shared store.
    qint64 sessionChanges()
    {
        PGconn* c = PQconnectdb(conninfo.toUtf8().constData());
        PGresult* r = PQexec(c, "SELECT last_value FROM session_changes");
        const qint64 n = PQresultStatus(r) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(r, 0, 0)).toLongLong() : -1;
        PQclear(r);
        PQfinish(c);
        return n;
    }
};

INSTANTIATE_TEST_SUITE_P(Backends, HostileSessions,
                         ::testing::Values(TServerMode(TBackend::SQLite), TServerMode(TBackend::PostgreSQL)), ModeName);

// A pattern of 65,000 '%' used to make every account's match walk every part
// of it on the event loop, while nobody else was answered.
TEST_P(HostileSessions, ASearchThatLooksAtEveryAccountHoldsUpNobodyElse)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    ASSERT_TRUE(fillAccounts(5000));
    auto searcher = online(QStringLiteral("127.0.0.101"), a, QStringLiteral("alice1"));
    auto other = online(QStringLiteral("127.0.0.102"), b, QStringLiteral("bob123"));

    // Runs of '%' are one: this is "%abc%", which no account matches.
    const QString hostile = QStringLiteral("PROFSRCH DESCRIPTION\1\1\1") + QString(32'000, u'%') +
                            QStringLiteral("abc") + QString(32'000, u'%') + QStringLiteral("\1\1");
    const QStringList nothing{QStringLiteral("150 TID\1NICK\1DESCRIPTION"), QStringLiteral("152")};
    // While the search runs, the other session's poll is answered: its
    // answer comes before the search's. (Tried a few times: on a busy
    // machine the search may once be done before the poll even arrives.)
    int answeredFirst = 0;
    for (int attempt = 0; attempt < 3 && answeredFirst == 0; ++attempt) {
        QElapsedTimer t;
        t.start();
        searcher->Send(hostile);
        QThread::msleep(20);
        other->Send(QStringLiteral("ISON %1").arg(a));
        EXPECT_EQ(other->Read(60'000).value_or(QString()), QStringLiteral("120 %1@127.0.0.101:N:alice").arg(a));
        const qint64 polled = t.elapsed();
        // Nothing of the search's answer has come yet.
        std::optional<QString> first = searcher->Read(0);
        if (!first) {
            ++answeredFirst;
            first = searcher->Read(60'000);
        }
        QStringList got{first.value_or(QString())};
        got += searcher->ReadUntil({QStringLiteral("152"), QStringLiteral("499")}, 60'000);
        std::printf("search %d: the other session answered after %lld ms, the search after %lld ms\n", attempt,
                    qint64(polled), qint64(t.elapsed()));
        EXPECT_EQ(got, nothing);
    }
    EXPECT_EQ(answeredFirst, 1);

    // A pattern of more parts than a search may have is refused; one of as
    // many is searched. Either way the session goes on.
    auto parts = [](int n) {
        QStringList texts;
        for (int i = 0; i < n; ++i)
            texts << QStringLiteral("a");
        return QStringLiteral("PROFSRCH DESCRIPTION\1\1\1%") + texts.join(u'%') + QStringLiteral("%\1\1");
    };
    EXPECT_EQ(ask(*searcher, parts(17), {"152", "499"}), QStringList{QStringLiteral("499")});
    const QStringList sixteen = ask(*searcher, parts(16), {"152", "499"});
    EXPECT_EQ(sixteen.size(), 52) << sixteen.value(0).toStdString(); // 150, 50 results, 152
    EXPECT_EQ(ask(*searcher, QStringLiteral("CU")), QStringLiteral("200"));
    EXPECT_TRUE(server.Log().contains(QLatin1String("search refused: a pattern of more than 16 parts")))
        << server.Log().toStdString();

    // One search at a time per account, whichever of its connections asks;
    // and no more waiting in all than the server allows (here 1). What is
    // refused gets 499 at once; the search under way is answered.
    auto refusedBeside = [&](TLineClient& first, TLineClient& second) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            first.Send(hostile);
            QThread::msleep(20);
            const QStringList beside = ask(second, hostile, {"152", "499"});
            EXPECT_EQ(first.ReadUntil({QStringLiteral("152"), QStringLiteral("499")}, 60'000), nothing);
            if (beside == QStringList{QStringLiteral("499")})
                return true;
            EXPECT_EQ(beside, nothing); // the first was done already: once more
        }
        return false;
    };
    auto again = openMain(QStringLiteral("127.0.0.101"));
    EXPECT_TRUE(refusedBeside(*searcher, *again));
    EXPECT_TRUE(server.Log().contains(QLatin1String("search refused: a search of this account is under way")));
    server.Stop();
    TAccountServerConfig one;
    one.ExtraArguments = {QStringLiteral("--max-searches"), QStringLiteral("1")};
    start(one);
    searcher = online(QStringLiteral("127.0.0.101"), a, QStringLiteral("alice1"));
    other = online(QStringLiteral("127.0.0.102"), b, QStringLiteral("bob123"));
    EXPECT_TRUE(refusedBeside(*searcher, *other));
    EXPECT_TRUE(server.Log().contains(QLatin1String("search refused: too many searches waiting")));
}

// One read of AWAY/BACK lines used to be thousands of writes (on PostgreSQL
// each a transaction every process reads back).
TEST_P(HostileSessions, StateChangesAreRationedPerAccountAndNoChangeIsNoWrite)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    const qint64 b = registerAccount(QStringLiteral("bob"), QStringLiteral("bob123"));
    auto flood = online(QStringLiteral("127.0.0.111"), a, QStringLiteral("alice1"));
    auto other = online(QStringLiteral("127.0.0.112"), b, QStringLiteral("bob123"));
    const qint64 changesBefore = isPg() ? sessionChanges() : 0;

    // 2000 changes sent at once: the session's bucket (60) lets some
    // through, the rest get 499, each line one answer, and the session
    // stays. (A BACK after a refused AWAY changes nothing: answered, free.)
    QByteArray burst;
    for (int i = 0; i < 2000; ++i)
        burst += EncodeWireLine(i % 2 == 0 ? "AWAY" : "BACK", true);
    flood->SendRaw(burst);
    int away = 0, back = 0, refused = 0;
    for (int i = 0; i < 2000; ++i) {
        const QString r = flood->Read(30'000).value_or(QStringLiteral("(nothing)"));
        if (r == QLatin1String("107 J") && i % 2 == 0)
            ++away;
        else if (r == QLatin1String("107 N") && i % 2 == 1)
            ++back;
        else if (r == QLatin1String("499") && i % 2 == 0)
            ++refused;
        else
            ADD_FAILURE() << i << ": " << r.toStdString();
    }
    EXPECT_GE(away, 30);
    EXPECT_LE(away, 36); // the bucket fills by 30 a minute meanwhile
    EXPECT_EQ(refused, 1000 - away);
    EXPECT_EQ(back, 1000);
    EXPECT_EQ(ask(*flood, QStringLiteral("CU")), QStringLiteral("200"));
    EXPECT_EQ(server.Log().count(QStringLiteral("TID %1: state changes refused").arg(a)), 1)
        << server.Log().toStdString();
    if (isPg()) {
        EXPECT_LE(sessionChanges() - changesBefore, 2 * away + 2); // a change number per change let through
    }

    // Empties the bucket: changes until one is refused; false is present.
    bool isAway = false;
    auto drain = [&] {
        for (int i = 0; i < 100; ++i) {
            const QString r = ask(*flood, isAway ? QStringLiteral("BACK") : QStringLiteral("AWAY"));
            if (r == QLatin1String("499"))
                return true;
            isAway = !isAway;
        }
        return false;
    };
    ASSERT_TRUE(drain());
    // What changes nothing is answered, takes nothing and writes nothing,
    // bucket empty or not: presence, nick, e-mail, a profile field as it is.
    const qint64 changesNow = isPg() ? sessionChanges() : 0;
    struct Case {
        QString line;
        QString reply;
    } same[] = {
        {isAway ? QStringLiteral("AWAY") : QStringLiteral("BACK"),
         isAway ? QStringLiteral("107 J") : QStringLiteral("107 N")},
        {QStringLiteral("VISI"), QStringLiteral("106")},
        {QStringLiteral("CHG USERNAME\1alice"), QStringLiteral("200")},
        {QStringLiteral("CHG EMAIL\1alice@example.org"), QStringLiteral("200")},
        {QStringLiteral("PROFCHG USERNAME\1alice"), QStringLiteral("135 USERNAME")},
        {QStringLiteral("PROFCHG CITY\1"), QStringLiteral("135 CITY")},
    };
    for (int round = 0; round < 50; ++round)
        for (const Case& c : same)
            ASSERT_EQ(ask(*flood, c.line), c.reply) << c.line.toStdString();
    if (isPg()) {
        EXPECT_EQ(sessionChanges(), changesNow);
    }
    // Changes proper are refused while the bucket is empty.
    ASSERT_TRUE(drain());
    EXPECT_EQ(ask(*flood, QStringLiteral("PROFCHG CITY\1Berlin")), QStringLiteral("499"));
    EXPECT_EQ(ask(*flood, QStringLiteral("CHG USERNAME\1ally")), QStringLiteral("499"));
    EXPECT_EQ(ask(*flood, QStringLiteral("CHG PASSWD\1newpw1")), QStringLiteral("499"));
    EXPECT_EQ(ask(*flood, QStringLiteral("WHOIS %1").arg(a), {"132", "430"}).value(1),
              QStringLiteral("131 %1\1USERNAME\1alice").arg(a));
    // The bucket is the account's: a new login does not fill it.
    flood = online(QStringLiteral("127.0.0.111"), a, QStringLiteral("alice1"));
    EXPECT_EQ(ask(*flood, QStringLiteral("AWAY")), QStringLiteral("499"));
    isAway = false;
    // The others see the presence the flood ended with, and are not limited
    // by it.
    EXPECT_EQ(
        ask(*other, QStringLiteral("ISON %1").arg(a)),
        QStringLiteral("120 %1@127.0.0.111:%2:alice").arg(a).arg(isAway ? QStringLiteral("J") : QStringLiteral("N")));
    EXPECT_EQ(ask(*other, QStringLiteral("AWAY")), QStringLiteral("107 J"));
}

// One account could fill every mailbox with 1000 memos of 36 KB; the
// victim's MEMOINFO then listed all of them on every poll.
TEST_P(HostileSessions, MemosAreLimitedPerSenderAndMailboxAndListedInPieces)
{
    const qint64 spammer = registerAccount(QStringLiteral("spammer"), QStringLiteral("spam12"));
    const qint64 helper = registerAccount(QStringLiteral("helper"), QStringLiteral("help12"));
    const qint64 victim = registerAccount(QStringLiteral("victim"), QStringLiteral("vict12"));
    const qint64 other = registerAccount(QStringLiteral("other"), QStringLiteral("other1"));
    auto s = online(QStringLiteral("127.0.0.121"), spammer, QStringLiteral("spam12"));
    auto h = online(QStringLiteral("127.0.0.122"), helper, QStringLiteral("help12"));

    // 60 memos an hour per sender; the 61st is refused before its text is
    // sent, and so are the ones after it. Another sender is not affected.
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(sendMemo(*s, victim, QStringLiteral("spam %1").arg(i), {QStringLiteral("buy")}),
                  QStringLiteral("172"))
            << i;
    EXPECT_EQ(ask(*s, QStringLiteral("MEMOHEAD %1\1one more").arg(victim)), QStringLiteral("499"));
    EXPECT_EQ(ask(*s, QStringLiteral("MEMOHEAD %1\1and more").arg(other)), QStringLiteral("499"));
    EXPECT_EQ(ask(*s, QStringLiteral("MEMOLINE x")), QStringLiteral("499")); // no memo is open
    EXPECT_EQ(ask(*s, QStringLiteral("CU")), QStringLiteral("200"));
    EXPECT_EQ(server.Log().count(QStringLiteral("TID %1: memos refused: more than 60 in an hour").arg(spammer)), 1);

    // A mailbox holds 1 MiB of subjects and texts: memos of 32,000
    // characters fill it after 32; the 33rd goes back to its sender.
    const QStringList big(32, QString(1000, u'x'));
    for (int i = 0; i < 33; ++i)
        ASSERT_EQ(sendMemo(*h, other, QStringLiteral("big %1").arg(i), big), QStringLiteral("172")) << i;

    auto o = online(QStringLiteral("127.0.0.123"), other, QStringLiteral("other1"));
    int count = 0;
    QStringList listed = memoList(*o, count);
    EXPECT_EQ(count, 32);
    EXPECT_TRUE(listed.last().endsWith(QStringLiteral("\1big 31"))) << listed.last().toStdString();
    int own = 0;
    const QStringList bounce = memoList(*h, own);
    ASSERT_EQ(own, 1);
    EXPECT_TRUE(bounce[0].endsWith(QStringLiteral("\1Undeliverable: big 32"))) << bounce[0].toStdString();

    // The victim's 60 memos: the oldest 50 at the first poll; those fetched
    // and deleted, the other 10 at the next.
    auto v = online(QStringLiteral("127.0.0.124"), victim, QStringLiteral("vict12"));
    QStringList subjects;
    for (int poll = 0; poll < 3; ++poll) {
        listed = memoList(*v, count);
        EXPECT_EQ(count, poll == 0 ? 50 : poll == 1 ? 10 : 0) << poll;
        for (const QString& line : std::as_const(listed)) {
            const QString number = line.mid(4).section(S, 0, 0);
            subjects << line.section(S, 3);
            EXPECT_EQ(ask(*v, QStringLiteral("MEMOGET ") + number, {"167", "460"}).value(0).left(4),
                      QStringLiteral("165 "));
            EXPECT_EQ(ask(*v, QStringLiteral("MEMODEL ") + number), QStringLiteral("200"));
        }
    }
    QStringList expected;
    for (int i = 0; i < 60; ++i)
        expected << QStringLiteral("spam %1").arg(i);
    EXPECT_EQ(subjects, expected);

    // Long subjects: a MEMOINFO holds 32 KiB of memo lines, one memo always.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(sendMemo(*h, victim, QString(4000, QChar(u'a' + i)), {QStringLiteral("long")}),
                  QStringLiteral("172"));
    int seen = 0;
    for (int poll = 0; poll < 10 && seen < 20; ++poll) {
        listed = memoList(*v, count);
        EXPECT_EQ(count, std::min(8, 20 - seen)) << poll;
        qsizetype characters = 0;
        for (const QString& line : std::as_const(listed)) {
            characters += line.size();
            ask(*v, QStringLiteral("MEMODEL ") + line.mid(4).section(S, 0, 0));
        }
        EXPECT_LE(characters, 32 * 1024);
        seen += count;
    }
    EXPECT_EQ(seen, 20);
}

// Connections that never log in used to write one to three lines each,
// without end.
TEST_P(HostileSessions, ConnectionsWithoutASessionFillTheLogOnlySoFar)
{
    const QString flooder = QStringLiteral("127.0.0.131");
    for (int i = 0; i < 150; ++i) {
        TLineClient c;
        ASSERT_TRUE(c.Connect(server.Address(), server.LoginPort(), flooder));
        EXPECT_TRUE(c.Read().value_or(QString()).startsWith(QLatin1String("100 ")));
        EXPECT_EQ(ask(c, QStringLiteral("HELLO")), QStringLiteral("499"));
        c.Close();
        // Main connections that never name a session too.
        TLineClient m;
        ASSERT_TRUE(m.Connect(server.Address(), server.MainPort(), flooder));
        EXPECT_EQ(ask(m, QStringLiteral("AUTH nonsense")), QStringLiteral("104"));
    }
    // Somebody else is logged as before.
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"), QStringLiteral("127.0.0.132"));
    ASSERT_GT(a, 0);
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("new account TID %1 (alice) from 127.0.0.132").arg(a)));
    QThread::msleep(300); // the last closes
    const QString log = server.Log();
    static const QRegularExpression fromFlooder(QStringLiteral("127\\.0\\.0\\.131"));
    // 60 lines a minute, and one that says the rest are counted.
    EXPECT_EQ(log.count(fromFlooder), 61) << log.right(3000).toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("127.0.0.131: 60 log lines of connections without a session this minute; "
                                           "the rest of the minute's are counted, not written")));
    EXPECT_TRUE(log.contains(QLatin1String("login 127.0.0.132:")));
}

// A PostgreSQL server of the test's own, paused (SIGSTOP on it and every
// process it started): no answer at all, as from a hung machine. Presence
// is answered from memory and must go on.
TEST(SharedStoreUnreachable, PresenceIsAnsweredWhileTheDatabaseDoesNotAnswer)
{
    TPostgresServer pg;
    QString error;
    ASSERT_TRUE(pg.Start(&error)) << error.toStdString();
    const QString conninfo = pg.CreateDatabase(QStringLiteral("unreachable"), &error);
    ASSERT_FALSE(conninfo.isEmpty()) << error.toStdString();
    TAccountServerProcess server;
    TAccountServerConfig config;
    config.Postgres = conninfo;
    config.HashIterations = 1000;
    ASSERT_TRUE(server.Start(config)) << server.Log().toStdString();

    auto request = [&](const QString& source, const QString& line) {
        TLineClient c;
        EXPECT_TRUE(c.Connect(server.Address(), server.LoginPort(), source));
        c.Read();
        c.Send(line);
        return c.Read(15'000).value_or(QStringLiteral("(nothing)"));
    };
    auto online = [&](const QString& source, qint64 tid, const QString& password) {
        const QString reply = request(source, QStringLiteral("LOG %1\1%2\1J").arg(tid).arg(password));
        EXPECT_TRUE(reply.startsWith(QLatin1String("101 "))) << reply.toStdString();
        auto c = std::make_unique<TLineClient>();
        EXPECT_TRUE(c->Connect(server.Address(), server.MainPort(), source));
        c->Send(QStringLiteral("AUTH ") + reply.section(S, 3, 3));
        EXPECT_EQ(c->Read().value_or(QString()), QStringLiteral("200"));
        return c;
    };
    ASSERT_EQ(request(QStringLiteral("127.0.0.141"), QStringLiteral("NEW alice\1alice-pw\1a@example.org")),
              QStringLiteral("102 100000"));
    ASSERT_EQ(request(QStringLiteral("127.0.0.142"), QStringLiteral("NEW bob\1bob-pw\1b@example.org")),
              QStringLiteral("102 100001"));
    auto alice = online(QStringLiteral("127.0.0.141"), 100000, QStringLiteral("alice-pw"));
    auto bob = online(QStringLiteral("127.0.0.142"), 100001, QStringLiteral("bob-pw"));
    const QString bobSeen = QStringLiteral("120 100001@127.0.0.142:N:bob");

    ASSERT_TRUE(pg.Pause());
    // For some seconds, presence polls and keep-alives as a client sends
    // them: each answered (the first may wait for one call to the database
    // to give up; a generous bound, not a timing).
    QElapsedTimer t;
    t.start();
    qint64 longest = 0;
    int polls = 0;
    while (t.elapsed() < 8000) {
        QElapsedTimer one;
        one.start();
        alice->Send(QStringLiteral("ISON 100001"));
        ASSERT_EQ(alice->Read(15'000).value_or(QStringLiteral("(no answer)")), bobSeen) << polls;
        bob->Send(QStringLiteral("CU"));
        ASSERT_EQ(bob->Read(15'000).value_or(QStringLiteral("(no answer)")), QStringLiteral("200")) << polls;
        longest = std::max(longest, one.elapsed());
        ++polls;
        QThread::msleep(200);
    }
    std::printf("database paused: %d polls answered, the longest after %lld ms\n", polls, qint64(longest));
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("database unreachable"), 15'000)) << server.Log().toStdString();
    // What needs the database is refused at once meanwhile, not held.
    alice->Send(QStringLiteral("WHOIS 100001"));
    EXPECT_EQ(alice->Read(15'000).value_or(QStringLiteral("(no answer)")), QStringLiteral("499"));
    EXPECT_EQ(request(QStringLiteral("127.0.0.143"), QStringLiteral("LOG 100001\1bob-pw\1J")), QStringLiteral("401 5"));

    // Back: the database is used again.
    ASSERT_TRUE(pg.Resume());
    EXPECT_TRUE(server.WaitForLog(QStringLiteral("database reachable again"), 30'000)) << server.Log().toStdString();
    QStringList whois;
    for (int i = 0; i < 100 && whois.value(0) != QLatin1String("130 100001"); ++i) {
        alice->Send(QStringLiteral("WHOIS 100001"));
        whois = alice->ReadUntil({QStringLiteral("132"), QStringLiteral("430"), QStringLiteral("499")});
        if (whois.value(0) != QLatin1String("130 100001"))
            QThread::msleep(100);
    }
    EXPECT_EQ(whois.value(0), QStringLiteral("130 100001"));
    alice->Send(QStringLiteral("ISON 100001"));
    EXPECT_EQ(alice->Read().value_or(QString()), bobSeen);
    server.Stop();
}
