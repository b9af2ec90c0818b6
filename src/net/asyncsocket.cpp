/*
 * Wraps a Qt TCP or TLS client socket, or a listening server, behind callbacks and integer
 * SocketError codes. A connection moves from wsClosed through wsConnecting, and through
 * wsSocksConnecting while socksStep negotiates SOCKS 4 or 5, to wsConnected. TLS starts either
 * once the transport is ready (transportReady) or later on request (StartTls). finishConnect
 * reports a connect's outcome and sets FConnectReported, which decides how a later disconnect is
 * routed. finishClose is the shared path back to wsClosed. Any callback may delete this object, so
 * code that runs after one checks a QPointer to itself first.
 */
#include "net/asyncsocket.h"

#include "config/diag.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#endif

namespace {
// A peer close maps to None (0), so on a live connection the close reports no error. During a
// connect, onError turns that 0 into ConnAborted. Any Qt error not listed becomes ConnAborted.
int mapError(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
        return SocketError::ConnRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return SocketError::None;
    case QAbstractSocket::HostNotFoundError:
        return SocketError::HostNotFound;
    case QAbstractSocket::SocketAccessError:
        return SocketError::Access;
    case QAbstractSocket::SocketTimeoutError:
        return SocketError::TimedOut;
    case QAbstractSocket::NetworkError:
        return SocketError::HostUnreach;
    case QAbstractSocket::AddressInUseError:
        return SocketError::AddrInUse;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return SocketError::AddrNotAvail;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return SocketError::Invalid;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return SocketError::TlsHandshake;
    default:
        return SocketError::ConnAborted;
    }
}

// Accepts only 1 to 65535 after trimming. Otherwise it returns false and leaves port unchanged.
bool parsePort(const QString& s, quint16& port)
{
    bool ok = false;
    const uint v = s.trimmed().toUInt(&ok);
    if (!ok || v == 0 || v > 65535)
        return false;
    port = quint16(v);
    return true;
}

QString socks5ReplyText(int rep)
{
    switch (rep) {
    case 1:
        return QStringLiteral("general SOCKS server failure");
    case 2:
        return QStringLiteral("connection not allowed by ruleset");
    case 3:
        return QStringLiteral("network unreachable");
    case 4:
        return QStringLiteral("host unreachable");
    case 5:
        return QStringLiteral("connection refused");
    case 6:
        return QStringLiteral("TTL expired");
    case 7:
        return QStringLiteral("command not supported");
    case 8:
        return QStringLiteral("address type not supported");
    default:
        return QStringLiteral("unknown SOCKS reply %1").arg(rep);
    }
}
} // namespace

QString SocketErrorText(int code)
{
    switch (code) {
    case SocketError::None:
        return QStringLiteral("no error");
    case SocketError::AddrInUse:
        return QStringLiteral("address already in use");
    case SocketError::AddrNotAvail:
        return QStringLiteral("address not available");
    case SocketError::NetUnreach:
        return QStringLiteral("network unreachable");
    case SocketError::ConnAborted:
        return QStringLiteral("connection aborted");
    case SocketError::ConnReset:
        return QStringLiteral("connection reset by peer");
    case SocketError::NotConnected:
        return QStringLiteral("not connected");
    case SocketError::TimedOut:
        return QStringLiteral("connection timed out");
    case SocketError::ConnRefused:
        return QStringLiteral("connection refused");
    case SocketError::HostUnreach:
        return QStringLiteral("host unreachable");
    case SocketError::HostNotFound:
        return QStringLiteral("host not found");
    case SocketError::Access:
        return QStringLiteral("permission denied");
    case SocketError::Invalid:
        return QStringLiteral("invalid argument");
    case SocketError::SocksProtocol:
        return QStringLiteral("SOCKS protocol error");
    case SocketError::SocksNoMethod:
        return QStringLiteral("no acceptable SOCKS authentication method");
    case SocketError::SocksAuthFailed:
        return QStringLiteral("SOCKS authentication failed");
    case SocketError::SocksRequestFailed:
        return QStringLiteral("SOCKS request rejected or failed");
    case SocketError::SocksClosed:
        return QStringLiteral("SOCKS server closed the connection");
    case SocketError::SocksBadSettings:
        return QStringLiteral("SOCKS server or port not valid");
    case SocketError::TlsHandshake:
        return QStringLiteral("TLS handshake failed");
    case SocketError::TlsUntrusted:
        return QStringLiteral("TLS certificate not trusted");
    default:
        // These codes carry a SOCKS 5 reply value as socksStep builds them, e.g. SocksReplyBase +
        // 5 gives "connection refused".
        if (code > SocketError::SocksReplyBase && code <= SocketError::SocksReplyBase + 8)
            return socks5ReplyText(code - SocketError::SocksReplyBase);
        return QStringLiteral("socket error %1").arg(code);
    }
}

