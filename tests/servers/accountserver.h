#pragma once
// Runs the real talvo-server for tests: a direct child process on free
// loopback ports with its own temporary database, started and stopped by
// the test (stopped by PID: SIGTERM, wait, SIGKILL when it hangs).
//
//   TAccountServerProcess server;
//   ASSERT_TRUE(server.Start({.Demo = true}));
//   connect to server.Address():server.LoginPort() ...
//   server.Stop();
//
// The database stays in the object's temporary directory across Stop and
// Start, so a restart keeps the accounts. With Postgres set it is that
// database instead (several processes may share it, each a login server, a
// main server or both).

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>

struct TAccountServerConfig {
    bool Demo = false; // seed (into an empty database) and list the demo accounts
    bool Crypt = true; // false: --no-crypt
    QString BindAddress = QStringLiteral("127.0.0.1");
    QString AnnounceAddress; // main-server address sent with 101; empty: the server's default
    quint16 LoginPort = 0;   // 0: a free port chosen by the server
    quint16 MainPort = 0;
    double LoginTimeoutSec = 0;   // 0: the server's default (30 s)
    double SessionTimeoutSec = 0; // 0: the server's default (300 s)
    int HashIterations = 0;       // 0: the server's default
    // A libpq connection string: the shared PostgreSQL store (--postgres)
    // instead of the SQLite file in the object's directory.
    QString Postgres;
    QString Role; // login, main or both; empty: the server's default (both)
    // PEM files for TLS (--tls-cert, --tls-key; testcert.h makes them), and
    // --require-tls.
    QString TlsCertificate;
    QString TlsKey;
    bool RequireTls = false;
    QStringList ExtraArguments;
};

struct TDemoAccountInfo {
    qint64 TID = 0;
    QString Nick;
    QString Password;
};

class TAccountServerProcess {
public:
    TAccountServerProcess();
    ~TAccountServerProcess();
    TAccountServerProcess(const TAccountServerProcess&) = delete;
    TAccountServerProcess& operator=(const TAccountServerProcess&) = delete;

    // Starts the server and waits until its listeners are up. False when it
    // did not come up in time (Log() tells why); the process is then stopped.
    bool Start(const TAccountServerConfig& config = {}, int timeoutMs = 15000);
    // Sends signal (SIGTERM by default) to the PID and waits; kills it after
    // timeoutMs. True when it exited by itself with code 0.
    bool Stop(int signal = SIGTERM, int timeoutMs = 5000);
    bool IsRunning() const;
    qint64 Pid() const;
    int ExitCode() const { return FExitCode; }

    QString Address() const { return FConfig.BindAddress; }
    quint16 LoginPort() const { return FLoginPort; } // 0 when it serves no logins
    quint16 MainPort() const { return FMainPort; }   // 0 when it is no main server
    QString DatabasePath() const;
    QString Directory() const { return FDir.path(); }

    // Everything the server logged (stderr) and printed (stdout) so far.
    QString Log() const;
    QString Output() const;
    // Waits until the log holds text; true when it does.
    bool WaitForLog(const QString& text, int timeoutMs = 5000) const;
    // The accounts listed by --demo.
    const QList<TDemoAccountInfo>& DemoAccounts() const { return FDemo; }

    // Runs talvo-server with arguments (an administration command) on this
    // database and returns its exit code; its output goes to *output.
    int RunAdmin(const QStringList& arguments, QString* output = nullptr, const QByteArray& input = {}) const;

    static QString ServerBinary();

    // Sends SIGHUP (the server reads its certificate again).
    void Reload() const;

    // The next Start and RunAdmin use this store (a restart on another
    // database, an administration command before the first start).
    void SetPostgres(const QString& conninfo) { FConfig.Postgres = conninfo; }

private:
    QStringList storeArguments() const;

    QTemporaryDir FDir;
    QProcess* FProcess = nullptr;
    TAccountServerConfig FConfig;
    quint16 FLoginPort = 0;
    quint16 FMainPort = 0;
    int FExitCode = -1;
    int FStarts = 0;
    QList<TDemoAccountInfo> FDemo;
};
