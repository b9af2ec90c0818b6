// Search driver for talvo-server (a program, not a timed test): fills a
// fresh SQLite database with N accounts (written directly, in one
// transaction), starts the server on it and logs in two sessions. One of
// them sends searches: first hostile ones (a pattern of many '%' that no
// nick matches, so every account is looked at), then ordinary ones
// (%ser12%). Meanwhile the other session sends CU after CU and times the
// answers: what everybody else sees while somebody searches.
//
//   bench_server_search [--accounts 5000] [--searches 10] [--percents 65000]
//                       [--server PATH] [--schema N]
//
// --schema writes the database at an older schema version, for an older
// server (it refuses a newer database).
//
// Reports the time of each kind of search (send to 152) and the CU round
// trips of the other session during the hostile searches.
#include "lineclient.h"

#include "server/passwordhash.h"
#include "server/sqlitestore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {
// Defaults, each overridden by the matching option in main; schema starts at the newest version,
// and main accepts only 1 to kSchemaVersion for it and only 1 to 65400 for percents.
struct Options {
    int accounts = 5000;
    int searches = 10;
    int percents = 65000;
    int schema = kSchemaVersion;
    QString server = QStringLiteral(TALVO_SERVER_BINARY);
};

[[noreturn]] void die(const QString& what)
{
    std::fprintf(stderr, "bench_server_search: %s\n", qPrintable(what));
    std::exit(1);
}

