#pragma once
// Small helpers for the real peers the tests start on loopback.

#include <QString>
#include <QStringList>

// A TCP port on 127.0.0.1 that was free a moment ago.
quint16 FreeLoopbackPort();
// A port that was free a moment ago on every one of the given loopback
// addresses. A port free on 127.0.0.1 may be taken on 127.0.0.2 by another
// test's connection; use this where one port is shared by several addresses.
quint16 FreeLoopbackPortOn(const QStringList& addresses);
// Waits until something accepts TCP connections on host:port.
bool WaitForPort(const QString& host, quint16 port, int timeoutMs);
