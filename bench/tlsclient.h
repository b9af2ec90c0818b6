#pragma once
// The client's side of TLS for the account server's drivers: OpenSSL on the
// drivers' own sockets, after STARTTLS and 110 went by in plain text. The
// server's certificate is checked by its SHA-256 fingerprint, as a client
// does on the main connection after a login inside TLS; the drivers make a
// self-signed one with the openssl command.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>

namespace benchtls {

inline SSL_CTX* ClientContext()
{
    static SSL_CTX* const ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        // Checked by fingerprint instead (Fingerprint below).
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_mode(c, SSL_MODE_RELEASE_BUFFERS);
        return c;
    }();
    return ctx;
}

// SHA-256 of the server's certificate, 64 upper-case hex digits.
inline std::string Fingerprint(SSL* ssl)
{
    X509* peer = SSL_get0_peer_certificate(ssl);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!peer || X509_digest(peer, EVP_sha256(), md, &n) != 1)
        return {};
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", md[i]);
        hex += two;
    }
    return hex;
}

// The fingerprint of the certificate in a PEM file; empty when there is none.
inline std::string FingerprintOfFile(const std::string& pem)
{
    std::string hex;
    if (FILE* f = std::fopen(pem.c_str(), "r")) {
        if (X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            if (X509_digest(x, EVP_sha256(), md, &n) == 1) {
                char two[3];
                for (unsigned int i = 0; i < n; ++i) {
                    std::snprintf(two, sizeof two, "%02X", md[i]);
                    hex += two;
                }
            }
            X509_free(x);
        }
        std::fclose(f);
    }
    return hex;
}

// The handshake on a connected socket (blocking or not: it waits for the
// socket as needed). Null when it failed.
inline SSL* Connect(int fd)
{
    SSL* ssl = SSL_new(ClientContext());
    SSL_set_fd(ssl, fd);
    for (;;) {
        const int r = SSL_connect(ssl);
        if (r == 1)
            return ssl;
        const int e = SSL_get_error(ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
            break;
        pollfd p{fd, short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        if (poll(&p, 1, 30'000) <= 0)
            break;
    }
    ERR_clear_error();
    SSL_free(ssl);
    return nullptr;
}

// Sends all of it (a line or a few; waits for room when the socket is full).
inline bool WriteAll(SSL* ssl, const char* data, int size)
{
    while (size > 0) {
        const int n = SSL_write(ssl, data, size);
        if (n > 0) {
            data += n;
            size -= n;
            continue;
        }
        const int e = SSL_get_error(ssl, n);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
            return false;
        pollfd p{SSL_get_fd(ssl), short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        poll(&p, 1, 1000);
    }
    return true;
}

enum class ReadResult { Some, Closed, Failed };

// Appends what the peer sent: on a non-blocking socket (drain) all that can
// be read now; on a blocking one, waits for one piece.
inline ReadResult ReadSome(SSL* ssl, std::string& out, bool drain)
{
    char buffer[16384];
    bool any = false;
    for (;;) {
        const int n = SSL_read(ssl, buffer, int(sizeof buffer));
        if (n > 0) {
            out.append(buffer, size_t(n));
            any = true;
            if (drain || SSL_pending(ssl) > 0)
                continue;
            return ReadResult::Some;
        }
        const int e = SSL_get_error(ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
            return ReadResult::Some;
        ERR_clear_error();
        if (any)
            return ReadResult::Some;
        return e == SSL_ERROR_ZERO_RETURN ? ReadResult::Closed : ReadResult::Failed;
    }
}

// A self-signed certificate and its key in dir (an EC P-256 key, as the
// server's README suggests). False when the openssl command failed.
inline bool MakeCertificate(const std::string& dir, std::string& certificate, std::string& key)
{
    certificate = dir + "/server.crt";
    key = dir + "/server.key";
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                            "-subj /CN=talvo-bench -keyout '" +
                            key + "' -out '" + certificate + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

} // namespace benchtls
