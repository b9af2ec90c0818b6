// The DCC connection base and DCC chat; shared helpers for offers.
#include "irc/dcc.h"

#include "config/codec.h"
#include "config/diag.h"
#include "config/fileutil.h"
#include "config/offeredname.h"
#include "irc/tomirc.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>

TCustomDCC::TCustomDCC(QObject* parent) : QObject(parent)
{
    FTimer.setSingleShot(true);
    FTimer.setInterval(FTimeOut * 1000);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] { timedOut(); });
}

TCustomDCC::~TCustomDCC()
{
    // No events from a half-destroyed object.
    if (FData)
        FData->disconnect(this);
}

TTomIRC* TCustomDCC::IRC() const
{
    return FIRC.data();
}

void TCustomDCC::setIRC(TTomIRC* irc)
{
    FIRC = irc;
    if (irc) {
        FProxy = irc->Socks();
        FServerHere = DccServerIsHere(*irc);
    }
}

void TCustomDCC::learnPartner(bool ask)
{
    if (!FPartnerAddress.isEmpty() || !FIRC)
        return;
    QHostAddress host;
    if (host.setAddress(FIRC->HostOf(FNick)) && host.protocol() == QAbstractSocket::IPv4Protocol)
        FPartnerAddress = host.toString();
    else if (ask && FIRC->HostOf(FNick).isEmpty())
        FIRC->LookUpHost(FNick); // the answer usually comes before the partner
}

bool TCustomDCC::ProxyUsable(const TSocksSettings& proxy)
{
    if (!proxy.enabled())
        return true;
    const uint port = proxy.Port.trimmed().toUInt();
    return port > 0 && port <= 65535;
}

bool TCustomDCC::proxyCarries()
{
    if (ProxyUsable(FProxy))
        return true;
    refuse(QStringLiteral("the IRC connection's proxy settings are not usable"));
    return false;
}

bool TCustomDCC::mayOffer()
{
    if (!FProxy.enabled())
        return true;
    refuse(QStringLiteral("not while the IRC connection goes through a proxy: the partner would connect to this "
                          "computer directly"));
    return false;
}

void TCustomDCC::setTimeOut(quint16 seconds)
{
    FTimeOut = std::max<quint16>(seconds, 1);
    FTimer.setInterval(FTimeOut * 1000);
}

quint16 TCustomDCC::ListenPort() const
{
    return FListener && FListener->isListening() ? FListener->serverPort() : 0;
}

void TCustomDCC::Cancel()
{
    if (FCancelled)
        return;
    FCancelled = true;
    FTimer.stop();
    if (FListener)
        FListener->close();
    if (FVia) {
        FVia->OnSessionConnected = nullptr;
        FVia->Abort();
        FVia->deleteLater();
        FVia = nullptr;
    }
    closeData();
    FConnected = false;
    if (Oncancel)
        Oncancel(*this);
}

void TCustomDCC::closeData()
{
    if (!FData)
        return;
    FData->disconnect(this);
    FData->abort();
    FData->deleteLater();
    FData = nullptr;
}

bool TCustomDCC::listen()
{
    if (!FListener) {
        FListener = new QTcpServer(this);
        QObject::connect(FListener, &QTcpServer::newConnection, this, [this] { takeConnection(); });
    }
    if (!FListener->listen(QHostAddress::AnyIPv4, 0))
        return false;
    FTimer.start(FTimeOut * 1000);
    return true;
}

