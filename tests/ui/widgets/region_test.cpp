// Region files: the layout, the bounds checks, and a TCoolForm cut to them.
#include "testtree.h"
#include "ui/widgets/coolform.h"
#include "ui/widgets/regiontype.h"

#include <gtest/gtest.h>

#include <QtEndian>
#include <optional>

namespace {
// Writes the value as four little-endian bytes, so the hand-built files have the same byte order
// on any host; every count, header field and coordinate below goes through it.
QByteArray i32(qint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

// Region data by hand: header (size, type, count, data size, bound) and rects.
QByteArray regionData(const QList<QRect>& rects, qint32 headerSize = 32, qint32 type = 1,
                      std::optional<qint32> count = std::nullopt)
{
    // The header is eight 32-bit fields, 32 bytes, matching the default headerSize. The data-size
    // field is 16 bytes per rectangle written, and count replaces only the announced rectangle
    // count, so a case can make it disagree with the rectangles that actually follow.
    QByteArray d = i32(headerSize) + i32(type) + i32(count ? *count : qint32(rects.size())) +
                   i32(qint32(rects.size() * 16)) + i32(0) + i32(0) + i32(0) + i32(0);
    // Each rectangle is stored as left, top, right, bottom with right and bottom exclusive:
    // QRect(2, 3, 10, 5) becomes 2, 3, 12, 8. left()+width() is used because QRect::right() is
    // inclusive and would be one short.
    for (const QRect& r : rects)
        d += i32(r.left()) + i32(r.top()) + i32(r.left() + r.width()) + i32(r.top() + r.height());
    return d;
}

QByteArray regionFile(const QByteArray& data)
{
    // Prefixes the region data with its byte count N. A file holding only N = 0 stands for no
    // region.
    return i32(qint32(data.size())) + data;
}

// Writes the four edges exactly as given, with no width-to-right conversion, so a case can put
// right before left or an edge far out of range.
QByteArray rawRect(qint32 l, qint32 t, qint32 r, qint32 b)
{
    return i32(l) + i32(t) + i32(r) + i32(b);
}
} // namespace

TEST(RegionFile, GoodFiles)
{
    QRegion r;
    // N = 0: no region, a rectangular window.
    ASSERT_TRUE(ParseRegionFile(i32(0), r));
    EXPECT_TRUE(r.isEmpty());

    ASSERT_TRUE(ParseRegionFile(regionFile(regionData({QRect(2, 3, 10, 5)})), r));
    // A single rectangle reads back as exactly that rectangle.
    EXPECT_EQ(r, QRegion(2, 3, 10, 5));

    // Several rectangles, one of them empty (skipped as the window system does).
    const QList<QRect> rects = {QRect(0, 0, 100, 10), QRect(5, 10, 90, 80), QRect(40, 90, 0, 4)};
    // The third rectangle has width 0, so it adds nothing and the expected region is the union of
    // the first two only.
    ASSERT_TRUE(ParseRegionFile(regionFile(regionData(rects)), r));
    QRegion expected = QRegion(0, 0, 100, 10).united(QRegion(5, 10, 90, 80));
    EXPECT_EQ(r, expected);
    // (2, 50) lies in the second rectangle's rows but left of its x = 5, so the result is a true
    // union and not the bounding box.
    EXPECT_FALSE(r.contains(QPoint(2, 50)));
    EXPECT_TRUE(r.contains(QPoint(50, 50)));

    // Bytes after the announced data are ignored; the encoder's output reads back.
    ASSERT_TRUE(ParseRegionFile(EncodeRegionFile(expected) + "junk", r));
    EXPECT_EQ(r, expected);
    // An empty region encodes to the zero count alone, the same form the first check parses.
    EXPECT_EQ(EncodeRegionFile(QRegion()), i32(0));
}

TEST(RegionFile, CorruptFilesAreRejected)
{
    // Region data for one 4x4 rectangle: 32 header bytes plus 16 for the rectangle, 48 in all. Its
    // first 32 bytes serve as a valid header for the raw-rectangle cases.
    const QByteArray one = regionData({QRect(0, 0, 4, 4)});
    struct Case {
        const char* what;
        QByteArray file;
    };
    // Each case breaks one check. "count larger than the file" announces 49 bytes where 48 follow,
    // and "count cut short" has only two bytes where the count needs four. "more rectangles than
    // bytes" announces 2 rectangles over 16 bytes of data, and "negative rectangle count"
    // announces -32768.
    const Case cases[] = {
        {"empty file", QByteArray()},
        {"count cut short", QByteArray("\x05\x00", 2)},
        {"negative count", i32(-32) + one},
        {"count larger than the file", i32(qint32(one.size() + 1)) + one},
        {"absurd count", i32(0x7FFFFFFF) + one},
        {"shorter than a header", regionFile(one.left(20))},
        {"wrong header size", regionFile(regionData({QRect(0, 0, 4, 4)}, 40))},
        {"not rectangles", regionFile(regionData({QRect(0, 0, 4, 4)}, 32, 2))},
        {"more rectangles than bytes", regionFile(regionData({QRect(0, 0, 4, 4)}, 32, 1, 2))},
        {"negative rectangle count", regionFile(regionData({}, 32, 1, -1 - 0x7FFF))},
        {"huge rectangle count", regionFile(regionData({QRect(0, 0, 4, 4)}, 32, 1, 0x10000000))},
        {"negative width", regionFile(one.left(32) + rawRect(10, 0, 5, 4))},
        {"negative height", regionFile(one.left(32) + rawRect(0, 10, 5, 4))},
        {"beyond any screen", regionFile(one.left(32) + rawRect(0, 0, 0x7FFFFFFF, 4))},
    };
    for (const Case& c : cases) {
        // r starts as a 1x1 region that no case could produce, so finding it unchanged afterwards
        // shows a failed parse does not write to the output.
        QRegion r(1, 1, 1, 1);
        QString why;
        // On failure the parser must also fill the reason string.
        EXPECT_FALSE(ParseRegionFile(c.file, r, &why)) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
        EXPECT_EQ(r, QRegion(1, 1, 1, 1)) << c.what; // untouched
    }
}

TEST(RegionFile, ReadFromDisk)
{
    TestTree t;
    QRegion r;
    QString why;
    // A file that does not exist fails like a corrupt one and still gives a reason.
    EXPECT_FALSE(ReadRegionFile(t.path(QStringLiteral("missing.rgn")), r, &why));
    EXPECT_FALSE(why.isEmpty());
    // An ellipse region is made of many rectangles, so this round trip goes through the
    // multi-rectangle encoding.
    const QRegion shape = QRegion(10, 0, 80, 100, QRegion::Ellipse);
    t.write(QStringLiteral("ok.rgn"), EncodeRegionFile(shape));
    ASSERT_TRUE(ReadRegionFile(t.path(QStringLiteral("ok.rgn")), r));
    EXPECT_EQ(r, shape);
    // A file cut short after a correct count.
    t.write(QStringLiteral("short.rgn"), EncodeRegionFile(shape).chopped(7));
    EXPECT_FALSE(ReadRegionFile(t.path(QStringLiteral("short.rgn")), r, &why));
}

TEST(CoolForm, PictureRegionAndDragFlag)
{
    TestTree t;
    QWidget form;
    form.resize(50, 50);
    // As a child of form, the control is expected to make its parent frameless, sit at the origin
    // and be draggable by default.
    auto* cool = new TCoolForm(&form);
    form.show();
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(cool->pos(), QPoint(0, 0));
    EXPECT_TRUE(cool->Draggable());

    QPixmap pic(120, 80);
    pic.fill(Qt::red);
    cool->SetPicture(pic);
    // Only the parent is resized; the control's size is expected to track it.
    form.resize(pic.size());
    EXPECT_EQ(cool->size(), QSize(120, 80)); // follows its parent

    const QRegion shape = QRegion(0, 0, 120, 80, QRegion::Ellipse);
    t.write(QStringLiteral("m.rgn"), EncodeRegionFile(shape));
    // A loaded region has to reach three places: the parent's mask, Mask() and Mask2(), the last
    // holding the same bytes as the file.
    ASSERT_TRUE(cool->LoadRegionFile(t.path(QStringLiteral("m.rgn"))));
    EXPECT_EQ(form.mask(), shape);
    EXPECT_EQ(cool->Mask().Region(), shape);
    EXPECT_EQ(cool->Mask2(), EncodeRegionFile(shape));

    // A broken file leaves the window as it was.
    t.write(QStringLiteral("bad.rgn"), i32(1000) + "short");
    EXPECT_FALSE(cool->LoadRegionFile(t.path(QStringLiteral("bad.rgn"))));
    EXPECT_FALSE(cool->LastError().isEmpty());
    EXPECT_EQ(form.mask(), shape);
    // A missing file also fails without touching the current mask.
    EXPECT_FALSE(cool->LoadRegionFile(t.path(QStringLiteral("none.rgn"))));
    EXPECT_EQ(form.mask(), shape);

    // N = 0 makes it rectangular again; the streamed value round-trips.
    t.write(QStringLiteral("zero.rgn"), i32(0));
    ASSERT_TRUE(cool->LoadRegionFile(t.path(QStringLiteral("zero.rgn"))));
    EXPECT_TRUE(form.mask().isEmpty());
    // SetMask2 takes the same byte format as a region file and applies it to the parent.
    ASSERT_TRUE(cool->SetMask2(EncodeRegionFile(shape)));
    EXPECT_EQ(form.mask(), shape);

    // A new picture drops the region the control holds.
    cool->SetPicture(pic);
    EXPECT_TRUE(cool->Mask().IsEmpty());

    // Shaped by the picture: its transparent colour is cut away.
    QImage img(20, 10, QImage::Format_RGB32);
    img.fill(Qt::magenta);
    // The 20x10 image is magenta except columns 5 to 14, so cutting away magenta leaves exactly
    // QRegion(5, 0, 10, 10).
    for (int x = 5; x < 15; ++x)
        for (int y = 0; y < 10; ++y)
            img.setPixel(x, y, qRgb(1, 2, 3));
    cool->SetPicture(QPixmap::fromImage(img));
    cool->ShapeFromPicture(Qt::magenta);
    EXPECT_EQ(form.mask(), QRegion(5, 0, 10, 10));
}
