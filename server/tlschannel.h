#pragma once
// The server's side of TLS on one connection, without a socket of its own:
// the connection hands it the bytes it received and sends the bytes it is
// given. Nothing is buffered here between calls: what was received is taken
// whole (a partial record waits inside the library), and what is to be sent
// comes back at once, so the connection's own caps on unread and unsent
// bytes hold as before.

#include <QByteArray>
#include <QString>

#include <openssl/types.h>

class TTlsChannel {
public:
    explicit TTlsChannel(SSL_CTX* context);
    ~TTlsChannel();
    TTlsChannel(const TTlsChannel&) = delete;
    TTlsChannel& operator=(const TTlsChannel&) = delete;

    enum TResult {
        rOk,     // go on (the handshake may still be under way)
        rClosed, // the peer closed TLS (close_notify)
        rFailed  // handshake or record failure; Error() says why
    };

    // Bytes received from the peer: handshake messages, then records whose
    // plain text is appended to plain. Bytes to send back (handshake,
    // alerts) are appended to out.
    TResult Receive(const QByteArray& received, QByteArray& plain, QByteArray& out);
    // Plain text to send, appended to out as records. False when the channel
    // is not established or failed.
    bool Send(const QByteArray& plain, QByteArray& out);
    // The close_notify alert, appended to out (once).
    void Shutdown(QByteArray& out);

    bool Established() const { return FEstablished; }
    // Protocol and cipher of an established channel ("TLSv1.3
    // TLS_AES_256_GCM_SHA384").
    QString Description() const;
    const QString& Error() const { return FError; }

private:
    friend struct TTlsChannelBio;
    TResult fail(const char* during, int sslError);

    SSL* FSsl = nullptr;
    // The bytes the library reads, while Receive runs.
    const char* FIn = nullptr;
    qsizetype FInLeft = 0;
    // Where the library writes, while a call runs.
    QByteArray* FOut = nullptr;
    bool FEstablished = false;
    bool FShutdown = false;
    bool FFailed = false;
    QString FError;
};
