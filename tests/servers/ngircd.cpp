/*
 * Writes an ngircd configuration into the object's temporary directory, runs the server as a child
 * process in the foreground, then waits until its loopback ports accept connections. The TLS
 * section and its port are added only when SetTls gave a certificate, and the ident and DNS
 * lookups follow SetIdentLookups, so both must be set before Start. On any start failure the same
 * configuration is run through --configtest to capture a reason. Stop terminates the child and
 * kills it when it does not end in 5 s.
 */
#include "ngircd.h"

#include "serverutil.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

const char* const TestNgircd::kServerName = "irc.test.local";

bool TestNgircd::Start(QString* error, const QString& password)
{
    // Only these two directories are searched, not PATH.
    const QString ngircd = QStandardPaths::findExecutable(QStringLiteral("ngircd"),
                                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (ngircd.isEmpty()) {
        if (error)
            *error = QStringLiteral("ngircd is not installed");
        return false;
    }
    if (!FDir.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary directory");
        return false;
    }
    // Started as root, ngircd drops to "nobody" before it writes its PID
    // file: that account must reach the file's directory.
    const QString run = FDir.filePath(QStringLiteral("run"));
    // The owner gets full access; group and others may only pass through the directory, enough for
    // the unprivileged account to reach run without listing anything else.
    QFile::setPermissions(FDir.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    QDir().mkpath(run);
    // Qt permission flags for read, write and execute for every class of user, so the server's
    // unprivileged account can create its PID file.
    QFile::setPermissions(run, QFile::Permissions(0x7777));

    FPort = FreeLoopbackPort();
    QByteArray ssl;
    if (!FCert.isEmpty()) {
        // A port set by SetTls is kept; 0 takes a free one, which TlsPort() then reports.
        if (FTlsPort == 0)
            FTlsPort = FreeLoopbackPort();
        ssl = "[SSL]\nCertFile = " + FCert.toLocal8Bit() + "\nKeyFile = " + FKey.toLocal8Bit() +
              "\nPorts = " + QByteArray::number(FTlsPort) + "\n";
    }
    const QString confPath = FDir.filePath(QStringLiteral("ngircd.conf"));
    QFile conf(confPath);
    if (!conf.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write ") + confPath;
        return false;
    }
    conf.write("[Global]\n"
               "Name = " +
               QByteArray(kServerName) +
               "\n"
               "Info = Talvo test server\n"
               "AdminInfo1 = Talvo tests\n"
               "AdminInfo2 = loopback\n"
               "AdminEMail = tests@localhost\n"
               "Listen = 127.0.0.1\n"
               "Ports = " +
               QByteArray::number(FPort) +
               "\n"
               "PidFile = " +
               (run + QStringLiteral("/ngircd.pid")).toLocal8Bit() +
               "\n"
               "MotdPhrase = \"Talvo test server\"\n" +
               (password.isEmpty() ? QByteArray() : "Password = " + password.toUtf8() + "\n") +
               "[Limits]\n"
               "PingTimeout = 30\n"
               "PongTimeout = 20\n"
               "MaxNickLength = 30\n"
               "MaxConnectionsIP = 0\n"
               "MaxJoins = 0\n"
               // Tests send bursts on purpose; no penalty delays.
               "MaxPenaltyTime = 0\n"
               "[Options]\n"
               "PAM = no\n"
               // The server asks the ident service only along with its
               // name lookup of the client (then "localhost" on loopback).
               "Ident = " +
               QByteArray(FIdent ? "yes\nDNS = yes\n" : "no\nDNS = no\n") +
               "ScrubCTCP = no\n"
               "OperCanUseMode = yes\n" +
               ssl);
    conf.close();

    // Its log goes nowhere: a peer that vanishes can make it log a lot.
    FProc.setStandardOutputFile(QProcess::nullDevice());
    FProc.setStandardErrorFile(QProcess::nullDevice());
    FProc.start(ngircd, {QStringLiteral("-n"), QStringLiteral("-f"), confPath});
    // The server counts as started only once every configured port accepts connections, each
    // waited for up to 10 s.
    if (!FProc.waitForStarted(5000) || !WaitForPort(QStringLiteral("127.0.0.1"), FPort, 10000) ||
        (FTlsPort && !WaitForPort(QStringLiteral("127.0.0.1"), FTlsPort, 10000))) {
        if (error) {
            QProcess check;
            check.setProcessChannelMode(QProcess::MergedChannels);
            // --configtest reads the same file, with its errors merged into the output; the first
            // 4000 bytes become the error text.
            check.start(ngircd, {QStringLiteral("--configtest"), QStringLiteral("-f"), confPath});
            check.waitForFinished(5000);
            *error = QStringLiteral("ngircd did not start: ") + QString::fromLocal8Bit(check.readAll().left(4000));
        }
        // Stops the child in case it started but never listened.
        Stop();
        return false;
    }
    return true;
}

void TestNgircd::Stop()
{
    if (FProc.state() == QProcess::NotRunning)
        return;
    FProc.terminate(); // SIGTERM to our child's PID
    // Escalates to SIGKILL when the server ignores SIGTERM for 5 s.
    if (!FProc.waitForFinished(5000)) {
        FProc.kill();
        FProc.waitForFinished(5000);
    }
}

bool TestNgircd::MakeCertificate(const QString& dir, const QString& name, const QString& commonName, QString* certFile,
                                 QString* keyFile, QString* error)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        if (error)
            *error = QStringLiteral("openssl is not installed");
        return false;
    }
    *certFile = dir + u'/' + name + QStringLiteral(".crt");
    *keyFile = dir + u'/' + name + QStringLiteral(".key");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // A self-signed certificate with a new P-256 key, written unencrypted (-nodes) and valid for
    // two days.
    p.start(openssl,
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName,
             QStringLiteral("-keyout"), *keyFile, QStringLiteral("-out"), *certFile});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(p.readAll().left(2000));
        return false;
    }
    // ngircd reads them after dropping to an unprivileged account.
    QFile::setPermissions(*certFile, QFile::Permissions(0x6444));
    // Qt flags: owner read and write, everyone else read, so the unprivileged server account can
    // read the key.
    QFile::setPermissions(*keyFile, QFile::Permissions(0x6444));
    return true;
}
