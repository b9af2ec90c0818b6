#pragma once
// Self-signed certificates for tests of TLS on loopback, made with the
// openssl command (as an operator would make one) in a directory of the
// test's own. The fingerprint is computed on the test's side, apart from
// the server's code.

#include <QString>

struct TTestCertificate {
    QString CertificatePath; // PEM
    QString KeyPath;         // PEM, no passphrase
    QString Fingerprint;     // SHA-256 of the DER certificate, 64 upper-case hex digits
};

// Writes <name>.crt and <name>.key into directory (an EC P-256 key, valid
// for a day). False with the reason in error.
bool MakeTestCertificate(const QString& directory, const QString& name, TTestCertificate& certificate,
                         QString* error = nullptr);

// The fingerprint of the first certificate in a PEM file; empty when there
// is none.
QString TestCertificateFingerprint(const QString& pemPath);
