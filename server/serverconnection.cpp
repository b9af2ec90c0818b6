#include "server/serverconnection.h"

#include "server/servercore.h"
#include "server/tlschannel.h"
#include "server/tlscontext.h"

#include "config/codec.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include <sys/socket.h>

namespace {
// Qt stops reading from the kernel when its buffer holds this much, so a
// connection waiting for deferred work holds back its peer instead of
// buffering without limit.
constexpr qint64 kReadBufferBytes = 64 * 1024;
// A closing connection whose peer does not take the last replies.
constexpr int kCloseGraceMs = 10'000;
} // namespace

TServerConnection::TServerConnection(TServerCore& core, QTcpSocket* socket, TRole role,
                                     std::unique_ptr<ILineProtocol> protocol, QThreadPool& pool, TTlsContext* tls,
                                     QObject* parent)
    : QObject(parent), FCore(core), FSocket(socket), FRole(role), FProtocol(std::move(protocol)), FPool(pool),
      FTlsContext(tls)
{
    FSocket->setParent(this);
    FPeer = FSocket->peerAddress().toIPv4Address();
    FPeerText = QHostAddress(FPeer).toString() + u':' + QString::number(FSocket->peerPort());
    FSocket->setReadBufferSize(kReadBufferBytes);
    FLastActivity = FOpened = FCore.Now();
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
    log(QStringLiteral("%1 %2 connected").arg(FRole == rLogin ? "login" : "main", FPeerText));
    TProtocolOutput out;
    FProtocol->Open(out);
    apply(out);
    if (const qint64 deadline = FProtocol->DeadlineMs(); deadline > 0 && !FClosing) {
        QTimer::singleShot(std::chrono::milliseconds(deadline), this, [this] {
            if (FClosing || FFinished)
                return;
            TProtocolOutput o;
            FProtocol->Expired(o);
            apply(o);
        });
    }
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
    // Lines read now may have been waiting since then (see latency.h).
    const qint64 readySince = LoopReadySinceNs() > 0 ? LoopReadySinceNs() : MonotonicNs();
    while (!FClosing && !FWaiting) {
        const QByteArray data = FSocket->readAll();
        if (!data.isEmpty()) {
            FLastActivity = FCore.Now();
            if (!FTls)
                FFramer.Append(data);
            else if (!receiveTls(data))
                return;
        }
        QByteArray raw;
        bool any = false;
        while (!FClosing && !FWaiting) {
            const int dropped = FFramer.Dropped();
            const bool got = FFramer.Next(raw);
            // An over-long line comes before the line Next returned with it,
            // and is answered in its place.
            if (FFramer.Dropped() != dropped) {
                any = true;
                log(QStringLiteral("%1 %2: dropped a line longer than %3 bytes")
                        .arg(FRole == rLogin ? "login" : "main", FPeerText)
                        .arg(kMaxLineBytes));
                TProtocolOutput out;
                FProtocol->LineTooLong(out);
                apply(out);
                if (FClosing)
                    break;
            }
            if (!got)
                break;
            any = true;
            if (raw.isEmpty())
                continue;
            const QByteArray plain = FCore.Settings().Crypt ? DecipherLine(raw) : raw;
            TProtocolOutput out;
            FProtocol->HandleLine(FromAnsi(plain), out);
            // Replies that go out now count; hashing and slowed logins
            // wait on purpose. The 110 before a handshake is no command's
            // answer: the figures stay comparable with and without TLS.
            const bool answeredNow =
                FRole == rMain && !out.Lines.isEmpty() && out.DelayMs == 0 && !out.Deferred && !out.StartTls;
            apply(out);
            if (answeredNow)
                FCore.ReplyLatency().Record(MonotonicNs() - readySince);
        }
        if (data.isEmpty() && !any) {
            if (FTlsPeerClosed && !FClosing && !FWaiting)
                CloseWith({}, QStringLiteral("peer ended TLS"));
            return;
        }
    }
}

