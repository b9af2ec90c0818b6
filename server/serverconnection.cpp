#include "server/serverconnection.h"

#include "server/servercore.h"

#include "config/codec.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>

namespace {
// Qt stops reading from the kernel when its buffer holds this much, so a
// connection waiting for deferred work holds back its peer instead of
// buffering without limit.
constexpr qint64 kReadBufferBytes = 64 * 1024;
// A closing connection whose peer does not take the last replies.
constexpr int kCloseGraceMs = 10'000;
} // namespace

TServerConnection::TServerConnection(TServerCore& core, QTcpSocket* socket, TRole role,
                                     std::unique_ptr<ILineProtocol> protocol, QThreadPool& pool, QObject* parent)
    : QObject(parent), FCore(core), FSocket(socket), FRole(role), FProtocol(std::move(protocol)), FPool(pool)
{
    FSocket->setParent(this);
    FPeer = FSocket->peerAddress().toIPv4Address();
    FPeerText = QHostAddress(FPeer).toString() + u':' + QString::number(FSocket->peerPort());
    FSocket->setReadBufferSize(kReadBufferBytes);
    FLastActivity = FCore.Now();
    connect(FSocket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
    connect(FSocket, &QTcpSocket::disconnected, this, [this] { onDisconnected(); });
    connect(FSocket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (FSocket->state() == QAbstractSocket::UnconnectedState)
            onDisconnected();
    });
}

TServerConnection::~TServerConnection() = default;

void TServerConnection::Start()
{
    FCore.Log(QStringLiteral("%1 %2 connected").arg(FRole == rLogin ? "login" : "main", FPeerText));
    TProtocolOutput out;
    FProtocol->Open(out);
    apply(out);
    if (!FClosing && FSocket->bytesAvailable() > 0)
        onReadyRead();
}

void TServerConnection::onReadyRead()
{
    if (FFinished)
        return;
    if (FClosing) {
        FSocket->readAll(); // nothing more is answered
        return;
    }
    while (!FClosing && !FWaiting) {
        const QByteArray data = FSocket->readAll();
        if (!data.isEmpty()) {
            FLastActivity = FCore.Now();
            FFramer.Append(data);
        }
        QByteArray raw;
        bool any = false;
        while (!FClosing && !FWaiting && FFramer.Next(raw)) {
            any = true;
            if (raw.isEmpty())
                continue;
            const QByteArray plain = FCore.Settings().Crypt ? DecipherLine(raw) : raw;
            TProtocolOutput out;
            FProtocol->HandleLine(FromAnsi(plain), out);
            apply(out);
        }
        if (FFramer.Dropped() > 0 && !FClosing) {
            CloseWith({}, QStringLiteral("line longer than %1 bytes").arg(kMaxLineBytes));
            return;
        }
        if (data.isEmpty() && !any)
            return;
    }
}

void TServerConnection::apply(TProtocolOutput& out)
{
    send(out.Lines);
    if (out.Deferred && !FClosing) {
        FWaiting = true;
        QPointer<TServerConnection> self(this);
        QThreadPool* pool = &FPool;
        auto compute = std::move(out.Deferred->Compute);
        auto finish = std::move(out.Deferred->Finish);
        out.Deferred.reset();
        FPool.start([self, pool, compute = std::move(compute), finish = std::move(finish)]() mutable {
            QString result = compute();
            // Back to the event loop; the pool object lives there and
            // outlives every connection.
            QMetaObject::invokeMethod(
                pool,
                [self, finish = std::move(finish), result = std::move(result)] {
                    if (!self || self->FFinished)
                        return;
                    self->FWaiting = false;
                    TProtocolOutput o;
                    finish(result, o);
                    self->apply(o);
                    if (!self->FClosing && !self->FWaiting)
                        self->onReadyRead();
                },
                Qt::QueuedConnection);
        });
    }
    if (out.Close)
        beginClose();
}

void TServerConnection::send(const QStringList& lines)
{
    // After the close began (a 104 from a session end, say), late answers of
    // deferred work are not sent; the work itself is done.
    if (lines.isEmpty() || FFinished || FCloseStarted)
        return;
    const bool crypt = FCore.Settings().Crypt;
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += EncodeWireLine(ToAnsi(line), crypt);
    FSocket->write(bytes);
    // Out now rather than on the next loop turn: lower latency, and the
    // write notifier is rarely needed.
    FSocket->flush();
    if (FSocket->bytesToWrite() > kMaxUnsentBytes)
        Abort(QStringLiteral("peer does not read its replies"));
}

void TServerConnection::CloseWith(const QStringList& lines, const QString& why)
{
    if (FClosing || FFinished)
        return;
    if (!why.isEmpty())
        FCore.Log(QStringLiteral("%1 %2 closing: %3").arg(FRole == rLogin ? "login" : "main", FPeerText, why));
    send(lines);
    beginClose();
}

void TServerConnection::Abort(const QString& why)
{
    if (FFinished)
        return;
    FCore.Log(QStringLiteral("%1 %2 dropped: %3").arg(FRole == rLogin ? "login" : "main", FPeerText, why));
    FClosing = true;
    FSocket->abort();
    onDisconnected();
}

void TServerConnection::beginClose()
{
    if (FCloseStarted || FFinished)
        return;
    FCloseStarted = FClosing = true;
    QTimer::singleShot(kCloseGraceMs, this, [this] {
        if (!FFinished)
            Abort(QStringLiteral("peer did not take the last replies"));
    });
    // Sends what is buffered, then closes; may report the close at once.
    FSocket->disconnectFromHost();
}

void TServerConnection::onDisconnected()
{
    if (FFinished)
        return;
    FFinished = true;
    FClosing = true;
    FCore.Log(QStringLiteral("%1 %2 closed").arg(FRole == rLogin ? "login" : "main", FPeerText));
    if (OnFinished)
        OnFinished(*this);
}
