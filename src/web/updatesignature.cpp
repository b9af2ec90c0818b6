/*
 * Signs and verifies update descriptions with Ed25519 through OpenSSL's EVP interface. It also
 * provides the canonical text to sign, file SHA-256 and a hex check. Keys travel as PEM byte
 * arrays. Each entry point parses them through a size-checked reader that accepts only Ed25519
 * keys, and unique_ptr deleters free every OpenSSL object on each return path.
 */
#include "web/updatesignature.h"

#include <QCryptographicHash>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {
// Ed25519 signatures have this fixed length.
constexpr int kSignatureBytes = 64;

// The deleters let unique_ptr release each OpenSSL object with its matching free call.
struct FreeKey {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct FreeBio {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct FreeMdCtx {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FreePkeyCtx {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;
using BioPtr = std::unique_ptr<BIO, FreeBio>;

// An encrypted key is refused rather than asked for on the terminal.
int noPassphrase(char*, int, int, void*)
{
    return -1;
}

// The memory BIO reads straight from data's buffer, so data must outlive it. Here both live within
// one call.
BioPtr memoryBio(const QByteArray& data)
{
    return BioPtr(BIO_new_mem_buf(data.constData(), int(data.size())));
}

// Takes ownership of whatever was parsed, so a key of another type is freed when it is refused.
KeyPtr ed25519(EVP_PKEY* key)
{
    KeyPtr k(key);
    if (!k || EVP_PKEY_id(k.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return k;
}

KeyPtr readPublic(const QByteArray& pem)
{
    // Empty input, or input over kMaxUpdateKeyFileSize, is refused before OpenSSL parses it.
    if (pem.isEmpty() || pem.size() > kMaxUpdateKeyFileSize)
        return nullptr;
    BioPtr bio = memoryBio(pem);
    return bio ? ed25519(PEM_read_bio_PUBKEY(bio.get(), nullptr, noPassphrase, nullptr)) : nullptr;
}

KeyPtr readPrivate(const QByteArray& pem)
{
    if (pem.isEmpty() || pem.size() > kMaxUpdateKeyFileSize)
        return nullptr;
    BioPtr bio = memoryBio(pem);
    return bio ? ed25519(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr)) : nullptr;
}

// The pointer refers into the BIO's own buffer, so the bytes are copied before the BIO is freed.
QByteArray bioText(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? QByteArray(data, qsizetype(n)) : QByteArray();
}

QByteArray publicPem(EVP_PKEY* key)
{
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_PUBKEY(out.get(), key) != 1)
        return {};
    return bioText(out.get());
}
} // namespace

// Example: the text starts with the header line, then "name=…", "version=…", "date=…", "url=…" and
// the two hash lines. The hashes are lowercased, so a description verifies whatever case its hex
// digits were written in.
QByteArray UpdateSigningText(const TUpdateDescription& d)
{
    QByteArray text = "talvo-update 1\n";
    const auto line = [&text](const char* key, const QString& value) {
        text += key;
        text += '=';
        text += value.toLatin1();
        text += '\n';
    };
    line("name", d.Name);
    line("version", d.Version);
    line("date", d.Date);
    line("url", d.Url);
    line("installer-sha256", d.InstallerSha256.toLower());
    line("archive-sha256", d.ArchiveSha256.toLower());
    return text;
}

// Accepts both cases of hex digit, since UpdateSigningText lowercases them before signing.
bool IsSha256Hex(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

// The file is streamed into the hash rather than read whole. A failed open or read gives an empty
// string.
QString FileSha256(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

bool IsUpdatePublicKey(const QByteArray& publicKeyPem)
{
    return readPublic(publicKeyPem) != nullptr;
}

bool VerifyUpdateSignature(const QByteArray& publicKeyPem, const QByteArray& text, const QByteArray& signatureBase64)
{
    // Surrounding whitespace is trimmed first. Any non-base64 character then fails decoding
    // instead of being skipped.
    const auto decoded =
        QByteArray::fromBase64Encoding(signatureBase64.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kSignatureBytes)
        return false;
    const KeyPtr key = readPublic(publicKeyPem);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, FreeMdCtx> ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, so the digest is null and the whole text is checked in one
    // EVP_DigestVerify call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    const QByteArray& sig = decoded.decoded;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.constData()), size_t(sig.size()),
                            reinterpret_cast<const unsigned char*>(text.constData()), size_t(text.size())) == 1;
}

// Either output pointer may be null. Both outputs are written only after both PEMs exist, so on
// failure neither is touched.
bool GenerateUpdateKeyPair(QByteArray* privateKeyPem, QByteArray* publicKeyPem)
{
    std::unique_ptr<EVP_PKEY_CTX, FreePkeyCtx> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return false;
    // Owning the raw key from here frees it on every later failure.
    const KeyPtr key(raw);
    BioPtr out(BIO_new(BIO_s_mem()));
    // No cipher is given, so the private key is written unencrypted.
    if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return false;
    const QByteArray priv = bioText(out.get());
    const QByteArray pub = publicPem(key.get());
    if (priv.isEmpty() || pub.isEmpty())
        return false;
    if (privateKeyPem)
        *privateKeyPem = priv;
    if (publicKeyPem)
        *publicKeyPem = pub;
    return true;
}

QByteArray UpdatePublicKeyOf(const QByteArray& privateKeyPem)
{
    const KeyPtr key = readPrivate(privateKeyPem);
    return key ? publicPem(key.get()) : QByteArray();
}

// Any failure gives an empty result: a bad key, a failed signing step, or a signature length other
// than 64.
QByteArray SignUpdateText(const QByteArray& privateKeyPem, const QByteArray& text)
{
    const KeyPtr key = readPrivate(privateKeyPem);
    if (!key)
        return {};
    std::unique_ptr<EVP_MD_CTX, FreeMdCtx> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return {};
    unsigned char sig[kSignatureBytes];
    size_t len = sizeof sig;
    if (EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(text.constData()),
                       size_t(text.size())) != 1 ||
        len != sizeof sig)
        return {};
    return QByteArray(reinterpret_cast<const char*>(sig), kSignatureBytes).toBase64();
}
