// Throughput of IRC DCC SEND on loopback, beside plain copies measured in
// the same run.
//
// Two references, both two threads with blocking sockets, reading the source
// file and writing the target file like the transfer does:
// - the lock-step limit: the sender sends one block and waits for the 4-byte
//   count of all bytes so far; the receiver reads what came (at most 8096
//   bytes), writes it and answers with the count;
// - the plain copy: the sender streams the file in 64 KiB pieces, the
//   receiver writes what comes, no counts at all.
// The transfers are the program's: a TDCCSend sending on the main thread's
// event loop and one receiving on a thread of its own, in lock-step (the
// receiver does not announce that it reads ahead) for blocks of 512, 1024
// and 8096 bytes, and with send-ahead (blocks of 8096, a window of
// SendAheadBlocks).
//
//   bench_dcc [--mb N] [--rounds N]
//
// Rounds alternate between reference and transfer; medians are reported.
// The ratio is the median of the rounds' own ratios: a reference and the
// transfer after it share what else the machine is doing, so a busy moment
// weighs on both sides of one ratio instead of on one median.
// Goals: lock-step at least 80% of the lock-step limit with the same block,
// send-ahead at least half of the plain copy.
#include "irc/dcc.h"
#include "loopbackcopy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int kMaxRead = TDCCSend::kMaxPacketSize;

// The receiving side on a thread of its own, with its own event loop.
class ReceiverThread : public QThread {
public:
    QString offer, target;
    bool announce = true;
    bool complete = false;

protected:
    void run() override
    {
        TDCCSend d;
        d.setAnnounceReadAhead(announce);
        d.OnComplete = [this](TDCCSend&) {
            complete = true;
            quit();
        };
        d.Oncancel = [this](TCustomDCC&) { quit(); };
        d.OnDisconnect = [this](TCustomDCC&) { quit(); };
        QString o = offer;
        const QStringList w = o.remove(QChar(1)).split(u' ');
        if (!d.Receive(QStringLiteral("bench"), w.value(6), w.value(7), target, w.value(5)))
            return;
        exec();
    }
};

// Seconds for the program's transfer of src to dst.
double programTransfer(const QString& src, const QString& dst, int block, bool ahead, bool* ok)
{
    QFile::remove(dst);
    TDCCSend sender;
    ReceiverThread receiver;
    receiver.target = dst;
    receiver.announce = ahead;
    QEventLoop loop;
    QElapsedTimer clock;
    bool sent = false, received = false;
    qint64 receiverDone = 0;
    sender.setSndPacketSize(block);
    sender.setOfferAddress(QStringLiteral("127.0.0.1"));
    sender.OnCTCPMsg = [&](TCustomDCC&, const QString& o) { receiver.offer = o; };
    const auto check = [&] {
        if (received && (sent || sender.Cancelled() || !sender.Connected()))
            loop.quit();
    };
    sender.OnComplete = [&](TDCCSend&) {
        sent = true;
        check();
    };
    sender.OnDisconnect = [&](TCustomDCC&) { check(); };
    QObject::connect(&receiver, &QThread::finished, &loop, [&] {
        receiverDone = clock.nsecsElapsed();
        received = true;
        check();
    });
    clock.start();
    if (!sender.Offer(QStringLiteral("bench"), src, QString())) {
        *ok = false;
        return 0;
    }
    receiver.start();
    loop.exec();
    const double seconds = receiverDone / 1e9;
    receiver.wait();
    *ok = receiver.complete && sent && (ahead == sender.PartnerReadsAhead());
    if (!*ok)
        std::fprintf(stderr, "receiver %s, sender %s (%lld of %lld acknowledged, %s, partner %s ahead)\n",
                     receiver.complete ? "complete" : "not complete", sent ? "complete" : "not complete",
                     (long long)sender.Acked(), (long long)sender.FileSize(),
                     sender.Cancelled() ? "cancelled" : "not cancelled", sender.PartnerReadsAhead() ? "reads" : "not");
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int mb = 32, rounds = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--mb"))
            mb = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
    }
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("source.bin"));
    const QString dst = dir.filePath(QStringLiteral("target.bin"));
    const qint64 size = qint64(mb) * 1024 * 1024;
    {
        QFile f(src);
        f.open(QIODevice::WriteOnly);
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < chunk.size(); ++i)
            chunk[i] = char(i * 131 + 7);
        for (int i = 0; i < mb; ++i)
            f.write(chunk);
    }
    std::printf("IRC DCC SEND on loopback, %d MB, median of %d rounds\n", mb, rounds);
    std::printf("%-18s %18s %16s %8s %6s\n", "mode", "reference MB/s", "transfer MB/s", "ratio", "goal");
    bool allMet = true;
    struct Mode {
        const char* name;
        int block;
        bool ahead;
    };
    for (const Mode m : {Mode{"lock-step 512", 512, false}, Mode{"lock-step 1024", 1024, false},
                         Mode{"lock-step 8096", 8096, false}, Mode{"send-ahead 8096", 8096, true}}) {
        std::vector<double> reference, program, ratios;
        for (int r = 0; r < rounds; ++r) {
            reference.push_back(benchcopy::ReferenceCopy(src, dst, size, m.ahead ? 0 : m.block, kMaxRead));
            bool ok = false;
            program.push_back(programTransfer(src, dst, m.block, m.ahead, &ok));
            ratios.push_back(reference.back() / program.back());
            if (!ok || QFile(dst).size() != size) {
                std::fprintf(stderr, "%s: the transfer did not complete\n", m.name);
                return 1;
            }
        }
        const double p = double(mb) / benchcopy::Median(reference), t = double(mb) / benchcopy::Median(program);
        const double goal = m.ahead ? 0.5 : 0.8, ratio = benchcopy::Median(ratios);
        std::printf("%-18s %18.1f %16.1f %7.0f%% %5.0f%%\n", m.name, p, t, 100.0 * ratio, 100.0 * goal);
        allMet = allMet && ratio >= goal;
    }
    std::printf("reference: lock-step limit with the same block; for send-ahead, the plain copy\n");
    std::printf("ratio: median of the rounds' own ratios (transfer against the reference run just before it)\n");
    std::printf("goals (lock-step >= 80%% of its limit, send-ahead >= 50%% of the plain copy): %s\n",
                allMet ? "met" : "NOT met");
    return 0;
}