TAsyncSocket::TAsyncSocket(QObject* parent) : QObject(parent) {}

TAsyncSocket::~TAsyncSocket()
{
    // No events from a dying object.
    if (FSocket)
        QObject::disconnect(FSocket, nullptr, this, nullptr);
    if (FDnsLookupId >= 0)
        QHostInfo::abortHostLookup(FDnsLookupId);
}

void TAsyncSocket::setState(TSocketState s)
{
    // Setting the same state again is silent, so OnChangeState sees only real transitions.
    if (s == FState)
        return;
    const TSocketState old = FState;
    FState = s;
    if (OnChangeState)
        OnChangeState(*this, old, s);
}

void TAsyncSocket::wireSocket()
{
    QTcpSocket* s = FSocket;
    connect(s, &QTcpSocket::connected, this, &TAsyncSocket::onConnected);
    connect(s, &QTcpSocket::readyRead, this, &TAsyncSocket::onReadyRead);
    connect(s, &QTcpSocket::disconnected, this, &TAsyncSocket::onDisconnected);
    connect(s, &QTcpSocket::errorOccurred, this, &TAsyncSocket::onError);
    if (auto* ssl = qobject_cast<QSslSocket*>(s)) {
        // One signal serves two paths. During StartTls the result goes to OnTlsStarted and the
        // connection stays up. TLS set at connect time completes the connect through finishConnect
        // instead.
        connect(ssl, &QSslSocket::encrypted, this, [this] {
            if (auto* t = qobject_cast<QSslSocket*>(FSocket.data()))
                FTlsCert = t->peerCertificate();
            if (FTlsStarting) {
                FTlsStarting = false;
                if (OnTlsStarted)
                    OnTlsStarted(*this, 0);
                return;
            }
            finishConnect(0);
        });
        connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            auto* t = qobject_cast<QSslSocket*>(FSocket.data());
            if (!t)
                return;
            FTlsCert = t->peerCertificate();
            FTlsErrors = errors;
            // OnTlsErrors decides whether the handshake may go on; with no handler, every error
            // refuses. The handler may delete this object or the socket, so both are checked
            // before t is used.
            QPointer<TAsyncSocket> self(this);
            const bool go = OnTlsErrors && OnTlsErrors(*this, FTlsCert, errors);
            if (!self || !FSocket)
                return;
            if (go)
                t->ignoreSslErrors(errors);
            else
                FTlsRefused = true; // the socket ends the handshake
        });
    }
}

