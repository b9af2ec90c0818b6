/*
 * Implements TPing on POSIX sockets. DnsLookup resolves a name to its first IPv4 address through
 * QHostInfo, and a dotted address finishes at once. Ping or StartPing then opens an ICMP socket,
 * sends one echo request and waits for the matching reply. openSocket, sendEcho and readReply are
 * shared by the blocking and the asynchronous path. The asynchronous path watches the socket with
 * a QSocketNotifier and bounds the wait with FTimer, and both paths release the socket through
 * CancelPing.
 */
#include "netutil/ping.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Error values passed to OnDnsLookupDone or written into error text; 0 means success.
constexpr int kLookupCancelled = 10004;
constexpr int kHostNotFound = 11001;
constexpr int kInvalidAddress = 11018;

// Internet checksum: big-endian 16-bit words are summed with end-around carry and then inverted,
// and an odd last byte is padded with a zero low byte. For example, the bytes 08 00 sum to 0x0800
// and give 0xF7FF.
quint16 checksum(const unsigned char* p, size_t n)
{
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += quint32(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += quint32(p[n - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}
}  // namespace

TPing::TPing(QObject* parent) : QObject(parent)
{
    FTimer.setSingleShot(true);
    connect(&FTimer, &QTimer::timeout, this, [this] { finish(0); });
    // Mixes the process id with a per-process counter, so TPing objects in one process get
    // different identifiers until the 16-bit value repeats.
    static quint16 counter = 0;
    FId = quint16((::getpid() << 4) ^ ++counter);
}

TPing::~TPing()
{
    if (FLookupId >= 0)
        QHostInfo::abortHostLookup(FLookupId);
    CancelPing();
}

void TPing::DnsLookup(const QString& host)
{
    // Only one lookup runs at a time: a pending one is aborted and reported as cancelled before
    // the new one starts.
    if (FLookupId >= 0) {
        QHostInfo::abortHostLookup(FLookupId);
        FLookupId = -1;
        if (OnDnsLookupDone)
            OnDnsLookupDone(*this, kLookupCancelled);
    }
    FDnsResult.clear();
    // An IPv4 literal needs no lookup. IPv6 literals and names go through QHostInfo, and only an
    // IPv4 result is kept.
    const QHostAddress literal(host.trimmed());
    if (!literal.isNull() && literal.protocol() == QAbstractSocket::IPv4Protocol) {
        FDnsResult = literal.toString();
        if (OnDnsLookupDone)
            OnDnsLookupDone(*this, 0);
        return;
    }
    FLookupId = QHostInfo::lookupHost(host.trimmed(), this, [this](const QHostInfo& info) {
        FLookupId = -1;
        for (const QHostAddress& a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                FDnsResult = a.toString();
                break;
            }
        if (OnDnsLookupDone)
            OnDnsLookupDone(*this, FDnsResult.isEmpty() ? kHostNotFound : 0);
    });
}

bool TPing::openSocket(quint32& dst)
{
    CancelPing();
    FErrorText.clear();
    FUnavailable = false;
    // FAddress may also be a name. QHostInfo::fromName resolves it synchronously, blocking the
    // caller.
    QHostAddress a(FAddress.trimmed());
    if (a.isNull()) {
        const QHostInfo info = QHostInfo::fromName(FAddress.trimmed());
        for (const QHostAddress& r : info.addresses())
            if (r.protocol() == QAbstractSocket::IPv4Protocol) {
                a = r;
                break;
            }
        if (a.isNull()) {
            FErrorText = QStringLiteral("Unable to resolve ") + FAddress;
            return false;
        }
    }
    if (a.protocol() != QAbstractSocket::IPv4Protocol) {
        FErrorText = QStringLiteral("Invalid host address (%1)").arg(kInvalidAddress);
        return false;
    }
    // Kept in network byte order for sockaddr_in.
    dst = htonl(a.toIPv4Address());
    FRaw = false;
    // errno is preset so the error text names a permission problem when datagram sockets are
    // disallowed and raw ones are not tried.
    errno = EPERM;
    // A datagram ICMP socket needs no privileges where the system allows it. The raw socket is the
    // fallback, and what it receives starts with the IP header.
    if (FAllowDatagram)
        FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (FFd < 0 && FAllowRaw) {
        FRaw = true;
        FFd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (FFd < 0) {
        FErrorText = QStringLiteral("Unable to get ping handle: ") + QString::fromLocal8Bit(std::strerror(errno));
        FUnavailable = true;
        return false;
    }
    // The result of setsockopt is not checked; the echo goes out with whatever TTL the socket has.
    const int ttl = FTTL;
    ::setsockopt(FFd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    return true;
}

bool TPing::sendEcho(quint32 dst)
{
    // The payload is 0 to 65000 bytes of blanks, with the start of a fixed text copied over them.
    // With the default 56 bytes, the 18-character text fits whole and 38 blanks follow.
    const int size = std::clamp(FSize, 0, 65000);
    QByteArray packet(8 + size, ' ');
    auto* p = reinterpret_cast<unsigned char*>(packet.data());
    static const char text[] = "Talvo echo request";
    std::memcpy(p + 8, text, std::min<size_t>(size_t(size), sizeof text - 1));
    // Each request gets a new sequence number, and readReply accepts only a reply that carries it.
    ++FSeq;
    p[0] = 8;  // echo request
    p[1] = 0;
    // The checksum field must be zero while the checksum is computed over the packet.
    p[2] = p[3] = 0;
    p[4] = FId >> 8;
    p[5] = FId & 0xFF;
    p[6] = FSeq >> 8;
    p[7] = FSeq & 0xFF;
    const quint16 sum = checksum(p, size_t(packet.size()));
    p[2] = sum >> 8;
    p[3] = sum & 0xFF;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = dst;
    if (::sendto(FFd, p, size_t(packet.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        // A permission refusal marks the ping as unavailable, not the network as down.
        FUnavailable = errno == EPERM || errno == EACCES;
        FErrorText = QStringLiteral("echo request failed: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

int TPing::readReply()
{
    unsigned char buf[65536];
    const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    const unsigned char* icmp = buf;
    ssize_t len = n;
    if (FRaw) {
        // A raw socket delivers the IP header first. Its length comes from the IHL field in 32-bit
        // words: 5 gives 20 bytes.
        const int ihl = (buf[0] & 0x0F) * 4;
        if (n < ihl + 8)
            return 0;
        icmp = buf + ihl;
        len = n - ihl;
    }
    if (len < 8 || icmp[0] != 0)  // only echo replies
        return 0;
    const quint16 seq = quint16(icmp[6] << 8 | icmp[7]);
    // A datagram ping socket gets only its own replies (the system sets the
    // identifier); a raw socket sees every reply and must match ours.
    if (seq != FSeq)
        return 0;
    if (FRaw && quint16(icmp[4] << 8 | icmp[5]) != FId)
        return 0;
    return 1;
}

int TPing::Ping()
{
    quint32 dst = 0;
    if (!openSocket(dst) || !sendEcho(dst)) {
        CancelPing();
        return 0;
    }
    QElapsedTimer t;
    t.start();
    int replies = 0;
    // poll waits for the remaining time, at least 1 ms. Timeouts and poll failures loop back to
    // the time check, and packets that are not our reply keep the wait going.
    while (t.elapsed() < FTimeout) {
        pollfd pfd{FFd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, int(std::max<qint64>(1, FTimeout - t.elapsed())));
        if (r <= 0)
            continue;
        const int got = readReply();
        if (got < 0)
            break;
        if (got > 0) {
            replies = 1;
            break;
        }
    }
    CancelPing();
    return replies;
}

void TPing::StartPing()
{
    quint32 dst = 0;
    if (!openSocket(dst) || !sendEcho(dst)) {
        CancelPing();
        // The failure is reported on the next event-loop turn, so OnEchoDone never runs inside the
        // StartPing call.
        QTimer::singleShot(0, this, [this] {
            if (OnEchoDone)
                OnEchoDone(*this, 0);
        });
        return;
    }
    FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] {
        const int got = readReply();
        // 0 means some other packet, so the wait goes on; a read error ends the ping with 0
        // replies.
        if (got != 0)
            finish(got > 0 ? 1 : 0);
    });
    // If no reply arrives, FTimer ends the wait through finish(0).
    FTimer.start(FTimeout);
}

void TPing::finish(int replies)
{
    // The socket is closed before the callback, so OnEchoDone may start a new ping.
    CancelPing();
    if (OnEchoDone)
        OnEchoDone(*this, replies);
}

void TPing::CancelPing()
{
    // Also stops the timer and drops the notifier; a second call finds nothing left to close.
    FTimer.stop();
    FNotifier.reset();
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}
