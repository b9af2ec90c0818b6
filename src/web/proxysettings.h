#pragma once
// The HTTP proxy every download and web request goes through (section
// Client of talvo.ini: UseIESettings, UseProxy, ProxyServer, ProxyPort).
//
// With UseIESettings (the default) the proxy is taken from the system's
// settings instead and copied into the three keys each time it is resolved.
// On this platform the system's settings are the environment variable
// http_proxy (or HTTP_PROXY): "host:port", "http://host:port/" or a list of
// "protocol=host:port" items separated by ';', of which the http item counts.

#include <QString>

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
THttpProxy GetHttpProxySettings();
void SaveHttpProxySettings(const QString& host, const QString& port, bool use);
