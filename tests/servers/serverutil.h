#pragma once
// Small helpers for the real peers the tests start on loopback.

#include <QString>

// A TCP port on 127.0.0.1 that was free a moment ago.
quint16 FreeLoopbackPort();
// Waits until something accepts TCP connections on host:port.
bool WaitForPort(const QString& host, quint16 port, int timeoutMs);
