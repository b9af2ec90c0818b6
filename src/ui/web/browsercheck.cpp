/*
 * Decides whether the embedded browser can run and keeps that answer for the rest of the process.
 * BrowserPrecheck tests the environment without starting the engine. It looks at an opt-out
 * variable, the platform plug-in, the engine's helper program and the sandbox setting when running
 * as root. WhenBrowserChecked then starts a TEngineProbe, which loads a tiny page; answer stores
 * the result in g_answer and calls every queued callback. BrowserUsable waits for the same answer
 * in a local event loop, and SetBrowserUsableForTesting overrides it. Separately, a message
 * handler hides known engine start-up noise unless diagnostics are on.
 */
#include "ui/web/browsercheck.h"

#include "config/diag.h"
#include "ui/web/talvowebprofile.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTimer>
#include <QWebEnginePage>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
constexpr int kProbeTimeoutMs = 15000;

// -1 lets the real check run; 0 or 1, set by SetBrowserUsableForTesting, answers no or yes at
// once.
int g_forced = -1;
// Empty until the first check answers; after that, every call is answered from it.
std::optional<bool> g_answer;

const QString kHelper = QStringLiteral("QtWebEngineProcess");

bool sandboxOff(const QProcessEnvironment& vars)
{
    // The engine only asks whether the variable is set.
    if (vars.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")))
        return true;
    // Flags are split on spaces and must match exactly, so "--no-sandbox=1" does not count.
    const QStringList flags = vars.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")).split(u' ', Qt::SkipEmptyParts);
    return flags.contains(QStringLiteral("--no-sandbox"));
}

// Loads a tiny document in a hidden page: the engine starts, renders and
// reports back, or it does not. Runs beside the event loop; done is called
// once, from the event loop, with the answer and the reason when it is no.
class TEngineProbe : public QObject {
public:
    // The probe page uses the shared profile, so the profile is created here if no page made it
    // earlier.
    explicit TEngineProbe(std::function<void(bool, const QString&)> done)
        : FPage(new QWebEnginePage(TalvoWebProfile(), this)), FDone(std::move(done))
    {
        // A successful load alone does not finish the probe: the title may arrive before or after
        // it, so both signals call check, which needs both.
        QObject::connect(FPage, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            FLoaded = ok;
            if (!ok)
                finish(false, QStringLiteral("the test page did not load"));
            else
                check();
        });
        QObject::connect(FPage, &QWebEnginePage::titleChanged, this, [this] { check(); });
        QObject::connect(FPage, &QWebEnginePage::renderProcessTerminated, this,
                         [this] { finish(false, QStringLiteral("the engine's page process ended")); });
        FTimer.setSingleShot(true);
        QObject::connect(&FTimer, &QTimer::timeout, this,
                         [this] { finish(false, QStringLiteral("the engine did not answer in time")); });
        FTimer.start(kProbeTimeoutMs);
        FPage->load(QUrl(QStringLiteral("data:text/html,<title>ok</title>")));
    }

private:
    void check()
    {
        if (FLoaded && FPage->title() == QLatin1String("ok"))
            finish(true, QString());
    }
    void finish(bool ok, const QString& why)
    {
        // FDone is emptied on the first call, so a later timeout, title change or process end does
        // nothing; deleteLater keeps the object alive while done runs.
        if (!FDone)
            return;
        FTimer.stop();
        auto done = std::move(FDone);
        FDone = nullptr;
        deleteLater();
        done(ok, why);
    }

    QWebEnginePage* FPage;
    QTimer FTimer;
    bool FLoaded = false;
    std::function<void(bool, const QString&)> FDone;
};

// True while a probe or a queued precheck answer is outstanding; callers arriving then only join
// g_waiting.
bool g_checking = false;
std::vector<std::function<void(bool)>> g_waiting;

void answer(bool ok, const QString& why)
{
    DebugOut(ok ? QStringLiteral("browser window: engine %1 usable").arg(BrowserEngineVersion())
                : QStringLiteral("browser window not usable: %1").arg(why));
    g_answer = ok;
    g_checking = false;
    // Callers may ask again from their callbacks: the list is taken first.
    const std::vector<std::function<void(bool)>> waiting = std::exchange(g_waiting, {});
    for (const auto& w : waiting)
        w(ok);
}
} // namespace

TBrowserEnv SystemBrowserEnv()
{
    TBrowserEnv env;
    // An effective user id of 0 counts as root, whatever the real user id.
    env.root = ::geteuid() == 0;
    env.vars = QProcessEnvironment::systemEnvironment();
    env.platform = QGuiApplication::platformName();
    env.libexecDir = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath);
    env.appDir = QCoreApplication::applicationDirPath();
    // A function rather than a direct file test, so an environment can be built with any answer.
    env.executable = [](const QString& path) {
        const QFileInfo f(path);
        return f.isFile() && f.isExecutable();
    };
    return env;
}