bool TAsyncSocket::Connect(const QString& host, quint16 port)
{
    // A refused call sets FLastError to Invalid and changes no state.
    if (FState != wsClosed || port == 0 || host.trimmed().isEmpty()) {
        FLastError = SocketError::Invalid;
        return false;
    }
    // The old socket is cut off from this object's slots before deleteLater, so its late signals
    // cannot reach the new connection.
    if (FSocket) {
        QObject::disconnect(FSocket, nullptr, this, nullptr);
        FSocket->deleteLater();
    }
    FTlsCert = QSslCertificate();
    FTlsErrors.clear();
    FTlsRefused = false;
    FTlsStarting = false;
    // This copy keeps the connection's mode fixed even if FTls changes later; StartTls and
    // transportReady read only the copy.
    FTlsAtConnect = FTls;
    // A QSslSocket is made even when only FStartTls is set, so that StartTls can upgrade the plain
    // connection later.
    if (FTls || FStartTls) {
        if (!QSslSocket::supportsSsl()) {
            FLastError = SocketError::TlsHandshake;
            return false;
        }
        auto* ssl = new QSslSocket(this);
        ssl->setPeerVerifyName(FTlsPeerName.isEmpty() ? host.trimmed() : FTlsPeerName);
        FSocket = ssl;
    } else {
        FSocket = new QTcpSocket(this);
    }
    FLastError = 0;
    FCloseError = 0;
    FClosing = false;
    FConnectReported = false;
    FSocksBuf.clear();
    FSocksStage = 0;
    // A bad or unbindable local address fails the call while the state is still wsClosed.
    if (!FBindAddress.isEmpty()) {
        const QHostAddress local(FBindAddress);
        if (local.isNull() || !FSocket->bind(local, 0)) {
            FLastError = SocketError::AddrNotAvail;
            return false;
        }
    }
    wireSocket();

    QString connectHost = host.trimmed();
    quint16 connectPort = port;
    // With a proxy, the socket connects to the proxy's server and port. The real target is kept
    // for the SOCKS request sent in onConnected.
    if (FSocks.enabled()) {
        if (!parsePort(FSocks.Port, connectPort)) {
            FLastError = SocketError::SocksBadSettings;
            return false;
        }
        FTargetHost = host.trimmed();
        FTargetPort = port;
        connectHost = FSocks.Server.trimmed();
    }
    setState(wsConnecting);
    FSocket->connectToHost(connectHost, connectPort, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    return true;
}

void TAsyncSocket::Close()
{
    if (FServer) {
        FServer->close();
        FServer->deleteLater();
        FServer = nullptr;
        setState(wsClosed);
        return;
    }
    if (FState == wsClosed)
        return;
    if (FState == wsDnsLookup) {
        QHostInfo::abortHostLookup(FDnsLookupId);
        FDnsLookupId = -1;
        finishConnect(SocketError::ConnAborted);
        return;
    }
    // A half-done connect (TCP, SOCKS or connect-time TLS) is reported as a failed connect with
    // ConnAborted, which also closes.
    if (FState != wsConnected) {
        finishConnect(SocketError::ConnAborted);
        return;
    }
    // FClosing stops Send, SendNow and Detach during the graceful close. If the socket is already
    // unconnected, finishClose runs here, and a later call from onDisconnected does nothing
    // because the state is then wsClosed.
    FClosing = true;
    FSocket->disconnectFromHost(); // may report the close at once
    if (FSocket && FSocket->state() == QAbstractSocket::UnconnectedState)
        finishClose(0);
}

void TAsyncSocket::Abort()
{
    if (FServer || FState != wsConnected) {
        Close();
        return;
    }
    // Unlike Close, this aborts a connected socket at once through finishClose, and unsent data is
    // dropped.
    finishClose(0);
}

bool TAsyncSocket::Send(const QByteArray& data)
{
    if (FState != wsConnected || FClosing || !FSocket)
        return false;
    // True only when Qt took every byte into its write buffer; the bytes may not have left yet.
    return FSocket->write(data) == data.size();
}

bool TAsyncSocket::SendNow(const QByteArray& data)
{
    if (FState != wsConnected || FClosing || !FSocket)
        return false;
    qsizetype done = 0;
#ifdef Q_OS_UNIX
    // Only with nothing queued, so the order of the bytes is kept. What the
    // system does not take now (or an error, which the socket reports on its
    // own) is left to the queue.
    // Under TLS every byte goes through the encryption (whatever the switch
    // for the next connection says now).
    const qintptr fd = qobject_cast<QSslSocket*>(FSocket.data()) ? -1 : FSocket->socketDescriptor();
    while (fd >= 0 && FSocket->bytesToWrite() == 0 && done < data.size()) {
        const ssize_t n =
            ::send(int(fd), data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
#endif
    if (done == data.size())
        return true;
    const qsizetype rest = data.size() - done;
    return FSocket->write(data.constData() + done, rest) == rest;
}

QTcpSocket* TAsyncSocket::Detach(QByteArray* early)
{
    if (FState != wsConnected || FClosing || !FSocket || qobject_cast<QSslSocket*>(FSocket.data()))
        return nullptr;
    QTcpSocket* s = FSocket.data();
    // From here on the caller owns the socket: no signal reaches this object and it has no parent.
    // Bytes left over from SOCKS go out through early, or are dropped when early is null. The
    // state returns to wsClosed without OnSessionClosed.
    s->disconnect(this);
    s->setParent(nullptr);
    FSocket = nullptr;
    QByteArray rest;
    rest.swap(FSocksBuf);
    if (early)
        *early = std::move(rest);
    setState(wsClosed);
    return s;
}

QByteArray TAsyncSocket::Receive()
{
    QByteArray out;
    out.swap(FSocksBuf);
    // Leftover bytes from the SOCKS reply come first, so the order is kept. During negotiation the
    // socket's bytes belong to socksStep and are not read here.
    if (FSocket && FState != wsSocksConnecting && FSocket->isOpen())
        out += FSocket->readAll();
    return out;
}

qint64 TAsyncSocket::BytesToWrite() const
{
    return FSocket ? FSocket->bytesToWrite() : 0;
}

bool TAsyncSocket::Listen(const QString& addr, quint16 port)
{
    if (FState != wsClosed) {
        FLastError = SocketError::Invalid;
        return false;
    }
    auto* server = new QTcpServer(this);
    const QHostAddress a =
        (addr.isEmpty() || addr == QLatin1String("0.0.0.0")) ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(addr);
    if (a.isNull() || !server->listen(a, port)) {
        // An unparsable address gives AddrNotAvail; otherwise the server's own error is mapped.
        // The server is deleted either way.
        FLastError = a.isNull() ? SocketError::AddrNotAvail : mapError(server->serverError());
        delete server;
        return false;
    }
    FServer = server;
    connect(server, &QTcpServer::newConnection, this, [this] {
        if (OnSessionAvailable)
            OnSessionAvailable(*this, 0);
    });
    connect(server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError e) {
        FLastError = mapError(e);
        if (OnListenError)
            OnListenError(*this, FLastError);
    });
    setState(wsListening);
    return true;
}

QTcpSocket* TAsyncSocket::Accept()
{
    return FServer ? FServer->nextPendingConnection() : nullptr;
}

void TAsyncSocket::Attach(QTcpSocket* socket)
{
    if (!socket)
        return;
    if (FSocket) {
        QObject::disconnect(FSocket, nullptr, this, nullptr);
        FSocket->deleteLater();
    }
    // Setting FConnectReported makes a later disconnect close normally instead of reporting a
    // failed connect.
    socket->setParent(this);
    FSocket = socket;
    FConnectReported = true;
    FClosing = false;
    FCloseError = 0;
    wireSocket();
    setState(socket->state() == QAbstractSocket::ConnectedState ? wsConnected : wsClosed);
    // Bytes that arrived before the attach are announced like any others.
    if (socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, [this] {
            // The zero delay lets the caller finish its setup after Attach returns. The check is
            // repeated because the socket may have been replaced or read by then.
            if (FSocket && FSocket->bytesAvailable() > 0)
                onReadyRead();
        });
}

void TAsyncSocket::DnsLookup(const QString& host)
{
    // Only one lookup runs at a time: a new call aborts the previous one, whose callback then
    // never runs.
    if (FDnsLookupId >= 0)
        QHostInfo::abortHostLookup(FDnsLookupId);
    FDnsResult.clear();
    FDnsLookupId = QHostInfo::lookupHost(host.trimmed(), this, [this](const QHostInfo& info) {
        FDnsLookupId = -1;
        FDnsResult.clear();
        // Only IPv4 results are kept; if there are none, HostNotFound is reported. The connection
        // state is not touched.
        for (const QHostAddress& a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol)
                FDnsResult << a.toString();
        const int err = FDnsResult.isEmpty() ? SocketError::HostNotFound : 0;
        if (OnDnsLookupDone)
            OnDnsLookupDone(*this, err);
    });
}

QString TAsyncSocket::LocalAddress() const
{
    if (FServer)
        return FServer->serverAddress().toString();
    return FSocket ? FSocket->localAddress().toString() : QString();
}

quint16 TAsyncSocket::LocalPort() const
{
    if (FServer)
        return FServer->serverPort();
    return FSocket ? FSocket->localPort() : 0;
}

QString TAsyncSocket::PeerAddress() const
{
    if (!FSocket)
        return QString();
    QHostAddress a = FSocket->peerAddress();
    bool ok = false;
    // An IPv4-mapped IPv6 peer is shown in dotted IPv4 form.
    const QHostAddress v4(a.toIPv4Address(&ok));
    return ok ? v4.toString() : a.toString();
}

quint16 TAsyncSocket::PeerPort() const
{
    return FSocket ? FSocket->peerPort() : 0;
}

QStringList TAsyncSocket::LocalIPList()
{
    QStringList out;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        if (!(i.flags() & QNetworkInterface::IsUp) || (i.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol && !e.ip().isLoopback())
                out << e.ip().toString();
    }
    if (out.isEmpty())
        out << QStringLiteral("127.0.0.1");
    return out;
}

bool TAsyncSocket::Encrypted() const
{
    const auto* ssl = qobject_cast<const QSslSocket*>(FSocket.data());
    return ssl && ssl->isEncrypted();
}

QString TAsyncSocket::TlsProtocolName() const
{
    const auto* ssl = qobject_cast<const QSslSocket*>(FSocket.data());
    if (!ssl || !ssl->isEncrypted())
        return QString();
    switch (ssl->sessionProtocol()) {
    case QSsl::TlsV1_2:
        return QStringLiteral("TLS 1.2");
    case QSsl::TlsV1_3:
        return QStringLiteral("TLS 1.3");
    default:
        return QStringLiteral("TLS");
    }
}

bool TAsyncSocket::StartTls(const QString& peerName)
{
    auto* ssl = qobject_cast<QSslSocket*>(FSocket.data());
    // Only a plain connection made with a QSslSocket can be upgraded. A connection that began with
    // TLS, one already mid-handshake, or one that is closing is refused.
    if (!ssl || FTlsAtConnect || FTlsStarting || ssl->isEncrypted() || FState != wsConnected || FClosing)
        return false;
    // Bytes that came before the handshake are not the server's word inside
    // it: an attacker on the path could have put them there.
    ssl->readAll();
    FSocksBuf.clear();
    FTlsCert = QSslCertificate();
    FTlsErrors.clear();
    FTlsRefused = false;
    // While set, the encrypted signal goes to OnTlsStarted, and a disconnect or error goes to
    // tlsStartFailed.
    FTlsStarting = true;
    if (peerName.isEmpty()) {
        // The certificate is checked by the caller (OnTlsErrors sees every
        // failure, a name that cannot match among them).
        ssl->setPeerVerifyName(QStringLiteral("invalid."));
    } else {
        ssl->setPeerVerifyName(peerName);
    }
    ssl->startClientEncryption();
    QPointer<QSslSocket> watched(ssl);
    // If no encrypted signal arrives within FTlsHandshakeMs, the start fails. The weak pointer and
    // the FSocket comparison stop a deleted or replaced socket from ending a newer session.
    QTimer::singleShot(FTlsHandshakeMs, this, [this, watched] {
        if (watched && FSocket == watched && FTlsStarting)
            tlsStartFailed(SocketError::TlsHandshake);
    });
    return true;
}

void TAsyncSocket::tlsStartFailed(int error)
{
    // OnTlsStarted hears the failure first; the connection then closes with the same error, if the
    // handler left this object alive.
    FTlsStarting = false;
    FLastError = FCloseError = error;
    QPointer<TAsyncSocket> self(this);
    if (OnTlsStarted)
        OnTlsStarted(*this, error);
    if (self)
        finishClose(error);
}

void TAsyncSocket::transportReady()
{
    auto* ssl = qobject_cast<QSslSocket*>(FSocket.data());
    // Without connect-time TLS, the transport alone completes the connect. Otherwise the state
    // goes back to wsConnecting, from wsSocksConnecting after a proxy, so handshake errors are
    // reported as a failed connect.
    if (!ssl || !FTlsAtConnect) {
        finishConnect(0);
        return;
    }
    setState(wsConnecting);
    ssl->startClientEncryption(); // encrypted or an error follows
    // A peer that does not speak TLS (a plain port) may never answer.
    QPointer<QSslSocket> watched(ssl);
    QTimer::singleShot(FTlsHandshakeMs, this, [this, watched] {
        // Fires only if nothing has reported the connect yet and the same socket is still waiting.
        if (watched && FSocket == watched && !FConnectReported && FState == wsConnecting)
            finishConnect(SocketError::TlsHandshake);
    });
}

void TAsyncSocket::onConnected()
{
    if (!FSocks.enabled()) {
        transportReady();
        return;
    }
    setState(wsSocksConnecting);
    const bool v4 = FSocks.Level.trimmed().startsWith(u'4');
    if (v4) {
        // SOCKS 4 needs the target's address; a name is looked up here first.
        QHostAddress a(FTargetHost);
        if (a.isNull() || a.protocol() != QAbstractSocket::IPv4Protocol) {
            QPointer<TAsyncSocket> self(this);
            // The answer runs onConnected again with the first IPv4 address, which then builds the
            // request below. No IPv4 result fails the connect.
            FDnsLookupId = QHostInfo::lookupHost(FTargetHost, this, [this](const QHostInfo& info) {
                FDnsLookupId = -1;
                for (const QHostAddress& r : info.addresses())
                    if (r.protocol() == QAbstractSocket::IPv4Protocol) {
                        FTargetHost = r.toString();
                        onConnected();
                        return;
                    }
                socksFail(SocketError::HostNotFound, QStringLiteral("cannot resolve %1").arg(FTargetHost));
            });
            return;
        }
        QByteArray req;
        // SOCKS 4 CONNECT: version 4, command 1, then the port and address in network byte order,
        // then the user code and a zero byte. Example: port 8080 is sent as 0x1F 0x90.
        req.append(char(4)).append(char(1));
        req.append(char(FTargetPort >> 8)).append(char(FTargetPort & 0xFF));
        const quint32 ip = a.toIPv4Address();
        req.append(char(ip >> 24)).append(char(ip >> 16)).append(char(ip >> 8)).append(char(ip));
        req.append(FSocks.Usercode.toLatin1()).append(char(0));
        // Stage 10 waits for the SOCKS 4 reply; stages 1 to 4 are the SOCKS 5 steps in socksStep.
        FSocksStage = 10;
        FSocket->write(req);
        return;
    }
    QByteArray greet;
    greet.append(char(5));
    // SOCKS 5 greeting: version, method count, then the methods. Method 0 means no authentication
    // and 2 means user/password, which is offered only when set up.
    if (FSocks.Authentication == socksAuthenticateUsercode)
        greet.append(char(2)).append(char(0)).append(char(2));
    else
        greet.append(char(1)).append(char(0));
    FSocksStage = 1;
    FSocket->write(greet);
}

void TAsyncSocket::socksFail(int code, const QString& msg)
{
    if (OnSocksError)
        OnSocksError(*this, code, msg);
    finishConnect(code);
}

void TAsyncSocket::socksStep()
{
    // Bytes accumulate across readyRead calls. Each stage returns early until its whole reply is
    // buffered, then removes only what it used.
    FSocksBuf += FSocket->readAll();
    const auto* b = reinterpret_cast<const unsigned char*>(FSocksBuf.constData());
    const qsizetype n = FSocksBuf.size();
    switch (FSocksStage) {
    case 10: // SOCKS 4 reply: 0, status, port, address
        if (n < 8)
            return;
        // 90 is the SOCKS 4 grant status. The whole 8-byte reply is dropped once it is accepted.
        if (b[1] != 90) {
            socksFail(SocketError::SocksRequestFailed, QStringLiteral("SOCKS 4 request rejected (code %1)").arg(b[1]));
            return;
        }
        FSocksBuf.remove(0, 8);
        break;
    case 1: { // SOCKS 5 method selection
        if (n < 2)
            return;
        if (b[0] != 5) {
            socksFail(SocketError::SocksProtocol, QStringLiteral("the proxy does not speak SOCKS 5"));
            return;
        }
        const int method = b[1];
        FSocksBuf.remove(0, 2);
        if (method == 2) {
            if (OnSocksAuthState)
                OnSocksAuthState(*this, socksAuthStart);
            // The user/password request (version 1) gives each field one length byte, so each is
            // cut to 255 bytes of UTF-8.
            const QByteArray user = FSocks.Usercode.toUtf8().left(255), pass = FSocks.Password.toUtf8().left(255);
            QByteArray req;
            req.append(char(1)).append(char(user.size())).append(user).append(char(pass.size())).append(pass);
            FSocksStage = 2;
            FSocket->write(req);
            return;
        }
        // Any method other than 0 or 2, including 0xFF (none acceptable), ends the connect.
        if (method != 0) {
            socksFail(SocketError::SocksNoMethod, QStringLiteral("no acceptable SOCKS authentication method"));
            return;
        }
        if (OnSocksAuthState)
            OnSocksAuthState(*this, socksAuthNotRequired);
        [[fallthrough]];
    }
    case 3: { // send the CONNECT request
        QByteArray req;
        req.append(char(5)).append(char(1)).append(char(0));
        const QHostAddress a(FTargetHost);
        // An IPv4 literal is sent as address type 1. Anything else is sent as type 3, a name with
        // a one-byte length. The port follows in network byte order.
        if (!a.isNull() && a.protocol() == QAbstractSocket::IPv4Protocol) {
            const quint32 ip = a.toIPv4Address();
            req.append(char(1)).append(char(ip >> 24)).append(char(ip >> 16)).append(char(ip >> 8)).append(char(ip));
        } else {
            const QByteArray name = FTargetHost.toUtf8().left(255);
            req.append(char(3)).append(char(name.size())).append(name);
        }
        req.append(char(FTargetPort >> 8)).append(char(FTargetPort & 0xFF));
        FSocksStage = 4;
        FSocket->write(req);
        // If the reply is already buffered, no further readyRead may come, so it is parsed now.
        if (FSocksBuf.isEmpty())
            return;
        socksStep();
        return;
    }
    case 2: // user/password answer
        if (n < 2)
            return;
        if (b[1] != 0) {
            if (OnSocksAuthState)
                OnSocksAuthState(*this, socksAuthFailure);
            socksFail(SocketError::SocksAuthFailed, QStringLiteral("SOCKS user code or password refused"));
            return;
        }
        FSocksBuf.remove(0, 2);
        if (OnSocksAuthState)
            OnSocksAuthState(*this, socksAuthSuccess);
        FSocksStage = 3;
        socksStep();
        return;
    case 4: { // CONNECT reply
        // Five bytes are needed first, because a name reply holds its length in b[4].
        if (n < 5)
            return;
        if (b[0] != 5) {
            socksFail(SocketError::SocksProtocol, QStringLiteral("the proxy does not speak SOCKS 5"));
            return;
        }
        if (b[1] != 0) {
            socksFail(SocketError::SocksReplyBase + b[1], socks5ReplyText(b[1]));
            return;
        }
        qsizetype len = 0;
        // Reply length by address type: 4 header bytes, then 4 (IPv4), 1 plus the length (name) or
        // 16 (IPv6), then 2 port bytes. A 12-byte name gives 7 + 12 = 19.
        switch (b[3]) {
        case 1:
            len = 10;
            break;
        case 3:
            len = 7 + b[4];
            break;
        case 4:
            len = 22;
            break;
        default:
            socksFail(SocketError::SocksProtocol, QStringLiteral("bad address type in the SOCKS reply"));
            return;
        }
        if (n < len)
            return;
        FSocksBuf.remove(0, len);
        break;
    }
    default:
        return;
    }
    // Negotiated: what arrived after the reply is the first data. Under TLS
    // the client speaks first, so bytes here came unencrypted from the proxy
    // or the path to it, and must not pass for the server's.
    if (FTlsAtConnect) {
        if (!FSocksBuf.isEmpty()) {
            FSocksBuf.clear();
            socksFail(SocketError::SocksProtocol, QStringLiteral("unexpected data from the proxy before TLS"));
            return;
        }
        transportReady();
        return;
    }
    // The OnSessionConnected handler may have closed the connection, so leftover bytes are
    // announced only while it is still up; Receive hands them out first.
    finishConnect(0);
    if (FState == wsConnected && !FSocksBuf.isEmpty() && OnDataAvailable)
        OnDataAvailable(*this, 0);
}

void TAsyncSocket::finishConnect(int error)
{
    FConnectReported = true;
    FLastError = error;
    if (error == 0)
        setState(wsConnected);
    QPointer<TAsyncSocket> self(this);
    if (OnSessionConnected)
        OnSessionConnected(*this, error);
    // A failed connect also closes, unless the handler deleted this object.
    if (error != 0 && self)
        finishClose(error);
}

void TAsyncSocket::finishClose(int error)
{
    // Returning here lets several paths call this without a second OnSessionClosed.
    if (FState == wsClosed || FState == wsListening)
        return;
    if (FSocket) {
        // Signals are cut before abort, so the abort cannot re-enter through onDisconnected or
        // onError.
        QObject::disconnect(FSocket, nullptr, this, nullptr);
        if (FSocket->state() != QAbstractSocket::UnconnectedState)
            FSocket->abort();
    }
    if (error)
        FLastError = error;
    FClosing = false;
    FTlsStarting = false;
    setState(wsClosed);
    if (OnSessionClosed)
        OnSessionClosed(*this, error);
}

void TAsyncSocket::onReadyRead()
{
    if (FState == wsSocksConnecting) {
        socksStep();
        return;
    }
    if (FState == wsConnected && OnDataAvailable)
        OnDataAvailable(*this, 0);
}

void TAsyncSocket::onDisconnected()
{
    if (FState == wsSocksConnecting) {
        socksFail(SocketError::SocksClosed, QStringLiteral("the SOCKS server closed the connection"));
        return;
    }
    // A disconnect before the connect was reported fails it. The code is TlsUntrusted if
    // OnTlsErrors refused the certificate, else the error onError stored, else ConnAborted.
    if (!FConnectReported) {
        finishConnect(FTlsRefused ? SocketError::TlsUntrusted : (FCloseError ? FCloseError : SocketError::ConnAborted));
        return;
    }
    if (FTlsStarting) {
        tlsStartFailed(FTlsRefused ? SocketError::TlsUntrusted : SocketError::TlsHandshake);
        return;
    }
    finishClose(FCloseError);
}

void TAsyncSocket::onError()
{
    if (!FSocket)
        return;
    int code = mapError(FSocket->error());
    if (FTlsRefused)
        code = SocketError::TlsUntrusted;
    if (FState == wsConnecting || FState == wsDnsLookup) {
        finishConnect(code ? code : SocketError::ConnAborted);
        return;
    }
    if (FState == wsSocksConnecting) {
        socksFail(code ? code : SocketError::SocksClosed, FSocket->errorString());
        return;
    }
    if (FTlsStarting) {
        tlsStartFailed(FTlsRefused ? SocketError::TlsUntrusted : SocketError::TlsHandshake);
        return;
    }
    // On a live connection the error is stored in FCloseError, which onDisconnected passes on when
    // it closes.
    FLastError = FCloseError = code;
    // A broken connection may not be followed by a disconnected signal.
    if (FSocket->state() == QAbstractSocket::UnconnectedState)
        finishClose(code);
}
