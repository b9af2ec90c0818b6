/*
 * Provides a monotonic nanosecond clock, a stored loop-ready timestamp and a fixed-bucket
 * histogram that files each value by whole microseconds and reports percentiles as bucket upper
 * bounds in nanoseconds.
 */
#include "server/latency.h"

#include <algorithm>
#include <bit>
#include <ctime>

namespace {
qint64 loopReadySince = 0;

QString ms(qint64 ns)
{
    return QString::number(double(ns) / 1e6, 'f', 3);
}
} // namespace

qint64 MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

qint64 LoopReadySinceNs()
{
    return loopReadySince;
}

void SetLoopReadySinceNs(qint64 ns)
{
    loopReadySince = ns;
}

int TLatencyHistogram::BucketOf(qint64 us)
{
    if (us < kLinear)
        return int(std::max<qint64>(0, us));
    // Above 31 µs the highest set bit and the four bits below it pick the bucket: 100 µs gives e =
    // 6, sub = 9, bucket 57; values too large for the table stop at the last bucket.
    const int e = std::bit_width(quint64(us)) - 1; // 5 and up
    const int sub = int((quint64(us) >> (e - 4)) & (kSubBuckets - 1));
    return std::min(kBuckets - 1, kLinear + (e - 5) * kSubBuckets + sub);
}

qint64 TLatencyHistogram::UpperBoundUs(int bucket)
{
    if (bucket < kLinear)
        return bucket + 1;
    const int e = (bucket - kLinear) / kSubBuckets + 5;
    const int sub = (bucket - kLinear) % kSubBuckets;
    // Inverts BucketOf: bucket 57 gives (16 + 1 + 9) << 2 = 104, just above the 100..103 µs it
    // holds.
    return qint64(kSubBuckets + 1 + sub) << (e - 4);
}

void TLatencyHistogram::Record(qint64 ns)
{
    ns = std::max<qint64>(0, ns);
    ++FCounts[size_t(BucketOf(ns / 1000))];
    ++FCount;
    FMax = std::max(FMax, ns);
}

void TLatencyHistogram::Reset()
{
    FCounts.fill(0);
    FCount = 0;
    FMax = 0;
}

qint64 TLatencyHistogram::PercentileNs(double fraction) const
{
    if (FCount == 0)
        return 0;
    // The smallest bucket by which at least this share of the values is in.
    const auto wanted = quint64(std::clamp(fraction, 0.0, 1.0) * double(FCount) + 0.5);
    quint64 seen = 0;
    for (int b = 0; b < kBuckets; ++b) {
        seen += FCounts[size_t(b)];
        if (seen >= std::max<quint64>(1, wanted))
            return std::min(FMax, UpperBoundUs(b) * 1000);
    }
    return FMax;
}

QString TLatencyHistogram::Summary() const
{
    return QStringLiteral("%1 replies, p50 %2 ms, p90 %3 ms, p99 %4 ms, p99.9 %5 ms, max %6 ms")
        .arg(FCount)
        .arg(ms(PercentileNs(0.5)), ms(PercentileNs(0.9)), ms(PercentileNs(0.99)), ms(PercentileNs(0.999)), ms(FMax));
}
