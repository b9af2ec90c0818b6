#include "server/passwordhash.h"

#include <QRandomGenerator>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {
constexpr qsizetype kSaltBytes = 16;
constexpr quint64 kKeyBytes = 32;
// A stored hash comes from our own database, but an absurd count would
// stall the login thread for minutes.
constexpr int kMaxIterations = 10'000'000;

// OpenSSL's PBKDF2 takes a fifth of the time Qt's does, and a login pays
// for 100,000 iterations.
QByteArray derive(const QString& password, const QByteArray& salt, int iterations)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    const bool ok =
        PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), int(kKeyBytes),
                          reinterpret_cast<unsigned char*>(key.data())) == 1;
    // Hashing runs on worker threads that may outlive OpenSSL's own clean-up
    // at exit: their share of its state goes now, not with the thread.
    OPENSSL_thread_stop();
    return ok ? key : QByteArray();
}

bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && !a.isEmpty() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}
} // namespace

QString HashPassword(const QString& password, int iterations)
{
    iterations = qBound(1, iterations, kMaxIterations);
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), kSaltBytes / 4);
    const QByteArray key = derive(password, salt, iterations);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

bool VerifyPassword(const QString& password, const QString& stored)
{
    const QStringList parts = stored.split(u'$');
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > kMaxIterations)
        return false;
    const auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto key = QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !key || salt.decoded.isEmpty() || key.decoded.size() != qsizetype(kKeyBytes))
        return false;
    return sameBytes(derive(password, salt.decoded, iterations), key.decoded);
}

int HashIterationsOf(const QString& stored)
{
    const QStringList parts = stored.split(u'$');
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return 0;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    return ok && iterations >= 1 && iterations <= kMaxIterations ? iterations : 0;
}
