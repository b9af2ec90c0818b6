/*
 * Runs a throwaway PostgreSQL cluster by forking initdb and postgres directly, so their PIDs can
 * be signalled and reaped with waitpid, switching to the postgres account when the tests run as
 * root. Start makes the cluster once per temporary directory, then starts the server on a fresh
 * loopback port and polls it with PQping. Stop, Pause and Resume act on the stored PID, and Pause
 * and Resume also act on its children found through /proc. Databases are created and dropped
 * through one-statement libpq connections as the trusted superuser, and SharedPostgres keeps a
 * single server for the whole program.
 */
#include "postgres.h"

#include "serverutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <libpq-fe.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
// The superuser name given to initdb -U and used in every connection string.
constexpr const char* kSuperUser = "talvo";

struct TRunAs {
    bool Drop = false; // running as root: become postgres
    uid_t Uid = 0;
    gid_t Gid = 0;
};

// Fills as with the postgres account only when the effective user is root; otherwise Drop stays
// false and the call succeeds.
bool runAs(TRunAs& as, QString* error)
{
    if (geteuid() != 0)
        return true;
    const passwd* pw = getpwnam("postgres");
    if (!pw) {
        if (error)
            *error = QStringLiteral("running as root and there is no user postgres to run initdb as");
        return false;
    }
    as.Drop = true;
    as.Uid = pw->pw_uid;
    as.Gid = pw->pw_gid;
    return true;
}

// fork and exec program with args, as the user given, output to log;
// returns the child's PID. dieWithParent: the child gets SIGQUIT (the
// server's immediate shutdown) when the test program dies.
pid_t spawn(const TRunAs& as, const QString& program, const QStringList& args, const QString& log, bool dieWithParent)
{
    // argv is built before fork, because the child, a copy of a possibly multithreaded process,
    // must not allocate.
    std::vector<QByteArray> bytes;
    bytes.push_back(QFile::encodeName(program));
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    const QByteArray logPath = QFile::encodeName(log);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // The parent returns the child's PID, or -1 when fork failed.
    if (pid != 0)
        return pid;
    // The child: only async-signal-safe calls from here on.
    const int fd = open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Output goes to the log only when the log opens; otherwise the child keeps the parent's
    // descriptors.
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
    }
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0)
        dup2(null, 0);
    if (as.Drop) {
        // The supplementary groups and the group are changed before setuid, which removes the
        // right to change them. Any failure ends the child with 126 rather than running it as
        // root.
        if (setgroups(1, &as.Gid) != 0 || setgid(as.Gid) != 0 || setuid(as.Uid) != 0)
            _exit(126);
    }
    // After the change of user, which clears it.
    if (dieWithParent) {
        prctl(PR_SET_PDEATHSIG, SIGQUIT);
        // Covers the case where the parent died before prctl took effect, which would leave the
        // child without the signal.
        if (getppid() != parent)
            _exit(125);
    }
    execv(argv[0], argv.data());
    _exit(127);
}

bool waitFor(pid_t pid, int timeoutMs, int* status)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        // Polls without blocking every 10 ms until the child is reaped or timeoutMs passes.
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid)
            return true;
        // An error other than EINTR, such as there being no such child, also counts as finished.
        if (r < 0 && errno != EINTR)
            return true;
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
}

QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

// One statement on the maintenance database.
bool admin(quint16 port, const QString& sql, QString* error)
{
    const QByteArray conninfo = QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=postgres connect_timeout=10")
                                    .arg(port)
                                    .arg(QLatin1String(kSuperUser))
                                    .toUtf8();
    PGconn* c = PQconnectdb(conninfo.constData());
    bool ok = c && PQstatus(c) == CONNECTION_OK;
    // Notices, such as the one DROP DATABASE IF EXISTS raises for a missing database, are
    // discarded.
    if (c)
        PQsetNoticeProcessor(
            c, [](void*, const char*) {}, nullptr);
    if (ok) {
        PGresult* r = PQexec(c, sql.toUtf8().constData());
        // Success means PGRES_COMMAND_OK, the result of a statement that returns no rows.
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok && error)
            *error = QString::fromUtf8(PQerrorMessage(c)).trimmed();
        PQclear(r);
    } else if (error) {
        *error = c ? QString::fromUtf8(PQerrorMessage(c)).trimmed() : QStringLiteral("out of memory");
    }
    PQfinish(c);
    return ok;
}
} // namespace

