// Start-up time of the client: from starting the process to the main window
// on screen, with the splash picture's wait set to 0 and with its usual
// 1500 ms. Runs the built client on a prepared program directory (offscreen
// unless a display is given) several times and reports the median.
//
//   bench_startup [runs]

#include "../tests/support/programdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {
qint64 runOnce(const QString& dir, int splashMs, const QString& runtime)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TALVO_SPLASH_MS"), QString::number(splashMs));
    env.insert(QStringLiteral("TALVO_STARTUP_REPORT"), QStringLiteral("1"));
    // As the run command does: as root the web engine needs its sandbox off,
    // or the start-up warns that pages open in the HTML window.
    if (geteuid() == 0)
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/xdg"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start((TestBinDir() + QStringLiteral("/talvo")), {QStringLiteral("--appdir"), dir});
    qint64 shown = -1;
    while (p.waitForReadyRead(10000)) {
        while (p.canReadLine()) {
            if (p.readLine().startsWith("main window shown")) {
                shown = t.elapsed();
                break;
            }
        }
        if (shown >= 0)
            break;
    }
    p.terminate();
    p.waitForFinished(5000);
    return shown;
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QTemporaryDir dir, runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    MakeProgramDir(dir.path());
    for (int splash : {0, 1500}) {
        QList<qint64> times;
        for (int i = 0; i < runs; ++i)
            times << runOnce(dir.path(), splash, runtime.path());
        std::sort(times.begin(), times.end());
        std::printf("splash wait %4d ms: median %lld ms (min %lld, max %lld, %d runs)\n", splash,
                    static_cast<long long>(times[times.size() / 2]), static_cast<long long>(times.first()),
                    static_cast<long long>(times.last()), runs);
    }
    return 0;
}
