#pragma once
// The account server's address and port as stored (scrambled) in talvo.ini,
// and what an account may hold.

#include <QString>

// Where the client looks for the account server when nothing is configured:
// the login server of the local installation.
inline constexpr const char* kDefaultServerAddress = "127.0.0.1";
inline constexpr const char* kDefaultServerPort = "20000";

// accountcerts.ini in the program directory.
QString AccountCertificatesFile();

QString GetServerAddress();
QString ResetServerAddress();
QString GetServerPort();
QString ResetServerPort();

// What the account server takes for an account: fields that show or edit
// the account's nick and password hold this much, so a value stored here is
// never cut when it is shown.
inline constexpr int kAccountNickMax = 32;
inline constexpr int kAccountPasswordMax = 128;

// A nick the account server may hold and the wire can carry: one line of
// Windows-1252 text of at most kAccountNickMax characters, without blanks at
// either end and without the separators of presence records and of the user
// list (':', '|', '@').
bool IsAccountNick(const QString& nick);
