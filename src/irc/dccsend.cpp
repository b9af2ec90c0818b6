// DCC file transfer: sending an own file and receiving an offered one.
#include "irc/dcc.h"

#include "config/offeredname.h"
#include "irc/tomirc.h"

#include <QFileInfo>
#include <QTcpSocket>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {
// Every transfer alive, for DCC RESUME / ACCEPT lines that name one.
QList<TDCCSend*>& transfers()
{
    static QList<TDCCSend*> list;
    return list;
}

// Closes after what is written has gone out (the last acknowledgement).
void closeGracefully(QTcpSocket* s)
{
    // The last count goes out now, even when its owner goes right after.
    s->flush();
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    s->disconnectFromHost();
    if (s->state() == QAbstractSocket::UnconnectedState)
        s->deleteLater();
}

// Whether path is free for a download: nothing there, or a plain file. A
// link would send the bytes (or the truncation) elsewhere; a pipe or device
// would block or swallow them.
bool plainFileOrNone(const QString& path)
{
    const QFileInfo fi(path);
    return !fi.isSymLink() && (!fi.exists() || fi.isFile());
}

// A partner that answers within this time is on a fast link (loopback, a
// LAN): quicker than a turn of the event loop.
constexpr qint64 kQuickAnswerNs = 500'000;
// How long one turn may keep waiting for such a partner before the event
// loop gets its turn (other connections, timers, the windows).
constexpr qint64 kInlineTurnNs = 5'000'000;

// Bytes one turn of a receiver takes in at most: a sender faster than the
// disk would otherwise keep the event loop from its turns.
constexpr qint64 kReceiveTurnBytes = 256 * 1024;

// How long one wait in place may take: the receive time-out of the data
// connection, rounded up by the kernel to its next clock tick (a few
// milliseconds).
constexpr int kQuickWaitUs = 1000;

enum class TWaitResult { Data, End, Nothing, Stuck };

int restoreFlags(int fd, int flags)
{
    return ::fcntl(fd, F_SETFL, flags);
}
int (*gRestoreFlags)(int fd, int flags) = restoreFlags;

// Waits a moment for data on the non-blocking descriptor fd, taking none.
// poll() with a time-out would do the same but arms a high-resolution timer
// for every wait, and on a virtual machine that costs as much as the round
// trip it waits for; a blocking peek under the descriptor's receive time-out
// (set when the connection came up) sleeps on the kernel's coarse timers.
// The descriptor is blocking only during that one call; Stuck: it could not
// be made non-blocking again (the connection is of no use any more).
TWaitResult waitForData(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return TWaitResult::Nothing;
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK);
    const int err = errno;
    for (;;) {
        if (gRestoreFlags(fd, flags) == 0)
            break;
        if (errno != EINTR)
            return TWaitResult::Stuck;
    }
    if (n > 0)
        return TWaitResult::Data;
    if (n == 0 || (err != EAGAIN && err != EWOULDBLOCK && err != EINTR))
        return TWaitResult::End;
    return TWaitResult::Nothing;
}

} // namespace

void SetDccRestoreFlagsForTesting(int (*restore)(int fd, int flags))
{
    gRestoreFlags = restore ? restore : restoreFlags;
}

namespace {
// A name with blanks travels in quotes.
QString quotedName(const QString& name)
{
    return name.contains(u' ') ? u'"' + name + u'"' : name;
}
} // namespace

TDCCSend::TDCCSend(QObject* parent) : TCustomDCC(parent)
{
    transfers().append(this);
    FResumeWait.setSingleShot(true);
    QObject::connect(&FResumeWait, &QTimer::timeout, this, [this] {
        if (FCancelled)
            return;
        // The sender did not take up the resume: from the start, into a part
        // file of its own (the earlier one stays as it was).
        FResumeAt = 0;
        FPartFilename = FreePartFile(FFilename);
        if (FPartFilename.isEmpty()) {
            Cancel();
            return;
        }
        startConnect();
    });
}

TDCCSend::~TDCCSend()
{
    transfers().removeAll(this);
}

void TDCCSend::setSndPacketSize(int bytes)
{
    FSndPacketSize = qBound(1, bytes, kMaxPacketSize);
}

