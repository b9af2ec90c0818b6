#pragma once
// The account server's address and port as stored (scrambled) in talvo.ini.

#include <QString>

// Where the client looks for the account server when nothing is configured:
// the login server of the local installation.
inline constexpr const char* kDefaultServerAddress = "127.0.0.1";
inline constexpr const char* kDefaultServerPort = "20000";

QString GetServerAddress();
QString ResetServerAddress();
QString GetServerPort();
QString ResetServerPort();
