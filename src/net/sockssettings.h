#pragma once
// The SOCKS firewall settings (section Client of talvo.ini: SockAuth,
// SockLevel, SockServer, SockPort, SockUserCode, SockPasswd) as each session
// applies them before it connects.

#include "net/asyncsocket.h"

// The account-server session: always through the configured SOCKS server (an
// empty server means none); user code and password only with SockAuth = 1.
TSocksSettings AccountSessionSocks();
// The IRC session: the SOCKS server only when SockAuth is not 0 (then with
// user code and password); otherwise direct, whatever server is configured.
TSocksSettings IrcSessionSocks();
