/*
 * Creates a self-signed certificate and key with the openssl command and computes the
 * certificate's SHA-256 fingerprint in Qt. MakeTestCertificate sets both paths before it runs
 * openssl. It then reads the certificate back through TestCertificateFingerprint, so a run that
 * exits cleanly but writes no readable PEM still fails.
 */
#include "testcert.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QSslCertificate>

QString TestCertificateFingerprint(const QString& pemPath)
{
    const QList<QSslCertificate> all = QSslCertificate::fromPath(pemPath, QSsl::Pem);
    if (all.isEmpty())
        return {};
    // The 32 digest bytes become 64 upper-case hex digits.
    return QString::fromLatin1(all.first().digest(QCryptographicHash::Sha256).toHex().toUpper());
}

bool MakeTestCertificate(const QString& directory, const QString& name, TTestCertificate& certificate, QString* error)
{
    const QDir dir(directory);
    certificate.CertificatePath = dir.filePath(name + QStringLiteral(".crt"));
    certificate.KeyPath = dir.filePath(name + QStringLiteral(".key"));
    QProcess p;
    // Merged channels let the error text hold openssl's messages from stdout and stderr alike.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name,
             QStringLiteral("-keyout"), certificate.KeyPath, QStringLiteral("-out"), certificate.CertificatePath});
    // A run that passes 30 seconds, crashes or exits non-zero fails. Its output and the process
    // error string are joined into the message.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // error is optional here: with null, only false is returned.
        if (error)
            *error = QStringLiteral("openssl req failed: ") + QString::fromLocal8Bit(p.readAll()) + p.errorString();
        return false;
    }
    certificate.Fingerprint = TestCertificateFingerprint(certificate.CertificatePath);
    if (certificate.Fingerprint.isEmpty()) {
        if (error)
            *error = QStringLiteral("no certificate in ") + certificate.CertificatePath;
        return false;
    }
    return true;
}