TPostgresServer::~TPostgresServer()
{
    Stop();
}

QString TPostgresServer::BinDir()
{
    const QString env = qEnvironmentVariable("TALVO_PG_BINDIR");
    if (!env.isEmpty())
        return env;
    QProcess p;
    p.start(QStringLiteral("pg_config"), {QStringLiteral("--bindir")});
    if (p.waitForFinished(5000) && p.exitCode() == 0) {
        const QString dir = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
        if (QFile::exists(dir + QStringLiteral("/initdb")))
            return dir;
    }
    QDir base(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = base.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Numeric descending order, so 16 is tried before 9, where a text sort would put "9" first.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions)
        if (QFile::exists(base.filePath(v + QStringLiteral("/bin/initdb"))))
            return base.filePath(v + QStringLiteral("/bin"));
    return {};
}

bool TPostgresServer::run(const QStringList& args, QString* error)
{
    TRunAs as;
    if (!runAs(as, error))
        return false;
    // The true argument means initdb is also sent SIGQUIT if the test program dies while it runs.
    const pid_t pid = spawn(as, args.first(), args.mid(1), FDir.filePath(QStringLiteral("initdb.log")), true);
    int status = 0;
    // initdb gets two minutes; on a time-out it is killed and reaped before the failure is
    // reported.
    if (pid < 0 || !waitFor(pid, 120000, &status)) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitFor(pid, 5000, &status);
        }
        if (error)
            *error = QStringLiteral("%1 did not finish").arg(args.first());
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (error)
            *error = QStringLiteral("%1 failed: %2").arg(args.first(), readFile(FDir.filePath("initdb.log")));
        return false;
    }
    return true;
}

bool TPostgresServer::Start(QString* error)
{
    Stop();
    const QString bin = BinDir();
    if (bin.isEmpty()) {
        if (error)
            *error = QStringLiteral("PostgreSQL is not installed (no initdb found; scripts/test installs it)");
        return false;
    }
    if (!FDir.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary directory");
        return false;
    }
    TRunAs as;
    if (!runAs(as, error))
        return false;
    // The server's user must reach its data directory, which must be its own.
    QFile::setPermissions(FDir.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    const QString data = FDir.filePath(QStringLiteral("data"));
    // An existing PG_VERSION means an earlier Start in the same directory made the cluster, so
    // initdb runs only once.
    if (!QFile::exists(data + QStringLiteral("/PG_VERSION"))) {
        QDir().mkpath(data);
        if (as.Drop && chown(QFile::encodeName(data).constData(), as.Uid, as.Gid) != 0) {
            if (error)
                *error = QStringLiteral("cannot give %1 to the user postgres").arg(data);
            return false;
        }
        // PostgreSQL refuses a data directory that others can reach, hence 0700 after the chown.
        chmod(QFile::encodeName(data).constData(), 0700);
        // Trust authentication, UTF8 and the C locale; --no-sync skips flushing to disk, as
        // nothing has to survive the tests.
        if (!run({bin + QStringLiteral("/initdb"), QStringLiteral("-D"), data, QStringLiteral("-U"),
                  QLatin1String(kSuperUser), QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
                  QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync"),
                  QStringLiteral("--no-instructions")},
                 error))
            return false;
    }
    const QString log = FDir.filePath(QStringLiteral("postgres.log"));
    if (as.Drop) {
        // The server appends to its log as postgres.
        QFile(log).open(QIODevice::Append);
        chown(QFile::encodeName(log).constData(), as.Uid, as.Gid);
    }
    // A port that was free a moment ago may be taken by the time the
    // server binds it: a few tries.
    for (int attempt = 0; attempt < 3; ++attempt) {
        FPort = FreeLoopbackPort();
        FPid =
            spawn(as, bin + QStringLiteral("/postgres"),
                  {QStringLiteral("-D"), data, QStringLiteral("-p"), QString::number(FPort), QStringLiteral("-c"),
                   QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"),
                   QStringLiteral("unix_socket_directories="), QStringLiteral("-c"), QStringLiteral("fsync=off"),
                   QStringLiteral("-c"), QStringLiteral("full_page_writes=off"), QStringLiteral("-c"),
                   QStringLiteral("max_connections=300"), QStringLiteral("-c"), QStringLiteral("shared_buffers=32MB")},
                  log, true);
        if (FPid < 0)
            break;
        QElapsedTimer t;
        t.start();
        const QByteArray ping = QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=postgres connect_timeout=2")
                                    .arg(FPort)
                                    .arg(QLatin1String(kSuperUser))
                                    .toUtf8();
        while (t.elapsed() < 60000) {
            int status = 0;
            // The server exited early, for instance on a taken port. FPid is cleared so the Stop
            // below does nothing, and the next attempt takes a new port.
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                break;
            }
            // Succeeds as soon as the server accepts connections; the attempt is abandoned after
            // 60 s.
            if (PQping(ping.constData()) == PQPING_OK)
                return true;
            QThread::msleep(25);
        }
        // A server still running after 60 s is shut down before the next try.
        Stop();
    }
    if (error)
        *error = QStringLiteral("the PostgreSQL server did not start: %1").arg(Log());
    return false;
}

