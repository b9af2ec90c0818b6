// The HTTP proxy settings: stored keys, and the system's settings when
// UseIESettings asks for them.
#include "config/ini.h"
#include "testtree.h"
#include "web/proxysettings.h"

#include <gtest/gtest.h>

#include <QMap>

namespace {
// Sets an environment variable for the lifetime of the object.
class EnvVar {
public:
    EnvVar(const char* name, const QByteArray& value)
        : FName(name), FOld(qgetenv(name)), FHad(qEnvironmentVariableIsSet(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvVar()
    {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    const char* FName;
    QByteArray FOld;
    bool FHad;
};
} // namespace

TEST(ProxySettings, SystemValues)
{
    struct Case {
        const char* value;
        const char* host;
        const char* port;
    } cases[] = {
        {"http=proxy.example:3128;ftp=other.example:21", "proxy.example", "3128"},
        {"proxy.example:8080", "proxy.example", "8080"},
        {"proxy.example", "proxy.example", ""},
        {"http://user:secret@proxy.example:3128/", "proxy.example", "3128"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const THttpProxy p = ParseSystemProxyValue(QLatin1String(c.value));
        EXPECT_EQ(p.Host, QLatin1String(c.host)) << c.value;
        EXPECT_EQ(p.Port, QLatin1String(c.port)) << c.value;
    }
    THttpProxy p;
    p.Port = QStringLiteral("x");
    EXPECT_EQ(p.PortNumber(), 80);
    p.Port = QStringLiteral("3128");
    EXPECT_EQ(p.PortNumber(), 3128);
    EXPECT_EQ(p.EffectivePort(), 80); // not in use
}

TEST(ProxySettings, StoredOrFromTheSystem)
{
    TestTree t;
    // The environment only: no desktop settings of the machine running the test.
    TSystemProxySource envOnly = DefaultSystemProxySource();
    envOnly.Desktop = nullptr;
    SetSystemProxySource(envOnly);
    EnvVar all("all_proxy", QByteArray());
    EnvVar allUpper("ALL_PROXY", QByteArray());
    EnvVar noProxy("no_proxy", QByteArray());
    EnvVar noProxyUpper("NO_PROXY", QByteArray());
    EnvVar lower("http_proxy", "http://sys.example:8000/");
    EnvVar upper("HTTP_PROXY", QByteArray());
    SaveHttpProxySettings(QStringLiteral("own.example"), QStringLiteral("3128"), true);

    // UseIESettings defaults to 1: the system's proxy, copied into the keys.
    THttpProxy p = GetHttpProxySettings();
    EXPECT_EQ(p.Host, QStringLiteral("sys.example"));
    EXPECT_EQ(p.Port, QStringLiteral("8000"));
    EXPECT_TRUE(p.Use);
    EXPECT_EQ(IniReadString(QStringLiteral("Client"), QStringLiteral("ProxyServer")), QStringLiteral("sys.example"));

    IniWriteInteger(QStringLiteral("Client"), QStringLiteral("UseIESettings"), 0);
    SaveHttpProxySettings(QStringLiteral("own.example"), QStringLiteral("3128"), false);
    p = GetHttpProxySettings();
    EXPECT_EQ(p.Host, QStringLiteral("own.example"));
    EXPECT_FALSE(p.Use);
    EXPECT_EQ(p.EffectiveHost(), QString());

    // No system proxy: direct, and that is stored too.
    IniWriteInteger(QStringLiteral("Client"), QStringLiteral("UseIESettings"), 1);
    EnvVar none("http_proxy", QByteArray());
    p = GetHttpProxySettings();
    EXPECT_EQ(p.Host, QString());
    EXPECT_FALSE(p.Use);
    EXPECT_FALSE(IniReadBool(QStringLiteral("Client"), QStringLiteral("UseProxy"), true));
    SetSystemProxySource({});
}

namespace {
// A system proxy source over a fixed environment and desktop answer.
TSystemProxySource fakeSource(QMap<QString, QString> env, QString desktopHost = QString(),
                              QString desktopPort = QString())
{
    TSystemProxySource s;
    s.Env = [env](const char* name) { return env.value(QLatin1String(name)); };
    s.Desktop = [desktopHost, desktopPort](const QUrl&) {
        THttpProxy p;
        p.Host = desktopHost;
        p.Port = desktopPort;
        return p;
    };
    return s;
}
} // namespace

TEST(ProxySettings, ResolutionRulesOnLinux)
{
    using Env = QMap<QString, QString>;
    struct Case {
        const char* what;
        Env env;
        const char* target;
        const char* desktop;
        const char* host;
        const char* port;
        bool use;
    } cases[] = {
        {"lower case http_proxy", Env{{"http_proxy", "http://a.example:3128/"}}, "http://site.example", "", "a.example",
         "3128", true},
        {"upper case when lower is unset", Env{{"HTTP_PROXY", "b.example:8080"}}, "http://site.example", "",
         "b.example", "8080", true},
        {"lower case wins", Env{{"http_proxy", "a.example:1"}, {"HTTP_PROXY", "b.example:2"}}, "http://site.example",
         "", "a.example", "1", true},
        {"https site takes https_proxy", Env{{"http_proxy", "a.example:1"}, {"https_proxy", "s.example:443"}},
         "https://site.example", "", "s.example", "443", true},
        {"all_proxy as the fallback", Env{{"ALL_PROXY", "http://all.example:9000"}}, "http://site.example", "",
         "all.example", "9000", true},
        {"no_proxy names the site's domain",
         Env{{"http_proxy", "a.example:1"}, {"no_proxy", "localhost,.site.example"}}, "http://www.site.example", "", "",
         "", false},
        {"no_proxy with a port and upper case", Env{{"http_proxy", "a.example:1"}, {"NO_PROXY", "127.0.0.1:20080"}},
         "http://127.0.0.1:20080", "", "", "", false},
        {"no_proxy star", Env{{"http_proxy", "a.example:1"}, {"no_proxy", "*"}}, "http://site.example", "", "", "",
         false},
        {"no_proxy of another domain", Env{{"http_proxy", "a.example:1"}, {"no_proxy", "othersite.example"}},
         "http://site.example", "", "a.example", "1", true},
        {"nothing in the environment: the desktop's", Env{}, "http://site.example", "desk.example", "desk.example",
         "8080", true},
        {"nothing anywhere: direct", Env{}, "http://site.example", "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const THttpProxy p =
            SystemHttpProxy(QUrl(QLatin1String(c.target)), fakeSource(c.env, QLatin1String(c.desktop),
                                                                      *c.desktop ? QStringLiteral("8080") : QString()));
        EXPECT_EQ(p.Host, QLatin1String(c.host));
        EXPECT_EQ(p.Port, QLatin1String(c.port));
        EXPECT_EQ(p.Use, c.use);
    }
}

TEST(ProxySettings, SystemSettingsAreCopiedIntoTheStore)
{
    TestTree t;
    SetSystemProxySource(fakeSource({{QStringLiteral("all_proxy"), QStringLiteral("all.example:9000")}}));
    EXPECT_EQ(GetHttpProxySettings().Host, QStringLiteral("all.example"));
    EXPECT_EQ(IniReadString(QStringLiteral("Client"), QStringLiteral("ProxyPort")), QStringLiteral("9000"));
    EXPECT_TRUE(IniReadBool(QStringLiteral("Client"), QStringLiteral("UseProxy"), false));
    // The site excluded: direct, and that is stored.
    SetSystemProxySource(fakeSource({{QStringLiteral("all_proxy"), QStringLiteral("all.example:9000")},
                                     {QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1")}}));
    EXPECT_FALSE(GetHttpProxySettings().Use);
    EXPECT_EQ(IniReadString(QStringLiteral("Client"), QStringLiteral("ProxyServer")), QString());
    SetSystemProxySource({});
}
