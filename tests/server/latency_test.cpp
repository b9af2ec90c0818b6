// The server's own reply latency: the histogram's percentiles stay within
// a bucket above the true values, and the running server reports what it
// answered, on SIGUSR1 and at shutdown.
#include "serverfixture.h"

#include "server/latency.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

TEST(LatencyHistogram, PercentilesBoundTheTrueValuesClosely)
{
    TLatencyHistogram h;
    EXPECT_EQ(h.PercentileNs(0.99), 0);
    std::vector<qint64> values;
    QRandomGenerator rng(7);
    // Spread over six decades: 1 µs to 1 s.
    for (int i = 0; i < 20000; ++i) {
        const double exponent = rng.generateDouble() * 6;
        values.push_back(qint64(1000 * std::pow(10.0, exponent)));
    }
    for (qint64 v : values)
        h.Record(v);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(h.Count(), values.size());
    EXPECT_EQ(h.MaxNs(), values.back());
    for (double p : {0.01, 0.5, 0.9, 0.99, 0.999, 1.0}) {
        const qint64 truth = values[std::min(values.size() - 1, size_t(p * double(values.size())))];
        const qint64 got = h.PercentileNs(p);
        // Never below the true value (rounded down to whole µs), at most a
        // sixteenth (plus the µs) above it.
        EXPECT_GE(got, truth / 1000 * 1000) << p;
        EXPECT_LE(double(got), double(truth) * (1 + 1.0 / 16) + 1000) << p;
    }
    h.Reset();
    EXPECT_EQ(h.Count(), 0u);
    EXPECT_EQ(h.MaxNs(), 0);
    // Buckets are contiguous: each value lands in the bucket whose bound is
    // the first above it.
    for (qint64 us : {0LL, 31LL, 32LL, 33LL, 1000LL, 65535LL, 65536LL, 1LL << 30}) {
        const int b = TLatencyHistogram::BucketOf(us);
        EXPECT_GT(TLatencyHistogram::UpperBoundUs(b), us) << us;
        if (b > 0) {
            EXPECT_LE(TLatencyHistogram::UpperBoundUs(b - 1), us) << us;
        }
    }
}

namespace {
// The counts of the server's "reply latency (...)" log lines, in order.
QList<int> reportedCounts(const QString& log, const QString& when)
{
    QList<int> counts;
    const QRegularExpression line(QStringLiteral("reply latency \\(%1\\): (\\d+) replies, p50 [0-9.]+ ms, "
                                                 "p90 [0-9.]+ ms, p99 [0-9.]+ ms, p99.9 [0-9.]+ ms, max [0-9.]+ ms")
                                      .arg(QRegularExpression::escape(when)));
    auto it = line.globalMatch(log);
    while (it.hasNext())
        counts << it.next().captured(1).toInt();
    return counts;
}
} // namespace

TEST_P(ServerFixture, ReportsItsReplyLatencyOnRequestAndAtShutdown)
{
    const qint64 a = registerAccount(QStringLiteral("alice"), QStringLiteral("alice1"));
    auto m = online(QStringLiteral("127.0.0.61"), a, QStringLiteral("alice1"));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ask(*m, QStringLiteral("CU")), QStringLiteral("200"));
    // AUTH and five CU; login lines (hashed on a worker) do not count.
    ::kill(pid_t(server.Pid()), SIGUSR1);
    ASSERT_TRUE(server.WaitForLog(QStringLiteral("reply latency (since the last report)")))
        << server.Log().toStdString();
    EXPECT_EQ(reportedCounts(server.Log(), QStringLiteral("since the last report")), QList<int>{6});
    // The next report starts afresh.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask(*m, QStringLiteral("ISON %1").arg(a)), QStringLiteral("120 %1@127.0.0.61:N:alice").arg(a));
    EXPECT_TRUE(server.Stop(SIGTERM)) << server.Log().toStdString();
    EXPECT_EQ(reportedCounts(server.Log(), QStringLiteral("until shutdown")), QList<int>{3})
        << server.Log().toStdString();
}
