// The client's entry point: the single-instance guard, the splash window,
// the main window with its start-up checks, the console, the message loop.

#include "config/appdir.h"
#include "config/diag.h"
#include "config/ini.h"
#include "config/lang.h"
#include "config/settings.h"
#include "config/version.h"
#include "packages/packageimport.h"
#include "platform/desktopintegration.h"
#include "platform/remotecontrol.h"
#include "platform/resourcelib.h"
#include "ui/main/form_main.h"
#include "ui/main/splash.h"
#include "ui/web/browsercheck.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/talvobox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT close the main window the normal way: a client that is
// on-line logs out first.
void closeOnSignals(QWidget& window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto* n = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(n, &QSocketNotifier::activated, &window, [&window] {
        char c;
        [[maybe_unused]] const ssize_t r = ::read(g_signalPipe[0], &c, 1);
        window.close();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

void printHelp()
{
    std::printf("usage: talvo [--appdir DIR] [/background] [--diagnostics] [FILE...]\n"
                "\n"
                "  --appdir DIR     use DIR as the program directory (settings, buddy list,\n"
                "                   messages, skins, avatars); default: the directory of\n"
                "                   the program, or TALVO_APPDIR\n"
                "  /background      start minimised, without the console and the news\n"
                "  --diagnostics    write diagnostic lines to standard error (also the\n"
                "                   setting Client/Diagnostics=1 or TALVO_DIAGNOSTICS=1)\n"
                "  FILE             a skin, avatar or module package to install\n"
                "  --help           show this text\n"
                "  --version        show the version\n");
}

// Shows the splash for its time while the event loop keeps it painted.
void holdSplash(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}
} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Answered before anything needs a display.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--help" || a == "-h" || a == "/?") {
            printHelp();
            return 0;
        }
        if (a == "--version") {
            std::printf("talvo %d.%d.%d (build %d)\n", TALVO_VERSION_MAJOR, TALVO_VERSION_MINOR, TALVO_VERSION_PATCH,
                        TALVO_BUILD);
            return 0;
        }
    }
    // Before the application object: the browser window's engine shares
    // OpenGL contexts, and its known start-up remarks stay off the terminal.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    InstallBrowserMessageFilter();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TALVO"));
    QApplication::setQuitOnLastWindowClosed(false);
    QStringList args = InitAppDir(QApplication::arguments()).mid(1);
    if (args.removeAll(QStringLiteral("--diagnostics")) > 0 || Settings::Diagnostics.Bool())
        SetDiagnostics(true);
    if (!AppDirProblem().isEmpty()) {
        ShowTalvoBox(AppDirProblem(), QString(), 0, QStringLiteral("TALVO"), biFehlerKritisch);
        return 1;
    }

    // One client per program directory.
    TInstanceGuard guard(AppDir());
    if (!guard.Acquired()) {
        // Package files go to the program that runs; it imports them.
        bool handedOn = false;
        for (const QString& a : args) {
            const QFileInfo file(a);
            if (PackageKindOf(a) == TPackageKind::None || !file.isFile())
                continue;
            TRemoteAnswer answer;
            if (!SendRemoteRequest(AppDir(), {kMsgPackageFile, 0, 0, file.absoluteFilePath().toUtf8()}, &answer,
                                   5000) ||
                answer.DwData != 1)
                break;
            handedOn = true;
        }
        if (handedOn)
            return 0;
        OpenLanguage(Settings::Language.String());
        ShowTalvoBox(LangText(QStringLiteral("checks"), 3), QString(), 0, QStringLiteral("TALVO"), biInfo);
        return 0;
    }
    InstallNotifyHooks();

    auto resources = std::make_unique<TResourceLibrary>(ResourceLibraryDir());
    if (!resources->Loaded()) {
        ShowTalvoBox(QStringLiteral("Cannot load resource library. TalvoRes.dll is missing"), resources->ErrorString(),
                     0, QStringLiteral("TALVO"), biFehlerKritisch);
        return 1;
    }
    // The splash holds the library and releases it when it closes.
    auto splash = std::make_unique<TSplashWindow>(std::move(resources));
    splash->show();
    bool ok = false;
    const int splashMs = qEnvironmentVariableIntValue("TALVO_SPLASH_MS", &ok);
    holdSplash(ok ? splashMs : 1500);

    Tform_main form;
    form.InstallWebHooks();
    form.InstallOptionsHooks();
    form.InstallWizardHooks();
    const Tform_main::TCreateResult created = form.FormCreate(args);
    if (created == Tform_main::crStop)
        return 1;
    // A package brings its own menu entry and file types, naming the
    // launcher in /usr/bin.
    if (!RunningFromPackage())
        RegisterDesktopIntegration(QApplication::applicationFilePath());
    TForm_Maximized console;
    splash.reset();
    if (created == Tform_main::crClose)
        return 0;
    if (form.BackgroundStart)
        form.showMinimized();
    else
        form.show();
    form.FirstShow();
    closeOnSignals(form);
    // For the start-up measurement: one line once the window is on screen.
    if (qEnvironmentVariableIsSet("TALVO_STARTUP_REPORT"))
        QTimer::singleShot(0, &form, [&sinceStart] {
            std::fprintf(stderr, "main window shown after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stderr);
        });
    DebugOut(QStringLiteral("started in %1").arg(AppDir()));
    return QApplication::exec();
}
