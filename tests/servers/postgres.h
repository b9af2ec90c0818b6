#pragma once
// A PostgreSQL server for tests: a cluster made with initdb in a temporary
// data directory, the server on a free loopback port (no Unix socket), run
// as the system user "postgres" when the tests run as root (initdb refuses
// root), stopped by PID (SIGINT, a fast shutdown) and waited for. Trust
// authentication on loopback: it lives only as long as the tests.
//
//   TPostgresServer pg;
//   ASSERT_TRUE(pg.Start(&error)) << error;
//   const QString conninfo = pg.CreateDatabase("t1");   // a fresh database
//
// SharedPostgres() starts one for the whole test program on first use and
// stops it when the program ends (also when it is killed: the server gets
// SIGQUIT when its parent dies).

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

class TPostgresServer {
public:
    TPostgresServer() = default;
    ~TPostgresServer();
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;

    bool Start(QString* error = nullptr);
    // SIGINT to the server's PID, wait; SIGKILL when it hangs. True when it
    // ended by itself.
    bool Stop(int timeoutMs = 15000);
    bool IsRunning() const { return FPid > 0; }
    // Stops the server from answering anything, open connections too: the
    // server's process and every process it started get SIGSTOP (by PID);
    // Resume sends SIGCONT. A database that hangs, as far as its clients
    // can tell. False when there is no server.
    bool Pause();
    bool Resume();
    pid_t Pid() const { return FPid; }
    quint16 Port() const { return FPort; }

    // A new empty database; its libpq connection string (empty on failure,
    // with the reason in *error).
    QString CreateDatabase(const QString& name, QString* error = nullptr);
    void DropDatabase(const QString& name);
    QString ConnInfo(const QString& database) const;
    // The server's log so far.
    QString Log() const;

    // Where initdb and postgres are: TALVO_PG_BINDIR, else pg_config
    // --bindir, else the newest /usr/lib/postgresql/*/bin.
    static QString BinDir();

private:
    bool run(const QStringList& args, QString* error);

    QTemporaryDir FDir;
    pid_t FPid = -1;
    quint16 FPort = 0;
};

// One server for the whole test program; null (with the reason) when it
// cannot start.
TPostgresServer* SharedPostgres(QString* error = nullptr);
