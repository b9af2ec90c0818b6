#include "session/talvodccsend.h"

#include "config/diag.h"
#include "session/clientobject.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QtEndian>
#include <algorithm>
#include <cstdio>

namespace {
constexpr QChar kSep(1);

// A non-negative decimal number, nothing else (no sign, no blanks inside).
bool parseCount(const QString& text, qint64& out)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 18)
        return false;
    for (QChar c : t)
        if (c < u'0' || c > u'9')
            return false;
    out = t.toLongLong();
    return true;
}

} // namespace

// --- TTalvoCustomDCC ---------------------------------------------------------

TTalvoCustomDCC::TTalvoCustomDCC(QObject* parent) : QObject(parent)
{
    FOfferTimer.setSingleShot(true);
    FOfferTimer.setInterval(FTimeOut * 1000);
    connect(&FOfferTimer, &QTimer::timeout, this, [this] {
        FOfferTimer.stop();
        Cancel();
    });
    FIdleTimer.setSingleShot(true);
    FIdleTimer.setInterval(FTimeOut * 1000);
    connect(&FIdleTimer, &QTimer::timeout, this, [this] {
        DebugOut(QStringLiteral("file transfer: nothing from %1 for %2 s; given up").arg(FAdr).arg(FTimeOut));
        Cancel();
    });
    FListener.OnSessionAvailable = [this](TAsyncSocket&, int) { sessionAvailable(); };
    FData.OnSessionConnected = [this](TAsyncSocket&, int e) { dataConnected(e); };
    FData.OnDataAvailable = [this](TAsyncSocket&, int) {
        if (FIdleTimer.isActive())
            FIdleTimer.start();
        dataArrived();
    };
    FData.OnSessionClosed = [this](TAsyncSocket&, int) {
        FIdleTimer.stop();
        dataClosed();
    };
}

TTalvoCustomDCC::~TTalvoCustomDCC()
{
    // No events from a transfer that is going away.
    FData.OnSessionConnected = nullptr;
    FData.OnDataAvailable = nullptr;
    FData.OnSessionClosed = nullptr;
    FListener.OnSessionAvailable = nullptr;
    FListener.Close();
    FData.Abort();
}

TClientObject* TTalvoCustomDCC::ClientObject() const
{
    return FClientObject.data();
}

void TTalvoCustomDCC::setClientObject(TClientObject* connection)
{
    FClientObject = connection;
}

void TTalvoCustomDCC::setTimeOut(quint16 seconds)
{
    FTimeOut = seconds;
    FOfferTimer.setInterval(int(seconds) * 1000);
    FIdleTimer.setInterval(int(seconds) * 1000);
}

void TTalvoCustomDCC::fireConnect()
{
    FIdleTimer.start();
    if (OnConnect)
        OnConnect(*this);
}

void TTalvoCustomDCC::fireDisconnect()
{
    if (OnDisconnect)
        OnDisconnect(*this);
}

void TTalvoCustomDCC::Cancel()
{
    // Closing a connection that is still being made reports a failed
    // connect, which cancels: once is enough.
    if (FCancelling)
        return;
    FCancelling = true;
    QPointer<TTalvoCustomDCC> self(this);
    FOfferTimer.stop();
    FIdleTimer.stop();
    FListener.Close();
    if (FData.State() != wsClosed)
        FData.Abort(); // reports the close (OnDisconnect when it was up)
    if (!self)
        return;
    FCancelling = false;
    FConnected = false;
    FCancelled = true;
    cancelled();
    if (Oncancel)
        Oncancel(*this);
}

// --- TTalvoDCCSend -----------------------------------------------------------

TTalvoDCCSend::TTalvoDCCSend(QObject* parent) : TTalvoCustomDCC(parent) {}

TTalvoDCCSend::~TTalvoDCCSend()
{
    // A transfer that never ended (the window closed) leaves no part file.
    FFile.close();
    dropPart();
}

void TTalvoDCCSend::setSndPacketSize(int bytes)
{
    FSndPacketSize = std::clamp(bytes, 1, kMaxPacketSize);
}

QString TTalvoDCCSend::LongAddress(const QString& dotted)
{
    const QHostAddress a(dotted.trimmed());
    if (a.isNull() || a.protocol() != QAbstractSocket::IPv4Protocol)
        return QString();
    return QString::number(a.toIPv4Address());
}