bool TServerConnection::receiveTls(const QByteArray& data)
{
    QByteArray plain, out;
    const TTlsChannel::TResult r = FTls->Receive(data, plain, out);
    // Handshake messages, and the alert that says why one failed.
    writeRaw(out);
    if (FFinished)
        return false;
    if (r == TTlsChannel::rFailed) {
        Abort(FTls->Error());
        return false;
    }
    if (!FTlsUp && FTls->Established()) {
        FTlsUp = true;
        log(QStringLiteral("%1 %2 TLS: %3").arg(FRole == rLogin ? "login" : "main", FPeerText, FTls->Description()));
        TProtocolOutput out2;
        FProtocol->TlsStarted(out2);
        apply(out2);
        if (FFinished)
            return false;
    }
    if (r == TTlsChannel::rClosed)
        FTlsPeerClosed = true;
    FFramer.Append(plain);
    return true;
}

void TServerConnection::startTls()
{
    // What came after the STARTTLS line came before the handshake, in plain
    // text, from anybody on the path: it is never read as if it had come
    // inside TLS, and a client that sends it is not one that waits for 110.
    if (FFramer.Pending() > 0 || FSocket->bytesAvailable() > 0) {
        Abort(QStringLiteral("bytes after STARTTLS, before the TLS handshake"));
        return;
    }
    SSL_CTX* context = FTlsContext ? FTlsContext->Context() : nullptr;
    if (!context) {
        Abort(QStringLiteral("STARTTLS without a certificate"));
        return;
    }
    FTls = std::make_unique<TTlsChannel>(context);
    // The handshake counts against the time a connection has from its
    // connect to its login's answer, or to naming its session.
    const qint64 limit = FRole == rLogin ? FCore.Settings().LoginTimeoutMs : FCore.Settings().AuthTimeoutMs;
    const qint64 left = std::max<qint64>(0, FOpened + limit - FCore.Now());
    QTimer::singleShot(std::chrono::milliseconds(left), this, [this, limit] {
        if (!FFinished && FTls && !FTls->Established())
            Abort(QStringLiteral("TLS handshake not done within %1 ms of connecting").arg(limit));
    });
}

void TServerConnection::apply(TProtocolOutput& out)
{
    if (out.DelayMs > 0 && !FClosing) {
        // Nothing goes out and nothing further is read until the delay is over.
        FWaiting = true;
        const auto delay = std::chrono::milliseconds(out.DelayMs);
        auto held = std::make_shared<TProtocolOutput>(std::move(out));
        held->DelayMs = 0;
        QTimer::singleShot(delay, this, [this, held] {
            if (FFinished)
                return;
            FWaiting = false;
            apply(*held);
            resume();
        });
        return;
    }
    send(out.Lines);
    if (out.StartTls && !FClosing && !FTls)
        startTls();
    if (out.Deferred && !FClosing) {
        FWaiting = true;
        QPointer<TServerConnection> self(this);
        QThreadPool* pool = &FPool;
        auto compute = std::move(out.Deferred->Compute);
        auto finish = std::move(out.Deferred->Finish);
        auto hold = std::move(out.Deferred->Hold);
        QThreadPool* runOn = out.Deferred->Pool ? out.Deferred->Pool : &FPool;
        out.Deferred.reset();
        runOn->start([self, pool, gone = FGone, compute = std::move(compute), finish = std::move(finish),
                      hold = std::move(hold)]() mutable {
            // Work for a connection that has gone since it was queued (a
            // client that gave up, a login past its deadline) is not done.
            QString result = gone->load() ? QString() : compute();
            // Back to the event loop; the pool object lives there and
            // outlives every connection. What the work held is released
            // there as well.
            QMetaObject::invokeMethod(
                pool,
                [self, gone, finish = std::move(finish), hold = std::move(hold), result = std::move(result)]() mutable {
                    if (!self || self->FFinished || gone->load())
                        return;
                    self->FWaiting = false;
                    TProtocolOutput o;
                    finish(result, o);
                    // The work is done: its place is free before the next
                    // line, which may want one again, is read.
                    hold.reset();
                    self->apply(o);
                    self->resume();
                },
                Qt::QueuedConnection);
        });
    }
    if (out.Close)
        beginClose();
}

