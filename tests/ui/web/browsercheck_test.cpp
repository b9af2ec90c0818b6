// The browser check without the engine: the precheck decides from the
// environment it is given (root, sandbox switches, helper program, platform,
// TALVO_NO_BROWSER), and the message filter keeps only the engine's known
// start-up remarks quiet. Nothing here starts Chromium.
#include "config/diag.h"
#include "ui/web/browsercheck.h"
#include "ui/web/talvowebprofile.h"
#include "waitfor.h"
#include "web/proxysettings.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <vector>

namespace {
// One row of the precheck table: root and vars form the environment, the two helper flags say
// which default helper locations the fake check reports as present, and expected is the precheck's
// answer.
struct PrecheckCase {
    const char* name;
    bool root;
    QList<QPair<QString, QString>> vars;
    const char* platform;
    bool helperInLibexec;
    bool helperBesideProgram;
    bool expected;
    const char* why; // part of the reason when refused
};

// Builds an environment with fixed Qt and program directories. The executable callback copies the
// set of present paths, which always includes /custom/helper. It appends every path it is asked
// about to *asked, which must outlive the returned environment.
TBrowserEnv makeEnv(const PrecheckCase& c, QStringList* asked)
{
    TBrowserEnv env;
    env.root = c.root;
    for (const auto& [k, v] : c.vars)
        env.vars.insert(k, v);
    env.platform = QString::fromLatin1(c.platform);
    env.libexecDir = QStringLiteral("/qt/libexec");
    env.appDir = QStringLiteral("/opt/talvo");
    QSet<QString> present;
    if (c.helperInLibexec)
        present << QStringLiteral("/qt/libexec/QtWebEngineProcess");
    if (c.helperBesideProgram)
        present << QStringLiteral("/opt/talvo/QtWebEngineProcess");
    present << QStringLiteral("/custom/helper");
    env.executable = [present, asked](const QString& path) {
        asked->append(path);
        return present.contains(path);
    };
    return env;
}

using V = QList<QPair<QString, QString>>;
// Shared by the root rows that pass because the sandbox is switched off; the row that also sets
// TALVO_NO_BROWSER shows that the user's switch still wins.
const QPair<QString, QString> kSandboxOff{QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1")};

// The other-flags row shows that only the whole flag --no-sandbox counts, not a word that begins
// with it. The last row has both default helpers present, yet it still fails because the given
// path is missing.
const PrecheckCase kCases[] = {
    {"user, helper in Qt's directory", false, {}, "offscreen", true, false, true, ""},
    {"user, helper beside the program", false, {}, "xcb", false, true, true, ""},
    {"user, no helper anywhere", false, {}, "xcb", false, false, false, "QtWebEngineProcess"},
    // As root the engine would end the whole process at its first page.
    {"root with the sandbox on", true, {}, "xcb", true, false, false, "root"},
    {"root, sandbox switched off", true, V{kSandboxOff}, "offscreen", true, false, true, ""},
    // The engine only asks whether the variable is set.
    {"root, switch set but empty", true, V{{QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QString()}}, "xcb", true,
     false, true, ""},
    {"root, --no-sandbox among the flags", true,
     V{{QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu --no-sandbox")}}, "xcb", true,
     false, true, ""},
    {"root, other flags only", true,
     V{{QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--no-sandboxing --disable-gpu")}}, "xcb", true,
     false, false, "root"},
    {"minimal platform", false, {}, "minimal", true, false, false, "minimal"},
    {"switched off by the user", false, V{{QStringLiteral("TALVO_NO_BROWSER"), QStringLiteral("1")}}, "xcb", true,
     false, false, "TALVO_NO_BROWSER"},
    {"switched off, even with an empty value", true, V{{QStringLiteral("TALVO_NO_BROWSER"), QString()}, kSandboxOff},
     "xcb", true, false, false, "TALVO_NO_BROWSER"},
    // An explicit helper path is the only one the engine tries.
    {"helper path given and present", false,
     V{{QStringLiteral("QTWEBENGINE_PROCESS_PATH"), QStringLiteral("/custom/helper")}}, "xcb", false, false, true, ""},
    {"helper path given but missing", false,
     V{{QStringLiteral("QTWEBENGINE_PROCESS_PATH"), QStringLiteral("/nowhere/helper")}}, "xcb", true, true, false,
     "QtWebEngineProcess"},
};
} // namespace

TEST(BrowserPrecheck, DecidesFromTheEnvironmentAlone)
{
    // A passing row must leave why empty; a refused row must have its why text somewhere in the
    // reason.
    for (const PrecheckCase& c : kCases) {
        SCOPED_TRACE(c.name);
        QStringList asked;
        QString why;
        EXPECT_EQ(BrowserPrecheck(makeEnv(c, &asked), &why), c.expected);
        if (c.expected)
            EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        else
            EXPECT_TRUE(why.contains(QLatin1String(c.why))) << why.toStdString();
    }
}

TEST(BrowserPrecheck, TheSystemValuesAreThisProcesses)
{
    // Reads this process's real environment, so the platform expectation holds only when the tests
    // run on the offscreen platform. /etc/passwd exists but is rejected, so the callback checks
    // for an executable file, not mere existence.
    const TBrowserEnv env = SystemBrowserEnv();
    EXPECT_EQ(env.platform, QStringLiteral("offscreen"));
    EXPECT_FALSE(env.libexecDir.isEmpty());
    ASSERT_TRUE(env.executable);
    EXPECT_FALSE(env.executable(QStringLiteral("/etc/passwd")));
    EXPECT_TRUE(env.executable(QStringLiteral("/bin/sh")));
}

TEST(BrowserUsable, ATestCanForceTheAnswerWithoutAnEngine)
{
    // 0 and 1 force the answer; -1 at the end drops the forced value so that later tests get the
    // real check.
    SetBrowserUsableForTesting(0);
    EXPECT_FALSE(BrowserUsable());
    SetBrowserUsableForTesting(1);
    EXPECT_TRUE(BrowserUsable());
    SetBrowserUsableForTesting(-1);
}

TEST(BrowserUsable, RefusedByThePrecheckWithoutStartingTheEngine)
{
    // The real check with the precheck failing: answers no without an
    // engine start (that would take a second and leave helper processes),
    // from the event loop rather than inside the caller, once for everyone
    // who asked meanwhile.
    qputenv("TALVO_NO_BROWSER", "1");
    SetBrowserUsableForTesting(-1);
    std::vector<bool> answers;
    WhenBrowserChecked([&](bool usable) { answers.push_back(usable); });
    WhenBrowserChecked([&](bool usable) { answers.push_back(usable); });
    EXPECT_TRUE(answers.empty());
    // WaitFor runs the event loop until both answers have arrived; ASSERT_TRUE ends the test if it
    // gives up first.
    ASSERT_TRUE(WaitFor([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    // Clearing the variable before asking again shows that the kept answer is not worked out
    // afresh from the environment.
    qunsetenv("TALVO_NO_BROWSER");
    // The answer is kept for the run, and given at once from now on.
    EXPECT_FALSE(BrowserUsable());
    bool later = true;
    // later starts true, so only a call made before the next line can make the check pass.
    WhenBrowserChecked([&](bool usable) { later = usable; });
    EXPECT_FALSE(later);
}

TEST(BrowserVersion, IsTheEnginesChromiumVersion)
{
    const QString v = BrowserEngineVersion();
    // Four dot-separated numbers, with nothing before or after them.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(v).hasMatch())
        << v.toStdString();
}

TEST(BrowserMessages, OnlyTheKnownStartupRemarksAreQuiet)
{
    EXPECT_TRUE(IsQuietBrowserMessage("default", QStringLiteral("Sandboxing disabled by user.")));
    // A trailing newline does not stop the match, while extra text after a known remark does, as a
    // case below shows.
    EXPECT_TRUE(IsQuietBrowserMessage("default", QStringLiteral("No suitable graphics backend found\n")));
    EXPECT_TRUE(IsQuietBrowserMessage("qt.webenginecontext", QStringLiteral("GL Type: none")));
    // Real trouble stays visible.
    EXPECT_FALSE(IsQuietBrowserMessage(
        "default",
        QStringLiteral("Release of profile requested but WebEnginePage still not deleted. Expect troubles !")));
    EXPECT_FALSE(IsQuietBrowserMessage("default", QStringLiteral("Sandboxing disabled by user. And more")));
    // The category may be null.
    EXPECT_FALSE(IsQuietBrowserMessage(nullptr, QStringLiteral("something else")));
}

// The program's proxy reaches the engine only as a command-line flag: host
// and port come from the options (or the desktop), so they are checked
// before they go onto that line; what the user set there stays.
TEST(BrowserEngineFlags, ProxyOnlyWhenInUseCheckedAndAfterTheUsersFlags)
{
    const auto proxy = [](const char* host, const char* port, bool use) {
        THttpProxy p;
        p.Host = QString::fromUtf8(host);
        p.Port = QString::fromUtf8(port);
        p.Use = use;
        return p;
    };
    // Each row gives the user's own flags, the program's proxy, the flags expected back, and
    // whether a reason for refusing the proxy is expected.
    const struct {
        const char* name;
        const char* user;
        THttpProxy proxy;
        const char* flags;
        bool refused;
    } cases[] = {
        {"off", "", proxy("proxy.lan", "3128", false), "", false},
        {"off keeps the user's", "--no-sandbox", proxy("proxy.lan", "3128", false), "--no-sandbox", false},
        {"on", "", proxy("proxy.lan", "3128", true), "--proxy-server=proxy.lan:3128", false},
        {"after the user's", " --no-sandbox --lang=de ", proxy("10.0.0.1", "8080", true),
         "--no-sandbox --lang=de --proxy-server=10.0.0.1:8080", false},
        {"blanks trimmed", "", proxy("  proxy.lan ", " 3128 ", true), "--proxy-server=proxy.lan:3128", false},
        {"no port is 80", "", proxy("proxy.lan", "", true), "--proxy-server=proxy.lan:80", false},
        {"IPv6 gets brackets", "", proxy("::1", "3128", true), "--proxy-server=[::1]:3128", false},
        {"IPv6 in brackets", "", proxy("[2001:db8::5]", "3128", true), "--proxy-server=[2001:db8::5]:3128", false},
        {"international name", "",
         proxy("b\xc3\xbc"
               "cher.example",
               "3128", true),
         "--proxy-server=xn--bcher-kva.example:3128", false},
        {"the user's proxy wins", "--proxy-server=other:1", proxy("proxy.lan", "3128", true), "--proxy-server=other:1",
         false},
        {"the user's no proxy wins", "--no-proxy-server", proxy("proxy.lan", "3128", true), "--no-proxy-server", false},
        {"blank inside the host", "--x", proxy("proxy.lan --disable-web-security", "3128", true), "--x", true},
        {"quote in the host", "", proxy("proxy\".lan", "3128", true), "", true},
        {"second flag after the host", "", proxy("p;--single-process", "3128", true), "", true},
        {"scheme in the host", "", proxy("http://proxy.lan", "3128", true), "", true},
        {"user in the host", "", proxy("me@proxy.lan", "3128", true), "", true},
        {"empty host", "", proxy("", "3128", true), "", true},
        {"leading hyphen", "", proxy("-proxy.lan", "3128", true), "", true},
        {"bad IPv6", "", proxy("[::1::2]", "3128", true), "", true},
        {"IPv6 with a zone", "", proxy("fe80::1%eth0", "3128", true), "", true},
        {"port zero", "", proxy("proxy.lan", "0", true), "", true},
        {"port too big", "", proxy("proxy.lan", "65536", true), "", true},
        {"port with a flag", "", proxy("proxy.lan", "80 --no-sandbox", true), "", true},
        {"port negative", "", proxy("proxy.lan", "-1", true), "", true},
        {"port highest", "", proxy("proxy.lan", "65535", true), "--proxy-server=proxy.lan:65535", false},
    };
    for (const auto& c : cases) {
        QString refused;
        // The user's flags are trimmed and come first, and the proxy flag is appended after a
        // single blank. A user's own --proxy-server or --no-proxy-server leaves the proxy out
        // without a refusal. A refused proxy returns the user's flags unchanged, as with --x.
        EXPECT_EQ(BrowserEngineFlags(QString::fromUtf8(c.user), c.proxy, &refused), QString::fromUtf8(c.flags))
            << c.name;
        // The host may be a plain name, an IPv4 address, or an IPv6 address, which is put in
        // brackets if they are missing. International names are turned into their xn-- form. A
        // scheme, user part, zone, blank, quote, semicolon, leading hyphen or a port outside 1 to
        // 65535 sets the reason, and an empty port becomes 80.
        EXPECT_EQ(!refused.isEmpty(), c.refused) << c.name << ": " << refused.toStdString();
    }
}