bool TPostgresServer::Stop(int timeoutMs)
{
    // Returns false without a server; FPid is -1 after every Stop, so repeated calls do nothing.
    if (FPid <= 0)
        return false;
    // A paused server could not shut down.
    Resume();
    // SIGINT: the fast shutdown (clients are disconnected, not waited for).
    kill(FPid, SIGINT);
    int status = 0;
    bool clean = waitFor(FPid, timeoutMs, &status);
    if (!clean) {
        kill(FPid, SIGKILL);
        waitFor(FPid, 5000, &status);
    }
    FPid = -1;
    // True only when the server exited on its own within timeoutMs with status 0; a SIGKILL always
    // gives false.
    return clean && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {
// The processes whose parent is pid (the server's backends and helpers).
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t p = pid_t(entry.toInt(&number));
        // Skips entries of /proc that are not process numbers.
        if (!number)
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, the last
        // ')' ends it.
        const QString stat = readFile(QStringLiteral("/proc/%1/stat").arg(p));
        const qsizetype close = stat.lastIndexOf(u')');
        // A process that ended meanwhile gives an empty read and is skipped.
        if (close < 0)
            continue;
        // Example: "812 (postgres: walwriter) S 800 ..." gives the fields "S", "800", ..., so
        // fields[1] is the parent PID 800.
        const QStringList fields = stat.mid(close + 2).split(u' ');
        if (fields.size() > 1 && fields[1].toInt() == pid)
            children.push_back(p);
    }
    return children;
}
} // namespace

bool TPostgresServer::Pause()
{
    if (FPid <= 0)
        return false;
    // The server first, so that it starts no process while its children
    // are stopped.
    kill(FPid, SIGSTOP);
    for (pid_t child : childrenOf(FPid))
        kill(child, SIGSTOP);
    return true;
}

bool TPostgresServer::Resume()
{
    if (FPid <= 0)
        return false;
    // Children resume before the server, the reverse of Pause, so the server is the last to run
    // again.
    for (pid_t child : childrenOf(FPid))
        kill(child, SIGCONT);
    kill(FPid, SIGCONT);
    return true;
}

QString TPostgresServer::ConnInfo(const QString& database) const
{
    return QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3 sslmode=disable gssencmode=disable")
        .arg(FPort)
        .arg(QLatin1String(kSuperUser), database);
}

QString TPostgresServer::CreateDatabase(const QString& name, QString* error)
{
    // The name comes from the tests; it is quoted all the same.
    DropDatabase(name);
    // template0 gives an empty database whatever was added to template1.
    if (!admin(FPort, QStringLiteral("CREATE DATABASE \"%1\" TEMPLATE template0").arg(name), error))
        return {};
    return ConnInfo(name);
}

void TPostgresServer::DropDatabase(const QString& name)
{
    // WITH (FORCE) ends open sessions on the database first; failures are ignored.
    admin(FPort, QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(name), nullptr);
}

QString TPostgresServer::Log() const
{
    return readFile(FDir.filePath(QStringLiteral("postgres.log")));
}

TPostgresServer* SharedPostgres(QString* error)
{
    // These are statics: the server is destroyed, and so stopped, when the program exits normally.
    static std::unique_ptr<TPostgresServer> server;
    static QString failure;
    static bool tried = false;
    if (!tried) {
        // Only one start is ever tried; a failure is remembered and reported to every later
        // caller.
        tried = true;
        auto s = std::make_unique<TPostgresServer>();
        if (s->Start(&failure))
            server = std::move(s);
    }
    if (!server && error)
        *error = failure;
    return server.get();
}
