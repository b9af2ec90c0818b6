#pragma once
// The HTTP proxy every download and web request goes through (section
// Client of talvo.ini: UseIESettings, UseProxy, ProxyServer, ProxyPort).
//
// With UseIESettings (the default) the proxy is taken from the system's
// settings instead and copied into the three keys each time it is resolved.
// On Linux the system's settings are, in this order:
//  1. the environment: http_proxy (https_proxy for an https site), then
//     all_proxy; the lower-case name first, then the upper-case one. A value
//     is "host:port", "http://[user:password@]host:port/" or a list of
//     "protocol=host:port" items separated by ';' (the http item counts).
//     no_proxy (or NO_PROXY) lists hosts reached directly: "*", or names
//     separated by ',' that match the host and its subdomains (a leading '.'
//     and a ":port" are ignored).
//  2. without any of those, what Qt's QNetworkProxyFactory::systemProxyForQuery
//     answers for the product site: on Debian's Qt that is libproxy, which
//     reads the GNOME and KDE desktop proxy settings and PAC/WPAD.
// The proxy is asked for the product site (web/sitepaths.h), the host nearly
// every request of the program goes to.

#include <QString>
#include <QUrl>
#include <functional>

struct THttpProxy {
    QString Host;
    QString Port;
    bool Use = false;
    // The port as a number; 80 when empty or not a number.
    int PortNumber() const;
    // Host and port when the proxy is in use, else an empty host and 80: what
    // the components take as "proxy host" and "proxy port".
    QString EffectiveHost() const { return Use ? Host : QString(); }
    int EffectivePort() const { return Use ? PortNumber() : 80; }
};

// Splits a system proxy value into host and port.
THttpProxy ParseSystemProxyValue(const QString& value);
// Whether a no_proxy list sends requests to host directly.
bool NoProxyMatches(const QString& noProxy, const QString& host);

// Where the system's proxy is read from; tests replace it.
struct TSystemProxySource {
    // An environment variable's value (empty when unset).
    std::function<QString(const char* name)> Env;
    // The desktop's proxy for a URL as Qt reads it (no host: none).
    std::function<THttpProxy(const QUrl& target)> Desktop;
};
TSystemProxySource DefaultSystemProxySource();
// The system's proxy for requests to target (Use = a host was found and the
// target is not excluded).
THttpProxy SystemHttpProxy(const QUrl& target, const TSystemProxySource& source);
// Replaces the source GetHttpProxySettings reads (an empty source restores
// the default).
void SetSystemProxySource(const TSystemProxySource& source);

THttpProxy GetHttpProxySettings();
void SaveHttpProxySettings(const QString& host, const QString& port, bool use);