QString TDCCSend::WireName(const QString& file)
{
    QString name = file;
    return name.replace(u' ', u'_');
}

QByteArray TDCCSend::AckBytes(quint64 count)
{
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(count & 0xFFFFFFFFu), b.data());
    return b;
}

qint64 TDCCSend::AckedCount(quint32 ack, qint64 position)
{
    qint64 v = (position & ~qint64(0xFFFFFFFF)) | qint64(ack);
    if (v > position)
        v -= qint64(1) << 32;
    return v; // negative: more than was ever sent
}

bool TDCCSend::Offer(const QString& nick, const QString& file, const QString& size)
{
    FNick = nick;
    FFilename = file;
    FMode = dm_send;
    FRefusal.clear();
    learnPartner();
    const QFileInfo info(file);
    if (!info.isFile()) {
        Cancel();
        return false;
    }
    bool ok = false;
    qint64 n = size.trimmed().toLongLong(&ok);
    if (!ok || n < 0 || n > info.size())
        n = info.size();
    FFileSize = n;
    FOfferName = WireName(info.fileName());
    FFile.setFileName(file);
    if (!FFile.open(QIODevice::ReadOnly)) {
        fail(file);
        return false;
    }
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
    const QString offer = QStringLiteral("DCC SEND ") + FOfferName + u' ' + address + u' ' +
                          QString::number(ListenPort()) + u' ' + QString::number(FFileSize);
    if (!sendCtcp(offer)) {
        Cancel();
        return false;
    }
    return true;
}

bool TDCCSend::Receive(const QString& nick, const QString& port, const QString& size, const QString& file,
                       const QString& address, const QString& offerName)
{
    bool ok = false;
    FRefusal.clear();
    const qint64 n = size.trimmed().toLongLong(&ok);
    if (!ok || n < 0 || DottedAddress(address).isEmpty() || OfferPort(port) == 0 || file.isEmpty())
        return false;
    if (!proxyCarries())
        return false;
    if (QFileInfo::exists(file) && !FAllowOverwrite)
        return false;
    if (!plainFileOrNone(file) || FileInUse(file))
        return false;
    // An existing part file is opened only to continue it, when the user
    // said so; otherwise the bytes go to a part file of their own, and
    // nothing earlier is cut or mixed with a stranger's.
    const QString earlier = file + QStringLiteral(".part");
    const QFileInfo part(earlier);
    const bool resume = FAllowResume && (FIRC || OnCTCPMsg) && plainFileOrNone(earlier) && part.isFile() &&
                        part.size() > 0 && part.size() < n;
    const QString partFile = resume ? earlier : FreePartFile(file);
    if (partFile.isEmpty())
        return false;
    FNick = nick;
    FMode = dm_receive;
    FFilename = file;
    FPartFilename = partFile;
    FOfferName = offerName.isEmpty() ? QFileInfo(file).fileName() : offerName;
    FFileSize = n;
    FRemoteAddress = address;
    FRemotePort = port.trimmed();
    FStart = FPosition = 0;
    if (resume) {
        FResumeAt = part.size();
        if (sendCtcp(QStringLiteral("DCC RESUME ") + quotedName(FOfferName) + u' ' + FRemotePort + u' ' +
                     QString::number(FResumeAt))) {
            // Not the whole TimeOut: the sender's offer runs out that long
            // after it was made, and a plain receive must still find it.
            FResumeWait.start(std::min<int>(kResumeAnswerSeconds, FTimeOut) * 1000);
            return true;
        }
        FResumeAt = 0;
    }
    startConnect();
    return !FCancelled;
}

void TDCCSend::startConnect()
{
    FStart = FPosition = FResumeAt;
    if (!connectTo(FRemoteAddress, FRemotePort))
        Cancel();
}

QStringList TDCCSend::FilesHeld() const
{
    if (FCancelled || FComplete || FFilename.isEmpty())
        return {};
    QStringList held{FFilename};
    if (FMode == dm_receive && !FPartFilename.isEmpty())
        held << FPartFilename;
    return held;
}