QString TTalvoDCCSend::DottedAddress(const QString& text)
{
    const QString t = text.trimmed();
    qint64 n = 0;
    if (parseCount(t, n))
        return n <= 0xFFFFFFFFLL ? QHostAddress(quint32(n)).toString() : QString();
    const QHostAddress a(t);
    if (a.isNull() || a.protocol() != QAbstractSocket::IPv4Protocol)
        return QString();
    return a.toString();
}

QByteArray TTalvoDCCSend::AckBytes(quint64 count)
{
    // The count has four bytes on the wire; beyond 4 GiB it wraps, on both
    // sides alike.
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian(quint32(count), b.data());
    return b;
}

QString TTalvoDCCSend::offerAddress() const
{
    if (!FBindAddress.isEmpty() && FBindAddress != QLatin1String("0.0.0.0") && !LongAddress(FBindAddress).isEmpty())
        return FBindAddress;
    // The peer connection's local address is the one on the route to the
    // peer: with several interfaces it is the one the peer can reach.
    if (FClientObject) {
        const QString local = FClientObject->LocalAddress();
        if (!LongAddress(local).isEmpty() && local != QLatin1String("0.0.0.0"))
            return local;
    }
    return TAsyncSocket::LocalIPList().last();
}

bool TTalvoDCCSend::StartSend(const QString& tid, const QString& file, const QString& size)
{
    FMode = dm_send;
    const QFileInfo info(file);
    if ((!FClientObject && !OnConnectMsg) || !info.isFile()) {
        Cancel();
        return false;
    }
    FTID = tid;
    FFilename = file;
    qint64 n = 0;
    FFileSize = parseCount(size, n) ? n : info.size();
    FPosition = 0;
    FExpectedPeer = FClientObject ? FClientObject->PeerName() : QString();
    if (!FListener.Listen(FBindAddress, 0)) {
        DebugOut(QStringLiteral("file transfer: cannot listen on %1 (%2)")
                     .arg(FBindAddress.isEmpty() ? QStringLiteral("0.0.0.0") : FBindAddress,
                          SocketErrorText(FListener.LastError())));
        Cancel();
        return false;
    }
    FOfferTimer.start();
    FFile.setFileName(FFilename);
    // The file must hold what is offered; a shorter one could never finish.
    if (!FFile.open(QIODevice::ReadOnly) || FFile.size() < FFileSize) {
        FFile.close();
        QPointer<TTalvoDCCSend> self(this);
        if (OnCantOpenFile)
            OnCantOpenFile(*this, FFilename);
        if (self)
            Cancel();
        return false;
    }
    const QString offer = LongAddress(offerAddress()) + kSep + QString::number(FListener.LocalPort()) + kSep +
                          info.fileName() + kSep + QString::number(FFileSize);
    QPointer<TTalvoDCCSend> self(this);
    if (FClientObject)
        FClientObject->SendPeer(QStringLiteral("DCCSEND"), offer);
    if (self && OnConnectMsg)
        OnConnectMsg(*this, offer);
    return true;
}

bool TTalvoDCCSend::StartReceive(const QString& tid, const QString& port, const QString& size, const QString& file,
                                 const QString& address)
{
    // Another transfer (a buddy's or an IRC one) writes there: not into it.
    if (FileInUse(file)) {
        DebugOut(QStringLiteral("file transfer: %1 is in use by another transfer").arg(file));
        if (OnCantOpenFile)
            OnCantOpenFile(*this, file);
        Cancel();
        return false;
    }
    FMode = dm_receive;
    FTID = tid;
    FFilename = file;
    FPosition = 0;
    qint64 n = 0, p = 0;
    const QString host = DottedAddress(address);
    if (!parseCount(size, n) || !parseCount(port, p) || p < 1 || p > 65535 || host.isEmpty()) {
        DebugOut(
            QStringLiteral("file transfer: offer with size %1, port %2, address %3 refused").arg(size, port, address));
        Cancel();
        return false;
    }
    FFileSize = n;
    const QFileInfo target(file);
    if ((target.exists() || target.isSymLink()) && !FAllowOverwrite) {
        QPointer<TTalvoDCCSend> self(this);
        if (OnCantOpenFile)
            OnCantOpenFile(*this, FFilename);
        if (self)
            Cancel();
        return false;
    }
    FData.setBindAddress(FBindAddress == QLatin1String("0.0.0.0") ? QString() : FBindAddress);
    if (!FData.Connect(host, quint16(p))) {
        Cancel();
        return false;
    }
    FOfferTimer.start();
    return true;
}

