#pragma once
// A scripted client of the account protocol for tests: connects from a
// chosen loopback source address (sessions are keyed by address), sends
// lines enciphered and padded exactly as the client does, and reads the
// server's lines back deciphered. It can turn the connection to TLS
// (STARTTLS, 110, the handshake) and tells the certificate the server
// showed. Blocking calls with time-outs; no event loop needed.

#include "net/linecipher.h"

#include <QSslSocket>
#include <QString>
#include <QStringList>

#include <optional>

class TLineClient {
public:
    explicit TLineClient(bool crypt = true);
    ~TLineClient();

    // sourceAddress (e.g. "127.0.0.7") is bound before connecting; empty:
    // the system's choice.
    bool Connect(const QString& host, quint16 port, const QString& sourceAddress = {}, int timeoutMs = 5000);
    bool IsConnected() const;
    void Close();

    // One line (Windows-1252, enciphered when crypt, CR LF appended).
    void Send(const QString& line);
    // Bytes as they are.
    void SendRaw(const QByteArray& bytes);

    // The next line as a receiver reads it: verb (upper case), one blank and
    // the tail trimmed of codes 0..32; nothing on time-out or close.
    std::optional<QString> Read(int timeoutMs = 5000);
    // The next line exactly as it was sent (deciphered, decoded, untrimmed).
    std::optional<QString> ReadRaw(int timeoutMs = 5000);
    // Lines up to and including the first whose verb is one of codes.
    QStringList ReadUntil(const QStringList& codes, int timeoutMs = 5000);
    // True when the server closes the connection within timeoutMs; lines
    // still arriving before the close are kept for Read.
    bool WaitClosed(int timeoutMs = 5000);
    // Lines received but not read yet.
    qsizetype Pending() const { return FLines.size(); }

    // Sends STARTTLS, waits for 110 and runs the handshake. The certificate
    // is not checked against any authority: the caller compares
    // PeerFingerprint() with the one it expects. False when another answer
    // came (it is kept for Read), something followed 110 in plain text, or
    // the handshake failed (TlsError()).
    bool StartTls(int timeoutMs = 5000);
    // The handshake alone, for a caller that sent STARTTLS and read 110.
    bool Handshake(int timeoutMs = 5000);
    bool IsEncrypted() const { return FSocket.isEncrypted(); }
    // SHA-256 of the certificate the server showed, 64 upper-case hex
    // digits; empty before a handshake.
    QString PeerFingerprint() const;
    QString TlsError() const { return FTlsError; }

private:
    bool fill(int timeoutMs);

    bool FCrypt;
    QSslSocket FSocket;
    QString FTlsError;
    TLineFramer FFramer{1 << 20};
    QStringList FLines;
    bool FClosed = false;
};
