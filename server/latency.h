#pragma once
// The server's own reply latency: from the moment a request line may have
// arrived to its reply written to the socket, kept in a histogram of fixed
// buckets (a few hundred counters, no allocation per line).
//
// When a line arrived is not seen directly: the kernel holds it until the
// event loop asks. The epoll dispatcher notes each turn when its sockets may
// have become ready: the moment epoll_wait woke up when it had to wait, else
// the start of the turn before (they arrived while the loop was busy). The
// figure is therefore an upper bound that includes the time a line waits in
// the kernel behind a busy loop turn.

#include <QString>
#include <QtGlobal>

#include <array>

// Monotonic clock in nanoseconds (cheap: vDSO).
qint64 MonotonicNs();

// Set by the epoll dispatcher for the current loop turn; 0 when another
// dispatcher runs (then the time of the read stands in).
qint64 LoopReadySinceNs();
void SetLoopReadySinceNs(qint64 ns);

class TLatencyHistogram {
public:
    void Record(qint64 ns);
    void Reset();
    quint64 Count() const { return FCount; }
    qint64 MaxNs() const { return FMax; }
    // The upper bound of the bucket that holds the given fraction of the
    // values (0..1); 0 when empty. At most 1/16 above the true value.
    qint64 PercentileNs(double fraction) const;
    // One line for the log: count, p50, p90, p99, p99.9, max in ms.
    QString Summary() const;

    // Values below 32 µs have a bucket per µs; above, each power of two is
    // split into 16 buckets, up to about 2^40 ns (18 minutes).
    static constexpr int kLinear = 32;
    static constexpr int kSubBuckets = 16;
    static constexpr int kBuckets = kLinear + 36 * kSubBuckets;
    static int BucketOf(qint64 us);
    static qint64 UpperBoundUs(int bucket);

private:
    std::array<quint64, kBuckets> FCounts{};
    quint64 FCount = 0;
    qint64 FMax = 0;
};
