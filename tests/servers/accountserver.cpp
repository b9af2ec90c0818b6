/*
 * Runs the server binary as a child process for tests, with one QProcess per run that each Start
 * replaces. Start builds the command line from the config and sends stdout and stderr to files in
 * the object's temporary directory; stderr is appended across runs. It then polls that log until
 * this run's "listening:" line gives the ports, and reads the demo accounts from stdout. Stop
 * signals by PID, kills the process if it has not ended after the timeout, and records the exit
 * code. RunAdmin, Log, Output and DatabasePath use the same directory and store arguments, so they
 * see what the running server sees.
 */
#include "accountserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include "testpaths.h"
#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
// Gives an empty string when the file cannot be opened, as before the first Start has created it.
QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}
} // namespace

TAccountServerProcess::TAccountServerProcess() = default;

TAccountServerProcess::~TAccountServerProcess()
{
    Stop();
}

QString TAccountServerProcess::ServerBinary()
{
    return TestBinDir() + QStringLiteral("/talvo-server");
}

QString TAccountServerProcess::DatabasePath() const
{
    return FDir.filePath(QStringLiteral("accounts.db"));
}

QString TAccountServerProcess::Log() const
{
    return readFile(FDir.filePath(QStringLiteral("server.log")));
}

QString TAccountServerProcess::Output() const
{
    return readFile(FDir.filePath(QStringLiteral("server.out")));
}

bool TAccountServerProcess::IsRunning() const
{
    return FProcess && FProcess->state() != QProcess::NotRunning;
}

qint64 TAccountServerProcess::Pid() const
{
    return FProcess ? FProcess->processId() : 0;
}

bool TAccountServerProcess::Start(const TAccountServerConfig& config, int timeoutMs)
{
    // Stops any earlier run and clears what it reported, so a failed Start keeps no ports, demo
    // accounts or exit code from the last run.
    Stop();
    FConfig = config;
    FLoginPort = FMainPort = 0;
    FDemo.clear();
    FExitCode = -1;
    QStringList args{QStringLiteral("--bind"),       config.BindAddress,
                     QStringLiteral("--login-port"), QString::number(config.LoginPort),
                     QStringLiteral("--main-port"),  QString::number(config.MainPort)};
    args << storeArguments();
    if (!config.Role.isEmpty())
        args << QStringLiteral("--role") << config.Role;
    if (config.Demo)
        args << QStringLiteral("--demo");
    if (!config.Crypt)
        args << QStringLiteral("--no-crypt");
    if (!config.AnnounceAddress.isEmpty())
        args << QStringLiteral("--announce") << config.AnnounceAddress;
    if (config.LoginTimeoutSec > 0)
        args << QStringLiteral("--login-timeout") << QString::number(config.LoginTimeoutSec);
    if (config.SessionTimeoutSec > 0)
        args << QStringLiteral("--session-timeout") << QString::number(config.SessionTimeoutSec);
    if (config.HashIterations > 0)
        args << QStringLiteral("--hash-iterations") << QString::number(config.HashIterations);
    if (!config.TlsCertificate.isEmpty())
        args << QStringLiteral("--tls-cert") << config.TlsCertificate;
    if (!config.TlsKey.isEmpty())
        args << QStringLiteral("--tls-key") << config.TlsKey;
    if (config.RequireTls)
        args << QStringLiteral("--require-tls");
    args << config.ExtraArguments;

    // Output goes to files, so a test that does not run the event loop for a
    // while can never block the server on a full pipe.
    FProcess = new QProcess;
    // Gone with the test program, whatever way it ends (a crash, the
    // SIGKILL of a time-out), rather than left serving on its ports.
    const pid_t parent = getpid();
    // The modifier runs in the child between fork and exec. The parent-death setting asks the
    // kernel for SIGTERM when the test program exits. If the parent died before prctl took effect,
    // getppid no longer matches and the child exits with 126 rather than serving with nobody
    // watching.
    FProcess->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(126);
    });
    FProcess->setStandardOutputFile(FDir.filePath(QStringLiteral("server.out")));
    // The log of every run of this object, one after the other.
    FProcess->setStandardErrorFile(FDir.filePath(QStringLiteral("server.log")), QIODevice::Append);
    // Counts this run so the log scan below can tell its "listening:" line from the ones earlier
    // runs appended.
    ++FStarts;
    FProcess->start(ServerBinary(), args);
    if (!FProcess->waitForStarted(timeoutMs)) {
        Stop(SIGKILL);
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("listening: ([^\\n]*)"));
    static const QRegularExpression loginAt(QStringLiteral("login \\S+:(\\d+)"));
    static const QRegularExpression mainAt(QStringLiteral("main \\S+:(\\d+)"));
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Earlier runs append to the same log; the last match is this run's.
        QRegularExpressionMatch last;
        auto it = listening.globalMatch(Log());
        int found = 0;
        while (it.hasNext()) {
            last = it.next();
            ++found;
        }
        // On the third Start, FStarts is 3, so the loop waits until the log holds three listening
        // lines and takes the last. A port the line does not name parses as 0: when the captured
        // text has no "login host:port", LoginPort stays 0.
        if (found >= FStarts) {
            FLoginPort = quint16(loginAt.match(last.captured(1)).captured(1).toUInt());
            FMainPort = quint16(mainAt.match(last.captured(1)).captured(1).toUInt());
            break;
        }
        // Checks the log every 20 ms at most. If the process exits or the deadline passes first,
        // it is killed and Start gives false.
        if (FProcess->waitForFinished(20) || deadline.hasExpired()) {
            Stop(SIGKILL);
            return false;
        }
    }
    // With MultilineOption, ^ and $ match at each stdout line, so every "demo account <id> <nick>
    // <password>" line becomes one entry.
    static const QRegularExpression demoLine(QStringLiteral("^demo account (\\d+) (\\S+) (\\S+)$"),
                                             QRegularExpression::MultilineOption);
    auto it = demoLine.globalMatch(Output());
    while (it.hasNext()) {
        const auto m = it.next();
        FDemo.append({m.captured(1).toLongLong(), m.captured(2), m.captured(3)});
    }
    return true;
}

