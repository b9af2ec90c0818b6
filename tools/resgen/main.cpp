// Draws the pictures carried by the resource library (splash window, …).
// Deterministic: run it after a change and commit its output.
//
//   talvo_resgen src/app/res

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {
QImage splash()
{
    // The canvas is filled with the dark colour before any painting, so the four corners outside
    // the disc, which no later drawing reaches, still get a defined colour.
    QImage img(128, 128, QImage::Format_RGB32);
    img.fill(QColor(0x10, 0x1c, 0x2c));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient centre (52,44) lies up and to the left of the disc centre (64,64), so the light
    // spot sits off-centre; radius 90 reaches past the far side of the disc.
    QRadialGradient bg(QPointF(52, 44), 90);
    bg.setColorAt(0, QColor(0x4f, 0x8f, 0xd0));
    bg.setColorAt(0.6, QColor(0x23, 0x4f, 0x84));
    bg.setColorAt(1, QColor(0x10, 0x24, 0x40));
    p.setBrush(bg);
    p.setPen(QPen(QColor(0xc9, 0xdc, 0xf0), 2));
    // The ellipse is inset by 3 on each side (3 + 122 = 125), which keeps the 2px pen inside the
    // 128px picture.
    p.drawEllipse(QRectF(3, 3, 122, 122));

    // Two overlapping speech bubbles: the buddies.
    auto bubble = [&](QRectF r, QColor fill, bool tailLeft) {
        QPainterPath path;
        path.addRoundedRect(r, 9, 9);
        QPolygonF tail;
        if (tailLeft)
            tail << QPointF(r.left() + 10, r.bottom() - 2) << QPointF(r.left() + 4, r.bottom() + 9)
                 << QPointF(r.left() + 20, r.bottom() - 2);
        else
            tail << QPointF(r.right() - 10, r.bottom() - 2) << QPointF(r.right() - 4, r.bottom() + 9)
                 << QPointF(r.right() - 20, r.bottom() - 2);
        path.addPolygon(tail);
        // simplified() merges the tail polygon with the rounded rectangle into one outline, so the
        // pen draws no seam where the tail meets the bubble.
        path = path.simplified();
        p.setPen(QPen(QColor(0x0c, 0x1a, 0x2c, 160), 1.2));
        p.setBrush(fill);
        p.drawPath(path);
    };
    bubble(QRectF(22, 30, 50, 30), QColor(0xff, 0xd4, 0x5e), true);
    // This bubble is painted second and overlaps the first from x 54 to 72, so it covers the
    // yellow one there.
    bubble(QRectF(54, 44, 52, 30), QColor(0xf2, 0xf6, 0xfb), false);
    p.setBrush(QColor(0x23, 0x4f, 0x84));
    p.setPen(Qt::NoPen);
    // Three dots at x 68, 80 and 92 on y 59 fall inside the second bubble, which spans y 44 to 74.
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(68 + i * 12, 59), 3, 3);

    QFont f(QStringLiteral("DejaVu Sans"), 15, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(f);
    p.setPen(QColor(0x0b, 0x16, 0x24));
    // The dark copy is drawn one pixel right and one down, and the white copy on top of it, so the
    // dark copy shows as a drop shadow.
    p.drawText(QRectF(1, 82, 128, 24), Qt::AlignCenter, QStringLiteral("TALVO"));
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 81, 128, 24), Qt::AlignCenter, QStringLiteral("TALVO"));
    return img;
}
}  // namespace

int main(int argc, char** argv)
{
    // This is set before QGuiApplication is constructed because the platform plugin is chosen at
    // that point; offscreen lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: talvo_resgen <output dir>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // JPEG quality 92 of 100. A failed save exits with 1, which keeps it apart from the usage
    // error's 2.
    if (!splash().save(dir + QStringLiteral("/splash.jpg"), "JPG", 92))
        return 1;
    return 0;
}
