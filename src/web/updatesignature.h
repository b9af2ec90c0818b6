#pragma once
// Signed update descriptions. The product site signs what its check page
// announces (name, build, date, installer address and the SHA-256 of the
// installer and of the program archive) with an Ed25519 key; the program
// tree carries the public half (update-key.pem) and the client starts
// nothing whose description does not verify with it.
//
// The signed bytes are UpdateSigningText: a fixed first line, then one
// "key=value" line per field in a fixed order, each ended by LF. Page values
// never hold a line feed (the page is read line by line), so the text reads
// back one way only. Values are taken as the page's bytes (Latin-1).
//
// Signing lives here too, so talvo-pack and the tests sign exactly what the
// client checks.

#include <QByteArray>
#include <QString>

struct TUpdateDescription {
    QString Name;
    QString Version;
    QString Date;
    QString Url;
    QString InstallerSha256; // 64 hex digits
    QString ArchiveSha256;   // 64 hex digits
};

// The bytes the signature covers (hash values in lower case).
QByteArray UpdateSigningText(const TUpdateDescription& description);

// Exactly 64 hexadecimal digits.
bool IsSha256Hex(const QString& text);
// The SHA-256 of a file in lower-case hex; empty when it cannot be read.
QString FileSha256(const QString& path);

// A PEM file holds at most this much.
inline constexpr qint64 kMaxUpdateKeyFileSize = 64 * 1024;

// Whether publicKeyPem is an Ed25519 public key.
bool IsUpdatePublicKey(const QByteArray& publicKeyPem);
// Whether signatureBase64 (64 bytes in base64) is the signature of text by
// the key. False for anything malformed.
bool VerifyUpdateSignature(const QByteArray& publicKeyPem, const QByteArray& text, const QByteArray& signatureBase64);

// A new Ed25519 key pair as PEM (private key unencrypted, PKCS#8).
bool GenerateUpdateKeyPair(QByteArray* privateKeyPem, QByteArray* publicKeyPem);
// The public half of a private key as PEM; empty when privateKeyPem is not
// an unencrypted Ed25519 private key.
QByteArray UpdatePublicKeyOf(const QByteArray& privateKeyPem);
// The base64 signature of text; empty when privateKeyPem is not an
// unencrypted Ed25519 private key.
QByteArray SignUpdateText(const QByteArray& privateKeyPem, const QByteArray& text);