void TCustomDCC::takeConnection()
{
    QTcpSocket* s = FListener->nextPendingConnection();
    if (!s)
        return;
    learnPartner(false); // the server's answer may have come meanwhile
    if (!FPartnerAddress.isEmpty() && !FData && !FCancelled) {
        // Somebody who read the offer (it went through the server) but is
        // not the partner: refused, and the offer waits for the partner.
        bool v4 = false;
        const quint32 from = s->peerAddress().toIPv4Address(&v4);
        if (!v4 || QHostAddress(from).toString() != FPartnerAddress) {
            const QString from = s->peerAddress().toString();
            DebugOut(QStringLiteral("DCC: a connection from %1 to the offer to %2 (at %3) refused")
                         .arg(from, FNick, FPartnerAddress));
            s->abort();
            s->deleteLater();
            if (OnStrangerRefused)
                OnStrangerRefused(*this, from);
            return;
        }
    }
    // One connection per offer; nobody else gets in afterwards.
    FListener->close();
    if (FData || FCancelled) {
        s->abort();
        s->deleteLater();
        return;
    }
    s->setParent(this);
    FData = s;
    FEarly.clear();
    wireData(s);
    socketConnected();
}

bool TCustomDCC::connectTo(const QString& address, const QString& port)
{
    const QString dotted = DottedAddress(address);
    const quint16 p = OfferPort(port);
    if (dotted.isEmpty() || p == 0) {
        refuse(QStringLiteral("no usable address or port"));
        return false;
    }
    if (!proxyCarries())
        return false;
    closeData();
    if (FProxy.enabled()) {
        // The partner must see the proxy, as the IRC server does. The
        // program's own SOCKS client negotiates (4 or 5, as the session
        // does) and hands over the plain connection it made.
        FVia = new TAsyncSocket(this);
        FVia->setSocks(FProxy);
        FVia->OnSessionConnected = [this](TAsyncSocket& via, int error) {
            QByteArray early;
            QTcpSocket* s = error == 0 ? via.Detach(&early) : nullptr;
            via.OnSessionConnected = nullptr;
            via.deleteLater();
            FVia = nullptr;
            if (!s) {
                if (!FConnected && !FCancelled)
                    Cancel();
                return;
            }
            s->setParent(this);
            FEarly = std::move(early);
            FData = s;
            wireData(FData);
            socketConnected();
            if (FData && (!FEarly.isEmpty() || FData->bytesAvailable() > 0))
                continueLater();
        };
        FTimer.start(FTimeOut * 1000);
        if (!FVia->Connect(dotted, p)) {
            FVia->deleteLater();
            FVia = nullptr;
            refuse(QStringLiteral("the IRC connection's proxy settings are not usable"));
            return false;
        }
        FProxied = true;
        FTargetAddr = dotted;
        FTargetPort = p;
        return true;
    }
    FProxied = false;
    FData = new QTcpSocket(this);
    wireData(FData);
    QObject::connect(FData, &QTcpSocket::connected, this, [this] { socketConnected(); });
    QObject::connect(FData, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // A connection that never came up is a failed offer; one that was up
        // ends through disconnected.
        if (!FConnected)
            Cancel();
    });
    FTimer.start(FTimeOut * 1000);
    FData->connectToHost(QHostAddress(dotted), p);
    return true;
}

void TCustomDCC::wireData(QTcpSocket* s)
{
    s->setReadBufferSize(kReadBufferBytes);
    QObject::connect(s, &QTcpSocket::readyRead, this, [this] {
        restartIdle();
        dataArrived();
    });
    QObject::connect(s, &QTcpSocket::disconnected, this, [this] { socketClosed(); });
}

qint64 TCustomDCC::availableData() const
{
    return FEarly.size() + (FData ? FData->bytesAvailable() : 0);
}

QByteArray TCustomDCC::readData(qint64 max)
{
    if (!FEarly.isEmpty()) {
        QByteArray out = FEarly.left(max);
        FEarly.remove(0, out.size());
        return out;
    }
    return FData ? FData->read(max) : QByteArray();
}

void TCustomDCC::socketConnected()
{
    FTimer.stop();
    // Through a proxy the socket's peer is the proxy; the partner is where
    // it took us.
    FAdr = FProxied ? FTargetAddr : FData->peerAddress().toString();
    FPort = FProxied ? FTargetPort : FData->peerPort();
    FConnected = true;
    // Small blocks and acknowledgements go out at once.
    FData->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Handlers may delete this object.
    QPointer<TCustomDCC> self(this);
    if (OnConnect)
        OnConnect(*this);
    if (self && FData)
        dataConnected();
    if (self)
        restartIdle();
}

