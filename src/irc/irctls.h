#pragma once
// What the program keeps about a server's transport security:
//  - the per-server switches (TLS, the SASL account and how strict it is),
//    kept in servers.ini in a section of their own per server, so the
//    "host = port" lines of [Servers] stay as every reader knows them;
//  - the certificates the user accepted although they could not be
//    verified, remembered by SHA-256 fingerprint per host and port in a
//    file of their own in the program directory.

#include "net/certpins.h"

#include <QSslCertificate>
#include <QString>

constexpr quint16 kIrcTlsPort = 6697;
constexpr quint16 kIrcPlainPort = 6667;

struct TIrcServerSecurity {
    bool Tls = false;
    QString SaslAccount;
    QString SaslPassword;        // plain here; scrambled on disk
    bool SaslWithoutTls = false; // the user allows the password over plain text
    bool SaslOptional = false;   // register without the login when it fails
};

namespace IrcServerSecurity {
// The servers.ini section of a host ("Server:" + host in lower case);
// empty for a name that cannot be a section of its own.
// servers.ini in the program directory.
QString ServersFile();
// irccerts.ini in the program directory: the accepted certificates.
QString CertificatesFile();
QString SectionOf(const QString& host);
TIrcServerSecurity Read(const QString& serversIni, const QString& host);
bool Write(const QString& serversIni, const QString& host, const TIrcServerSecurity& s);
// The port to use when none is given.
inline quint16 DefaultPort(bool tls)
{
    return tls ? kIrcTlsPort : kIrcPlainPort;
}
} // namespace IrcServerSecurity

// Accepted certificates of IRC servers (irccerts.ini).
using TIrcCertStore = TCertPinStore;
