// Memory of the browser window with the news page of the sample site: the
// built site (site/www of the build) is served by the tests' HTTP server,
// a browser window opens on its news page in this process, and once the
// page has loaded the driver sums the proportional set size (Pss, from
// /proc/<pid>/smaps_rollup) of this process and of every engine helper
// process (QtWebEngineProcess) below it. Most of the memory is in the
// helpers (the page's renderer and the engine's utility processes), so
// both figures are printed.
//
//   bench_browserwindow        (offscreen unless a display is given)

#include "../tests/servers/httpserver.h"
#include "../tests/support/programdir.h"

#include "config/appdir.h"
#include "config/ini.h"
#include "config/lang.h"
#include "config/skinconfig.h"
#include "ui/web/browsercheck.h"
#include "ui/web/formchildie.h"
#include "ui/web/formie.h"
#include "ui/web/talvowebpage.h"
#include "ui/web/webwindows.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {
// Pss of one process in kB (0 when it is gone or unreadable).
long pssKb(int pid)
{
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLong();
    return 0;
}

struct TProc {
    int ppid = 0;
    QByteArray comm;
};

QMap<int, TProc> processes()
{
    QMap<int, TProc> all;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        // "pid (comm) state ppid ...": comm may hold blanks and brackets.
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        all.insert(pid, {rest.value(1).toInt(), stat.mid(open + 1, close - open - 1)});
    }
    return all;
}

// The engine helpers anywhere below this process.
QList<int> engineHelpers()
{
    const QMap<int, TProc> all = processes();
    const int self = int(::getpid());
    QList<int> found;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        // The kernel keeps 15 characters of the name.
        if (!QByteArray("QtWebEngineProcess").startsWith(it->comm))
            continue;
        int p = it->ppid;
        for (int depth = 0; p > 1 && depth < 64; ++depth) {
            if (p == self) {
                found << it.key();
                break;
            }
            p = all.value(p).ppid;
        }
    }
    return found;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the run command does: Chromium's sandbox cannot run as root.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    InstallBrowserMessageFilter();
    QApplication app(argc, argv);

    QTemporaryDir dir;
    MakeProgramDir(dir.path());
    SetAppDir(dir.path());
    OpenLanguage(QStringLiteral("english"));
    OpenSkin(QStringLiteral("Talvo"));

    const QString site = TestBinaryDir() + QStringLiteral("/site/www");
    if (!QFile::exists(site + QStringLiteral("/inline/index.html"))) {
        std::fprintf(stderr, "the built sample site is missing: %s (build the target talvo_site)\n", qPrintable(site));
        return 1;
    }
    TestHttpServer server;
    QString error;
    if (!server.Start(site, &error)) {
        std::fprintf(stderr, "HTTP server: %s\n", qPrintable(error));
        return 1;
    }
    IniWriteString(QStringLiteral("Web"), QStringLiteral("Host"), server.Url());
    if (!BrowserPrecheck(&error)) {
        std::fprintf(stderr, "the browser window cannot run here: %s\n", qPrintable(error));
        return 1;
    }
    const long before = pssKb(int(::getpid()));

    QElapsedTimer clock;
    clock.start();
    const QString news = server.Url(QStringLiteral("/inline/"));
    TFormIE* window = OpenBrowserWindow(news, QString(), 0, true, true, QStringLiteral("News"));
    bool done = false, ok = false;
    QObject::connect(window->CurrentChild()->Page(), &QWebEnginePage::loadFinished, [&](bool r) {
        done = true;
        ok = r;
    });
    if (!waitFor([&] { return done; }, 60000) || !ok) {
        std::fprintf(stderr, "the news page did not load (%s)\n", done ? "failed" : "timeout");
        return 1;
    }
    const qint64 loadMs = clock.elapsed();
    // Let the page paint and the engine settle before measuring.
    waitFor([] { return false; }, 1500);

    const long program = pssKb(int(::getpid()));
    long helpers = 0;
    const QList<int> pids = engineHelpers();
    for (int pid : pids)
        helpers += pssKb(pid);
    std::printf("browser window with the news page (%s), loaded in %lld ms\n", qPrintable(news),
                static_cast<long long>(loadMs));
    std::printf("  program process:      %7.1f MB Pss (%.1f MB before the window)\n", program / 1024.0,
                before / 1024.0);
    std::printf("  engine helpers (%d):   %7.1f MB Pss\n", int(pids.size()), helpers / 1024.0);
    std::printf("  together:             %7.1f MB Pss\n", (program + helpers) / 1024.0);
    std::fflush(stdout);
    delete window;
    CloseSkin();
    CloseLanguage();
    return 0;
}
