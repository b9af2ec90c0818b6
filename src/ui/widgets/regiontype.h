#pragma once
// Window regions and the region file of a skin.
//
// A region file (and a TCoolForm's streamed Mask2 value) is a 32-bit
// little-endian signed byte count N followed by N bytes of region data in
// the Windows GDI layout: a 32-byte header (header size 32, type 1 =
// rectangles, rectangle count, data size, bounding rectangle) and then the
// rectangles, 16 bytes each (left, top, right, bottom as 32-bit signed
// little-endian integers; right and bottom are exclusive). N = 0 means no
// region: the window stays rectangular.
//
// Skin files come from archives that anyone can build, so the reader trusts
// nothing: the count must fit the file, the header must be the rectangle
// header, the rectangle count must fit the announced bytes, every rectangle
// must have a non-negative size and lie within kMaxRegionCoordinate. Anything
// else is rejected with a reason and leaves the window as it was.

#include <QByteArray>
#include <QPointer>
#include <QRegion>
#include <QString>

#include <QWidget>

// Far beyond any screen; keeps sizes and sums in 32 bits.
constexpr int kMaxRegionCoordinate = 1 << 16;
// A region of a full-HD picture cut per scan line needs ~1080 rectangles;
// a hundred times that is plenty.
constexpr int kMaxRegionRects = 1 << 17;
constexpr int kRegionHeaderSize = 32;

// The union of any rectangles (overlapping, unsorted: files may hold
// anything), in a canonical form.
QRegion RegionFromRects(const QList<QRect>& rects);

// Parses the region data (the N bytes after the count). Rectangles of zero
// width or height are skipped, as the window system does.
bool ParseRegionData(const QByteArray& data, QRegion& region, QString* error = nullptr);
// Parses a whole region file (count + data). N = 0 gives an empty region.
bool ParseRegionFile(const QByteArray& file, QRegion& region, QString* error = nullptr);
// Reads and parses a region file; false (with the reason) when it is missing,
// unreadable, shorter than announced or malformed.
bool ReadRegionFile(const QString& path, QRegion& region, QString* error = nullptr);

// The region data for a region (the header and its rectangles).
QByteArray EncodeRegionData(const QRegion& region);
// A whole region file: the count followed by the data; an empty region gives
// the four bytes of N = 0.
QByteArray EncodeRegionFile(const QRegion& region);

// The region a shaped window uses, and the control it belongs to. Empty means
// "no region".
class TRegionType {
public:
    explicit TRegionType(QWidget* control = nullptr) : FControl(control) {}

    bool IsEmpty() const { return FRegion.isEmpty(); }
    const QRegion& Region() const { return FRegion; }
    void SetRegion(const QRegion& region) { FRegion = region; }
    void Clear() { FRegion = QRegion(); }
    QWidget* Control() const { return FControl; }

private:
    QRegion FRegion;
    QPointer<QWidget> FControl;
};
