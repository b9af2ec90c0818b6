// talvo-server: the login server and the main server of the account service
// in one single-threaded process (password hashing runs on worker threads);
// with a shared PostgreSQL store, several processes, each a login server, a
// main server or both.
#include "server/accountadmin.h"
#include "server/accountserver.h"
#include "server/epolldispatcher.h"
#include "server/postgresstore.h"
#include "server/servercore.h"
#include "server/serveroptions.h"
#include "server/sessionsync.h"
#include "server/sqlitestore.h"
#include "server/tlscontext.h"

#include "config/version.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThreadPool>

#include <csignal>
#include <cstdio>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {
// Every session holds a socket; let the process use all the descriptors
// it may.
void raiseDescriptorLimit()
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}
} // namespace

int main(int argc, char** argv)
{
    // SIGINT and SIGTERM are read from a signalfd on the event loop, so a
    // shutdown runs as ordinary code. Block them before any thread starts;
    // threads inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // SIGUSR1 logs the reply latency gathered since the last report.
    sigaddset(&stopSignals, SIGUSR1);
    // SIGHUP reads the TLS certificate and key again.
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Thousands of idle connections must not make every loop turn slower.
    QCoreApplication::setEventDispatcher(new TEpollEventDispatcher);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("talvo-server"));
    QCoreApplication::setApplicationVersion(
        QStringLiteral("%1.%2.%3").arg(TALVO_VERSION_MAJOR).arg(TALVO_VERSION_MINOR).arg(TALVO_VERSION_PATCH));
    QTextStream out(stdout);
    QTextStream err(stderr);

    TServerOptions options;
    QString error, text;
    bool exitNow = false;
    if (!ParseServerOptions(QCoreApplication::arguments(), options, error, exitNow, text)) {
        err << "talvo-server: " << error << "\n(see talvo-server --help)\n";
        return 2;
    }
    if (exitNow) {
        out << text;
        return 0;
    }

    // The certificate first: a server that is to offer TLS does not start
    // without it.
    TTlsContext tls;
    if (!options.TlsCertificate.isEmpty() && options.Admin == TAdminCommand::None &&
        !tls.Load(options.TlsCertificate, options.TlsKey, error)) {
        err << "talvo-server: cannot use the TLS certificate: " << error << '\n';
        return 1;
    }

    // The embedded SQLite file, or the PostgreSQL database several
    // processes share.
    std::unique_ptr<TSqliteStore> sqlite;
    std::unique_ptr<TPostgresStore> postgres;
    QString databaseText;
    if (options.Postgres.isEmpty()) {
        sqlite = std::make_unique<TSqliteStore>();
        databaseText = options.DatabasePath;
        if (!sqlite->Open(options.DatabasePath)) {
            err << "talvo-server: cannot open database " << databaseText << ": " << sqlite->LastError() << '\n';
            return 1;
        }
    } else {
        postgres = std::make_unique<TPostgresStore>();
        databaseText = TPostgresStore::Describe(options.Postgres);
        if (!postgres->Open(options.Postgres)) {
            err << "talvo-server: cannot open database " << databaseText << ": " << postgres->LastError() << '\n';
            return 1;
        }
    }
    IAccountStore& store = sqlite ? static_cast<IAccountStore&>(*sqlite) : *postgres;
    if (options.Admin != TAdminCommand::None)
        return RunAdminCommand(store, options, out, err);

    raiseDescriptorLimit();
    TServerCore core(store, options.Settings);
    core.SetTlsFingerprint(tls.Fingerprint());
    // A database that stops answering must not hold the event loop: calls
    // wait a bounded time, then fail at once until it answers again.
    if (postgres)
        postgres->SetTimeout(options.Settings.StoreTimeoutMs, [&core](const QString& text) { core.Log(text); });

    // Searches look at every account: they run on a worker with a
    // connection of its own, while the event loop serves everybody else.
    std::unique_ptr<IAccountStore> searchStore;
    QThreadPool searchPool;
    searchPool.setMaxThreadCount(1);
    if (options.Listen.Main) {
        if (postgres) {
            auto s = std::make_unique<TPostgresStore>();
            if (!s->Open(options.Postgres)) {
                err << "talvo-server: cannot open database " << databaseText << " for searches: " << s->LastError()
                    << '\n';
                return 1;
            }
            s->SetTimeout(options.Settings.StoreTimeoutMs);
            searchStore = std::move(s);
        } else if (options.DatabasePath != QLatin1String(":memory:") && !options.DatabasePath.isEmpty()) {
            auto s = std::make_unique<TSqliteStore>();
            if (!s->Open(options.DatabasePath)) {
                err << "talvo-server: cannot open database " << databaseText << " for searches: " << s->LastError()
                    << '\n';
                return 1;
            }
            searchStore = std::move(s);
        }
        if (searchStore)
            core.SetSearchWorker(searchStore.get(), &searchPool);
    }
    if (options.Demo) {
        QList<TDemoAccount> demo;
        if (!SeedDemoAccounts(store, options.Settings.HashIterations, demo, error)) {
            err << "talvo-server: cannot seed the demo accounts: " << error << '\n';
            return 1;
        }
        if (demo.isEmpty()) {
            out << "The database holds other accounts; no demo accounts were added.\n";
        } else {
            out << "Demo accounts (TID, nick, password):\n";
            for (const TDemoAccount& a : demo)
                out << "demo account " << a.TID << ' ' << a.Nick << ' ' << a.Password << '\n';
        }
        out.flush();
    }

    TAccountServer server(core, options.Listen);
    if (tls.Loaded())
        server.SetTls(&tls);
    if (!server.Listen(error)) {
        err << "talvo-server: cannot listen: " << error << '\n';
        return 1;
    }
    qint64 accounts = 0;
    store.CountAccounts(accounts);
    core.Log(QStringLiteral("talvo-server %1, database %2 (schema %3, %4 accounts), lines %5, %6")
                 .arg(QCoreApplication::applicationVersion(), databaseText)
                 .arg(sqlite ? sqlite->SchemaVersion() : postgres->SchemaVersion())
                 .arg(accounts)
                 .arg(options.Settings.Crypt ? "enciphered" : "plain")
                 .arg(!tls.Loaded()                 ? "no TLS"
                      : options.Settings.RequireTls ? "TLS required"
                                                    : "TLS offered"));
    if (tls.Loaded())
        core.Log(QStringLiteral("TLS certificate %1: %2; SHA-256 %3")
                     .arg(options.TlsCertificate, tls.Description(), tls.Fingerprint()));
    const QString bindText = server.BindAddress().toString();

    // Sessions shared with the other processes: this one's copy follows the
    // store, and a main server says where it is.
    std::unique_ptr<TSessionSync> sync;
    if (postgres) {
        TMainServerInfo me;
        if (options.Listen.Main) {
            // Clients are sent to the announced address; without one, to a
            // bound address, else to where their login arrived.
            const bool anyAddress = server.BindAddress() == QHostAddress(QHostAddress::AnyIPv4);
            me.Address = !options.Listen.AnnounceAddress.isEmpty() ? options.Listen.AnnounceAddress
                         : anyAddress                              ? QString()
                                                                   : bindText;
            me.Port = server.MainPort();
            // A login inside TLS hands this out for the client to pin.
            me.Fingerprint = tls.Fingerprint();
            me.Endpoint = (me.Address.isEmpty() ? bindText : me.Address) + u':' + QString::number(me.Port);
        }
        core.ShareSessions(postgres.get(), me.Endpoint);
        sync = std::make_unique<TSessionSync>(core, *postgres);
        sync->SetMain(me);
        if (!sync->Start(error)) {
            err << "talvo-server: cannot read the sessions: " << error << '\n';
            return 1;
        }
        core.Log(QStringLiteral("shared sessions: %1 on-line, %2 main servers alive%3")
                     .arg(core.SessionCount())
                     .arg(core.MainServers().size())
                     .arg(me.Endpoint.isEmpty() ? QString() : QStringLiteral(", this one is ") + me.Endpoint));
    }
    QStringList listening;
    if (options.Listen.Login)
        listening << QStringLiteral("login %1:%2").arg(bindText).arg(server.LoginPort());
    if (options.Listen.Main)
        listening << QStringLiteral("main %1:%2").arg(bindText).arg(server.MainPort());
    core.Log(QStringLiteral("listening: ") + listening.join(QStringLiteral(", ")));

    const int sigFd = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (sigFd < 0) {
        err << "talvo-server: signalfd failed\n";
        return 1;
    }
    QSocketNotifier notifier(sigFd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        signalfd_siginfo info{};
        if (read(sigFd, &info, sizeof info) != ssize_t(sizeof info))
            return;
        if (info.ssi_signo == SIGUSR1) {
            core.ReportLatency(QStringLiteral("since the last report"));
            return;
        }
        if (info.ssi_signo == SIGHUP) {
            if (!tls.Loaded()) {
                core.Log(QStringLiteral("SIGHUP: no TLS certificate to read again"));
                return;
            }
            const QString before = tls.Fingerprint();
            QString why;
            if (!tls.Reload(why)) {
                core.Log(QStringLiteral("SIGHUP: the TLS certificate stays as it was: %1").arg(why));
                return;
            }
            // New handshakes use it; those under way and open connections
            // keep the one they began with.
            core.SetTlsFingerprint(tls.Fingerprint());
            core.Log(QStringLiteral("SIGHUP: TLS certificate read again: %1; SHA-256 %2%3")
                         .arg(tls.Description(), tls.Fingerprint(),
                              tls.Fingerprint() == before ? QStringLiteral(" (unchanged)") : QString()));
            if (sync)
                sync->SetFingerprint(tls.Fingerprint());
            return;
        }
        core.Log(QStringLiteral("signal %1: shutting down").arg(info.ssi_signo));
        QCoreApplication::quit();
    });

    const int rc = QCoreApplication::exec();
    notifier.setEnabled(false);
    core.ReportLatency(QStringLiteral("until shutdown"));
    // Off the list of main servers first, so no login is sent here any more.
    if (sync)
        sync->Stop();
    server.Shutdown();
    // A search still running finishes before its store closes.
    searchPool.waitForDone();
    core.SetSearchWorker(nullptr, nullptr);
    searchStore.reset();
    close(sigFd);
    if (sqlite)
        sqlite->Close();
    if (postgres)
        postgres->Close();
    core.Log(QStringLiteral("stopped"));
    return rc;
}