// Gives false when there is no process. The signal goes to the PID directly, so the caller picks
// it. If the process has not ended after timeoutMs it is killed and the result is false. A process
// that had already exited counts as clean only after a normal exit with code 0.
bool TAccountServerProcess::Stop(int signal, int timeoutMs)
{
    if (!FProcess)
        return false;
    bool clean = false;
    if (FProcess->state() != QProcess::NotRunning) {
        ::kill(pid_t(FProcess->processId()), signal);
        if (!FProcess->waitForFinished(timeoutMs)) {
            FProcess->kill();
            FProcess->waitForFinished(5000);
        } else {
            clean = FProcess->exitStatus() == QProcess::NormalExit && FProcess->exitCode() == 0;
        }
    } else {
        clean = FProcess->exitStatus() == QProcess::NormalExit && FProcess->exitCode() == 0;
    }
    // ExitCode is -1 after a crash or kill, and the process's own code otherwise. Deleting the
    // QProcess makes IsRunning false and Pid 0 until the next Start.
    FExitCode = FProcess->exitStatus() == QProcess::NormalExit ? FProcess->exitCode() : -1;
    delete FProcess;
    FProcess = nullptr;
    return clean;
}

void TAccountServerProcess::Reload() const
{
    // Does nothing when no server runs.
    if (IsRunning())
        ::kill(pid_t(FProcess->processId()), SIGHUP);
}

bool TAccountServerProcess::WaitForLog(const QString& text, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    // Rereads the whole log every 10 ms, so matching text already logged by an earlier run counts
    // at once.
    while (!Log().contains(text)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

QStringList TAccountServerProcess::storeArguments() const
{
    // A Postgres connection string replaces the SQLite file in the temporary directory. Start and
    // RunAdmin both take these arguments, so admin commands act on the server's store.
    if (!FConfig.Postgres.isEmpty())
        return {QStringLiteral("--postgres"), FConfig.Postgres};
    return {QStringLiteral("--db"), DatabasePath()};
}

int TAccountServerProcess::RunAdmin(const QStringList& arguments, QString* output, const QByteArray& input) const
{
    QProcess p;
    // Merged channels put stderr as well as stdout into *output.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(ServerBinary(), storeArguments() + arguments);
    if (!p.waitForStarted(10000))
        return -1;
    // The input is written whole and the write channel is then closed, so a command reading stdin
    // sees end of file rather than waiting.
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    // Gives -1 when the program does not start in 10 s, does not finish in 30 s (it is then
    // killed), or crashes.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
