#pragma once
// Certificates the user accepted although they could not be verified
// (self-signed, made out for another name, ...), remembered by SHA-256
// fingerprint per host and port: the IRC sessions and the account session
// keep one such file each. Section [Trusted], key "host/port" (host in lower
// case), value the fingerprint as upper-case hex pairs joined by colons. One
// fingerprint per server: a new certificate the user accepts replaces the
// old one.

#include <QSslCertificate>
#include <QString>
#include <QStringList>

// A host name or address usable as an INI name: letters, digits and . - _ :
// only (nothing that ends a key or a section, starts a comment or hides a
// line break), at most 255 characters.
bool UsableIniHost(const QString& host);

class TCertPinStore {
public:
    explicit TCertPinStore(QString fileName) : FFileName(std::move(fileName)) {}

    // Upper-case hex pairs separated by colons; empty for a null certificate.
    static QString Fingerprint(const QSslCertificate& cert);
    // The same pairs in groups of perGroup for reading aloud or comparing by
    // eye (blanks between the groups), one line per perLine groups.
    static QStringList FingerprintLines(const QSslCertificate& cert, int perGroup = 4, int perLine = 4);

    // The remembered fingerprint for host and port; empty when none.
    QString Remembered(const QString& host, quint16 port) const;
    bool IsTrusted(const QString& host, quint16 port, const QSslCertificate& cert) const;
    // False when the file cannot be written or the host is no usable name.
    bool Trust(const QString& host, quint16 port, const QSslCertificate& cert);
    bool Forget(const QString& host, quint16 port);
    // The ports of host that have a remembered certificate.
    QList<quint16> PortsOf(const QString& host) const;
    // Forgets the certificates of host on every port; false when the file
    // could not be written.
    bool ForgetHost(const QString& host);

    // Servers that spoke TLS to this client once (section [Encrypted]): they
    // are never talked to in plain text again. Forgetting a certificate
    // leaves this mark.
    bool WasEncrypted(const QString& host, quint16 port) const;
    bool MarkEncrypted(const QString& host, quint16 port);

    const QString& FileName() const { return FFileName; }

private:
    QString FFileName;
};
