#include "packages/zlbarchive.h"

#include "packages/crc32.h"

#include "config/codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QtEndian>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
// Reads and writes go in blocks of this size, so memory stays the same
// whatever the archive holds.
constexpr qint64 kBlockSize = 64 * 1024;
// An entry inflated in one piece is written (and its progress reported) in
// pieces of this size: fewer calls than blocks, still some progress.
constexpr qint64 kWholeWriteBlock = 1024 * 1024;
// Deflate cannot produce more than 1032 bytes per input byte (258-byte
// matches in two bits); anything declaring more is not a real stream.
constexpr qint64 kMaxInflateRatio = 1032;
constexpr qint64 kInflateSlack = 1024;

QString openFailure(const QString& path)
{
    return QStringLiteral("Unable to open file (") + path + u')';
}
QString fileCorrupt(int index)
{
    return QStringLiteral("File (") + QString::number(index) + QStringLiteral(") is corrupt");
}

quint32 le32(const QByteArray& b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

QString shortString(const QByteArray& raw, int at)
{
    const int len = quint8(raw.at(at));
    return FromAnsi(raw.constData() + at + 1, len);
}

bool mayInflateTo(qint64 available, qint64 size)
{
    return size <= available * kMaxInflateRatio + kInflateSlack;
}

// The most input an encoder that knows its job spends on `size` bytes:
// fixed codes at 9 bits a byte, plus block and stream headers. A stream
// longer than that is still read, block by block.
qint64 wholeInputBound(qint64 size)
{
    return size + size / 8 + 1024;
}

} // namespace

// The read and inflate buffers and the inflaters of one operation, made once
// and reused for every entry. The one-piece buffers grow to the largest
// entry inflated that way, at most the one-piece bound (and its input).
struct TZLBBuffers {
    std::unique_ptr<char[]> in = std::make_unique<char[]>(kBlockSize);
    std::unique_ptr<char[]> out = std::make_unique<char[]>(kBlockSize);
    z_stream zs{};
    bool ready = false;
    libdeflate_decompressor* whole = nullptr;
    std::unique_ptr<char[]> wholeIn, wholeOut;
    qint64 wholeInSize = 0, wholeOutSize = 0;
    ~TZLBBuffers()
    {
        if (ready)
            inflateEnd(&zs);
        if (whole)
            libdeflate_free_decompressor(whole);
    }
    // Room for `inSize` bytes of input and `outSize` of output.
    bool reserveWhole(qint64 inSize, qint64 outSize)
    {
        if (!whole && !(whole = libdeflate_alloc_decompressor()))
            return false;
        if (inSize > wholeInSize) {
            wholeIn.reset();
            wholeIn = std::make_unique_for_overwrite<char[]>(size_t(inSize));
            wholeInSize = inSize;
        }
        if (outSize > wholeOutSize) {
            wholeOut.reset();
            wholeOut = std::make_unique_for_overwrite<char[]>(size_t(outSize));
            wholeOutSize = outSize;
        }
        return true;
    }
    bool start()
    {
        if (!ready)
            ready = inflateInit(&zs) == Z_OK;
        else if (inflateReset(&zs) != Z_OK)
            return false;
        zs.avail_in = 0;
        return ready;
    }
};