void TCustomDCC::restartIdle()
{
    // Every read counts as a sign of life; the timer itself is only
    // started when it is not running (a restart per block costs).
    FLastActivity.start();
    if (FConnected && idleMatters() && !FTimer.isActive())
        FTimer.start(FTimeOut * 1000);
}

void TCustomDCC::socketClosed()
{
    if (!FData)
        return;
    // What came with the close is still data (its handlers may delete
    // this object).
    QPointer<TCustomDCC> self(this);
    if (availableData() > 0 || restPending())
        dataArrived();
    if (!self || !FData)
        return;
    if (!FCancelled && (availableData() > 0 || restPending())) {
        // More than one turn's share came before the end: the owner reads
        // on in the next turns and comes back here when it is through.
        FClosePending = true;
        return;
    }
    FClosePending = false;
    FTimer.stop();
    const bool was = FConnected;
    FConnected = false;
    closeData();
    dataClosed();
    if (was && OnDisconnect)
        OnDisconnect(*this);
}

void TCustomDCC::continueLater()
{
    if (FContinuing)
        return;
    FContinuing = true;
    QPointer<TCustomDCC> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->FContinuing = false;
        if (!self->FData || self->FCancelled)
            return;
        self->restartIdle();
        if (self->FClosePending)
            self->socketClosed();
        else
            self->dataArrived();
    });
}

void TCustomDCC::timedOut()
{
    const qint64 limit = qint64(FTimeOut) * 1000;
    if (FConnected && idleMatters() && FLastActivity.isValid() && FLastActivity.elapsed() < limit) {
        FTimer.start(int(limit - FLastActivity.elapsed()) + 1);
        return;
    }
    Cancel();
}

bool TCustomDCC::sendCtcp(const QString& ctcp)
{
    bool sent = false;
    if (FIRC) {
        sent = FIRC->SendRaw(QStringLiteral("PRIVMSG ") + FNick + QStringLiteral(" :\001") + ctcp + QChar(1));
    }
    if (OnCTCPMsg) {
        OnCTCPMsg(*this, QStringLiteral("PRIVMSG ") + FNick + QStringLiteral(" \001") + ctcp + QChar(1));
        sent = true;
    }
    return sent;
}

QString TCustomDCC::offerAddressLong()
{
    FOffered = ChooseOfferAddress(FOfferAddress, FIRC ? FIRC->LocalAddress() : QString(), FServerHere,
                                  QNetworkInterface::allAddresses(), &FOfferGuessed);
    return LongAddress(FOffered);
}

QString TCustomDCC::ChooseOfferAddress(const QString& configured, const QString& connectionLocal, bool serverHere,
                                       const QList<QHostAddress>& interfaces, bool* guessed)
{
    if (guessed)
        *guessed = false;
    if (!configured.isEmpty())
        return configured;
    const QHostAddress local(connectionLocal);
    bool ok = false;
    const QHostAddress v4(local.toIPv4Address(&ok));
    if (ok && !local.isNull() && local != QHostAddress::AnyIPv4) {
        // The address the server connection goes out from, unless it is one
        // only this machine reaches (a proxy or tunnel here) while the
        // server is elsewhere.
        if (serverHere || !(v4.isLoopback() || v4.isLinkLocal()))
            return v4.toString();
        if (guessed)
            *guessed = true;
    }
    QString last;
    for (const QHostAddress& a : interfaces)
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && !a.isLinkLocal())
            last = a.toString();
    // Only this machine's loopback: right when the server is here too, and
    // no address at all for partners elsewhere.
    if (last.isEmpty())
        return serverHere ? QStringLiteral("127.0.0.1") : QString();
    return last;
}

