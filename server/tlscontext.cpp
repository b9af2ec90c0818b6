/*
 * Builds the server's TLS context from a PEM certificate chain and a private key without a
 * passphrase, checks that they match, and records the leaf's SHA-256 fingerprint and a one-line
 * description. Load checks both files first, so its error names the file and the reason, then
 * builds a fresh context. Any failure frees only that new context, so the previous context, paths,
 * fingerprint and description stay as they were. takeSslError turns the library's error queue into
 * text and empties it, so a later failure never reports a stale reason.
 */
#include "server/tlscontext.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {
// The library's reason for the last failure, and the queue emptied.
QString takeSslError()
{
    // Code 0 means the queue was empty; that gives "unknown error".
    const unsigned long code = ERR_peek_last_error();
    QString text;
    if (const char* reason = ERR_reason_error_string(code))
        text = QString::fromLatin1(reason);
    else if (code != 0)
        text = QStringLiteral("error %1").arg(code, 0, 16);
    else
        text = QStringLiteral("unknown error");
    ERR_clear_error();
    return text;
}

// A key protected by a passphrase is refused rather than asked for: the
// server has no terminal to ask on.
int noPassphrase(char*, int, int, void*)
{
    // Returning 0 gives an empty passphrase, so reading an encrypted key fails.
    return 0;
}

// Checked before the library reads it, for a message that says what is wrong.
bool readable(const QString& path, const char* what, QString& error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        error = QStringLiteral("%1 %2: no such file").arg(QLatin1String(what), path);
        return false;
    }
    QFile f(path);
    // A directory passes exists() but fails isFile(); the open catches missing permission.
    if (!info.isFile() || !f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1 %2: cannot be read").arg(QLatin1String(what), path);
        return false;
    }
    return true;
}

QString bioText(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The memory BIO's data has no terminating null, so the returned length bounds the copy.
    return n > 0 ? QString::fromUtf8(data, int(n)) : QString();
}
} // namespace

TTlsContext::TTlsContext() = default;

TTlsContext::~TTlsContext()
{
    SSL_CTX_free(FContext);
}

QString TTlsContext::FingerprintOf(X509* certificate)
{
    // Sized for the largest digest; SHA-256 sets n to 32, which hex-encodes to 64 digits.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), md, &n) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(n)).toHex().toUpper());
}

bool TTlsContext::Load(const QString& certificatePath, const QString& keyPath, QString& error)
{
    if (!readable(certificatePath, "certificate", error) || !readable(keyPath, "key", error))
        return false;
    // Cleared first so takeSslError reports this call's failure, not an older one.
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        error = QStringLiteral("TLS: %1").arg(takeSslError());
        return false;
    }
    auto fail = [&](const QString& text) {
        SSL_CTX_free(ctx);
        error = text;
        return false;
    };
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
    // SSL_OP_NO_TICKET covers TLS 1.2 tickets; a count of zero stops TLS 1.3 from sending any.
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // Idle sessions hold no record buffers; thousands of them wait for the
    // next line most of the time.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_default_passwd_cb(ctx, noPassphrase);
    const QByteArray cert = QFile::encodeName(certificatePath);
    const QByteArray key = QFile::encodeName(keyPath);
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.constData()) != 1)
        return fail(QStringLiteral("certificate %1: %2").arg(certificatePath, takeSslError()));
    // Borrowed from ctx and never freed here; it lives as long as ctx does.
    X509* leaf = SSL_CTX_get0_certificate(ctx);
    EVP_PKEY* privateKey = nullptr;
    if (BIO* in = BIO_new_file(key.constData(), "r")) {
        privateKey = PEM_read_bio_PrivateKey(in, nullptr, noPassphrase, nullptr);
        BIO_free(in);
    }
    if (!privateKey)
        return fail(QStringLiteral("key %1: %2 (a PEM private key without a passphrase is needed)")
                        .arg(keyPath, takeSslError()));
    const bool belongs = X509_check_private_key(leaf, privateKey) == 1;
    // Checked before use so a mismatch gets its own message; ctx takes its own reference to the
    // key, so the local one is freed either way.
    const bool used = belongs && SSL_CTX_use_PrivateKey(ctx, privateKey) == 1;
    EVP_PKEY_free(privateKey);
    if (!belongs) {
        ERR_clear_error();
        return fail(QStringLiteral("key %1 does not belong to certificate %2").arg(keyPath, certificatePath));
    }
    if (!used)
        return fail(QStringLiteral("key %1: %2").arg(keyPath, takeSslError()));
    const QString fingerprint = FingerprintOf(leaf);
    if (fingerprint.isEmpty())
        return fail(QStringLiteral("certificate %1: no fingerprint").arg(certificatePath));

    QString description;
    if (BIO* bio = BIO_new(BIO_s_mem())) {
        // Without ESC_MSB, non-ASCII bytes print as they are, and bioText reads them as UTF-8.
        X509_NAME_print_ex(bio, X509_get_subject_name(leaf), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
        description = bioText(bio);
        BIO_free(bio);
    }
    if (BIO* bio = BIO_new(BIO_s_mem())) {
        ASN1_TIME_print(bio, X509_get0_notAfter(leaf));
        description += QStringLiteral(", valid until ") + bioText(bio);
        BIO_free(bio);
    }
    // A negative result means the time is already past; expiry is checked first, so it wins.
    if (X509_cmp_current_time(X509_get0_notAfter(leaf)) < 0)
        description += QStringLiteral(" (expired)");
    else if (X509_cmp_current_time(X509_get0_notBefore(leaf)) > 0)
        description += QStringLiteral(" (not valid yet)");

    // Swapped in only after every check; connections still using the old context keep it alive
    // through their own references.
    SSL_CTX_free(FContext);
    FContext = ctx;
    FCertificatePath = certificatePath;
    FKeyPath = keyPath;
    FFingerprint = fingerprint;
    FDescription = description;
    return true;
}
