// Extracting a package archive beside zlib's raw inflate of the same streams,
// measured in the same run, and the peak memory of an extraction.
//
//   bench_zlb [--mb N] [--rounds N]
//
// Three archives of N MB (default 50) each, built with talvo-pack, deflated:
//   pictures    25 large bitmaps with smooth areas (deflate to about 1/25)
//   photos      25 large noisy bitmaps (deflate to about 4/5)
//   skin files  the shipped skins' and avatars' bitmaps copied round: some
//               5000 files of about 10 KB, as packages really are
// For each, in alternating rounds (medians reported):
//   raw inflate    zlib inflates every entry's stream, read from the archive
//                  in 64 KiB blocks, and throws the output away
//   plain extract  the same, writing each entry to a new file (open, write,
//                  close), without any check: what the file system costs
//   open+extract   the program's reader as an import uses it: the checksum
//                  over the whole file, the directory, every file written
//                  and its CRC-32 checked
// Goal: open+extract within 1.5x of the raw inflate.
//
// Peak memory: an extraction in a fresh process (this program again) of the
// pictures archive and of one a tenth its size; the goal is that both peak
// alike. Beside them the most one entry can cost: an archive of one picture
// as large as an entry inflated in one piece may be (kZLBMaxWholeInflate).
#include "packages/zlbarchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {
constexpr qint64 kBlock = 64 * 1024;

void writeBitmaps(const QString& dir, qint64 totalBytes, bool noisy, qint64 fileSize = 2 * 1024 * 1024)
{
    QRandomGenerator rng(42);
    QByteArray data(fileSize, '\0');
    for (int n = 0; qint64(n) * fileSize < totalBytes; ++n) {
        for (qint64 i = 0; i < fileSize; ++i) {
            const qint64 x = i % 1536, y = i / 1536;
            const bool speck = noisy || i % 97 == 0;
            data[i] = char(((x / 3 + y + n * 17) & 0xff) ^ (speck ? rng.generate() & 0x07 : 0));
        }
        QFile f(dir + QStringLiteral("/picture%1.bmp").arg(n, 3, 10, QLatin1Char('0')));
        f.open(QIODevice::WriteOnly);
        f.write(data.constData(), std::min(fileSize, totalBytes - qint64(n) * fileSize));
    }
}