QString TCustomDCC::LongAddress(const QString& dotted)
{
    const QStringList parts = dotted.trimmed().split(u'.');
    if (parts.size() != 4)
        return QString();
    quint64 n = 0;
    for (const QString& p : parts) {
        bool ok = false;
        const uint v = p.toUInt(&ok);
        if (!ok || v > 255 || p.isEmpty() || p.size() > 3)
            return QString();
        n = n * 256 + v;
    }
    return QString::number(n);
}

QString TCustomDCC::DottedAddress(const QString& text)
{
    const QString t = text.trimmed();
    quint32 v = 0;
    bool ok = false;
    const qulonglong n = t.toULongLong(&ok);
    if (ok && !t.startsWith(u'+')) {
        if (n > 0xFFFFFFFFull)
            return QString();
        v = quint32(n);
    } else {
        const QString l = LongAddress(t);
        if (l.isEmpty())
            return QString();
        v = l.toUInt();
    }
    if (v == 0 || v == 0xFFFFFFFFu)
        return QString();
    return QHostAddress(v).toString();
}

quint16 TCustomDCC::OfferPort(const QString& text)
{
    bool ok = false;
    const uint p = text.trimmed().toUInt(&ok);
    return ok && p >= 1 && p <= 65535 ? quint16(p) : 0;
}

// ---------------------------------------------------------------- chat

TDCCChat::TDCCChat(QObject* parent) : TCustomDCC(parent) {}

bool TDCCChat::Offer(const QString& nick)
{
    FNick = nick;
    FRefusal.clear();
    learnPartner();
    if (!mayOffer() || !listen()) {
        Cancel();
        return false;
    }
    const QString address = offerAddressLong();
    if (address.isEmpty()) {
        refuse(QStringLiteral("no address of this computer that partners could reach; set it on the IRC DCC page"));
        Cancel();
        return false;
    }
    if (!sendCtcp(QStringLiteral("DCC CHAT chat ") + address + u' ' + QString::number(ListenPort()))) {
        Cancel();
        return false;
    }
    return true;
}

bool TDCCChat::Accept(const QString& nick, const QString& port, const QString& address)
{
    FNick = nick;
    FRefusal.clear();
    if (!connectTo(address, port)) {
        Cancel();
        return false;
    }
    return true;
}

bool TDCCChat::Send(const QString& text)
{
    QString line = text;
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    if (line.trimmed().isEmpty() || !FConnected || !FData)
        return false;
    // Cut between characters, never inside one.
    const QByteArray bytes = LeftUtf8(line, kMaxChatLine).toUtf8();
    FData->write(bytes + "\r\n");
    FData->flush();
    if (OnMessage)
        OnMessage(*this, true, FNick, line);
    return true;
}

namespace {
// As IRC lines are read: UTF-8 when the line is valid UTF-8, else
// Windows-1252.
QString chatText(const QByteArray& line)
{
    return FromUtf8OrAnsi(line);
}
} // namespace

void TDCCChat::dataArrived()
{
    // A peer can send lines faster than they can be shown: one turn handles
    // kLinesPerTurn of them and reads at most kBytesPerTurn, the rest
    // follows in the next turns of the event loop (what already sits in the
    // socket's buffer brings no new readyRead). Empty lines are dropped
    // unseen but count: a flood of bare line feeds is work too.
    QPointer<TDCCChat> self(this);
    int lines = 0;
    qsizetype bytes = 0;
    const auto deliver = [this, &lines] {
        QByteArray line = FLine;
        FLine.clear();
        line.replace('\r', "");
        ++lines;
        if (line.isEmpty())
            return;
        if (OnMessage)
            OnMessage(*this, false, FNick, chatText(line));
    };
    while (self && FData) {
        if (FPendingFrom >= FPending.size()) {
            FPending.clear();
            FPendingFrom = 0;
            if (availableData() <= 0)
                return;
            if (lines >= kLinesPerTurn || bytes >= kBytesPerTurn)
                break;
            FPending = readData(kBytesPerTurn - bytes);
            bytes += FPending.size();
        }
        const QByteArray& chunk = FPending;
        while (self && FData && FPendingFrom < chunk.size() && lines < kLinesPerTurn) {
            const qsizetype from = FPendingFrom;
            const qsizetype lf = chunk.indexOf('\n', from);
            const qsizetype end = lf < 0 ? chunk.size() : lf;
            if (!FDropping)
                FLine += chunk.mid(from, std::min<qsizetype>(end - from, kMaxChatLine + 1 - FLine.size()));
            FPendingFrom = lf < 0 ? chunk.size() : lf + 1;
            if (FLine.size() > kMaxChatLine) {
                // Shown up to the limit; the rest of the line is dropped.
                FLine.truncate(kMaxChatLine);
                FDropping = lf < 0;
                deliver();
                continue;
            }
            if (lf < 0)
                break;
            if (FDropping) {
                FDropping = false;
                ++lines;
                continue;
            }
            deliver();
        }
        if (lines >= kLinesPerTurn || bytes >= kBytesPerTurn)
            break;
    }
    if (self && FData && !FCancelled && (FPendingFrom < FPending.size() || availableData() > 0))
        continueLater();
}

