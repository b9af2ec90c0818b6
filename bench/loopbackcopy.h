#pragma once
// The reference the transfer benchmarks measure against: a copy of a file
// over loopback by two threads with blocking sockets, reading the source and
// writing the target like the transfers do.
// - lock-step (block > 0): the sender sends one block and waits for the
//   4-byte count of all bytes so far; the receiver reads what came (at most
//   maxRead bytes), writes it and answers with the count;
// - plain stream (block == 0): the sender streams the file in 64 KiB
//   pieces, the receiver writes what comes, no counts at all.

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace benchcopy {

inline bool sendAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

inline bool recvAll(int fd, char* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// Seconds for the reference copy of src to dst.
inline double ReferenceCopy(const QString& src, const QString& dst, qint64 size, int block, int maxRead)
{
    const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 1) != 0 ||
        ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    const bool lockStep = block > 0;
    QElapsedTimer clock;
    clock.start();
    std::thread receiver([&] {
        const int c = ::accept(ls, nullptr, nullptr);
        const int out = ::open(QFile::encodeName(dst).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> buf(lockStep ? maxRead : 65536);
        quint64 total = 0;
        while (qint64(total) < size) {
            const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
            if (n <= 0 || ::write(out, buf.data(), size_t(n)) != n)
                break;
            total += quint64(n);
            const quint32 ack = htonl(quint32(total));
            if (lockStep && !sendAll(c, reinterpret_cast<const char*>(&ack), 4))
                break;
        }
        ::close(out);
        ::close(c);
    });
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const int in = ::open(QFile::encodeName(src).constData(), O_RDONLY);
    const int piece = lockStep ? block : 65536;
    std::vector<char> buf(static_cast<size_t>(piece));
    qint64 pos = 0;
    while (pos < size) {
        const size_t n = size_t(std::min<qint64>(piece, size - pos));
        if (::read(in, buf.data(), n) != ssize_t(n) || !sendAll(s, buf.data(), n))
            break;
        pos += qint64(n);
        if (!lockStep)
            continue;
        quint32 ack = 0;
        do {
            if (!recvAll(s, reinterpret_cast<char*>(&ack), 4))
                pos = size;
        } while (ntohl(ack) != quint32(pos) && pos < size);
    }
    ::close(in);
    receiver.join();
    const double seconds = clock.nsecsElapsed() / 1e9;
    ::close(s);
    ::close(ls);
    return seconds;
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace benchcopy