void writeSkinFiles(const QString& dir, qint64 totalBytes)
{
    QStringList sources;
    for (const char* kind : {"skins", "avatar"}) {
        QDirIterator it(QStringLiteral(TALVO_SOURCE_DIR "/data/") + QLatin1String(kind), {QStringLiteral("*.bmp")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            sources << it.next();
    }
    sources.sort();
    qint64 written = 0;
    for (int n = 0; written < totalBytes && !sources.isEmpty(); ++n) {
        QFile in(sources[n % sources.size()]);
        in.open(QIODevice::ReadOnly);
        const QByteArray data = in.readAll().left(totalBytes - written);
        QFile out(dir + QStringLiteral("/file%1.bmp").arg(n, 5, 10, QLatin1Char('0')));
        out.open(QIODevice::WriteOnly);
        out.write(data);
        written += data.size();
    }
}

bool pack(const QString& folder, const QString& archive)
{
    QProcess p;
    p.start(QStringLiteral(TALVO_PACK), {folder, archive});
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct Stream {
    qint64 offset, size;
    QByteArray name;
};

// zlib alone over every entry's stream; with `dest`, each entry's output goes
// to a new file there.
qint64 inflateAll(const QString& archive, const std::vector<Stream>& streams, const QString& dest = QString())
{
    const int fd = ::open(QFile::encodeName(archive).constData(), O_RDONLY);
    std::vector<unsigned char> in(kBlock), out(kBlock);
    qint64 produced = 0;
    const QByteArray dir = QFile::encodeName(dest) + '/';
    for (const Stream& s : streams) {
        const int outFd =
            dest.isEmpty() ? -1 : ::open((dir + s.name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        z_stream zs{};
        inflateInit(&zs);
        off_t pos = s.offset;
        int r = Z_OK;
        while (r != Z_STREAM_END) {
            if (zs.avail_in == 0) {
                const ssize_t n = ::pread(fd, in.data(), in.size(), pos);
                if (n <= 0)
                    break;
                pos += n;
                zs.next_in = in.data();
                zs.avail_in = uInt(n);
            }
            zs.next_out = out.data();
            zs.avail_out = uInt(out.size());
            r = inflate(&zs, Z_NO_FLUSH);
            const size_t got = out.size() - zs.avail_out;
            produced += qint64(got);
            if (outFd >= 0 && ::write(outFd, out.data(), got) != ssize_t(got))
                return -1;
            if (r != Z_OK && r != Z_STREAM_END)
                break;
        }
        inflateEnd(&zs);
        if (outFd >= 0)
            ::close(outFd);
    }
    ::close(fd);
    return produced;
}

void extract(const QString& archive, const QString& dest)
{
    TZLBArchive z;
    z.setCheckCRC(true);
    z.Open(archive);
    z.ExtractAll(dest);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timed(const std::function<void()>& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

// Peak resident memory (KiB) of this program run again with `args`.
long childPeak(const QStringList& args)
{
    std::vector<QByteArray> store{QFile::encodeName(QCoreApplication::applicationFilePath())};
    for (const QString& a : args)
        store.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : store)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ru.ru_maxrss : -1;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--child")) {
        try {
            extract(args[2], args[3]);
        } catch (const EZLBArchive& e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
            return 1;
        }
        return 0;
    }
    if (args.size() == 2 && args[1] == QLatin1String("--child-idle"))
        return TZLBArchive().IsOpen() ? 1 : 0;
    int mb = 50, rounds = 5;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--mb"))
            mb = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
    }
    const qint64 bytes = qint64(mb) * 1024 * 1024;

    QTemporaryDir work;
    struct Profile {
        const char* name;
        std::function<void(const QString&, qint64)> make;
    } profiles[] = {
        {"pictures", [](const QString& d, qint64 n) { writeBitmaps(d, n, false); }},
        {"photos", [](const QString& d, qint64 n) { writeBitmaps(d, n, true); }},
        {"skin files", writeSkinFiles},
    };
    std::printf("%-11s %6s %7s %9s | %12s %14s %14s | %8s %8s\n", "archive", "files", "MB", "on disk", "raw inflate",
                "plain extract", "open+extract", "vs raw", "vs plain");
    for (const Profile& p : profiles) {
        const QString folder = work.filePath(QStringLiteral("src")), archive = work.filePath(QStringLiteral("a.tsa"));
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        p.make(folder, bytes);
        if (!pack(folder, archive)) {
            std::fprintf(stderr, "bench_zlb: talvo-pack failed\n");
            return 1;
        }
        QDir(folder).removeRecursively();
        std::vector<Stream> streams;
        qint64 total = 0;
        {
            TZLBArchive z;
            z.Open(archive);
            for (int i = 0; i < z.Count(); ++i) {
                const TZLBEntry e = z.GetEntry(i);
                streams.push_back({e.Offset(), e.Size(), QFile::encodeName(e.FileName())});
                total += e.Size();
            }
        }
        std::vector<double> raw, plain, ours;
        const QString dest = work.filePath(QStringLiteral("out"));
        for (int r = 0; r < rounds; ++r) {
            raw.push_back(timed([&] {
                if (inflateAll(archive, streams) != total)
                    std::abort();
            }));
            QDir().mkpath(dest);
            plain.push_back(timed([&] {
                if (inflateAll(archive, streams, dest) != total)
                    std::abort();
            }));
            QDir(dest).removeRecursively();
            ours.push_back(timed([&] { extract(archive, dest); }));
            QDir(dest).removeRecursively();
        }
        const double rawMs = median(raw), plainMs = median(plain), oursMs = median(ours);
        std::printf("%-11s %6zu %7.1f %9.1f | %9.1f ms %11.1f ms %11.1f ms | %7.2fx %7.2fx\n", p.name, streams.size(),
                    double(total) / 1048576, double(QFileInfo(archive).size()) / 1048576, rawMs, plainMs, oursMs,
                    oursMs / rawMs, oursMs / plainMs);

        if (QLatin1String(p.name) == QLatin1String("pictures")) {
            const QString small = work.filePath(QStringLiteral("small.tsa"));
            QDir().mkpath(folder);
            writeBitmaps(folder, bytes / 10, false);
            pack(folder, small);
            QDir(folder).removeRecursively();
            const QString largest = work.filePath(QStringLiteral("largest.tsa"));
            QDir().mkpath(folder);
            writeBitmaps(folder, kZLBMaxWholeInflate, false, kZLBMaxWholeInflate);
            pack(folder, largest);
            QDir(folder).removeRecursively();
            const long idle = childPeak({QStringLiteral("--child-idle")});
            const long peakSmall = childPeak({QStringLiteral("--child"), small, work.filePath(QStringLiteral("o1"))});
            const long peakFull = childPeak({QStringLiteral("--child"), archive, work.filePath(QStringLiteral("o2"))});
            const long peakLargest =
                childPeak({QStringLiteral("--child"), largest, work.filePath(QStringLiteral("o3"))});
            for (const char* o : {"o1", "o2", "o3"})
                QDir(work.filePath(QLatin1String(o))).removeRecursively();
            std::printf("  peak memory of a process extracting it: %ld KiB (%d MB archive: %ld KiB; "
                        "the process without extracting: %ld KiB; one %lld MB entry: %ld KiB)\n",
                        peakFull, std::max(1, mb / 10), peakSmall, idle, kZLBMaxWholeInflate >> 20, peakLargest);
        }
    }
    return 0;
}