// ---------------------------------------------------------------- offers

QString DccTargetPath(const QString& dir, const QString& offered, QString* why)
{
    return OfferedFileTarget(dir, offered, why);
}

bool IsOwnAddress(const QHostAddress& address)
{
    if (address.isNull())
        return false;
    if (address.isLoopback())
        return true;
    bool v4 = false;
    const quint32 a = address.toIPv4Address(&v4);
    for (const QHostAddress& own : QNetworkInterface::allAddresses()) {
        bool ownV4 = false;
        const quint32 o = own.toIPv4Address(&ownV4);
        if (v4 ? (ownV4 && o == a) : own.isEqual(address))
            return true;
    }
    return false;
}

bool DccServerIsHere(const TTomIRC& irc)
{
    const QString host = irc.Addr().trimmed();
    QHostAddress literal;
    if (literal.setAddress(host))
        return IsOwnAddress(literal);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return true;
    // A name: where the session reached it, when it went there itself. A
    // proxy resolves the name on its side; what we reached is the proxy.
    if (irc.Socks().enabled())
        return false;
    const QString peer = irc.PeerAddress();
    return !peer.isEmpty() && IsOwnAddress(QHostAddress(peer));
}

bool DccOfferUsable(const QString& address, const QString& port, const QString& size, const QString& dir, QString* why,
                    bool serverHere)
{
    const auto refuse = [why](const char* reason) {
        if (why)
            *why = QString::fromLatin1(reason);
        return false;
    };
    const QString dotted = TCustomDCC::DottedAddress(address);
    if (dotted.isEmpty())
        return refuse("no usable address");
    const quint32 v = QHostAddress(dotted).toIPv4Address();
    if ((v >> 24) == 0 || v >= 0xE0000000u)
        return refuse("no partner's address");
    // Somebody on the network sending us to a service of our own machine.
    if (!serverHere && IsOwnAddress(QHostAddress(v)))
        return refuse("an address of this machine");
    const quint16 p = TCustomDCC::OfferPort(port);
    if (p == 0)
        return refuse("no usable port");
    // A privileged port is a service of the partner's machine, never a DCC.
    if (p < 1024)
        return refuse("privileged port");
    bool ok = false;
    const qint64 n = size.trimmed().toLongLong(&ok);
    if (!ok || n < 0 || size.trimmed().startsWith(u'+'))
        return refuse("no usable size");
    if (!dir.isEmpty()) {
        QString existing = QDir(dir).absolutePath();
        while (!QFileInfo(existing).isDir() && existing != QDir(existing).filePath(QStringLiteral("..")) &&
               !existing.isEmpty()) {
            const QString up = QFileInfo(existing).absolutePath();
            if (up == existing)
                break;
            existing = up;
        }
        const QStorageInfo disk(existing);
        if (disk.isValid() && disk.bytesAvailable() >= 0 && n > disk.bytesAvailable())
            return refuse("larger than the free space");
    }
    if (why)
        why->clear();
    return true;
}