void TTalvoDCCSend::sessionAvailable()
{
    while (QTcpSocket* s = FListener.Accept()) {
        bool v4 = false;
        const QHostAddress from(s->peerAddress().toIPv4Address(&v4));
        const QString addr = v4 ? from.toString() : s->peerAddress().toString();
        // One receiver, and only the peer the offer went to.
        if (FData.State() != wsClosed || FCancelled || (!FExpectedPeer.isEmpty() && addr != FExpectedPeer)) {
            DebugOut(QStringLiteral("file transfer: connection from %1 refused (the offer went to %2)")
                         .arg(addr, FExpectedPeer));
            s->abort();
            s->deleteLater();
            continue;
        }
        FData.Attach(s);
        FListener.Close();
        FOfferTimer.stop();
        FAdr = FData.PeerAddress();
        FPort = QString::number(FData.PeerPort());
        FConnected = true;
        FClock.start();
        QPointer<TTalvoDCCSend> self(this);
        fireConnect();
        if (!self || !FConnected)
            return;
        if (FFileSize == 0) {
            // Nothing to acknowledge: done as soon as the receiver is there.
            FComplete = true;
            stopWaiting();
            FFile.close();
            if (OnComplete)
                OnComplete(*this);
            if (self)
                FData.Close();
            return;
        }
        sendBlock();
        return;
    }
}

void TTalvoDCCSend::sendBlock()
{
    const qint64 n = std::min<qint64>(FSndPacketSize, FFileSize - FPosition);
    // What was read ahead is used when it is this block (not when the file
    // got shorter since, or the block size changed).
    if (FNextBlock.size() != n && FFile.seek(FPosition))
        FNextBlock = FFile.read(n);
    if (FNextBlock.size() != n) {
        DebugOut(QStringLiteral("file transfer: %1 could not be read at %2").arg(FFilename).arg(FPosition));
        QPointer<TTalvoDCCSend> self(this);
        if (OnCantOpenFile)
            OnCantOpenFile(*this, FFilename);
        if (self)
            Cancel();
        return;
    }
    // Lock-step: the block goes out now, not at the next turn of the loop.
    if (!FData.SendNow(FNextBlock))
        return;
    FPosition += n;
    // The next block is read while this one is on its way, so the answer
    // finds it ready.
    FNextBlock = FFile.read(std::min<qint64>(FSndPacketSize, FFileSize - FPosition));
}

void TTalvoDCCSend::dataArrived()
{
    if (FMode == dm_send)
        senderAck();
    else
        receiverData();
}

void TTalvoDCCSend::senderAck()
{
    FAckBuffer += FData.Receive();
    const qsizetype counts = FAckBuffer.size() / 4;
    if (counts == 0)
        return; // a partial count waits for the rest
    // Counts are cumulative: the last complete one says everything.
    const quint32 ack = qFromBigEndian<quint32>(FAckBuffer.constData() + (counts - 1) * 4);
    FAckBuffer.remove(0, counts * 4);
    if (FComplete || ack != quint32(FPosition))
        return;
    // The next block goes out before anybody is told of this one.
    const qint64 acknowledged = FPosition;
    if (acknowledged < FFileSize)
        sendBlock();
    QPointer<TTalvoDCCSend> self(this);
    if (OnProgress)
        OnProgress(*this, FFileSize, acknowledged, FClock.elapsed());
    if (!self || !FConnected || acknowledged < FFileSize)
        return;
    FComplete = true;
    stopWaiting();
    FFile.close();
    if (OnComplete)
        OnComplete(*this);
    if (self)
        FData.Close();
}

void TTalvoDCCSend::dataConnected(int error)
{
    if (FMode != dm_receive)
        return;
    if (error != 0) {
        DebugOut(QStringLiteral("file transfer: cannot reach the sender (%1)").arg(SocketErrorText(error)));
        Cancel();
        return;
    }
    QPointer<TTalvoDCCSend> self(this);
    if (!openPartFile()) {
        if (OnCantOpenFile)
            OnCantOpenFile(*this, FFilename);
        if (!self)
            return;
        FData.Abort();
        if (self)
            Cancel();
        return;
    }
    FAdr = FData.PeerAddress();
    FPort = QString::number(FData.PeerPort());
    FConnected = true;
    FOfferTimer.stop();
    FClock.start();
    fireConnect();
    if (self && FConnected && FFileSize == 0)
        finishReceive();
}

