// The HTTP proxy settings: stored keys, and the system's settings when
// UseIESettings asks for them.
#include "config/ini.h"
#include "testtree.h"
#include "web/proxysettings.h"

#include <gtest/gtest.h>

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
}
