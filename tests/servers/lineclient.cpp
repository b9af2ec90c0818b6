/*
 * Drives one QSslSocket as a blocking line client. Send encodes each line, enciphering it when
 * FCrypt, while fill drains the socket into FFramer, whose frames are deciphered and decoded into
 * the FLines queue. ReadRaw, Read and ReadUntil consume that queue and call fill only when it is
 * empty, so lines that arrived together are handed out one by one. StartTls or Handshake switches
 * the same socket to TLS, and Connect resets the framer, queue, closed flag and TLS error so one
 * object can be reused.
 */
#include "lineclient.h"

#include "config/codec.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>

TLineClient::TLineClient(bool crypt) : FCrypt(crypt) {}

TLineClient::~TLineClient()
{
    Close();
}

bool TLineClient::Connect(const QString& host, quint16 port, const QString& sourceAddress, int timeoutMs)
{
    Close();
    FFramer.Clear();
    FLines.clear();
    FClosed = false;
    FTlsError.clear();
    // Port 0 lets the system pick the local port; a failed bind returns false before any connect
    // is tried.
    if (!sourceAddress.isEmpty() && !FSocket.bind(QHostAddress(sourceAddress), 0))
        return false;
    FSocket.connectToHost(host, port);
    return FSocket.waitForConnected(timeoutMs);
}

bool TLineClient::IsConnected() const
{
    return FSocket.state() == QAbstractSocket::ConnectedState;
}

void TLineClient::Close()
{
    if (FSocket.state() != QAbstractSocket::UnconnectedState) {
        FSocket.abort();
    }
}

void TLineClient::Send(const QString& line)
{
    SendRaw(EncodeWireLine(ToAnsi(line), FCrypt));
}

void TLineClient::SendRaw(const QByteArray& bytes)
{
    FSocket.write(bytes);
    // Blocks up to 5 s so the bytes are on the wire before a following read or handshake.
    FSocket.waitForBytesWritten(5000);
}

// Returns false once the peer is known closed, or when nothing came within timeoutMs. Bytes left
// in the socket after a close are still framed, and FClosed stays set so later calls return false
// at once.
bool TLineClient::fill(int timeoutMs)
{
    if (FClosed)
        return false;
    if (FSocket.bytesAvailable() == 0 && !FSocket.waitForReadyRead(timeoutMs)) {
        if (FSocket.state() != QAbstractSocket::ConnectedState)
            FClosed = true;
        if (FSocket.bytesAvailable() == 0)
            return false;
    }
    FFramer.Append(FSocket.readAll());
    QByteArray raw;
    while (FFramer.Next(raw)) {
        // Empty frames are dropped, never queued.
        if (!raw.isEmpty())
            FLines.append(FromAnsi(FCrypt ? DecipherLine(raw) : raw));
    }
    return true;
}

std::optional<QString> TLineClient::ReadRaw(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (FLines.isEmpty()) {
        // Gives up only when the queue is still empty, so a line that fill queued just as the
        // deadline ran out is still returned.
        if (!fill(int(deadline.remainingTime())) || deadline.hasExpired()) {
            if (FLines.isEmpty())
                return std::nullopt;
        }
    }
    return FLines.takeFirst();
}

std::optional<QString> TLineClient::Read(int timeoutMs)
{
    auto line = ReadRaw(timeoutMs);
    if (!line)
        return line;
    // As every receiver reads it: the verb, then the trimmed tail, so
    // padding blanks after the verb do not show.
    QString verb, tail;
    SplitVerbTail(*line, verb, tail);
    return tail.isEmpty() ? verb : verb + u' ' + tail;
}

QStringList TLineClient::ReadUntil(const QStringList& codes, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QStringList got;
    // Each Read gets only the time left, clamped at zero, so the whole loop keeps to one deadline.
    // It ends on a matching verb or on the first time-out, returning what came so far.
    while (auto line = Read(int(std::max<qint64>(0, deadline.remainingTime())))) {
        got.append(*line);
        QString verb, tail;
        SplitVerbTail(*line, verb, tail);
        if (codes.contains(verb))
            break;
    }
    return got;
}

bool TLineClient::WaitClosed(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!FClosed && !deadline.hasExpired()) {
        if (FSocket.state() == QAbstractSocket::UnconnectedState) {
            FClosed = true;
            break;
        }
        fill(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return FClosed;
}

bool TLineClient::StartTls(int timeoutMs)
{
    Send(QStringLiteral("STARTTLS"));
    auto answer = ReadRaw(timeoutMs);
    if (!answer) {
        FTlsError = QStringLiteral("no answer to STARTTLS");
        return false;
    }
    QString verb, tail;
    SplitVerbTail(*answer, verb, tail);
    if (verb != QLatin1String("110")) {
        FTlsError = QStringLiteral("STARTTLS answered with ") + *answer;
        // Puts the unexpected answer back at the front so the caller's next Read sees it.
        FLines.prepend(*answer);
        return false;
    }
    return Handshake(timeoutMs);
}

bool TLineClient::Handshake(int timeoutMs)
{
    // Whatever came after 110 came in plain text: a client reads nothing
    // of it as if it had come inside TLS.
    if (!FLines.isEmpty() || FFramer.Pending() > 0 || FSocket.bytesAvailable() > 0) {
        FTlsError = QStringLiteral("plain text after 110");
        return false;
    }
    QSslConfiguration config = FSocket.sslConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    FSocket.setSslConfiguration(config);
    FSocket.startClientEncryption();
    if (!FSocket.waitForEncrypted(timeoutMs)) {
        FTlsError = FSocket.errorString();
        return false;
    }
    return true;
}

QString TLineClient::PeerFingerprint() const
{
    const QSslCertificate peer = FSocket.peerCertificate();
    return peer.isNull() ? QString() : QString::fromLatin1(peer.digest(QCryptographicHash::Sha256).toHex().toUpper());
}