bool TDCCSend::HandleResumeCtcp(TTomIRC* irc, const QString& nick, const QString& kind, const QString& file,
                                const QString& port, const QString& position)
{
    Q_UNUSED(file); // clients differ in the name they repeat; the port tells the transfer
    bool ok = false;
    const qint64 pos = position.trimmed().toLongLong(&ok);
    if (!ok || pos < 0 || position.trimmed().startsWith(u'+'))
        return false;
    const QList<TDCCSend*> all = transfers();
    for (TDCCSend* t : all) {
        // Nicks compare as the server compares them; without a session (an
        // offer made offline) without regard to case.
        const bool same = irc ? irc->SameNick(t->FNick, nick) : t->FNick.compare(nick, Qt::CaseInsensitive) == 0;
        if (t->FIRC != irc || !same)
            continue;
        if (kind.compare(QLatin1String("RESUME"), Qt::CaseInsensitive) == 0 ? t->takeResume(port, pos)
                                                                            : t->takeAccept(port, pos))
            return true;
    }
    return false;
}

bool TDCCSend::takeResume(const QString& port, qint64 position)
{
    if (FMode != dm_send || FConnected || FCancelled || FComplete || ListenPort() == 0 ||
        OfferPort(port) != ListenPort() || position > FFileSize || !FFile.isOpen())
        return false;
    // One answer per offer: answering every repeat would keep the port open
    // as long as somebody repeats, and flood the server with our answers.
    if (FResumeAnswered || !FFile.seek(position))
        return false;
    FResumeAnswered = true;
    FStart = FPosition = FAcked = position;
    sendCtcp(QStringLiteral("DCC ACCEPT ") + quotedName(FOfferName) + u' ' + QString::number(ListenPort()) + u' ' +
             QString::number(position));
    FTimer.start(FTimeOut * 1000);
    return true;
}

bool TDCCSend::takeAccept(const QString& port, qint64 position)
{
    if (FMode != dm_receive || FCancelled || !FResumeWait.isActive() || OfferPort(port) != OfferPort(FRemotePort) ||
        position != FResumeAt)
        return false;
    FResumeWait.stop();
    startConnect();
    return true;
}