bool TTalvoDCCSend::openPartFile()
{
    // A fresh file of our own: an existing one (a user's file, a link) is
    // never opened for writing.
    for (int i = 0; i < kMaxPartFiles; ++i) {
        const QString name = i == 0 ? FFilename + QStringLiteral(".part")
                                    : FFilename + u'.' + QString::number(i) + QStringLiteral(".part");
        FFile.setFileName(name);
        if (FFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            FPartFilename = name;
            return true;
        }
        if (!QFileInfo(name).exists() && !QFileInfo(name).isSymLink())
            break; // not taken, just not creatable
    }
    DebugOut(QStringLiteral("file transfer: %1 cannot be created (%2)").arg(FFilename, FFile.errorString()));
    return false;
}

void TTalvoDCCSend::receiverData()
{
    QByteArray data = FData.Receive();
    if (data.isEmpty() || FComplete || !FFile.isOpen())
        return;
    // Never more than was offered.
    const qint64 room = FFileSize - FPosition;
    if (data.size() > room)
        data.truncate(room);
    // Counted only once written: the sender takes the count as stored (the
    // last one as the whole file there, under its name).
    QPointer<TTalvoDCCSend> self(this);
    if (FFile.write(data) != data.size()) {
        DebugOut(QStringLiteral("file transfer: writing %1 failed (%2)").arg(FPartFilename, FFile.errorString()));
        FFile.close();
        if (OnCantOpenFile)
            OnCantOpenFile(*this, FFilename);
        if (self)
            Cancel();
        return;
    }
    FPosition += data.size();
    if (FPosition < FFileSize)
        FData.SendNow(AckBytes(quint64(FPosition)));
    if (OnProgress)
        OnProgress(*this, FFileSize, FPosition, FClock.elapsed());
    if (!self || !FConnected)
        return;
    if (FPosition == FFileSize)
        finishReceive();
}

void TTalvoDCCSend::finishReceive()
{
    QPointer<TTalvoDCCSend> self(this);
    bool ok = FFile.flush();
    FFile.close();
    // The whole file is there: it takes the target's name. An existing
    // target is replaced only when the user agreed.
    if (ok) {
        const QFileInfo target(FFilename);
        if (target.exists() || target.isSymLink()) {
            ok = FAllowOverwrite && !target.isDir() &&
                 std::rename(QFile::encodeName(FPartFilename).constData(), QFile::encodeName(FFilename).constData()) ==
                     0;
        } else {
            ok = QFile::rename(FPartFilename, FFilename);
        }
    }
    if (!ok) {
        // Every byte is there: the file is kept under its part name.
        FKeepPart = true;
        DebugOut(QStringLiteral("file transfer: %1 kept as %2").arg(FFilename, FPartFilename));
        if (OnCantOpenFile)
            OnCantOpenFile(*this, FFilename);
        if (self)
            Cancel();
        return;
    }
    FPartFilename.clear();
    // The last count: the file is on the disk under its name.
    FData.SendNow(AckBytes(quint64(FPosition)));
    FComplete = true;
    stopWaiting();
    if (OnComplete)
        OnComplete(*this);
    if (self)
        FData.Close(); // after the last acknowledgement has gone out
}

void TTalvoDCCSend::dataClosed()
{
    // What arrived together with the close still counts.
    if (FMode == dm_receive && FConnected)
        receiverData();
    else if (FMode == dm_send && FConnected)
        senderAck();
    FFile.close();
    // The partner went before the end: this protocol cannot continue a
    // transfer, so the part that came is of no use.
    dropPart();
    FEnded = true;
    const bool was = FConnected;
    FConnected = false;
    if (was)
        fireDisconnect();
}

QStringList TTalvoDCCSend::FilesHeld() const
{
    if (FCancelled || FComplete || FEnded || FFilename.isEmpty())
        return {};
    QStringList held{FFilename};
    if (FMode == dm_receive && !FPartFilename.isEmpty())
        held << FPartFilename;
    return held;
}

void TTalvoDCCSend::dropPart()
{
    if (FMode != dm_receive || FComplete || FKeepPart || FPartFilename.isEmpty())
        return;
    FFile.close();
    QFile::remove(FPartFilename);
    FPartFilename.clear();
}

void TTalvoDCCSend::cancelled()
{
    dropPart();
}

// --- offered names -----------------------------------------------------------
