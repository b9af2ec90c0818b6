#include "web/proxysettings.h"

#include "config/ini.h"

#include <QtGlobal>

namespace {
const QString kClient = QStringLiteral("Client");
}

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
    const qsizetype colon = v.indexOf(u':');
    p.Host = colon >= 0 ? v.left(colon) : v;
    p.Port = colon >= 0 ? v.mid(colon + 1) : QString();
    return p;
}

THttpProxy GetHttpProxySettings()
{
    THttpProxy p;
    p.Host = IniReadString(kClient, QStringLiteral("ProxyServer"));
    p.Port = IniReadString(kClient, QStringLiteral("ProxyPort"));
    p.Use = IniReadBool(kClient, QStringLiteral("UseProxy"), false);
    if (IniReadInteger(kClient, QStringLiteral("UseIESettings"), 1) != 0) {
        QString value = qEnvironmentVariable("http_proxy");
        if (value.isEmpty())
            value = qEnvironmentVariable("HTTP_PROXY");
        const THttpProxy system = ParseSystemProxyValue(value);
        p.Host = system.Host;
        p.Port = system.Port;
        p.Use = !p.Host.isEmpty();
        SaveHttpProxySettings(p.Host, p.Port, p.Use);
    }
    return p;
}

void SaveHttpProxySettings(const QString& host, const QString& port, bool use)
{
    IniWriteString(kClient, QStringLiteral("ProxyServer"), host);
    IniWriteString(kClient, QStringLiteral("ProxyPort"), port);
    IniWriteBool(kClient, QStringLiteral("UseProxy"), use);
}
