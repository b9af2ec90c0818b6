// talvo-server: the login server and the main server of the account service
// in one single-threaded process (password hashing runs on worker threads).
#include "server/accountadmin.h"
#include "server/accountserver.h"
#include "server/epolldispatcher.h"
#include "server/servercore.h"
#include "server/serveroptions.h"
#include "server/sqlitestore.h"

#include "config/version.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdio>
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

    TSqliteStore store;
    if (!store.Open(options.DatabasePath)) {
        err << "talvo-server: cannot open database " << options.DatabasePath << ": " << store.LastError() << '\n';
        return 1;
    }
    if (options.Admin != TAdminCommand::None)
        return RunAdminCommand(store, options, out, err);

    raiseDescriptorLimit();
    TServerCore core(store, options.Settings);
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
    if (!server.Listen(error)) {
        err << "talvo-server: cannot listen: " << error << '\n';
        return 1;
    }
    qint64 accounts = 0;
    store.CountAccounts(accounts);
    core.Log(QStringLiteral("talvo-server %1, database %2 (schema %3, %4 accounts), lines %5")
                 .arg(QCoreApplication::applicationVersion(), options.DatabasePath)
                 .arg(store.SchemaVersion())
                 .arg(accounts)
                 .arg(options.Settings.Crypt ? "enciphered" : "plain"));
    const QString bindText = server.BindAddress().toString();
    core.Log(QStringLiteral("listening: login %1:%2, main %1:%3")
                 .arg(bindText)
                 .arg(server.LoginPort())
                 .arg(server.MainPort()));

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
        core.Log(QStringLiteral("signal %1: shutting down").arg(info.ssi_signo));
        QCoreApplication::quit();
    });

    const int rc = QCoreApplication::exec();
    notifier.setEnabled(false);
    core.ReportLatency(QStringLiteral("until shutdown"));
    server.Shutdown();
    close(sigFd);
    store.Close();
    core.Log(QStringLiteral("stopped"));
    return rc;
}
