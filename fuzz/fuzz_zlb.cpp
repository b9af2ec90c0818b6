// Package archives come from anywhere. The input is an archive whose trailer
// checksum the target fills in (so the search reaches the directory and the
// entries); two bits of the trailer's unread byte 21 choose extraction with
// paths and the CRC check. Opening and extracting must throw the reader's
// errors or succeed, and never: write outside the destination, create a
// link, write more than the package cap, or leave a file other than the
// entries said. Extracting again block by block only (no entry inflated in
// one piece) must give the same error and the same files, except that a
// stream only libdeflate reads may be corrupt that way alone.
#include "packages/zlbarchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstdint>
#include <cstdlib>
#include <zlib.h>

namespace {
constexpr qint64 kCap = 4 * 1024 * 1024;

struct Outcome {
    bool thrown = false;
    int kind = 0, entry = -1;
    QString message;
};

// Every file below dir with its contents.
QMap<QString, QByteArray> files(const QString& dir)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        QFile f(p);
        out.insert(p.mid(dir.size()), f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir root;
    static const QString file = root.filePath(QStringLiteral("in.tsa"));
    static const QString dest = root.filePath(QStringLiteral("dest/inner"));

    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    bool withPath = false, checkCrc = false;
    if (bytes.size() >= kZLBTrailerSize) {
        const qsizetype t = bytes.size() - kZLBTrailerSize;
        const quint32 crc =
            quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.constData()), uInt(t)));
        qToLittleEndian(crc, bytes.data() + t);
        withPath = bytes.at(t + 21) & 1;
        checkCrc = bytes.at(t + 21) & 2;
    }
    QFile f(file);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    f.close();
    QDir(root.filePath(QStringLiteral("dest"))).removeRecursively();

    TZLBArchive z;
    z.setExtractWithPath(withPath);
    z.setCheckCRC(checkCrc);
    z.setMaxTotalSize(kCap);
    z.FreeSpace = [](const QString&) { return qint64(1) << 40; };
    bool extracted = false;
    Outcome outcome;
    // What each file may hold afterwards: at most the largest declared size
    // of the entries of that path, and after a complete extraction exactly
    // the size of the last of them.
    QMap<QString, qint64> largest, last;
    try {
        if (!z.Open(file))
            abort();
        if (z.Count() < 0 || z.Count() > kZLBMaxEntries)
            abort();
        for (int i = 0; i < z.Count(); ++i) {
            const TZLBEntry e = z.GetEntry(i);
            QString rel = e.FileName();
            if (withPath) {
                QString dir = e.RelativeDir();
                dir.replace(u'\\', u'/');
                const QStringList parts = dir.split(u'/', Qt::SkipEmptyParts);
                if (!parts.isEmpty())
                    rel = parts.join(u'/') + u'/' + rel;
            }
            largest.insert(rel, std::max<qint64>(largest.value(rel), e.Size()));
            last.insert(rel, e.Size());
        }
        z.ExtractAll(dest);
        extracted = true;
    } catch (const EZLBArchive& e) {
        outcome = {true, e.Kind(), e.Entry(), e.Message()};
    }

    qint64 total = 0;
    QDirIterator it(root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo fi = it.fileInfo();
        if (p == file || p == root.filePath(QStringLiteral("dest")) || p == dest)
            continue;
        // Nothing beside the destination, no links anywhere.
        if (!p.startsWith(dest + u'/') || fi.isSymLink())
            abort();
        if (fi.isFile()) {
            total += fi.size();
            const QString rel = p.mid(dest.size() + 1);
            if (!largest.contains(rel) || fi.size() > largest.value(rel))
                abort();
            if (extracted && fi.size() != last.value(rel))
                abort();
        }
    }
    if (total > kCap)
        abort();

    static QTemporaryDir other;
    static const QString blocksDest = other.filePath(QStringLiteral("dest/inner"));
    QDir(other.filePath(QStringLiteral("dest"))).removeRecursively();
    z.setWholeInflateLimit(0);
    Outcome blocks;
    try {
        z.Open(file);
        z.ExtractAll(blocksDest);
    } catch (const EZLBArchive& e) {
        blocks = {true, e.Kind(), e.Entry(), e.Message()};
    }
    const bool same = outcome.thrown == blocks.thrown && outcome.kind == blocks.kind && outcome.entry == blocks.entry &&
                      outcome.message == blocks.message && files(dest) == files(blocksDest);
    // The one way they may part: whole extracts an entry that block by block
    // finds corrupt; what came before it is the same.
    const bool onlyLibdeflateReads = !outcome.thrown && blocks.thrown && blocks.kind == EZLBArchive::zeFileCorrupt;
    if (!same && !onlyLibdeflateReads)
        abort();
    return 0;
}
