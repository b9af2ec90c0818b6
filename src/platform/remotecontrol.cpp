/*
 * Serves and sends requests between programs over a local socket whose name comes from the program
 * directory. TRemoteControl listens and keeps a byte buffer for each connection. For each complete
 * frame it decodes a TRemoteRequest, hands it to OnRequest and writes back exactly one answer
 * frame. SendRemoteRequest is the other side: it connects, writes one request frame and blocks
 * until one answer frame arrives or the time runs out. Both sides use frame, putWord and
 * takeFrame, so a length prefix is written and read the same way.
 */
#include "platform/remotecontrol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

namespace {
// Largest body a frame may announce (1 MiB); a larger length marks the stream as broken instead of
// waiting for bytes that may never come.
constexpr quint32 kMaxFrame = 1 << 20;

// Prefixes the body with its size as a 32-bit big-endian word: a 12-byte body gets 00 00 00 0C in
// front.
QByteArray frame(const QByteArray& body)
{
    QByteArray f(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), f.data());
    return f + body;
}

void putWord(QByteArray& b, quint32 v)
{
    char w[4];
    qToBigEndian<quint32>(v, w);
    b.append(w, 4);
}

// Takes one complete frame from the buffer, if there is one. False with
// *bad set when the length is absurd.
bool takeFrame(QByteArray& buf, QByteArray& body, bool* bad)
{
    *bad = false;
    if (buf.size() < 4)
        return false;
    const quint32 len = qFromBigEndian<quint32>(buf.constData());
    if (len > kMaxFrame) {
        *bad = true;
        return false;
    }
    // Until the whole frame is in, the buffer stays untouched, so a frame arriving over several
    // reads is joined before it is decoded.
    if (quint32(buf.size()) < 4 + len)
        return false;
    body = buf.mid(4, len);
    // Removing the consumed frame leaves any following frame at the front for the next call.
    buf.remove(0, 4 + len);
    return true;
}
}  // namespace

QString RemoteServerName(const QString& appDir)
{
    // An absolute, cleaned path lets different spellings of one directory (relative, with a
    // trailing slash or with "..") meet on one name; the first 16 hex digits of its SHA-1 keep the
    // name short.
    const QByteArray dir = QDir::cleanPath(QDir(appDir).absolutePath()).toUtf8();
    return QStringLiteral("talvo-") + QString::fromLatin1(QCryptographicHash::hash(dir, QCryptographicHash::Sha1).toHex().left(16));
}

TRemoteControl::TRemoteControl(QObject* parent) : QObject(parent) {}

TRemoteControl::~TRemoteControl()
{
    Close();
}

bool TRemoteControl::Listen(const QString& appDir)
{
    Close();
    FServer = new QLocalServer(this);
    // Only the user running the client may connect.
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = RemoteServerName(appDir);
    // A name left behind by a client that crashed would block us.
    QLocalServer::removeServer(name);
    // On failure the server is dropped, so FServer stays null and Close has nothing to do.
    if (!FServer->listen(name)) {
        delete FServer;
        FServer = nullptr;
        return false;
    }
    connect(FServer, &QLocalServer::newConnection, this, &TRemoteControl::onConnection);
    return true;
}

void TRemoteControl::Close()
{
    if (FServer) {
        FServer->close();
        delete FServer;
        FServer = nullptr;
    }
}

void TRemoteControl::onConnection()
{
    // Several connections may be pending at once. Each gets its own buffer on the heap, which is
    // freed when the socket object is destroyed after it disconnects.
    while (QLocalSocket* s = FServer->nextPendingConnection()) {
        auto* buf = new QByteArray;
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QObject::destroyed, [buf] { delete buf; });
        connect(s, &QLocalSocket::readyRead, this, [this, s, buf] {
            buf->append(s->readAll());
            QByteArray body;
            bool bad = false;
            while (takeFrame(*buf, body, &bad)) {
                TRemoteRequest r;
                // A body shorter than three words reaches no handler but still gets an empty
                // answer frame, so the sender is released.
                if (body.size() >= 12) {
                    r.Message = qFromBigEndian<quint32>(body.constData());
                    r.Param = qFromBigEndian<quint32>(body.constData() + 4);
                    r.DwData = qFromBigEndian<quint32>(body.constData() + 8);
                    r.Data = body.mid(12);
                }
                std::optional<TRemoteAnswer> a;
                if (body.size() >= 12 && OnRequest)
                    a = OnRequest(r);
                QByteArray out;
                // An answer is its copy-data number as one word followed by its data; with no
                // answer the frame body is empty.
                if (a) {
                    putWord(out, a->DwData);
                    out += a->Data;
                }
                s->write(frame(out));
            }
            // An absurd length ends the connection, and any bytes already buffered behind it are
            // never read.
            if (bad)
                s->abort();
        });
    }
}

bool SendRemoteRequest(const QString& appDir, const TRemoteRequest& request, TRemoteAnswer* answer, int timeoutMs,
                       QString* error)
{
    QLocalSocket s;
    s.connectToServer(RemoteServerName(appDir));
    if (!s.waitForConnected(timeoutMs)) {
        if (error)
            *error = QStringLiteral("no client is running in %1 (%2)").arg(appDir, s.errorString());
        return false;
    }
    QByteArray body;
    putWord(body, request.Message);
    putWord(body, request.Param);
    putWord(body, request.DwData);
    body += request.Data;
    s.write(frame(body));
    s.flush();
    QByteArray buf, reply;
    bool bad = false;
    QElapsedTimer t;
    t.start();
    // Each wait gets only the time left, and at least 1 ms, so the whole exchange stays within
    // timeoutMs: with 5000 ms and 4200 elapsed, the next wait is 800 ms.
    while (!takeFrame(buf, reply, &bad)) {
        if (bad || t.elapsed() > timeoutMs || !s.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - t.elapsed())))) {
            if (error)
                *error = QStringLiteral("no answer from the client");
            return false;
        }
        buf += s.readAll();
    }
    if (answer) {
        *answer = TRemoteAnswer();
        // An empty answer frame (a request nobody handled) leaves *answer at its defaults but
        // still counts as success.
        if (reply.size() >= 4) {
            answer->DwData = qFromBigEndian<quint32>(reply.constData());
            answer->Data = reply.mid(4);
        }
    }
    return true;
}
