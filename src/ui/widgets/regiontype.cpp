/*
 * Reads and writes skin region files: a byte count, then a 32-byte rectangle header and 16-byte
 * rectangles, all 32-bit little-endian. ReadRegionFile caps how much it reads and hands the bytes
 * to ParseRegionFile. That checks the count and passes exactly that slice to ParseRegionData,
 * which validates the header and rectangles and merges them with RegionFromRects. EncodeRegionFile
 * and EncodeRegionData write the same layout back, so a parsed region can be encoded again.
 */
#include "ui/widgets/regiontype.h"

#include <QFile>
#include <QList>
#include <QRect>
#include <QtEndian>

namespace {
qint32 readI32(const char* p)
{
    return qFromLittleEndian<qint32>(p);
}

void appendI32(QByteArray& b, qint32 v)
{
    char buf[4];
    qToLittleEndian<qint32>(v, buf);
    b.append(buf, 4);
}

// Returns false so every check can end with return setError(...); the reason is written only when
// the caller asked for one.
bool setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

bool inRange(qint32 v)
{
    return v >= -kMaxRegionCoordinate && v <= kMaxRegionCoordinate;
}
} // namespace

QRegion RegionFromRects(const QList<QRect>& rects)
{
    // Pairwise rounds keep the work near n log n even for many rectangles.
    QList<QRegion> level;
    level.reserve(rects.size());
    for (const QRect& r : rects)
        if (!r.isEmpty())
            level.append(QRegion(r));
    // Each round unites neighbours in pairs: 5 regions become 3, then 2, then 1, instead of one
    // growing region absorbing each rectangle in turn.
    while (level.size() > 1) {
        QList<QRegion> next;
        next.reserve(level.size() / 2 + 1);
        for (qsizetype i = 0; i < level.size(); i += 2)
            next.append(i + 1 < level.size() ? level[i].united(level[i + 1]) : level[i]);
        level.swap(next);
    }
    return level.isEmpty() ? QRegion() : level.first();
}

bool ParseRegionData(const QByteArray& data, QRegion& region, QString* error)
{
    if (data.size() < kRegionHeaderSize)
        return setError(error, QStringLiteral("region data shorter than its header"));
    const char* p = data.constData();
    const qint32 headerSize = readI32(p);
    const qint32 type = readI32(p + 4);
    const qint32 count = readI32(p + 8);
    // Of the header, only size, type and count are checked; the data size and bounding rectangle
    // at offsets 12 to 31 are ignored on reading.
    if (headerSize != kRegionHeaderSize || type != 1)
        return setError(error, QStringLiteral("not a rectangle region header"));
    if (count < 0 || count > kMaxRegionRects)
        return setError(error, QStringLiteral("absurd rectangle count %1").arg(count));
    // Three rectangles need 48 bytes after the 32-byte header, 80 bytes in all; extra bytes are
    // ignored. The 64-bit product cannot overflow.
    if (qint64(count) * 16 > data.size() - kRegionHeaderSize)
        return setError(error, QStringLiteral("%1 rectangles announced, the data holds %2")
                                   .arg(count)
                                   .arg((data.size() - kRegionHeaderSize) / 16));
    QList<QRect> rects;
    rects.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        const char* r = p + kRegionHeaderSize + qsizetype(i) * 16;
        const qint32 l = readI32(r), t = readI32(r + 4), rr = readI32(r + 8), b = readI32(r + 12);
        // With every edge within 65536, right minus left stays within 131072 and fits in 32 bits.
        if (!inRange(l) || !inRange(t) || !inRange(rr) || !inRange(b))
            return setError(error, QStringLiteral("rectangle %1 lies outside any screen").arg(i));
        if (rr < l || b < t)
            return setError(error, QStringLiteral("rectangle %1 has a negative size").arg(i));
        if (rr == l || b == t)
            continue;
        rects.append(QRect(l, t, rr - l, b - t));
    }
    region = RegionFromRects(rects);
    return true;
}

bool ParseRegionFile(const QByteArray& file, QRegion& region, QString* error)
{
    if (file.size() < 4)
        return setError(error, QStringLiteral("region file shorter than its byte count"));
    const qint32 n = readI32(file.constData());
    if (n < 0)
        return setError(error, QStringLiteral("negative byte count %1").arg(n));
    if (n == 0) {
        region = QRegion();
        return true;
    }
    if (qint64(n) > file.size() - 4)
        return setError(error, QStringLiteral("%1 bytes announced, the file holds %2").arg(n).arg(file.size() - 4));
    // Bytes after the announced N are ignored.
    return ParseRegionData(file.mid(4, n), region, error);
}

bool ReadRegionFile(const QString& path, QRegion& region, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return setError(error, QStringLiteral("cannot open %1").arg(path));
    // The count says how much follows; never read more than the largest
    // region we accept, whatever the file's size.
    const qint64 limit = 4 + kRegionHeaderSize + qint64(kMaxRegionRects) * 16;
    const QByteArray bytes = f.read(std::min<qint64>(f.size(), limit));
    return ParseRegionFile(bytes, region, error);
}

QByteArray EncodeRegionData(const QRegion& region)
{
    QByteArray b;
    const int count = int(region.rectCount());
    const QRect bound = region.boundingRect();
    appendI32(b, kRegionHeaderSize);
    appendI32(b, 1);
    appendI32(b, count);
    // The data-size field counts only the rectangle bytes, not the header. One 10x20 rectangle
    // gives 48 bytes of data and a 52-byte file with N = 48.
    appendI32(b, count * 16);
    appendI32(b, bound.left());
    appendI32(b, bound.top());
    appendI32(b, bound.left() + bound.width());
    appendI32(b, bound.top() + bound.height());
    for (const QRect& r : region) {
        appendI32(b, r.left());
        appendI32(b, r.top());
        appendI32(b, r.left() + r.width());
        appendI32(b, r.top() + r.height());
    }
    return b;
}

QByteArray EncodeRegionFile(const QRegion& region)
{
    QByteArray b;
    if (region.isEmpty()) {
        appendI32(b, 0);
        return b;
    }
    const QByteArray data = EncodeRegionData(region);
    appendI32(b, qint32(data.size()));
    return b + data;
}