bool BrowserPrecheck(const TBrowserEnv& env, QString* why)
{
    const auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (env.vars.contains(QStringLiteral("TALVO_NO_BROWSER")))
        return fail(QStringLiteral("switched off by TALVO_NO_BROWSER"));
    if (env.platform == QLatin1String("minimal"))
        return fail(QStringLiteral("the platform plug-in \"minimal\" cannot show pages"));
    // Where the engine looks for its helper program: the variable first, then
    // Qt's helper directory, then beside our executable.
    QStringList candidates;
    // A set variable replaces both default places; if it is set but empty, the only candidate is
    // empty and the check fails.
    if (env.vars.contains(QStringLiteral("QTWEBENGINE_PROCESS_PATH")))
        candidates << env.vars.value(QStringLiteral("QTWEBENGINE_PROCESS_PATH"));
    else
        candidates << env.libexecDir + u'/' + kHelper << env.appDir + u'/' + kHelper;
    bool helper = false;
    for (const QString& c : candidates)
        helper = helper || (!c.isEmpty() && env.executable && env.executable(c));
    if (!helper)
        return fail(QStringLiteral("the engine's helper program %1 is missing").arg(kHelper));
    // Running as root without the sandbox switched off fails here.
    if (env.root && !sandboxOff(env.vars))
        return fail(QStringLiteral("running as root needs QTWEBENGINE_DISABLE_SANDBOX=1"));
    return true;
}

bool BrowserPrecheck(QString* why)
{
    return BrowserPrecheck(SystemBrowserEnv(), why);
}

void WhenBrowserChecked(std::function<void(bool usable)> done)
{
    // A forced answer wins, then a cached one; only then is the callback queued.
    if (g_forced >= 0) {
        done(g_forced == 1);
        return;
    }
    if (g_answer) {
        done(*g_answer);
        return;
    }
    g_waiting.push_back(std::move(done));
    if (g_checking)
        return;
    // Set before the precheck or probe starts and cleared in answer; the probe, parented to qApp,
    // calls answer as its callback.
    g_checking = true;
    QString why;
    if (!BrowserPrecheck(&why)) {
        // Answered from the event loop all the same: callers see one order.
        QTimer::singleShot(0, qApp, [why] { answer(false, why); });
        return;
    }
    (new TEngineProbe(&answer))->setParent(qApp);
}

bool BrowserUsable()
{
    if (g_forced >= 0)
        return g_forced == 1;
    if (g_answer)
        return *g_answer;
    QEventLoop loop;
    WhenBrowserChecked([&loop](bool) { loop.quit(); });
    // quit() before exec() would not end the loop, so exec is skipped if the answer already
    // arrived; user input stays unprocessed while waiting.
    if (!g_answer)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Should the loop end without an answer, the browser counts as not usable.
    return g_answer.value_or(false);
}

void SetBrowserUsableForTesting(int answer)
{
    g_forced = answer;
}

QString BrowserEngineVersion()
{
    return QString::fromLatin1(qWebEngineChromiumVersion());
}

namespace {
QtMessageHandler g_previous = nullptr;

void browserMessageFilter(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Fatal messages always pass, and with diagnostics on nothing is hidden.
    if (type != QtFatalMsg && !DiagnosticsOn() && IsQuietBrowserMessage(context.category, message))
        return;
    if (g_previous)
        g_previous(type, context, message);
}
} // namespace

bool IsQuietBrowserMessage(const char* category, const QString& message)
{
    // A null category is treated as empty.
    const QLatin1String cat(category ? category : "");
    // The engine's start-up report (GPU, GL and sandbox details).
    if (cat.startsWith(QLatin1String("qt.webenginecontext")))
        return true;
    static const char* const known[] = {
        "Sandboxing disabled by user.",
        "WebEngineContext used before QtWebEngineCore::initialize() or OpenGL context creation failed.",
        "No suitable graphics backend found",
    };
    // Matched whole after trimming, so a longer message that merely contains one of these texts
    // still shows.
    const QString text = message.trimmed();
    for (const char* k : known)
        if (text == QLatin1String(k))
            return true;
    return false;
}

void InstallBrowserMessageFilter()
{
    static bool installed = false;
    // A second install would make g_previous point at browserMessageFilter itself, and each
    // message would then recurse.
    if (installed)
        return;
    installed = true;
    g_previous = qInstallMessageHandler(browserMessageFilter);
}
