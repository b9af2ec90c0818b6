/*
 * Writes a ZLB archive: each source file's data is either copied or deflated in turn, followed by
 * a directory of fixed-size entries and then a trailer. Out sits between those writes and the
 * QSaveFile, keeping the position used for offsets and a running CRC-32 that the trailer records.
 * Each deflated file, and a deflated directory, gets a Deflater of its own, so every piece is a
 * complete zlib stream. The target is replaced only when commit succeeds at the very end.
 */
#include "zlbwriter.h"

#include "config/codec.h"
#include "packages/crc32.h"
#include "packages/zlbarchive.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <zlib.h>

#include <memory>

namespace {
constexpr qint64 kBlock = 64 * 1024;

// The archive being written, with the running CRC-32 the trailer needs.
class Out {
public:
    explicit Out(QSaveFile& f) : FFile(f) {}
    bool write(const char* p, qint64 n)
    {
        FCrc = Crc32Update(FCrc, p, size_t(n));
        FPos += n;
        return FFile.write(p, n) == n;
    }
    bool write(const QByteArray& b) { return write(b.constData(), b.size()); }
    qint64 pos() const { return FPos; }
    quint32 crc() const { return quint32(FCrc); }

private:
    QSaveFile& FFile;
    uint32_t FCrc = 0;
    qint64 FPos = 0;
};

// Deflates blocks handed in one after the other into `out`.
class Deflater {
public:
    // One Deflater is one zlib stream, finished by a feed with last set; the destructor frees
    // zlib's state.
    Deflater(Out& out, int level) : FOut(out) { FOk = deflateInit(&FZs, level) == Z_OK; }
    ~Deflater() { deflateEnd(&FZs); }
    // Loops while deflate fills the whole 64 KiB buffer, since more output may be pending, and on
    // the last block until Z_STREAM_END. Every compressed byte therefore reaches out before the
    // call returns; an empty last block (n 0) only finishes the stream.
    bool feed(const char* p, qint64 n, bool last)
    {
        FZs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        FZs.avail_in = uInt(n);
        char buf[kBlock];
        int r;
        do {
            FZs.next_out = reinterpret_cast<Bytef*>(buf);
            FZs.avail_out = sizeof buf;
            r = deflate(&FZs, last ? Z_FINISH : Z_NO_FLUSH);
            if (r == Z_STREAM_ERROR || !FOut.write(buf, qint64(sizeof buf) - FZs.avail_out))
                return false;
        } while (FZs.avail_out == 0 || (last && r != Z_STREAM_END));
        return FOk;
    }

private:
    Out& FOut;
    z_stream FZs{};
    bool FOk = false;
};

// Stores a length byte at at, followed by the ANSI bytes of text, up to 255, which is why the
// directory field starts 256 bytes after the name. Characters with no ANSI code are refused before
// conversion.
bool putShortString(QByteArray& entry, int at, const QString& text, QString* error)
{
    for (QChar c : text)
        if (UnicodeToAnsi(c.unicode()) < 0) {
            *error = QStringLiteral("\"%1\" has characters the archive cannot hold").arg(text);
            return false;
        }
    const QByteArray bytes = ToAnsi(text);
    if (bytes.size() > 255) {
        *error = QStringLiteral("\"%1\" is longer than 255 characters").arg(text);
        return false;
    }
    entry[at] = char(bytes.size());
    std::copy(bytes.begin(), bytes.end(), entry.begin() + at + 1);
    return true;
}

void put32(QByteArray& b, int at, quint32 v)
{
    qToLittleEndian(v, b.data() + at);
}
} // namespace