void TDCCSend::dataConnected()
{
    FClock.start();
    FFirstAck = true;
    // The bound of a wait in place (the socket itself never blocks).
    // Without it a wait could last until the partner sends: no waits then.
    const timeval quick{0, kQuickWaitUs};
    FQuickWaitable = FData->socketDescriptor() >= 0 &&
                     ::setsockopt(int(FData->socketDescriptor()), SOL_SOCKET, SO_RCVTIMEO, &quick, sizeof quick) == 0;
    if (FMode == dm_send) {
        if (FPosition >= FFileSize)
            finishSend();
        else
            sendBlocks();
        return;
    }
    FFile.setFileName(FPartFilename);
    bool open = false;
    if (!plainFileOrNone(FPartFilename)) {
        // Put there while we were connecting.
    } else if (FStart > 0) {
        open = FFile.open(QIODevice::ReadWrite) && FFile.size() >= FStart && FFile.resize(FStart) && FFile.seek(FStart);
    } else {
        open = FFile.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    if (!open) {
        fail(FFilename);
        return;
    }
    if (FFileSize <= FStart) {
        finishReceive();
        return;
    }
    // What we have before any data: no sender counts it as progress; ours
    // learns from it that we read ahead.
    if (FAnnounce)
        FData->write(AckBytes(quint64(FStart)));
}

void TDCCSend::dataArrived()
{
    if (!FData)
        return;
    // In lock-step every block costs a round trip. On a fast link the
    // partner answers sooner than the event loop comes round again, so while
    // it keeps answering that fast the next answer is awaited right here,
    // for a clock tick at most and a few milliseconds per turn in all.
    QPointer<TDCCSend> self(this);
    QElapsedTimer turn;
    turn.start();
    for (;;) {
        const qint64 answeredIn = FClock.isValid() && FLastSent >= 0 ? FClock.nsecsElapsed() - FLastSent : -1;
        bool more = false;
        if (FMode == dm_send)
            senderAcks();
        else
            more = receiverData();
        if (!self || !FData || FCancelled || FComplete)
            return;
        if (more) {
            // The rest in the next turn; what the socket buffered already
            // brings no new readyRead.
            continueLater();
            return;
        }
        // A partner whose quick answers keep not coming (one answering
        // through this very event loop, say) is not waited for any more.
        if (answeredIn < 0 || answeredIn > kQuickAnswerNs || !waitingForPartner() ||
            turn.nsecsElapsed() > kInlineTurnNs || FWaitMisses * 16 > FWaitHits + 16)
            return;
        // The wait and what it brings go straight to the descriptor: no
        // signal of the socket fires in here, and what the socket buffered
        // has been taken already. A close shows as the end of the data; the
        // socket learns of it in the event loop.
        if (FPeerGone || !FQuickWaitable)
            return;
        const qintptr fd = FData->socketDescriptor();
        const TWaitResult got = fd < 0 ? TWaitResult::Nothing : waitForData(int(fd));
        if (got == TWaitResult::Stuck) {
            // A blocking connection would freeze the program at its next
            // read or write.
            FQuickWaitable = false;
            Cancel();
            return;
        }
        if (got == TWaitResult::End)
            FPeerGone = true;
        if (got != TWaitResult::Data) {
            ++FWaitMisses;
            return;
        }
        ++FWaitHits;
        restartIdle();
    }
}

bool TDCCSend::waitingForPartner() const
{
    return FConnected && FData && FData->state() == QAbstractSocket::ConnectedState &&
           (FMode == dm_send ? FAcked < FPosition : FPosition < FFileSize);
}

QByteArray TDCCSend::takeData(qint64 max)
{
    // What the socket buffered comes first; then what the descriptor has
    // now, without waiting.
    if (availableData() > 0)
        return readData(max);
    const qintptr fd = FData->socketDescriptor();
    if (fd < 0 || FPeerGone || max <= 0)
        return {};
    QByteArray buf(int(std::min<qint64>(max, kMaxPacketSize)), Qt::Uninitialized);
    const ssize_t n = ::recv(int(fd), buf.data(), size_t(buf.size()), MSG_DONTWAIT);
    if (n > 0) {
        buf.truncate(int(n));
        return buf;
    }
    // The end, or an error: the socket finds it on its next read.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        FPeerGone = true;
    return {};
}

bool TDCCSend::putData(const QByteArray& bytes)
{
    // Straight to the descriptor while nothing waits in the socket's buffer
    // (the order stays); what does not fit goes through the socket.
    const qintptr fd = FData->socketDescriptor();
    qsizetype done = 0;
    if (fd >= 0 && FData->bytesToWrite() == 0) {
        const ssize_t n = ::send(int(fd), bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            done = n;
    }
    return done == bytes.size() || FData->write(bytes.constData() + done, bytes.size() - done) == bytes.size() - done;
}

void TDCCSend::sentNow()
{
    FData->flush();
    if (FClock.isValid())
        FLastSent = FClock.nsecsElapsed();
}

void TDCCSend::sendBlocks()
{
    const qint64 window = qint64(FSndPacketSize) * (FSendAhead || FPartnerAhead ? FAheadBlocks : 1);
    while (FData && FPosition < FFileSize && FPosition - FAcked < window) {
        const qint64 n = std::min<qint64>(FSndPacketSize, FFileSize - FPosition);
        const QByteArray block = FFile.read(n);
        if (block.size() != n) {
            // The file shrank or cannot be read any more.
            fail(FFilename);
            return;
        }
        if (!putData(block)) {
            Cancel();
            return;
        }
        FPosition += n;
    }
    // Out now rather than on the next turn of the event loop: in lock-step
    // every turn is a round trip's delay.
    if (FData)
        sentNow();
}

void TDCCSend::senderAcks()
{
    // A short read is all there is for now (one call less per block).
    for (;;) {
        const QByteArray more = takeData(kMaxPacketSize);
        FAckBuffer += more;
        if (FAckBuffer.size() > 4 * 1024 * 1024) {
            // Counts by the megabyte: no partner of ours.
            Cancel();
            return;
        }
        if (more.size() < kMaxPacketSize)
            break;
    }
    qsizetype used = 0;
    bool any = false;
    quint32 last = 0;
    for (; used + 4 <= FAckBuffer.size(); used += 4) {
        const quint32 v = qFromBigEndian<quint32>(FAckBuffer.constData() + used);
        // Our receiver's first count is where it starts, before any data.
        if (FFirstAck && FFileSize > FStart && AckedCount(v, FPosition) == FStart)
            FPartnerAhead = true;
        FFirstAck = false;
        last = v;
        any = true;
    }
    FAckBuffer.remove(0, used);
    if (!any)
        return;
    const qint64 acked = AckedCount(last, FPosition);
    if (acked > FAcked) {
        FAcked = acked;
        QPointer<TDCCSend> self(this);
        progress(FAcked);
        if (!self || FCancelled)
            return;
        if (FAcked >= FFileSize) {
            finishSend();
            return;
        }
    }
    sendBlocks();
}

bool TDCCSend::receiverData()
{
    // Everything that arrived is written, then counted with one answer: a
    // sender in lock-step waits for exactly that count, one that sends
    // ahead gets fewer, fuller answers. One call takes kReceiveTurnBytes at
    // most; true: it stopped there, more may be waiting.
    const qint64 before = FPosition;
    bool capped = false;
    for (bool more = true; more && FData && FPosition < FFileSize;) {
        if (FPosition - before >= kReceiveTurnBytes) {
            capped = true;
            break;
        }
        const qint64 want = std::min<qint64>(kMaxPacketSize, FFileSize - FPosition);
        const QByteArray chunk = takeData(want);
        if (chunk.isEmpty())
            break;
        // A short read is all there is for now (one call less per block).
        more = chunk.size() == want;
        if (FFile.write(chunk) != chunk.size()) {
            fail(FPartFilename);
            return false;
        }
        FPosition += chunk.size();
    }
    if (FPosition == before || !FData)
        return false;
    // The last count only once the file is on the disk under its name: the
    // sender takes it as done.
    if (FPosition >= FFileSize && !placeFile())
        return false;
    putData(AckBytes(quint64(FPosition)));
    sentNow();
    QPointer<TDCCSend> self(this);
    progress(FPosition);
    if (self && !FCancelled && FPosition >= FFileSize)
        finishReceive();
    return capped;
}

void TDCCSend::progress(qint64 done)
{
    if (OnProgress)
        OnProgress(*this, FFileSize, done, FClock.isValid() ? FClock.elapsed() : 0);
}

bool TDCCSend::placeFile()
{
    // Buffered bytes the disk refuses show only now.
    const bool written = FFile.flush() && FFile.size() == FFileSize;
    FFile.close();
    if (written && QFileInfo::exists(FFilename) && FAllowOverwrite)
        QFile::remove(FFilename);
    if (written && QFile::rename(FPartFilename, FFilename)) {
        FPlaced = true;
        return true;
    }
    // The bytes stay in the part file; the sender gets no last count.
    fail(FFilename);
    return false;
}

void TDCCSend::finishReceive()
{
    if (!FPlaced && !placeFile())
        return;
    FComplete = true;
    FTimer.stop();
    if (FData) {
        QTcpSocket* s = FData;
        FData = nullptr;
        s->disconnect(this);
        closeGracefully(s);
    }
    FConnected = false;
    if (OnComplete)
        OnComplete(*this);
}

void TDCCSend::finishSend()
{
    FComplete = true;
    FTimer.stop();
    FFile.close();
    if (FData) {
        QTcpSocket* s = FData;
        FData = nullptr;
        s->disconnect(this);
        closeGracefully(s);
    }
    FConnected = false;
    if (OnComplete)
        OnComplete(*this);
}

void TDCCSend::fail(const QString& what)
{
    FFile.close();
    QPointer<TDCCSend> self(this);
    if (OnCantOpenFile)
        OnCantOpenFile(*this, what);
    if (self)
        Cancel();
}

void TDCCSend::dataClosed()
{
    FFile.close();
    FResumeWait.stop();
}
