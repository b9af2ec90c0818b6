#pragma once
// A scripted client of the account protocol for tests: connects from a
// chosen loopback source address (sessions are keyed by address), sends
// lines enciphered and padded exactly as the client does, and reads the
// server's lines back deciphered. Blocking calls with time-outs; no event
// loop needed.

#include "net/linecipher.h"

#include <QString>
#include <QStringList>
#include <QTcpSocket>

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

private:
    bool fill(int timeoutMs);

    bool FCrypt;
    QTcpSocket FSocket;
    TLineFramer FFramer{1 << 20};
    QStringList FLines;
    bool FClosed = false;
};