bool WriteZLBArchive(const QString& archive, const QList<TZLBSource>& files, const TZLBWriteOptions& options,
                     QString* error)
{
    QString why;
    const auto failed = [&](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (files.size() > kZLBMaxEntries)
        return failed(QStringLiteral("more than %1 files").arg(kZLBMaxEntries));
    QSaveFile f(archive);
    if (!f.open(QIODevice::WriteOnly))
        return failed(QStringLiteral("cannot write %1: %2").arg(archive, f.errorString()));
    Out out(f);
    QByteArray directory;
    // One read buffer on the heap, shared by all files.
    const auto buf = std::make_unique<char[]>(kBlock);
    for (const TZLBSource& s : files) {
        if (!IsSafeArchiveFileName(s.name) || !IsSafeArchiveDir(s.relativeDir))
            return failed(QStringLiteral("\"%1\" cannot be a file name in a package").arg(s.name));
        QByteArray entry(kZLBEntrySize, '\0');
        if (!putShortString(entry, 0, s.name, &why) || !putShortString(entry, 256, s.relativeDir, &why))
            return failed(why);
        QFile in(s.path);
        if (!in.open(QIODevice::ReadOnly))
            return failed(QStringLiteral("cannot read %1: %2").arg(s.path, in.errorString()));
        if (in.size() > qint64(0xFFFFFFFFu))
            return failed(QStringLiteral("%1 is too large for a package").arg(s.path));
        const qint64 start = out.pos();
        uint32_t crc = 0;
        qint64 size = 0;
        std::unique_ptr<Deflater> deflater;
        if (!options.storeEntries)
            deflater = std::make_unique<Deflater>(out, options.level);
        // Reading stops at the first zero-byte read. That read is also fed to the Deflater as the
        // last block, which finishes the stream; for stored entries it writes nothing.
        for (;;) {
            const qint64 n = in.read(buf.get(), kBlock);
            if (n < 0)
                return failed(QStringLiteral("cannot read %1: %2").arg(s.path, in.errorString()));
            crc = Crc32Update(crc, buf.get(), size_t(n));
            size += n;
            const bool ok = deflater ? deflater->feed(buf.get(), n, n == 0) : out.write(buf.get(), n);
            if (!ok)
                return failed(QStringLiteral("cannot write %1: %2").arg(archive, f.errorString()));
            if (n == 0)
                break;
        }
        // Checked again after reading, since the file may have grown after its size was taken.
        if (size > qint64(0xFFFFFFFFu))
            return failed(QStringLiteral("%1 is too large for a package").arg(s.path));
        // After the two strings, the entry holds its size at 512, bytes in the archive at 516,
        // data offset at 520, CRC-32 at 524 and the stored flag at 528, all little-endian.
        put32(entry, 512, quint32(size));
        put32(entry, 516, quint32(out.pos() - start)); // bytes in the archive; readers ignore it
        put32(entry, 520, quint32(start));
        put32(entry, 524, quint32(crc));
        entry[528] = options.storeEntries ? 1 : 0;
        directory += entry;
        // Offsets are 32-bit, so writing stops as soon as the data passes 4 GiB.
        if (out.pos() > qint64(0xFFFFFFFFu))
            return failed(QStringLiteral("the archive would pass 4 GiB"));
    }

    // The trailer holds the archive CRC at 0, the entry count at 4, the directory offset at 16 and
    // the deflated-directory flag at 20.
    QByteArray trailer(kZLBTrailerSize, '\0');
    put32(trailer, 4, quint32(files.size()));
    put32(trailer, 16, quint32(out.pos()));
    trailer[20] = options.storeDirectory ? 0 : 1;
    bool ok;
    if (options.storeDirectory) {
        ok = out.write(directory);
    } else {
        Deflater d(out, options.level);
        ok = d.feed(directory.constData(), directory.size(), true);
    }
    // Taken after the directory is written, so it covers every data and directory byte; the
    // trailer goes straight to f and is not part of it.
    put32(trailer, 0, out.crc());
    if (!ok || f.write(trailer) != trailer.size() || !f.commit())
        return failed(QStringLiteral("cannot write %1: %2").arg(archive, f.errorString()));
    return true;
}
