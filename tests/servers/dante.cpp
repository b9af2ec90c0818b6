/*
 * Starts a dante SOCKS server as a child process for tests. EnsureUser prepares the system account
 * that the username method checks, creating it with useradd and chpasswd only when the tests run
 * as root. Start writes a configuration into the temporary directory that listens on a free
 * loopback port and lets loopback clients connect anywhere, then waits for that port. Log and Stop
 * act on the same QProcess.
 */
#include "dante.h"

#include "serverutil.h"

#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

const char* const TestDante::kUser = "talvosocks";
const char* const TestDante::kPassword = "socks-Test-7";

bool TestDante::EnsureUser(QString* error)
{
    QProcess id;
    // id exits with 0 when the account already exists, so nothing has to be created.
    id.start(QStringLiteral("id"), {QLatin1String(kUser)});
    id.waitForFinished();
    if (id.exitCode() == 0)
        return true;
    if (::geteuid() != 0) {
        if (error)
            *error = QStringLiteral("the SOCKS test account does not exist and the tests do not run as root");
        return false;
    }
    QProcess add;
    // No home directory and a shell that refuses logins, so the account only serves the proxy's
    // password check.
    add.start(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-s"), QStringLiteral("/usr/sbin/nologin"),
                                          QLatin1String(kUser)});
    add.waitForFinished();
    QProcess pw;
    pw.start(QStringLiteral("chpasswd"));
    pw.waitForStarted();
    // chpasswd reads "user:password" lines from stdin, and the result rests on its exit code
    // alone.
    pw.write(QByteArray(kUser) + ':' + kPassword + '\n');
    pw.closeWriteChannel();
    pw.waitForFinished();
    if (pw.exitCode() != 0 && error)
        *error = QString::fromLocal8Bit(pw.readAllStandardError());
    return pw.exitCode() == 0;
}

bool TestDante::Start(Auth auth, QString* error)
{
    const QString danted = QStandardPaths::findExecutable(QStringLiteral("danted"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (danted.isEmpty()) {
        if (error)
            *error = QStringLiteral("danted is not installed");
        return false;
    }
    FPort = FreeLoopbackPort();
    // UserPassword makes clients authenticate with the account from EnsureUser; NoAuth asks for
    // nothing.
    const QByteArray method = auth == UserPassword ? "username" : "none";
    QFile conf(FDir.filePath(QStringLiteral("danted.conf")));
    conf.open(QIODevice::WriteOnly);
    conf.write("logoutput: stderr\n"
               "internal: 127.0.0.1 port = " + QByteArray::number(FPort) + "\n"
               "external: 127.0.0.1\n"
               "socksmethod: " + method + "\n"
               "clientmethod: none\n"
               "user.privileged: root\n"
               "user.unprivileged: nobody\n"
               "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
               "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n");
    conf.close();
    FProc.setProcessChannelMode(QProcess::MergedChannels);
    FProc.start(danted, {QStringLiteral("-f"), conf.fileName(), QStringLiteral("-N"), QStringLiteral("1"),
                         QStringLiteral("-p"), FDir.filePath(QStringLiteral("danted.pid"))});
    // Fails when the process does not start within 5 s or WaitForPort gives false within 10 s. The
    // error then carries the output so far.
    if (!FProc.waitForStarted(5000) || !WaitForPort(QStringLiteral("127.0.0.1"), FPort, 10000)) {
        if (error)
            *error = QStringLiteral("danted did not start: ") + Log();
        Stop();
        return false;
    }
    return true;
}

void TestDante::Stop()
{
    if (FProc.state() == QProcess::NotRunning)
        return;
    FProc.terminate();
    if (!FProc.waitForFinished(5000)) {
        FProc.kill();
        FProc.waitForFinished(5000);
    }
}

QString TestDante::Log() const
{
    // readAll consumes the merged output, so each call returns only what arrived since the
    // previous call.
    return QString::fromLocal8Bit(const_cast<QProcess&>(FProc).readAll());
}
