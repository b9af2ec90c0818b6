/*
 * Wraps one QPixmap that is drawn at its own size, stretched or tiled; each draw does nothing when
 * the picture is empty. Two helpers serve skins that name a key colour. WithTransparentColor
 * clears pixels of that colour to full transparency. RegionWithoutColor collects the other pixels
 * as one-pixel-high runs and passes them to RegionFromRects.
 */
#include "ui/widgets/fastbmp.h"

#include "ui/widgets/regiontype.h"

#include <QImage>
#include <QPainter>

bool TFastBMP::LoadFromFile(const QString& path)
{
    QImage img;
    if (!img.load(path)) {
        // A failed load also drops the earlier picture, so IsEmpty then tells that it failed.
        FPixmap = QPixmap();
        return false;
    }
    FPixmap = QPixmap::fromImage(img);
    return true;
}

void TFastBMP::Draw(QPainter& painter, int x, int y) const
{
    if (!FPixmap.isNull())
        painter.drawPixmap(x, y, FPixmap);
}

void TFastBMP::StretchDraw(QPainter& painter, const QRect& target) const
{
    if (!FPixmap.isNull() && target.isValid())
        painter.drawPixmap(target, FPixmap);
}

void TFastBMP::TileDraw(QPainter& painter, const QRect& target) const
{
    if (FPixmap.isNull() || !target.isValid())
        return;
    // save and restore put the caller's clip back after the intersection.
    painter.save();
    painter.setClipRect(target, Qt::IntersectClip);
    painter.drawTiledPixmap(target, FPixmap);
    painter.restore();
}

QPixmap TFastBMP::Tiled(const QSize& size) const
{
    if (size.isEmpty())
        return QPixmap();
    QPixmap out(size);
    // Filled first, so any pixel the tiles leave is black rather than undefined.
    out.fill(Qt::black);
    QPainter p(&out);
    TileDraw(p, QRect(QPoint(0, 0), size));
    return out;
}

QPixmap WithTransparentColor(const QImage& picture, QRgb key)
{
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF))
                line[x] = 0;
    }
    return QPixmap::fromImage(out);
}

QRegion RegionWithoutColor(const QImage& picture, QRgb key)
{
    // RGB32 drops alpha, so a pixel's transparency cannot change whether it matches the key.
    const QImage img = picture.convertToFormat(QImage::Format_RGB32);
    QList<QRect> rects;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        int x = 0;
        // Each pass skips key pixels and then takes the next run of others: a row K K A A K A
        // gives (2,y,2,1) and (5,y,1,1).
        while (x < img.width()) {
            while (x < img.width() && (line[x] & 0xFFFFFF) == (key & 0xFFFFFF))
                ++x;
            const int start = x;
            while (x < img.width() && (line[x] & 0xFFFFFF) != (key & 0xFFFFFF))
                ++x;
            if (x > start)
                rects.append(QRect(start, y, x - start, 1));
        }
    }
    return RegionFromRects(rects);
}