namespace {
// Inflates the zlib stream that starts at `offset` (and must lie before
// `limit`) into `sink`, block by block, until exactly `size` bytes came out.
// False when the stream fails or ends first; the sink returns false to stop.
template <typename Sink, typename Progress>
bool inflateRange(QFile& in, qint64 offset, qint64 limit, qint64 size, TZLBBuffers& b, Sink&& sink, Progress&& progress)
{
    if (offset < 0 || offset > limit)
        return false;
    if (size == 0)
        return true;
    if (!b.start() || !in.seek(offset))
        return false;
    z_stream& zs = b.zs;
    qint64 inLeft = limit - offset, produced = 0;
    while (produced < size) {
        if (zs.avail_in == 0) {
            if (inLeft == 0)
                return false; // truncated stream
            const qint64 n = in.read(b.in.get(), std::min(kBlockSize, inLeft));
            if (n <= 0)
                return false;
            inLeft -= n;
            zs.next_in = reinterpret_cast<Bytef*>(b.in.get());
            zs.avail_in = uInt(n);
        }
        const qint64 want = std::min(kBlockSize, size - produced);
        zs.next_out = reinterpret_cast<Bytef*>(b.out.get());
        zs.avail_out = uInt(want);
        const uInt inBefore = zs.avail_in;
        const int r = inflate(&zs, Z_NO_FLUSH);
        const qint64 got = want - zs.avail_out;
        if (got > 0) {
            if (!sink(b.out.get(), got))
                return false;
            produced += got;
            progress(produced);
        }
        if (r == Z_STREAM_END)
            return produced == size;
        if (r == Z_BUF_ERROR && zs.avail_in == 0)
            continue; // wants more input
        if (r != Z_OK || (got == 0 && zs.avail_in == inBefore))
            return false;
    }
    return true;
}

// Inflates the zlib stream at `offset`, read up to `limit`, in one piece
// into b.wholeOut. True only when it is a complete, valid stream of exactly
// `size` bytes; anything else (a stream that ends early, holds more than
// declared, runs past `limit` or breaks) is left to inflateRange, which
// gives the verdict and writes what it can, as for a larger entry. So the
// errors and what stays on disk are the same either way. (A few streams no
// encoder writes, with length codes 286-287 or distance codes 30-31, only
// libdeflate reads; they come out like any other, the CRC still checked.)
bool inflateWhole(QFile& in, qint64 offset, qint64 limit, qint64 size, TZLBBuffers& b)
{
    const qint64 inSize = std::min(limit - offset, wholeInputBound(size));
    if (offset < 0 || inSize < 2 || size <= 0 || size > kZLBMaxWholeInflate || !b.reserveWhole(inSize, size))
        return false;
    if (!in.seek(offset) || in.read(b.wholeIn.get(), inSize) != inSize)
        return false;
    size_t used = 0, produced = 0;
    const libdeflate_result r = libdeflate_zlib_decompress_ex(b.whole, b.wholeIn.get(), size_t(inSize),
                                                              b.wholeOut.get(), size_t(size), &used, &produced);
    return r == LIBDEFLATE_SUCCESS && produced == size_t(size);
}

bool isDeviceName(const QString& name)
{
    // Windows opens these devices whatever the extension; an author's
    // archive must not name them.
    QString stem = name.section(u'.', 0, 0).trimmed().toUpper();
    static const char* const kFixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* d : kFixed)
        if (stem == QLatin1String(d))
            return true;
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))))
        return stem[3] >= u'0' && stem[3] <= u'9';
    return false;
}
} // namespace

QString TZLBEntry::FileName() const
{
    return FRaw.size() == kZLBEntrySize ? shortString(FRaw, 0) : QString();
}
QString TZLBEntry::RelativeDir() const
{
    return FRaw.size() == kZLBEntrySize ? shortString(FRaw, 256) : QString();
}
quint32 TZLBEntry::Size() const
{
    return FRaw.size() == kZLBEntrySize ? le32(FRaw, 512) : 0;
}
quint32 TZLBEntry::Offset() const
{
    return FRaw.size() == kZLBEntrySize ? le32(FRaw, 520) : 0;
}
quint32 TZLBEntry::CRC() const
{
    return FRaw.size() == kZLBEntrySize ? le32(FRaw, 524) : 0;
}
bool TZLBEntry::Stored() const
{
    return FRaw.size() == kZLBEntrySize && FRaw.at(528) != 0;
}

