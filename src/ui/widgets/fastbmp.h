#pragma once
// A picture that is drawn 1:1, stretched or tiled. The console builds its
// frame, top bar and background from these.

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QRegion>
#include <QString>

class QPainter;

class TFastBMP {
public:
    TFastBMP() = default;
    // False (and an empty picture) when the file cannot be read.
    bool LoadFromFile(const QString& path);
    void SetPixmap(const QPixmap& pixmap) { FPixmap = pixmap; }
    const QPixmap& Pixmap() const { return FPixmap; }
    bool IsEmpty() const { return FPixmap.isNull(); }
    int Width() const { return FPixmap.width(); }
    int Height() const { return FPixmap.height(); }

    void Draw(QPainter& painter, int x, int y) const;
    void StretchDraw(QPainter& painter, const QRect& target) const;
    // Repeats the picture from the target's top-left corner until the target
    // is covered; nothing is drawn outside it.
    void TileDraw(QPainter& painter, const QRect& target) const;
    // A new picture of the given size covered with tiles.
    QPixmap Tiled(const QSize& size) const;

private:
    QPixmap FPixmap;
};

// Skin pictures name one colour as transparent (compared without alpha).
// The picture with those pixels transparent:
QPixmap WithTransparentColor(const QImage& picture, QRgb key);
// The region of all other pixels:
QRegion RegionWithoutColor(const QImage& picture, QRgb key);