void TServerConnection::resume()
{
    if (!FClosing && !FWaiting)
        onReadyRead();
}

void TServerConnection::send(const QStringList& lines)
{
    // After the close began (a 104 from a session end, say), late answers of
    // deferred work are not sent; the work itself is done.
    if (lines.isEmpty() || FFinished || FCloseStarted)
        return;
    const bool crypt = FCore.Settings().Crypt;
    QByteArray bytes;
    for (const QString& line : lines) {
        QByteArray wire = EncodeWireLine(ToAnsi(line), crypt);
        // The client drops a longer line; the handlers keep their replies
        // shorter, so this is a fault of the server's own.
        if (wire.size() - 2 > kMaxLineBytes) {
            FCore.Log(QStringLiteral("%1 %2: a reply of %3 bytes was too long, sent 499 instead")
                          .arg(FRole == rLogin ? "login" : "main", FPeerText)
                          .arg(wire.size() - 2));
            wire = EncodeWireLine("499", crypt);
        }
        bytes += wire;
    }
    if (FTls) {
        // Nothing can be said in the middle of a handshake (the 104 of a
        // time-out): the close that comes with it says enough.
        if (!FTls->Established())
            return;
        QByteArray records;
        if (!FTls->Send(bytes, records)) {
            Abort(FTls->Error());
            return;
        }
        bytes = std::move(records);
    }
    writeRaw(bytes);
}

void TServerConnection::writeRaw(const QByteArray& bytes)
{
    if (bytes.isEmpty() || FFinished)
        return;
    // Straight to the kernel while nothing waits before it: Qt's write
    // buffer (32 KB a connection, kept once used) is needed only for what
    // the kernel does not take at once, and an idle session holds none.
    qsizetype sent = 0;
    if (FSocket->bytesToWrite() == 0 && FSocket->state() == QAbstractSocket::ConnectedState) {
        const ssize_t n = ::send(int(FSocket->socketDescriptor()), bytes.constData(), size_t(bytes.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        // A failure other than a full buffer is the socket's own to report.
        if (n > 0)
            sent = n;
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return;
    }
    if (sent == bytes.size())
        return;
    FSocket->write(bytes.constData() + sent, bytes.size() - sent);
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
        log(QStringLiteral("%1 %2 closing: %3").arg(FRole == rLogin ? "login" : "main", FPeerText, why));
    send(lines);
    beginClose();
}

void TServerConnection::Abort(const QString& why)
{
    if (FFinished)
        return;
    log(QStringLiteral("%1 %2 dropped: %3").arg(FRole == rLogin ? "login" : "main", FPeerText, why));
    FClosing = true;
    FSocket->abort();
    onDisconnected();
}

void TServerConnection::beginClose()
{
    if (FCloseStarted || FFinished)
        return;
    FCloseStarted = FClosing = true;
    FGone->store(true);
    QTimer::singleShot(kCloseGraceMs, this, [this] {
        if (!FFinished)
            Abort(QStringLiteral("peer did not take the last replies"));
    });
    if (FTls && FTls->Established()) {
        QByteArray notify;
        FTls->Shutdown(notify);
        writeRaw(notify);
        if (FFinished)
            return;
    }
    // Sends what is buffered, then closes; may report the close at once.
    FSocket->disconnectFromHost();
}

void TServerConnection::log(const QString& text)
{
    // Anybody can open connections: theirs are logged up to a limit per
    // address, a session's in full.
    if (FBound)
        FCore.Log(text);
    else
        FCore.LogFrom(FPeer, text);
}

void TServerConnection::onDisconnected()
{
    if (FFinished)
        return;
    FFinished = true;
    FClosing = true;
    FGone->store(true);
    log(QStringLiteral("%1 %2 closed").arg(FRole == rLogin ? "login" : "main", FPeerText));
    if (OnFinished)
        OnFinished(*this);
}
