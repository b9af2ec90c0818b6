#pragma once
// The server's certificate and key for TLS on the login and main
// connections (PEM files, read at start and again on SIGHUP) and the
// settings every handshake shares: TLS 1.2 at least, the library's default
// ciphers, no compression, no renegotiation, no session resumption (a client
// opens one main connection and keeps it).
//
// Connections take the context current when their handshake begins; a
// reload makes a new one and the old one lives on in the connections that
// use it (the library counts its references).

#include <QString>

#include <openssl/types.h>

class TTlsContext {
public:
    TTlsContext();
    ~TTlsContext();
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;

    // Reads the certificate (chain, leaf first) and its private key. False
    // with error naming the file and the reason; then the context loaded
    // before, if any, stays in use.
    bool Load(const QString& certificatePath, const QString& keyPath, QString& error);
    // Reads the same files again.
    bool Reload(QString& error) { return Load(FCertificatePath, FKeyPath, error); }

    bool Loaded() const { return FContext != nullptr; }
    // What clients pin: SHA-256 of the leaf certificate (DER), 64 upper-case
    // hex digits; empty when nothing is loaded.
    const QString& Fingerprint() const { return FFingerprint; }
    // Subject and end of validity of the leaf certificate, for the log.
    const QString& Description() const { return FDescription; }
    // The context for the next handshake (owned here; SSL_new takes its own
    // reference). Null when nothing is loaded.
    SSL_CTX* Context() const { return FContext; }

    static QString FingerprintOf(X509* certificate);

private:
    SSL_CTX* FContext = nullptr;
    QString FCertificatePath;
    QString FKeyPath;
    QString FFingerprint;
    QString FDescription;
};