bool IsSafeArchiveFileName(const QString& name)
{
    if (name.isEmpty())
        return false;
    bool onlyDotsOrBlanks = true;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 32 || u == 127 || u == u'/' || u == u'\\' || u == u':')
            return false;
        if (u != u'.' && u != u' ')
            onlyDotsOrBlanks = false;
    }
    return !onlyDotsOrBlanks && !isDeviceName(name);
}

bool IsSafeArchiveDir(const QString& dir)
{
    QString d = dir;
    d.replace(u'\\', u'/');
    for (const QString& part : d.split(u'/', Qt::SkipEmptyParts))
        if (!IsSafeArchiveFileName(part))
            return false;
    return true;
}

void TZLBArchive::progress(const QString& message, qint64 done, qint64 total)
{
    if (!OnProgress)
        return;
    const int percent = total > 0 ? int((done * 100 + total / 2) / total) : 0;
    OnProgress(*this, message, percent);
}

void TZLBArchive::fail(int kind, const QString& message)
{
    Close();
    throw EZLBArchive(kind, message);
}

void TZLBArchive::Close()
{
    FPath.clear();
    FTrailer = TZLBTrailer();
    FDirectory.clear();
    FFileSize = 0;
}

bool TZLBArchive::Open(const QString& path)
{
    Close();
    if (path.isEmpty())
        return false;
    const QFileInfo fi(path);
    if (!fi.exists())
        fail(EZLBArchive::zeNotFound, QStringLiteral("Archive file not found"));
    QFile f(path);
    // Only a regular file: a pipe or a device would never end.
    if (!fi.isFile() || !f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        fail(EZLBArchive::zeCannotOpen, openFailure(path));
    FPath = path;
    FFileSize = f.size();
    const QString corrupted = QStringLiteral("The archive file appears to be corrupted");
    if (FFileSize < kZLBTrailerSize)
        fail(EZLBArchive::zeCorrupted, corrupted);
    const qint64 dataEnd = FFileSize - kZLBTrailerSize;

    uint32_t crc = 0;
    const auto buf = std::make_unique<char[]>(kBlockSize);
    for (qint64 done = 0; done < dataEnd;) {
        const qint64 n = f.read(buf.get(), std::min(kBlockSize, dataEnd - done));
        if (n <= 0)
            fail(EZLBArchive::zeCorrupted, corrupted);
        crc = Crc32Update(crc, buf.get(), size_t(n));
        done += n;
    }
    const QByteArray trailer = f.read(kZLBTrailerSize);
    if (trailer.size() != kZLBTrailerSize || le32(trailer, 0) != quint32(crc))
        fail(EZLBArchive::zeCorrupted, corrupted);
    FTrailer.CRC = le32(trailer, 0);
    FTrailer.Count = qint32(le32(trailer, 4));
    FTrailer.DirOffset = le32(trailer, 16);
    FTrailer.DirCompressed = trailer.at(20) != 0;

    readDirectory(f, dataEnd);
    if (OnArchiveOpened)
        OnArchiveOpened(*this);
    progress(FPath, 0, 0);
    return true;
}

void TZLBArchive::readDirectory(QFile& f, qint64 dataEnd)
{
    const QString listFailure = QStringLiteral("Unable to read archive file list");
    const qint64 n = FTrailer.Count;
    if (n < 0 || n > kZLBMaxEntries)
        fail(EZLBArchive::zeFileList, listFailure);
    const qint64 size = n * kZLBEntrySize;
    if (size == 0)
        return;
    const qint64 offset = FTrailer.DirOffset;
    if (offset >= dataEnd)
        fail(EZLBArchive::zeFileList, listFailure);
    if (!FTrailer.DirCompressed) {
        if (offset + size > dataEnd || !f.seek(offset))
            fail(EZLBArchive::zeFileList, listFailure);
        FDirectory = f.read(size);
        if (FDirectory.size() != size)
            fail(EZLBArchive::zeFileList, listFailure);
        return;
    }
    // A count that even the best compression could not fit into the rest of
    // the file is refused before any memory is taken for it.
    if (!mayInflateTo(dataEnd - offset, size))
        fail(EZLBArchive::zeFileList, listFailure);
    FDirectory.reserve(size);
    const QString text = QStringLiteral("Extracting archive registry");
    TZLBBuffers buffers;
    const bool ok = inflateRange(
        f, offset, dataEnd, size, buffers,
        [&](const char* p, qint64 len) {
            FDirectory.append(p, len);
            return true;
        },
        [&](qint64 done) { progress(text, done, size); });
    if (!ok || FDirectory.size() != size)
        fail(EZLBArchive::zeFileList, listFailure);
}

int TZLBArchive::Count() const
{
    if (!IsOpen())
        throw EZLBArchive(EZLBArchive::zeNotOpen, QStringLiteral("No archive is currently open"));
    return int(FDirectory.size() / kZLBEntrySize);
}

TZLBEntry TZLBArchive::GetEntry(int index) const
{
    if (index < 0 || index >= Count())
        throw EZLBArchive(EZLBArchive::zeIndex, QStringLiteral("Index out of bounds"));
    return TZLBEntry(FDirectory.mid(qsizetype(index) * kZLBEntrySize, kZLBEntrySize));
}

void TZLBArchive::checkBeforeWriting(const QString& destination, qint64 dataEnd) const
{
    const int n = Count();
    qint64 total = 0;
    for (int i = 0; i < n; ++i) {
        const TZLBEntry e = GetEntry(i);
        const qint64 size = e.Size(), offset = e.Offset();
        bool ok = IsSafeArchiveFileName(e.FileName()) && (!FExtractWithPath || IsSafeArchiveDir(e.RelativeDir()));
        if (e.Stored())
            ok = ok && offset + size <= dataEnd;
        else if (size > 0)
            ok = ok && offset < dataEnd && mayInflateTo(dataEnd - offset, size);
        total += size;
        if (!ok || total > FMaxTotalSize)
            throw EZLBArchive(EZLBArchive::zeFileCorrupt, fileCorrupt(i), i);
    }
    // The space is measured where the files go, or at the nearest folder
    // that exists when the destination is still to be made.
    QString probe = QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
    while (!QFileInfo(probe).isDir() && probe != QDir::rootPath())
        probe = QFileInfo(probe).absolutePath();
    const qint64 free = FreeSpace ? FreeSpace(probe) : QStorageInfo(probe).bytesAvailable();
    if (free >= 0 && total > free)
        throw EZLBArchive(EZLBArchive::zeNoSpace, QStringLiteral("Not enough disk space to extract the archive"));
}

void TZLBArchive::extractEntry(QFile& in, int index, const TZLBEntry& e, const QString& target, qint64 dataEnd,
                               qint64 regionEnd, TZLBBuffers& buffers)
{
    // Never write through whatever stands at the target (a link would lead
    // the data elsewhere): remove it and create a new file.
    const QFileInfo old(target);
    if ((old.exists() || old.isSymLink()) && !QFile::remove(target))
        throw EZLBArchive(EZLBArchive::zeCannotOpen, openFailure(target));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw EZLBArchive(EZLBArchive::zeCannotOpen, openFailure(target));

    const qint64 size = e.Size();
    const QString text = QStringLiteral("Extracting ") + e.FileName();
    uint32_t crc = 0;
    bool writeFailed = false;
    const auto sink = [&](const char* p, qint64 len) {
        if (out.write(p, len) != len) {
            writeFailed = true;
            return false;
        }
        if (FCheckCRC)
            crc = Crc32Update(crc, p, size_t(len));
        return true;
    };
    const auto report = [&](qint64 done) { progress(text, done, size); };

    bool ok = true;
    if (e.Stored()) {
        ok = in.seek(e.Offset());
        for (qint64 done = 0; ok && done < size;) {
            const qint64 n = in.read(buffers.out.get(), std::min(kBlockSize, size - done));
            ok = n > 0 && sink(buffers.out.get(), n);
            done += std::max<qint64>(n, 0);
            report(done);
        }
    } else if (size <= FWholeInflateLimit && inflateWhole(in, e.Offset(), regionEnd, size, buffers)) {
        for (qint64 done = 0; ok && done < size;) {
            const qint64 n = std::min(kWholeWriteBlock, size - done);
            ok = sink(buffers.wholeOut.get() + done, n);
            done += n;
            report(done);
        }
    } else {
        ok = inflateRange(in, e.Offset(), dataEnd, size, buffers, sink, report);
    }
    if (writeFailed || !out.flush())
        throw EZLBArchive(EZLBArchive::zeCannotOpen, openFailure(target));
    if (!ok || (FCheckCRC && quint32(crc) != e.CRC()))
        throw EZLBArchive(EZLBArchive::zeFileCorrupt, fileCorrupt(index), index);
}

void TZLBArchive::ExtractAll(const QString& destination)
{
    const int n = Count(); // throws when nothing is open
    QFile in(FPath);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EZLBArchive(EZLBArchive::zeCannotOpen, openFailure(FPath));
    // The checksum and the directory were checked against the file as it
    // was when opened; a file changed since then is not trusted.
    if (in.size() != FFileSize)
        throw EZLBArchive(EZLBArchive::zeCorrupted, QStringLiteral("The archive file appears to be corrupted"));
    const qint64 dataEnd = FFileSize - kZLBTrailerSize;
    checkBeforeWriting(destination, dataEnd);

    // Where each entry's data can end at the latest when the writer laid
    // the data out one after the other: at the next start of an entry's
    // data or of the directory. A stream that runs on past it (overlapping
    // data in a made-up archive) is inflated block by block up to the
    // trailer instead.
    std::vector<qint64> starts;
    starts.reserve(size_t(n) + 1);
    for (int i = 0; i < n; ++i)
        starts.push_back(le32(FDirectory, i * kZLBEntrySize + 520));
    if (FTrailer.Count > 0)
        starts.push_back(FTrailer.DirOffset);
    std::sort(starts.begin(), starts.end());
    const auto regionEnd = [&](qint64 offset) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), offset);
        return next == starts.end() ? dataEnd : std::min(*next, dataEnd);
    };

    QString base = destination;
    if (!base.endsWith(u'/'))
        base += u'/';
    TZLBBuffers buffers;
    QString made; // the folder made last: most entries go to the same one
    for (int i = 0; i < n; ++i) {
        const TZLBEntry e = GetEntry(i);
        QString dir = destination;
        if (FExtractWithPath) {
            QString rel = e.RelativeDir();
            rel.replace(u'\\', u'/');
            const QStringList parts = rel.split(u'/', Qt::SkipEmptyParts);
            if (!parts.isEmpty())
                dir = base + parts.join(u'/');
        }
        while (dir.size() > 1 && dir.endsWith(u'/'))
            dir.chop(1);
        if (dir != made) {
            QDir().mkpath(dir);
            if (!QFileInfo(dir).isDir())
                throw EZLBArchive(EZLBArchive::zeDestPath, QStringLiteral("Unable to create destination path"));
            made = dir;
        }

        const QString name = e.FileName();
        const QString target = dir + u'/' + name;
        const QFileInfo existing(target);
        if ((existing.exists() || existing.isSymLink()) && OnReplaceFile) {
            bool replace = false;
            OnReplaceFile(*this, name, replace);
            if (!replace)
                continue;
        }
        progress(QStringLiteral("Extracting ") + name, 0, 0);
        extractEntry(in, i, e, target, dataEnd, regionEnd(e.Offset()), buffers);
        if (OnFileExtracted)
            OnFileExtracted(*this, base + name);
    }
    progress(FPath, 0, 0);
}
