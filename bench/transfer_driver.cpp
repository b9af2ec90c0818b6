// Throughput of peer file transfers on loopback, beside a plain lock-step
// copy with the same block size measured in the same run.
//
// The plain copy is the least a lock-step transfer can cost: two threads
// with blocking sockets, the sender reads a block from the file, sends it and
// waits for the 4-byte count; the receiver reads what came (at most 8096
// bytes), writes it to the file and answers with the count of all bytes so
// far. The transfer is the program's: a TTalvoDCCSend sending on the main
// thread's event loop and one receiving on a thread of its own, over the same
// protocol (one block outstanding at a time).
//
//   bench_transfer [--mb N] [--rounds N] [--block N] [--only plain|transfer]
//
// Rounds alternate between the two, and the median of each is reported.
// The goal: the transfer reaches at least 80% of the plain copy.
#include "loopbackcopy.h"
#include "session/talvodccsend.h"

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
constexpr int kMaxRead = TTalvoDCCSend::kMaxPacketSize;

// The receiving side on a thread of its own, with its own event loop.
class ReceiverThread : public QThread {
public:
    QString offer, target;
    bool complete = false;

protected:
    void run() override
    {
        TTalvoDCCSend d;
        d.setBindAddress(QStringLiteral("127.0.0.1"));
        // Done when the connection is closed: after the last acknowledgement
        // went out.
        d.OnComplete = [this](TTalvoDCCSend&) { complete = true; };
        d.Oncancel = [this](TTalvoCustomDCC&) { quit(); };
        d.OnDisconnect = [this](TTalvoCustomDCC&) { quit(); };
        const QStringList f = offer.split(QChar(1));
        if (!d.StartReceive(QStringLiteral("2"), f.value(1), f.value(3), target, f.value(0)))
            return;
        exec();
    }
};

// Seconds for the program's transfer of src to dst.
double programTransfer(const QString& src, const QString& dst, int block, bool* ok)
{
    QFile::remove(dst);
    TTalvoDCCSend sender;
    ReceiverThread receiver;
    receiver.target = dst;
    QEventLoop loop;
    QElapsedTimer clock;
    bool sent = false;
    sender.setBindAddress(QStringLiteral("127.0.0.1"));
    sender.setSndPacketSize(block);
    sender.OnConnectMsg = [&](TTalvoCustomDCC&, const QString& o) { receiver.offer = o; };
    bool received = false;
    qint64 receiverDone = 0;
    // Done when the receiver has the whole file and the sender its last
    // acknowledgement (or either side gave up).
    const auto check = [&] {
        if (received && (sent || sender.Cancelled() || !sender.Connected()))
            loop.quit();
    };
    sender.OnComplete = [&](TTalvoDCCSend&) {
        sent = true;
        check();
    };
    sender.OnDisconnect = [&](TTalvoCustomDCC&) { check(); };
    QObject::connect(&receiver, &QThread::finished, &loop, [&] {
        receiverDone = clock.nsecsElapsed();
        received = true;
        check();
    });
    clock.start();
    if (!sender.StartSend(QStringLiteral("2"), src, QString())) {
        *ok = false;
        return 0;
    }
    receiver.start();
    loop.exec();
    // The file is complete when the receiver is done.
    const double seconds = receiverDone / 1e9;
    receiver.wait();
    *ok = receiver.complete && sent;
    if (!*ok)
        std::fprintf(stderr, "receiver %s, sender %s (%lld of %lld, %s)\n",
                     receiver.complete ? "complete" : "not complete", sent ? "complete" : "not complete",
                     (long long)sender.Position(), (long long)sender.FileSize(),
                     sender.Cancelled() ? "cancelled" : "not cancelled");
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int mb = 32, rounds = 5, onlyBlock = 0;
    QString only;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--mb"))
            mb = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--block"))
            onlyBlock = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--only"))
            only = args[i + 1]; // for profiling one side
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
    std::printf("peer file transfer on loopback, %d MB, median of %d rounds\n", mb, rounds);
    std::printf("%-7s %16s %16s %8s\n", "block", "plain copy MB/s", "transfer MB/s", "ratio");
    bool allMet = true;
    for (int block : {1024, TTalvoDCCSend::kMaxPacketSize}) {
        if (onlyBlock > 0 && block != onlyBlock)
            continue;
        std::vector<double> plain, program;
        for (int r = 0; r < rounds; ++r) {
            plain.push_back(
                only == QLatin1String("transfer") ? 1.0 : benchcopy::ReferenceCopy(src, dst, size, block, kMaxRead));
            if (only == QLatin1String("plain")) {
                program.push_back(1.0);
                continue;
            }
            bool ok = false;
            program.push_back(programTransfer(src, dst, block, &ok));
            QFile out(dst);
            if (!ok || out.size() != size) {
                std::fprintf(stderr, "the transfer with blocks of %d did not complete (%s, %lld bytes)\n", block,
                             ok ? "both done" : "not both done", (long long)out.size());
                return 1;
            }
        }
        const double p = double(mb) / benchcopy::Median(plain), t = double(mb) / benchcopy::Median(program);
        std::printf("%-7d %16.1f %16.1f %7.0f%%\n", block, p, t, 100.0 * t / p);
        allMet = allMet && t >= 0.8 * p;
    }
    std::printf("goal (transfer at least 80%% of the plain copy): %s\n", allMet ? "met" : "NOT met");
    return 0;
}