// Sorts a copy, so the caller's order is kept, and takes index min(size-1, p*size). With 10
// values, p 0.5 picks the sixth smallest and p 1.0 the largest. An empty vector gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Accounts 100000 and up, nick userN, password "pw"; a CITY field each.
void seed(const QString& path, int accounts, int schema)
{
    // The store only lays down the tables at the requested schema version; it is closed again so
    // the rows can be written through raw SQLite.
    TSqliteStore store;
    if (!store.Open(path, schema))
        die(QStringLiteral("cannot make the database: ") + store.LastError());
    store.Close();
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        die(QStringLiteral("cannot open the database"));
    // The password is hashed once and the same hash goes into every account, so seeding time does
    // not grow with the hashing cost.
    const QByteArray hash = HashPassword(QStringLiteral("pw"), 1000).toUtf8();
    // One transaction for all rows, committed after the loop; without it each insert would commit
    // on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* account = nullptr;
    sqlite3_stmt* field = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO accounts VALUES (?1, ?2, ?2, 'x@example.org', 1, ?3, 1700000000)", -1, &account,
                       nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO profile VALUES (?1, 'CITY', ?2)", -1, &field, nullptr);
    // Example: i 7 gives id 100007, nick user7 and City7; i 107 gives City7 as well, so there are
    // only 100 distinct cities.
    for (int i = 0; i < accounts; ++i) {
        const QByteArray nick = "user" + QByteArray::number(i);
        const QByteArray city = "City" + QByteArray::number(i % 100);
        sqlite3_bind_int64(account, 1, 100000 + i);
        sqlite3_bind_text(account, 2, nick.constData(), int(nick.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(account, 3, hash.constData(), int(hash.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(field, 1, 100000 + i);
        sqlite3_bind_text(field, 2, city.constData(), int(city.size()), SQLITE_TRANSIENT);
        // Both rows of an account are written before the statements are reset, so the prepared
        // statements can be bound again for the next account.
        if (sqlite3_step(account) != SQLITE_DONE || sqlite3_step(field) != SQLITE_DONE)
            die(QStringLiteral("cannot write an account: ") + QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_reset(account);
        sqlite3_reset(field);
    }
    sqlite3_finalize(account);
    sqlite3_finalize(field);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        die(QStringLiteral("cannot commit the accounts"));
    sqlite3_close(db);
}

// Logs in and opens the main connection; the session's client.
std::unique_ptr<TLineClient> online(quint16 loginPort, quint16 mainPort, const QString& source, qint64 tid)
{
    // The first Read takes the login server's greeting; the login connection is closed when this
    // function returns.
    TLineClient login;
    if (!login.Connect(QStringLiteral("127.0.0.1"), loginPort, source) || !login.Read(10000))
        die(QStringLiteral("no login server"));
    login.Send(QStringLiteral("LOG %1\1pw\1J").arg(tid));
    const QString reply = login.Read(10000).value_or(QString());
    if (!reply.startsWith(QLatin1String("101 ")))
        die(QStringLiteral("login refused: ") + reply);
    auto main = std::make_unique<TLineClient>();
    if (!main->Connect(QStringLiteral("127.0.0.1"), mainPort, source))
        die(QStringLiteral("no main server"));
    // The fourth field of the 101 reply, split at \1, is the session key; the main server answers
    // a good AUTH with 200.
    main->Send(QStringLiteral("AUTH ") + reply.section(QChar(1), 3, 3));
    if (main->Read(10000).value_or(QString()) != QLatin1String("200"))
        die(QStringLiteral("session not named"));
    return main;
}

// Sends the search, waits for its end; milliseconds, and the results.
double search(TLineClient& c, const QString& line, int& results)
{
    // Timing covers the send as well as every line up to 152 or 499. The timeout is 600 s. The
    // result count is the number of lines read minus two, and the closing 152 is one of the two.
    QElapsedTimer t;
    t.start();
    c.Send(line);
    const QStringList got = c.ReadUntil({QStringLiteral("152"), QStringLiteral("499")}, 600'000);
    if (got.isEmpty() || got.last() != QLatin1String("152"))
        die(QStringLiteral("search not answered: ") + got.value(got.size() - 1));
    results = int(got.count() - 2);
    return double(t.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    // Options are read in pairs, so an odd last argument is ignored.
    QCoreApplication app(argc, argv);
    Options o;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& k = args[i];
        const QString& v = args[i + 1];
        if (k == QLatin1String("--accounts"))
            o.accounts = v.toInt();
        else if (k == QLatin1String("--searches"))
            o.searches = v.toInt();
        else if (k == QLatin1String("--percents"))
            o.percents = v.toInt();
        else if (k == QLatin1String("--server"))
            o.server = v;
        else if (k == QLatin1String("--schema"))
            o.schema = v.toInt();
        else
            die(QStringLiteral("unknown option ") + k);
    }
    if (o.accounts < 2 || o.searches < 1 || o.percents < 1 || o.percents > 65400 || o.schema < 1 ||
        o.schema > kSchemaVersion)
        die(QStringLiteral("bad --accounts, --searches, --percents or --schema"));

    // The directory and the database in it are removed when main returns, which is after the
    // server has been stopped.
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("search.db"));
    QElapsedTimer t;
    t.start();
    seed(db, o.accounts, o.schema);
    std::printf("%d accounts written in %.1f s\n", o.accounts, double(t.elapsed()) / 1000);

    QProcess server;
    server.setProgram(o.server);
    server.setArguments({QStringLiteral("--db"), db, QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--login-port"), QStringLiteral("0"), QStringLiteral("--main-port"),
                         QStringLiteral("0"), QStringLiteral("--hash-iterations"), QStringLiteral("1000")});
    // The server is started on port 0 and chooses its own ports, so they are read back from its
    // log.
    server.setStandardErrorFile(dir.filePath(QStringLiteral("server.log")));
    server.start();
    if (!server.waitForStarted())
        die(QStringLiteral("cannot start ") + o.server);
    static const QRegularExpression listening(QStringLiteral("listening: login [\\d.]+:(\\d+), main [\\d.]+:(\\d+)"));
    quint16 loginPort = 0, mainPort = 0;
    // Polls up to 3000 times, 10 ms apart: about 30 s before giving up.
    for (int i = 0; i < 3000 && !loginPort; ++i) {
        QFile f(dir.filePath(QStringLiteral("server.log")));
        if (f.open(QIODevice::ReadOnly)) {
            const QRegularExpressionMatch m = listening.match(QString::fromLocal8Bit(f.readAll()));
            if (m.hasMatch()) {
                loginPort = quint16(m.captured(1).toUInt());
                mainPort = quint16(m.captured(2).toUInt());
            }
        }
        QThread::msleep(10);
    }
    if (!loginPort)
        die(QStringLiteral("the server did not come up"));

    auto searcher = online(loginPort, mainPort, QStringLiteral("127.0.0.2"), 100000);
    // The flags are shared with the thread. Only the thread writes cu, and main reads it only
    // after join.
    std::atomic_bool stop{false};
    std::atomic_bool ready{false};
    std::vector<double> cu;
    // The other session's socket lives in the thread that uses it.
    std::thread bystander([&] {
        auto c = online(loginPort, mainPort, QStringLiteral("127.0.0.3"), 100001);
        // Main waits for this flag and then another 200 ms, so CU round trips are already running
        // when the first hostile search goes out.
        ready = true;
        while (!stop) {
            QElapsedTimer rt;
            rt.start();
            c->Send(QStringLiteral("CU"));
            // Each CU must be answered by 200 alone; the thread pauses 2 ms between round trips.
            if (c->Read(600'000).value_or(QString()) != QLatin1String("200"))
                die(QStringLiteral("CU not answered"));
            cu.push_back(double(rt.nsecsElapsed()) / 1e6);
            QThread::msleep(2);
        }
    });
    while (!ready)
        QThread::msleep(5);
    QThread::msleep(200);

    // The nick pattern is o.percents '%' characters followed by "qq"; with the default this is
    // 65000 '%'.
    const QString hostile =
        QStringLiteral("PROFSRCH USERNAME\1\1\1") + QString(o.percents, u'%') + QStringLiteral("qq\1\1");
    std::vector<double> hostileMs;
    int results = 0;
    // Each search overwrites results, so the report shows the count of the last one.
    for (int i = 0; i < o.searches; ++i)
        hostileMs.push_back(search(*searcher, hostile, results));
    // The bystander stops before the ordinary searches, so cu covers only the hostile searches and
    // the short lead-in before them.
    stop = true;
    bystander.join();
    std::vector<double> ordinaryMs;
    int ordinaryResults = 0;
    for (int i = 0; i < o.searches; ++i)
        ordinaryMs.push_back(
            search(*searcher, QStringLiteral("PROFSRCH USERNAME\1CITY\1\1%ser12%\1city1%\1"), ordinaryResults));
    server.terminate();
    server.waitForFinished(10000);

    // Percentile 1.0 is the largest time taken.
    std::printf("hostile search (%d %% and no match, %d results): p50 %.1f ms, max %.1f ms over %d\n", o.percents,
                results, percentile(hostileMs, 0.5), percentile(hostileMs, 1.0), o.searches);
    std::printf("ordinary search (%d results): p50 %.1f ms, max %.1f ms\n", ordinaryResults,
                percentile(ordinaryMs, 0.5), percentile(ordinaryMs, 1.0));
    std::printf("another session's CU meanwhile: %zu answered, p50 %.2f ms, p99 %.2f ms, max %.1f ms\n", cu.size(),
                percentile(cu, 0.5), percentile(cu, 0.99), percentile(cu, 1.0));
    return 0;
}
