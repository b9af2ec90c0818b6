/*
 * Resolves the HTTP proxy the program uses. The source is either the three stored settings or,
 * when the system-settings switch is on, a lookup that tries environment variables first and then
 * Qt's desktop proxy query. That lookup's result is written back into the settings. A
 * TSystemProxySource bundles the two lookups so they can be replaced. SetSystemProxySource swaps
 * the process-wide source that GetHttpProxySettings reads.
 */
#include "web/proxysettings.h"

#include "config/settings.h"
#include "web/sitepaths.h"

#include <QNetworkProxy>

#include <QtGlobal>

// Example: " 8080 " gives 8080, while "0", "70000", "abc" or an empty port all give 80.
int THttpProxy::PortNumber() const
{
    bool ok = false;
    const int p = Port.trimmed().toInt(&ok);
    return ok && p > 0 && p < 65536 ? p : 80;
}

THttpProxy ParseSystemProxyValue(const QString& value)
{
    QString v = value.trimmed();
    const qsizetype http = v.indexOf(QLatin1String("http="), 0, Qt::CaseInsensitive);
    if (http >= 0) {
        v = v.mid(http + 5);
        const qsizetype end = v.indexOf(u';');
        if (end >= 0)
            v = v.left(end);
    }
    // The environment writes the proxy as a URL; the registry did not.
    const qsizetype scheme = v.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        v = v.mid(scheme + 3);
    const qsizetype at = v.lastIndexOf(u'@');
    if (at >= 0)
        v = v.mid(at + 1);
    while (v.endsWith(u'/'))
        v.chop(1);
    THttpProxy p;
    // Without a colon the whole string is the host and the port stays empty, which PortNumber
    // reads as 80.
    const qsizetype colon = v.indexOf(u':');
    p.Host = colon >= 0 ? v.left(colon) : v;
    p.Port = colon >= 0 ? v.mid(colon + 1) : QString();
    return p;
}

bool NoProxyMatches(const QString& noProxy, const QString& host)
{
    const QString h = host.toLower();
    for (QString entry : noProxy.split(u',', Qt::SkipEmptyParts)) {
        entry = entry.trimmed().toLower();
        if (entry == QLatin1String("*"))
            return true;
        // An IPv6 address in brackets keeps its colons.
        const qsizetype colon = entry.startsWith(u'[') ? -1 : entry.lastIndexOf(u':');
        if (colon > 0)
            entry = entry.left(colon);
        while (entry.startsWith(u'.') || entry.startsWith(u'*'))
            entry.remove(0, 1);
        // An entry made only of dots or asterisks is skipped rather than matching every host.
        if (entry.isEmpty())
            continue;
        if (h == entry || h.endsWith(u'.' + entry))
            return true;
    }
    return false;
}

namespace {
// The upper-case name is read only when the lower-case one is empty or only whitespace.
QString envEither(const TSystemProxySource& source, const char* lower)
{
    QString v = source.Env(lower).trimmed();
    if (v.isEmpty())
        v = source.Env(QByteArray(lower).toUpper().constData()).trimmed();
    return v;
}

// The default source is built on first use, and this same object is the one SetSystemProxySource
// overwrites.
TSystemProxySource& currentSource()
{
    static TSystemProxySource s = DefaultSystemProxySource();
    return s;
}
} // namespace

TSystemProxySource DefaultSystemProxySource()
{
    TSystemProxySource s;
    s.Env = [](const char* name) { return qEnvironmentVariable(name); };
    // Takes the first HTTP-type proxy that has a host, skipping direct and other proxy types. A
    // port of 0 or less leaves Port empty.
    s.Desktop = [](const QUrl& target) {
        THttpProxy p;
        const QList<QNetworkProxy> list = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(target));
        for (const QNetworkProxy& proxy : list) {
            if (proxy.type() == QNetworkProxy::HttpProxy && !proxy.hostName().isEmpty()) {
                p.Host = proxy.hostName();
                p.Port = proxy.port() > 0 ? QString::number(proxy.port()) : QString();
                p.Use = true;
                break;
            }
        }
        return p;
    };
    return s;
}

void SetSystemProxySource(const TSystemProxySource& source)
{
    // Only Env decides whether the default is restored. A source with Env but no Desktop is kept,
    // and SystemHttpProxy then skips the desktop step.
    currentSource() = source.Env ? source : DefaultSystemProxySource();
}

THttpProxy SystemHttpProxy(const QUrl& target, const TSystemProxySource& source)
{
    const bool https = target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QString value = envEither(source, https ? "https_proxy" : "http_proxy");
    if (value.isEmpty())
        value = envEither(source, "all_proxy");
    // A non-empty environment value decides alone: a no_proxy match returns an unused empty proxy
    // without asking the desktop.
    if (!value.isEmpty()) {
        if (NoProxyMatches(envEither(source, "no_proxy"), target.host()))
            return THttpProxy{};
        THttpProxy p = ParseSystemProxyValue(value);
        p.Use = !p.Host.isEmpty();
        return p;
    }
    if (!source.Desktop)
        return THttpProxy{};
    THttpProxy p = source.Desktop(target);
    p.Use = !p.Host.isEmpty();
    return p;
}

// The stored values are used unless the switch is nonzero. In that case all three are replaced by
// the system result for the language's site host and written back, even an empty host with Use
// false.
THttpProxy GetHttpProxySettings()
{
    THttpProxy p;
    p.Host = Settings::ProxyServer.String();
    p.Port = Settings::ProxyPort.String();
    p.Use = Settings::UseProxy.Bool();
    if (Settings::UseIESettings.Integer() != 0) {
        p = SystemHttpProxy(QUrl(SiteHost(UseGermanSite())), currentSource());
        SaveHttpProxySettings(p.Host, p.Port, p.Use);
    }
    return p;
}

void SaveHttpProxySettings(const QString& host, const QString& port, bool use)
{
    Settings::ProxyServer.WriteString(host);
    Settings::ProxyPort.WriteString(port);
    Settings::UseProxy.WriteBool(use);
}
