// Generates the shipped skins (data/skins/Talvo and data/skins/Ember): every
// picture, the region file, the click sounds and the description. The output
// depends only on this file: no fonts, no randomness from outside (the
// background grain comes from a fixed-seed generator), so running it again
// writes the same bytes. Run it after changing a skin and commit the result:
//
//   talvo_skingen <repository>/data/skins
//
// Skin layout in short: the main window picture carries the body, the
// header with the word mark, the sunken account-number strip and user list;
// the buttons are separate frame pictures on the picture's background with
// the transparent colour outside their outline, so their edges blend into
// the picture. The console gets its frame tiles, corners, top bar tiles, the
// time display and the glyphs of its five buttons.

#include "ui/widgets/regiontype.h"

#include <QBitmap>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QMap>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Every button and glyph pixel outside its shape is set to exactly this RGB, and description()
// writes it as TransparentColor, so whatever reads the skin can tell those pixels apart from drawn
// ones.
const QColor kKey(255, 0, 255); // transparent colour of button and glyph pictures

QColor mix(const QColor& a, const QColor& b, qreal t)
{
    // Each channel is interpolated linearly in floating point: t 0 returns a, t 1 returns b, and
    // 0.5 gives the midpoint. Alpha is not carried over, so the result is always opaque.
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

QString tcolor(const QColor& c)
{
    // Red goes into the low byte, then green, then blue, printed as eight upper-case hex digits
    // after '$'. For example magenta (255,0,255) gives $00FF00FF, matching the $00BBGGRR note
    // written into the description file.
    return QStringLiteral("$%1").arg(c.red() | (c.green() << 8) | (c.blue() << 16), 8, 16, QLatin1Char('0')).toUpper();
}

// One button. section is both the description-file section and, lower-cased, the prefix of its
// picture files. rect is its place in the main picture and radius rounds its corners. overFrames
// and clickFrames count the hover and press pictures, and interval is written out as Interval.
struct ButtonPlace {
    QString section;
    QRect rect;
    qreal radius;
    int overFrames;
    int clickFrames;
    int interval;
};

// Every parameter of one skin. SkinWriter reads nothing else, so each shipped skin is just one
// function that fills this struct in.
struct Theme {
    QString name;
    QString description, artist;
    // Main window.
    QSize mainSize;
    // Given mainSize, returns the window shape. It drives the region file, the body fill and rims,
    // and which pixels become the transparent colour.
    std::function<QPainterPath(const QSize&)> outline;
    QColor bodyTop, bodyBottom, rimLight, rimDark, outlineColor;
    QColor accent, accentLight;
    QColor glyph, glyphHot;
    QColor wellTop, wellBottom; // sunken areas
    QRect header;               // word mark area
    QRect tidRect, listWell, listRect;
    QColor tidText, listBack, listText, listHiBack, listHiText;
    QColor buttonTop, buttonBottom, buttonRim;
    QColor connectColor, disconnectColor;
    QList<ButtonPlace> buttons;
    // Written as oversound for every button. sounds() creates a file of this name only when the
    // value is not "0".
    QString overSound; // "0" or a file
    // Distance from the bottom edge to the centres of the grip dots on the main picture.
    int gripFromBottom = 11;
    // Console.
    int edgeWidth, edgeHeight, cornerSize;
    QColor barTop, barBottom, barLine;
    QColor bgA, bgB;
    int bgStyle; // 0 diamonds, 1 carbon weave
    QColor displayBack, displayRim;
    // Window colours.
    QColor windowColor, borderTop, borderBottom, closeOff, closeOn, contentColor, contentText, channelText;
};

// ---------------------------------------------------------------------------
// Small drawing helpers

QPainterPath roundedRect(const QRectF& r, qreal radius)
{
    // Uses the same radius on both axes, so the corners are circular arcs and not ellipses.
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

// A deterministic pseudo-random sequence for background grain.
struct Lcg {
    // s is the whole generator state; two Lcg values made with the same seed produce identical
    // sequences.
    quint32 s;
    explicit Lcg(quint32 seed) : s(seed) {}
    quint32 next()
    {
        // A linear congruential step. Unsigned overflow wraps modulo 2^32, so the same seed always
        // gives the same sequence and the output stays byte-identical from run to run.
        s = s * 1664525u + 1013904223u;
        // The low 8 bits are dropped because in a power-of-two-modulus generator the lowest bits
        // have the shortest periods.
        return s >> 8;
    }
    // Takes 16 bits of next() and scales them to 0..1 inclusive: 0 maps to 0.0 and 0xFFFF to 1.0.
    qreal unit() { return (next() & 0xFFFF) / 65535.0; }
};

// Stroke-drawn capitals for the word mark (no fonts, so no dependency on
// what is installed).
QPainterPath letter(QChar c, qreal x, qreal y, qreal w, qreal h)
{
    // Only T, A, L, V and O have strokes here. Any other character returns an empty path, and
    // wordMark still advances past it.
    QPainterPath p;
    switch (c.unicode()) {
    case 'T':
        p.moveTo(x, y);
        p.lineTo(x + w, y);
        p.moveTo(x + w / 2, y);
        p.lineTo(x + w / 2, y + h);
        break;
    case 'A':
        p.moveTo(x, y + h);
        p.lineTo(x + w / 2, y);
        p.lineTo(x + w, y + h);
        // The crossbar sits at 62% of the height and runs from 22% to 78% of the width. At that
        // height the legs are at about 19% and 81%, so the bar ends just inside them.
        p.moveTo(x + w * 0.22, y + h * 0.62);
        p.lineTo(x + w * 0.78, y + h * 0.62);
        break;
    case 'L':
        p.moveTo(x, y);
        p.lineTo(x, y + h);
        p.lineTo(x + w * 0.85, y + h);
        break;
    case 'V':
        p.moveTo(x, y);
        p.lineTo(x + w / 2, y + h);
        p.lineTo(x + w, y);
        break;
    case 'O':
        // The O is an ellipse filling the whole letter box, so it has the same width as T, A and
        // V.
        p.addEllipse(QRectF(x, y, w, h));
        break;
    }
    return p;
}

void wordMark(QPainter& p, const QPointF& at, qreal h, const QColor& c, qreal pen)
{
    // at is the top-left corner of the first letter. All letters go into one path, so a single
    // drawPath strokes them all with the same pen.
    const QString word = QStringLiteral("TALVO");
    const qreal w = h * 0.78, gap = h * 0.32;
    QPainterPath all;
    qreal x = at.x();
    for (QChar ch : word) {
        // Each letter is w = 0.78 h wide, except the L at 80% of that, and a gap of 0.32 h follows
        // it.
        const qreal lw = ch == u'L' ? w * 0.8 : w;
        all.addPath(letter(ch, x, at.y(), lw, h));
        x += lw + gap;
    }
    p.setBrush(Qt::NoBrush);
    // Square caps and miter joins keep the stroke ends and the apexes of A and V sharp; the stroke
    // reaches half the pen width beyond the letter boxes.
    p.setPen(QPen(c, pen, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(all);
}

qreal wordMarkWidth(qreal h)
{
    // Has to match wordMark's spacing: four full letters, the L at 0.8 w and four gaps, with no
    // gap after the last letter. For h 11: 4 × 8.58 + 6.864 + 4 × 3.52 = 55.264. Pen overhang is
    // not included.
    const qreal w = h * 0.78, gap = h * 0.32;
    return 4 * w + w * 0.8 + 4 * gap;
}

void logoDisc(QPainter& p, const QRectF& r, const QColor& light, const QColor& dark)
{
    // A vertical gradient, light at the top of r and dark at the bottom.
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, light);
    g.setColorAt(1, dark);
    p.setPen(QPen(dark.darker(160), 1.0));
    p.setBrush(g);
    // The half-pixel inset keeps the 1px outline inside r instead of letting half of it fall
    // outside.
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    const qreal s = r.width();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Two white bars form a T: the crossbar spans 24%–76% of the width, and the centred stem
    // (43%–57%) runs from 25% to 77% of the height.
    p.drawRoundedRect(QRectF(r.x() + s * 0.24, r.y() + s * 0.25, s * 0.52, s * 0.14), 1.2, 1.2);
    p.drawRoundedRect(QRectF(r.x() + s * 0.43, r.y() + s * 0.25, s * 0.14, s * 0.52), 1.2, 1.2);
    // The gloss fades from white at alpha 110 at the top to clear at the disc's vertical centre,
    // and is painted over an ellipse in the upper part of the disc.
    QLinearGradient gloss(r.topLeft(), QPointF(r.x(), r.center().y()));
    gloss.setColorAt(0, QColor(255, 255, 255, 110));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(gloss);
    p.drawEllipse(QRectF(r.x() + s * 0.18, r.y() + s * 0.06, s * 0.64, s * 0.42));
}

// Glyphs of the main window and console buttons, drawn into `b`.
void drawGlyph(QPainter& p, const QString& what, const QRectF& b, const QColor& c, const QColor& extra)
{
    // save/restore wrap the whole function, so the pen, brush and hints each branch sets do not
    // leak into the caller's painter. buttonFrame relies on this when it draws a shadow and then
    // the glyph with the same painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Glyphs are drawn in a centred square whose side s is the shorter side of b, and P maps 0..1
    // fractions of that square to points. Example: for b (0,0,30,20), s is 20, o is (5,0) and
    // P(0.5,0.5) is (15,10).
    const qreal s = std::min(b.width(), b.height());
    const QPointF o(b.center().x() - s / 2, b.center().y() - s / 2);
    const auto P = [&](qreal fx, qreal fy) { return QPointF(o.x() + fx * s, o.y() + fy * s); };
    // The default stroke is 11% of s with a 1.5px minimum; several branches narrow it and set
    // their own minimum.
    QPen pen(c, std::max(1.5, s * 0.11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);

    // what is compared against fixed names, and an unknown name draws nothing.
    if (what == QLatin1String("Minimize")) {
        p.drawLine(P(0.2, 0.72), P(0.8, 0.72));
    } else if (what == QLatin1String("Maximize")) {
        pen.setWidthF(std::max(1.2, s * 0.09));
        p.setPen(pen);
        p.drawRect(QRectF(P(0.2, 0.22), P(0.8, 0.78)));
        p.drawLine(P(0.2, 0.3), P(0.8, 0.3));
    } else if (what == QLatin1String("Close")) {
        p.drawLine(P(0.24, 0.24), P(0.76, 0.76));
        p.drawLine(P(0.76, 0.24), P(0.24, 0.76));
    } else if (what == QLatin1String("Help")) {
        QPainterPath q;
        q.moveTo(P(0.32, 0.36));
        q.cubicTo(P(0.32, 0.12), P(0.7, 0.12), P(0.7, 0.35));
        q.cubicTo(P(0.7, 0.5), P(0.5, 0.5), P(0.5, 0.64));
        p.drawPath(q);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(P(0.5, 0.82), s * 0.07, s * 0.07);
    } else if (what == QLatin1String("Modules")) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // Four squares of 0.3 s with a 0.08 s gap, centred: x0 = 0.5 − 0.3 − 0.04 = 0.16, so the
        // second column runs from 0.54 to 0.84. The top-right square (i 1) takes extra.
        const qreal q = 0.3, g = 0.08, x0 = 0.5 - q - g / 2, y0 = 0.5 - q - g / 2;
        for (int i = 0; i < 4; ++i) {
            const qreal x = x0 + (i % 2) * (q + g), y = y0 + (i / 2) * (q + g);
            p.setBrush(i == 1 ? extra : c);
            p.drawRoundedRect(QRectF(P(x, y), P(x + q, y + q)), s * 0.05, s * 0.05);
        }
    } else if (what == QLatin1String("News")) {
        pen.setWidthF(std::max(1.2, s * 0.07));
        p.setPen(pen);
        p.drawRoundedRect(QRectF(P(0.16, 0.2), P(0.84, 0.8)), s * 0.05, s * 0.05);
        p.setPen(Qt::NoPen);
        p.setBrush(extra);
        p.drawRect(QRectF(P(0.26, 0.3), P(0.48, 0.5)));
        p.setPen(pen);
        p.drawLine(P(0.56, 0.33), P(0.74, 0.33));
        p.drawLine(P(0.56, 0.46), P(0.74, 0.46));
        p.drawLine(P(0.26, 0.6), P(0.74, 0.6));
        p.drawLine(P(0.26, 0.7), P(0.64, 0.7));
    } else if (what == QLatin1String("Messenger")) {
        pen.setWidthF(std::max(1.2, s * 0.075));
        p.setPen(pen);
        p.drawRoundedRect(QRectF(P(0.14, 0.26), P(0.86, 0.74)), s * 0.05, s * 0.05);
        QPainterPath flap;
        flap.moveTo(P(0.16, 0.29));
        flap.lineTo(P(0.5, 0.54));
        flap.lineTo(P(0.84, 0.29));
        p.drawPath(flap);
    } else if (what == QLatin1String("Channels") || what == QLatin1String("Channel")) {
        pen.setWidthF(std::max(1.2, s * 0.075));
        p.setPen(pen);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(P(0.12, 0.16), P(0.88, 0.68)), s * 0.14, s * 0.14);
        QPainterPath tail;
        tail.moveTo(P(0.3, 0.66));
        tail.lineTo(P(0.24, 0.86));
        tail.lineTo(P(0.46, 0.68));
        p.drawPath(bubble);
        p.drawPath(tail);
        QPen hp(extra, std::max(1.0, s * 0.065), Qt::SolidLine, Qt::RoundCap);
        p.setPen(hp);
        p.drawLine(P(0.42, 0.26), P(0.38, 0.58));
        p.drawLine(P(0.6, 0.26), P(0.56, 0.58));
        p.drawLine(P(0.3, 0.36), P(0.7, 0.36));
        p.drawLine(P(0.28, 0.48), P(0.68, 0.48));
    } else if (what == QLatin1String("Options")) {
        // A gear: twelve teeth around a ring.
        QPainterPath gear;
        // All points are relative to the centre of the square.
        const QPointF c0 = P(0.5, 0.5);
        // The outline takes teeth × 2 steps of π/teeth each, alternating the outer radius 0.4 s
        // (even i) and the inner radius 0.3 s (odd i). With 8 that is 16 steps of 22.5°, closing
        // the circle. Adjacent points at different radii form the radial flanks.
        const int teeth = 8;
        for (int i = 0; i < teeth * 2; ++i) {
            const qreal a0 = (i - 0.5) * M_PI / teeth, a1 = (i + 0.5) * M_PI / teeth;
            const qreal r = (i % 2 == 0) ? s * 0.4 : s * 0.3;
            const QPointF p0(c0.x() + r * std::cos(a0), c0.y() + r * std::sin(a0));
            const QPointF p1(c0.x() + r * std::cos(a1), c0.y() + r * std::sin(a1));
            if (i == 0)
                gear.moveTo(p0);
            else
                gear.lineTo(p0);
            gear.lineTo(p1);
        }
        gear.closeSubpath();
        QPainterPath hole;
        hole.addEllipse(c0, s * 0.12, s * 0.12);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // subtracted() cuts the 0.12 s hole out of the gear, which is then filled with no pen.
        p.drawPath(gear.subtracted(hole));
    } else if (what == QLatin1String("Connect") || what == QLatin1String("DisConnect")) {
        // The power sign in the state's colour.
        QPen pp(extra, std::max(1.8, s * 0.11), Qt::SolidLine, Qt::RoundCap);
        p.setPen(pp);
        // Angles are in sixteenths of a degree and a negative span runs clockwise, so the arc
        // starts at 120° and covers 300°, leaving 60° open.
        p.drawArc(QRectF(P(0.22, 0.24), P(0.78, 0.8)), 120 * 16, -300 * 16);
        p.drawLine(P(0.5, 0.14), P(0.5, 0.48));
    } else if (what == QLatin1String("UserlistUp") || what == QLatin1String("UserlistDown")) {
        QPainterPath tri;
        // The same three fractions are mirrored vertically: the up arrow's apex is at 0.3 and its
        // base at 0.68, the down arrow's apex at 0.7 and its base at 0.32.
        if (what == QLatin1String("UserlistUp")) {
            tri.moveTo(P(0.5, 0.3));
            tri.lineTo(P(0.78, 0.68));
            tri.lineTo(P(0.22, 0.68));
        } else {
            tri.moveTo(P(0.5, 0.7));
            tri.lineTo(P(0.78, 0.32));
            tri.lineTo(P(0.22, 0.32));
        }
        tri.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(tri);
    } else if (what == QLatin1String("Cascade")) {
        pen.setWidthF(std::max(1.2, s * 0.07));
        p.setPen(pen);
        // Three windows, back to front; the front one filled.
        for (int i = 2; i >= 0; --i) {
            // i runs 2, 1, 0, so the backmost window is drawn first and each later one covers it.
            // Each step is offset by 0.16 s, and only the front window (i 0) is filled with extra
            // before its outline.
            const qreal d = i * 0.16;
            const QRectF r(P(0.1 + d, 0.1 + d), P(0.58 + d, 0.5 + d));
            if (i == 0)
                p.fillRect(r, extra);
            p.drawRect(r);
            p.drawLine(QPointF(r.left(), r.top() + s * 0.08), QPointF(r.right(), r.top() + s * 0.08));
        }
    } else if (what == QLatin1String("Tile")) {
        pen.setWidthF(std::max(1.2, s * 0.07));
        p.setPen(pen);
        for (int i = 0; i < 4; ++i) {
            // A 2×2 grid of 0.34 s squares at 0.12 and 0.52, with the top-left one filled with
            // extra.
            const qreal x = 0.12 + (i % 2) * 0.4, y = 0.12 + (i / 2) * 0.4;
            const QRectF r(P(x, y), P(x + 0.34, y + 0.34));
            if (i == 0)
                p.fillRect(r, extra);
            p.drawRect(r);
        }
    } else if (what == QLatin1String("OneToOne")) {
        // Two people.
        p.setPen(Qt::NoPen);
        // The back person is drawn first in extra, so the front person in c overlaps it.
        p.setBrush(extra);
        p.drawEllipse(P(0.64, 0.32), s * 0.12, s * 0.12);
        QPainterPath b2;
        b2.addRoundedRect(QRectF(P(0.46, 0.48), P(0.84, 0.8)), s * 0.14, s * 0.14);
        p.drawPath(b2);
        p.setBrush(c);
        p.drawEllipse(P(0.38, 0.36), s * 0.13, s * 0.13);
        QPainterPath b1;
        b1.addRoundedRect(QRectF(P(0.16, 0.54), P(0.6, 0.88)), s * 0.15, s * 0.15);
        p.drawPath(b1);
    }
    p.restore();
}

// ---------------------------------------------------------------------------
// Output

bool saveBmp(const QImage& img, const QString& path)
{
    // Converting to RGB32 drops any alpha before writing. On failure the path is printed and false
    // is returned, and callers fold that into their Ok.
    const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
    if (!rgb.save(path, "BMP")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

void writeWav(const QString& path, const QVector<qint16>& samples, int rate)
{
    QByteArray d;
    const auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        d.append(b, 4);
    };
    const auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        d.append(b, 2);
    };
    const quint32 dataBytes = quint32(samples.size() * 2);
    d.append("RIFF");
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 for the fmt chunk
    // and 8 for the data header, which makes 36, plus the samples. For example, 992 samples make
    // 1984 data bytes and a size of 2020.
    u32(36 + dataBytes);
    d.append("WAVEfmt ");
    // The fmt chunk is 16 bytes long, then format 1 (PCM) and 1 channel.
    u32(16);
    u16(1);
    u16(1);
    u32(quint32(rate));
    // Byte rate is rate × 2, since a mono 16-bit frame is 2 bytes; block align 2 and 16 bits per
    // sample follow.
    u32(quint32(rate * 2));
    u16(2);
    u16(16);
    d.append("data");
    u32(dataBytes);
    for (qint16 s : samples)
        u16(quint16(s));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(d);
}

QVector<qint16> blip(int rate, qreal ms, qreal freq, qreal decayMs, qreal volume)
{
    QVector<qint16> out;
    // Sample count is rate × ms / 1000, truncated. For example, 22050 Hz and 45 ms give 992.25, so
    // 992 samples.
    const int n = int(rate * ms / 1000.0);
    for (int i = 0; i < n; ++i) {
        const qreal t = qreal(i) / rate;
        // The envelope rises linearly over the first 2 ms so the tone does not start with a step,
        // then decays as exp(−t/decay). At t = decayMs it has fallen to about 0.37.
        const qreal env = std::min(1.0, t / 0.002) * std::exp(-t * 1000.0 / decayMs);
        // The fundamental is weighted 0.7 and a partial at 2.01 × freq is weighted 0.3. The
        // weights sum to 1, so with env ≤ 1 and volume ≤ 1 every sample stays within qint16.
        const qreal v = std::sin(2 * M_PI * freq * t) * 0.7 + std::sin(2 * M_PI * freq * 2.01 * t) * 0.3;
        out.append(qint16(std::lround(v * env * volume * 32767)));
    }
    return out;
}

// ---------------------------------------------------------------------------
// The skin

class SkinWriter {
public:
    // T is held by reference, so the Theme must outlive the writer. In main both live in the same
    // loop iteration.
    SkinWriter(const Theme& t, const QString& dir) : T(t), Dir(dir) {}

    bool run()
    {
        QDir().mkpath(Dir);
        // Every regular file already in the skin folder is deleted first, so a dropped or renamed
        // picture does not remain; subfolders are left alone.
        for (const QString& old : QDir(Dir).entryList(QDir::Files))
            QFile::remove(Dir + u'/' + old);
        // The order matters: mainPicture() fills Main, and buttons() crops each button's
        // background from it.
        mainPicture();
        buttons();
        console();
        sounds();
        description();
        // Ok stays true only if every picture and both text files were written.
        return Ok;
    }

private:
    // Ok is combined after the save, so one failure is never cleared by a later success, and every
    // file is still attempted.
    void save(const QImage& img, const QString& name) { Ok = saveBmp(img, Dir + u'/' + name) && Ok; }

    // Main holds the finished main picture, already keyed outside the shape; buttonFrame copies
    // its backgrounds from it.
    QImage Main;    // the main picture as shown
    // Region holds the shape as pixel runs; mainPicture() encodes it to main.rgn.
    QRegion Region; // its outline

    void mainPicture()
    {
        const QSize sz = T.mainSize;
        const QPainterPath shape = T.outline(sz);

        // The outline as the window system will cut it: scan lines of the
        // shape filled without anti-aliasing.
        QImage mask(sz, QImage::Format_RGB32);
        // The mask is white inside the shape and black outside, filled without anti-aliasing, so
        // each pixel is fully in or fully out.
        mask.fill(Qt::black);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.fillPath(shape, Qt::white);
        }
        QVector<QRect> rects;
        // Each scan line is split into runs of inside pixels, and each run becomes a 1-pixel-high
        // rectangle. For example, a row that is inside from x 10 to 209 gives QRect(10, y, 200,
        // 1).
        for (int y = 0; y < sz.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
            int x = 0;
            while (x < sz.width()) {
                // Red below 128 counts as outside. Because the fill is not anti-aliased, the
                // values are only 0 or 255.
                while (x < sz.width() && qRed(line[x]) < 128)
                    ++x;
                const int start = x;
                while (x < sz.width() && qRed(line[x]) >= 128)
                    ++x;
                if (x > start)
                    rects.append(QRect(start, y, x - start, 1));
            }
        }
        // The region is built from the runs and encoded into main.rgn, which description() lists
        // as Mask. A failed open sets Ok to false.
        Region = RegionFromRects(QList<QRect>(rects.begin(), rects.end()));
        QFile rf(Dir + QStringLiteral("/main.rgn"));
        if (rf.open(QIODevice::WriteOnly | QIODevice::Truncate))
            rf.write(EncodeRegionFile(Region));
        else
            Ok = false;

        QImage img(sz, QImage::Format_RGB32);
        // The outline colour remains visible only in the 1px band between the shape and the inset
        // body, where it forms the dark edge; everything outside the shape is overwritten with
        // kKey later.
        img.fill(T.outlineColor);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // Body: gradient with a light rim inside the dark outline.
        QLinearGradient body(0, 0, 0, sz.height());
        body.setColorAt(0, T.bodyTop);
        body.setColorAt(1, T.bodyBottom);
        // inner is the shape inset by 1px. The light rim is drawn at a 1.6px inset and the dark
        // rim at 3.2px.
        const QPainterPath inner = shrink(shape, 1.0);
        p.fillPath(inner, body);
        p.setPen(QPen(T.rimLight, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shrink(shape, 1.6));
        p.setPen(QPen(T.rimDark, 1.0));
        p.drawPath(shrink(shape, 3.2));

        // Fine grain on the body keeps large areas from looking flat.
        Lcg rng(0x7A1F0u + quint32(T.name.size()));
        // The seed is a constant plus the length of the theme's name, so every run scatters the
        // same grain.
        p.setRenderHint(QPainter::Antialiasing, false);
        // There is about one try per nine pixels: 220 × 520 / 9 = 12711 for the first theme. Tries
        // that fall outside inner are skipped but still use up random numbers, so the sequence
        // does not depend on the shape.
        for (int i = 0; i < sz.width() * sz.height() / 9; ++i) {
            const int x = int(rng.next() % quint32(sz.width())), y = int(rng.next() % quint32(sz.height()));
            if (!inner.contains(QPointF(x + 0.5, y + 0.5)))
                continue;
            // Half of the points get white at alpha 7 and half get black at alpha 10, chosen by
            // the next random value.
            p.setPen(rng.unit() < 0.5 ? QColor(255, 255, 255, 7) : QColor(0, 0, 0, 10));
            p.drawPoint(x, y);
        }
        p.setRenderHint(QPainter::Antialiasing);

        // Header: logo and word mark in a band of the accent colour.
        const QRectF h = T.header;
        QLinearGradient hg(h.topLeft(), h.bottomLeft());
        hg.setColorAt(0, mix(T.bodyTop, T.accentLight, 0.22));
        hg.setColorAt(1, mix(T.bodyTop, T.accent, 0.10));
        p.setPen(QPen(T.rimDark, 1.0));
        p.setBrush(hg);
        // The corner radius is the height divided by 2.6; a 36px header gives about 13.8.
        p.drawRoundedRect(h, h.height() / 2.6, h.height() / 2.6);
        // The disc is the header height minus 10, placed 5px from the top, so 5px remain below it.
        // It starts 6px in, and the word mark starts 10px after the disc and is 46% of its height,
        // vertically centred.
        const qreal disc = h.height() - 10;
        logoDisc(p, QRectF(h.left() + 6, h.top() + 5, disc, disc), T.accentLight, T.accent.darker(150));
        const qreal wmH = disc * 0.46;
        wordMark(p, QPointF(h.left() + disc + 16, h.center().y() - wmH / 2), wmH, T.glyph, std::max(1.6, wmH * 0.16));

        // Sunken strip for the account number and the well of the user list.
        well(p, QRectF(T.tidRect).adjusted(-4, -3, 4, 3), 5);
        // The account-number well extends 4px left and right and 3px up and down beyond tidRect,
        // so the text area sits inside the sunken edge.
        well(p, QRectF(T.listWell), 7);
        // listRect is filled flat with listBack, the same colour written as BackColor; the rest of
        // listWell keeps the well's gradient.
        p.fillRect(T.listRect, T.listBack);
        // Grip dots at the bottom edge.
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 5; ++i) {
            // Five dots 8px apart, running from the centre minus 16 to the centre plus 16. The
            // dark dot, offset 0.6px down and right, shows beneath the light one, so each dot
            // looks raised.
            const QPointF c(sz.width() / 2.0 - 16 + i * 8, sz.height() - T.gripFromBottom);
            p.setBrush(T.rimDark);
            p.drawEllipse(c + QPointF(0.6, 0.6), 1.6, 1.6);
            p.setBrush(T.rimLight);
            p.drawEllipse(c, 1.4, 1.4);
        }
        // Painting is ended before pixels are written through scanLine.
        p.end();

        // Everything outside the outline in the transparent colour: it is
        // cut away anyway, and a preview shows the shape.
        for (int y = 0; y < sz.height(); ++y) {
            // The same mask test as the region is used, so the picture and main.rgn agree pixel
            // for pixel.
            QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            const QRgb* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
            for (int x = 0; x < sz.width(); ++x)
                if (qRed(m[x]) < 128)
                    line[x] = kKey.rgb();
        }
        Main = img;
        save(img, QStringLiteral("main.bmp"));
        // The preview is about a third of the size with a smooth scale, so the magenta outside
        // blends into the edge pixels there.
        save(img.scaled(sz / 3, Qt::KeepAspectRatio, Qt::SmoothTransformation), QStringLiteral("preview.bmp"));
    }

    static QPainterPath shrink(const QPainterPath& path, qreal by)
    {
        // An inset outline: the path minus a stroke of twice the inset.
        QPainterPathStroker st;
        // The stroker makes a band 2 × by wide, centred on the outline. Subtracting it from the
        // path removes by from each side, so by 1 leaves the area 1px inside. Round joins keep the
        // inset corners rounded.
        st.setWidth(by * 2);
        st.setJoinStyle(Qt::RoundJoin);
        return path.subtracted(st.createStroke(path));
    }

    void well(QPainter& p, const QRectF& r, qreal radius)
    {
        // A vertical gradient from wellTop to wellBottom fills the rounded area before the edge
        // lines go on.
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, T.wellTop);
        g.setColorAt(1, T.wellBottom);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(r, radius, radius);
        // Dark upper-left and light lower-right edges: sunken.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0, 0, 0, 120), 1.0));
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        p.setPen(QPen(mix(T.rimLight, T.bodyBottom, 0.3), 1.0));
        p.drawLine(QPointF(r.left() + radius, r.bottom() + 0.5), QPointF(r.right() - radius, r.bottom() + 0.5));
    }

    // One button picture. kind: 0 resting, 1 over (level 0..1), 2 pressed.
    QImage buttonFrame(const ButtonPlace& b, int kind, qreal level)
    {
        // The rect is in main-picture coordinates; everything drawn below uses the button's own
        // 0-based coordinates.
        const QRect r = b.rect;
        // Starting from Main's pixels under the button means the anti-aliased edge of the face
        // blends into the real background.
        QImage img = Main.copy(r);
        // The half-pixel inset puts the 1px rim on pixel centres, so it stays sharp.
        const QRectF box(0.5, 0.5, r.width() - 1.0, r.height() - 1.0);
        const QPainterPath shape = roundedRect(box, b.radius);
        {
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            QColor top = T.buttonTop, bottom = T.buttonBottom;
            if (kind == 1) {
                // Hover frames move further toward the accent as level rises: level 1 mixes 0.7 of
                // accentLight into the top and 0.7 of accent into the bottom.
                top = mix(top, T.accentLight, 0.25 + 0.45 * level);
                bottom = mix(bottom, T.accent, 0.2 + 0.5 * level);
            } else if (kind == 2) {
                // Pressed frames swap the gradient so the darker end is on top; level has no
                // effect for kind 2.
                std::swap(top, bottom);
                top = mix(top, T.accent, 0.55).darker(125);
                bottom = mix(bottom, T.accent, 0.45);
            }
            QLinearGradient g(0, 0, 0, r.height());
            g.setColorAt(0, top);
            g.setColorAt(1, bottom);
            p.setPen(QPen(T.buttonRim, 1.0));
            p.setBrush(g);
            p.drawPath(shape);
            if (kind != 2) {
                // Gloss over the upper half.
                QLinearGradient gl(0, 1, 0, r.height() * 0.55);
                // Hover frames get a stronger gloss (alpha 120) than resting frames (80).
                gl.setColorAt(0, QColor(255, 255, 255, kind == 1 ? 120 : 80));
                gl.setColorAt(1, QColor(255, 255, 255, 0));
                p.setPen(Qt::NoPen);
                p.setBrush(gl);
                p.drawPath(roundedRect(QRectF(2, 1.5, r.width() - 4.0, r.height() * 0.5), b.radius * 0.8));
            } else {
                p.setPen(QPen(QColor(0, 0, 0, 90), 1.0));
                p.setBrush(Qt::NoBrush);
                p.drawPath(roundedRect(box.adjusted(1, 1, -1, -1), std::max(1.0, b.radius - 1)));
            }
            if (kind == 1 && level > 0.6) {
                // Full glow: a light ring.
                p.setPen(QPen(QColor(255, 255, 255, int(110 * level)), 1.0));
                // Only hover frames with level above 0.6 get the ring. With 3 hover frames the
                // levels are 0.33, 0.67 and 1, so the second and third frames have it.
                p.setBrush(Qt::NoBrush);
                p.drawPath(roundedRect(box.adjusted(1, 1, -1, -1), std::max(1.0, b.radius - 1)));
            }
            // The glyph box is 72% of the shorter side and centred. A 20×18 button gives 12.96.
            // Pressed frames shift it 1px down and right.
            const qreal g0 = std::min(r.width(), r.height()) * 0.72;
            QRectF gb(r.width() / 2.0 - g0 / 2, r.height() / 2.0 - g0 / 2, g0, g0);
            if (kind == 2)
                gb.translate(1, 1);
            QColor extra = T.accentLight;
            if (b.section == QLatin1String("Connect"))
                extra = T.connectColor;
            else if (b.section == QLatin1String("DisConnect"))
                extra = T.disconnectColor;
            if (b.section == QLatin1String("Connect") || b.section == QLatin1String("DisConnect")) {
                // The power sign with a shadow, then a state lamp.
                gb = QRectF(8 + (kind == 2), r.height() / 2.0 - g0 / 2 + (kind == 2), g0, g0);
                // The power buttons put the glyph near the left edge at x 8 (9 when pressed) and a
                // lamp bar from 8px after it to 10px short of the right edge. For a 94×40 button:
                // g0 28.8, glyph right edge 36.8, lamp at 44.8 and 39.2 wide. The shadow is drawn
                // first.
                drawGlyph(p, b.section, gb.translated(0, 1), QColor(0, 0, 0, 90), QColor(0, 0, 0, 90));
                drawGlyph(p, b.section, gb, T.glyph, kind == 1 ? extra.lighter(125) : extra);
                const qreal lampX = gb.right() + 8;
                const qreal barW = r.width() - lampX - 10;
                QLinearGradient lg(0, r.height() / 2.0 - 4, 0, r.height() / 2.0 + 4);
                lg.setColorAt(0, extra.lighter(kind == 1 ? 150 : 125));
                lg.setColorAt(1, extra.darker(kind == 1 ? 105 : 130));
                p.setPen(QPen(QColor(0, 0, 0, 110), 1.0));
                p.setBrush(lg);
                p.drawRoundedRect(QRectF(lampX, r.height() / 2.0 - 4, barW, 8), 4, 4);
            } else {
                // The same glyph in translucent black one pixel lower acts as the shadow; the real
                // glyph goes over it.
                drawGlyph(p, b.section, gb.translated(0, 1), QColor(0, 0, 0, 90), QColor(0, 0, 0, 90));
                drawGlyph(p, b.section, gb, kind == 1 ? T.glyphHot : T.glyph, extra);
            }
        }
        // Outside the button's outline: the transparent colour.
        QImage m(r.size(), QImage::Format_RGB32);
        // The button mask uses the full rectangle, not the half-pixel box, and no anti-aliasing.
        // Pixels outside it become kKey, so each button picture carries its own transparent
        // corners.
        m.fill(Qt::black);
        {
            QPainter p(&m);
            p.fillPath(roundedRect(QRectF(0, 0, r.width(), r.height()), b.radius), Qt::white);
        }
        for (int y = 0; y < r.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            const QRgb* ml = reinterpret_cast<const QRgb*>(m.constScanLine(y));
            for (int x = 0; x < r.width(); ++x)
                if (qRed(ml[x]) < 128)
                    line[x] = kKey.rgb();
        }
        return img;
    }

    void buttons()
    {
        for (const ButtonPlace& b : T.buttons) {
            const QString base = b.section.toLower();
            save(buttonFrame(b, 0, 0), base + QStringLiteral("_off.bmp"));
            // Each button produces <section lower-cased>_off.bmp, then _over1.._overN at level
            // i/N, then _click1.._clickN. description() builds the same names, so the two loops
            // have to agree. For a button with 3 hover frames and 1 press frame the files are
            // close_off, close_over1..3 and close_click1.
            for (int i = 1; i <= b.overFrames; ++i)
                save(buttonFrame(b, 1, qreal(i) / b.overFrames), base + QStringLiteral("_over%1.bmp").arg(i));
            for (int i = 1; i <= b.clickFrames; ++i)
                save(buttonFrame(b, 2, qreal(i) / b.clickFrames), base + QStringLiteral("_click%1.bmp").arg(i));
        }
    }

    // -----------------------------------------------------------------------
    // Console

    QImage verticalBevel(int w, int h, bool horizontalEdge)
    {
        // A frame strip: dark outside, light ridge, dark inside.
        QImage img(horizontalEdge ? QSize(h, w) : QSize(w, h), QImage::Format_RGB32);
        // Column colours across the strip run from a to b over the first 35% and from b to c after
        // that.
        const QColor a = T.barBottom.darker(140), b = T.barTop.lighter(120), c = T.barBottom;
        // For w 6, t takes the values 0, 0.2, 0.4, 0.6, 0.8 and 1; column 0 is then replaced by
        // the outline colour, and the last column by a 60% mix toward it.
        for (int i = 0; i < w; ++i) {
            const qreal t = w == 1 ? 0.5 : qreal(i) / (w - 1);
            QColor col = t < 0.35 ? mix(a, b, t / 0.35) : mix(b, c, (t - 0.35) / 0.65);
            if (i == 0)
                col = T.outlineColor;
            if (i == w - 1)
                col = mix(c, T.outlineColor, 0.6);
            for (int j = 0; j < h; ++j) {
                // A faint pattern along the strip so the tiling shows texture.
                const QColor px = (j % 8 == 0 && i > 0 && i < w - 1) ? col.darker(108) : col;
                // For the bottom edge the picture is w high and h wide, and column i goes to row
                // w−1−i, so the outline column ends up on the bottom row.
                if (horizontalEdge)
                    img.setPixelColor(j, w - 1 - i, px);
                else
                    img.setPixelColor(i, j, px);
            }
        }
        return img;
    }

    QImage corner(int size, bool right)
    {
        QImage img(size, size, QImage::Format_RGB32);
        // The base fill shows only where the two strips do not reach.
        img.fill(T.barBottom);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // The two frame strips meeting, with a rounded outer corner and grip.
        const QImage v = verticalBevel(T.edgeWidth, size, false);
        const QImage h = verticalBevel(T.edgeHeight, size, true);
        // The right corner mirrors the side strip horizontally, so its outline column lies on the
        // right edge.
        p.drawImage(right ? size - T.edgeWidth : 0, 0, right ? v.mirrored(true, false) : v);
        // The bottom strip is drawn after the side strip and across the full width, so it covers
        // the side strip's lower end.
        p.drawImage(0, size - T.edgeHeight, h);
        // Grip dots in the bottom strip, next to the corner.
        p.setPen(Qt::NoPen);
        // gy is the middle of the bottom strip. The three dots are 4px apart, starting 3px past
        // the side strip and running away from the corner.
        const qreal gy = size - T.edgeHeight / 2.0;
        for (int i = 0; i < 3; ++i) {
            const qreal x = right ? size - T.edgeWidth - 3 - i * 4.0 : T.edgeWidth + 3 + i * 4.0;
            p.setBrush(T.rimDark);
            p.drawEllipse(QPointF(x + 0.5, gy + 0.5), 1.1, 1.1);
            p.setBrush(T.rimLight);
            p.drawEllipse(QPointF(x, gy), 1.0, 1.0);
        }
        return img;
    }

    QImage bgTile()
    {
        // A 64px tile. Both patterns below repeat evenly within 64px, so copies placed side by
        // side meet without a visible seam.
        const int n = 64;
        QImage img(n, n, QImage::Format_RGB32);
        Lcg rng(0xB61E5u + quint32(T.bgStyle));
        QPainter p(&img);
        QLinearGradient g(0, 0, n, n);
        g.setColorAt(0, T.bgA);
        g.setColorAt(0.5, T.bgB);
        g.setColorAt(1, T.bgA);
        // Seamless: draw the base colour flat and let the pattern carry the
        // structure.
        p.fillRect(img.rect(), mix(T.bgA, T.bgB, 0.5));
        p.setRenderHint(QPainter::Antialiasing);
        if (T.bgStyle == 0) {
            // Soft diamonds.
            for (int y = -1; y <= 2; ++y)
                for (int x = -1; x <= 2; ++x) {
                    // Diamond centres are 32px apart, and odd rows are shifted by 16; y % 2 is
                    // also non-zero for −1, so rows −1 and 1 match. Running x and y from −1 to 2
                    // draws diamonds past every edge, so a diamond cut at one side matches the
                    // other.
                    const QPointF c(x * 32.0 + (y % 2 ? 16 : 0), y * 32.0);
                    QPainterPath d;
                    d.moveTo(c.x(), c.y() - 13);
                    d.lineTo(c.x() + 13, c.y());
                    d.lineTo(c.x(), c.y() + 13);
                    d.lineTo(c.x() - 13, c.y());
                    d.closeSubpath();
                    p.setPen(QPen(mix(T.bgB, Qt::white, 0.07), 1.0));
                    p.setBrush(mix(T.bgA, T.bgB, 0.35));
                    p.drawPath(d);
                }
        } else {
            // Woven carbon: alternating short strokes.
            p.setRenderHint(QPainter::Antialiasing, false);
            for (int y = 0; y < n; y += 4)
                for (int x = 0; x < n; x += 4) {
                    // A checkerboard of 4px cells whose gradients alternate between horizontal and
                    // vertical. There are 16 cells per side, an even number, so the parity pattern
                    // wraps across the tile edges.
                    const bool a = ((x / 4) + (y / 4)) % 2 == 0;
                    QLinearGradient cg(x, y, a ? x + 4 : x, a ? y : y + 4);
                    cg.setColorAt(0, T.bgA);
                    cg.setColorAt(1, T.bgB);
                    p.fillRect(x, y, 4, 4, cg);
                }
        }
        p.end();
        // Grain, wrapped so the tile stays seamless.
        for (int i = 0; i < n * n / 3; ++i) {
            // 64 × 64 / 3 = 1365 random pixels are made 3% lighter or darker. The seed depends on
            // bgStyle.
            const int x = int(rng.next() % n), y = int(rng.next() % n);
            const QColor c = img.pixelColor(x, y);
            img.setPixelColor(x, y, rng.unit() < 0.5 ? c.lighter(103) : c.darker(103));
        }
        return img;
    }

    QImage barTile(int w)
    {
        // Rows 0–14 get up to 6% extra white, fading downward; row 0 is a highlight, row 30 the
        // barLine and row 31 the outline colour. Every column is the same, so any width tiles
        // cleanly.
        QImage img(w, 32, QImage::Format_RGB32);
        for (int y = 0; y < 32; ++y) {
            const qreal t = y / 31.0;
            QColor c = mix(T.barTop, T.barBottom, t);
            if (y < 15)
                c = mix(c, Qt::white, 0.06 * (1 - y / 15.0));
            if (y == 0)
                c = T.barTop.lighter(130);
            if (y == 30)
                c = T.barLine;
            if (y == 31)
                c = T.outlineColor;
            for (int x = 0; x < w; ++x)
                img.setPixelColor(x, y, c);
        }
        return img;
    }

    void console()
    {
        save(verticalBevel(T.edgeWidth, 64, false), QStringLiteral("max_edge.bmp"));
        save(verticalBevel(T.edgeHeight, 64, true), QStringLiteral("max_edgebottom.bmp"));
        save(corner(T.cornerSize, false), QStringLiteral("max_cornerlb.bmp"));
        save(corner(T.cornerSize, true), QStringLiteral("max_cornerrb.bmp"));
        save(bgTile(), QStringLiteral("max_bg.bmp"));
        save(barTile(16), QStringLiteral("max_tab.bmp"));

        // Logo corner: logo disc at x 6..34 (the part that opens the about
        // dialog) and the word mark after it, on the bar.
        {
            // 40px for the disc area, the word mark at height 11 (55.264, truncated to 55) and a
            // 16px margin make 111px.
            const int w = 40 + int(wordMarkWidth(11)) + 16;
            QImage img = barTile(w);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            logoDisc(p, QRectF(7, 3, 26, 26), T.accentLight, T.accent.darker(150));
            // Top 10.5 plus half of the 11px height puts the word mark's centre at 16, the middle
            // of the 32px bar.
            wordMark(p, QPointF(42, 10.5), 11, T.glyph, 1.9);
            // Fade into the tab tiles.
            p.end();
            save(img, QStringLiteral("max_logo.bmp"));
        }
        // The time display: a small lit panel for "@123".
        {
            QImage img = barTile(48);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            // The panel is inset 3.5 from the left and 5.5 from the top, so the 1px rim falls on
            // pixel centres.
            const QRectF r(3.5, 5.5, 41, 21);
            QLinearGradient g(r.topLeft(), r.bottomLeft());
            g.setColorAt(0, T.displayBack.darker(108));
            g.setColorAt(1, T.displayBack.lighter(106));
            p.setPen(QPen(T.displayRim, 1.0));
            p.setBrush(g);
            p.drawRoundedRect(r, 4, 4);
            p.setPen(QPen(QColor(0, 0, 0, 60), 1.0));
            // A translucent dark line just inside the top edge gives the panel a slight recessed
            // look.
            p.drawLine(QPointF(6, 7), QPointF(42, 7));
            p.end();
            save(img, QStringLiteral("max_beat.bmp"));
        }
        // Glyphs of the five buttons; the lower-left pixel is the transparent
        // colour. Menu buttons get a small arrow that says "menu".
        const auto glyph = [&](const QString& what, int w, const QString& file, bool menu) {
            // The background starts entirely as kKey; only pixels the glyph covers are overwritten
            // below.
            QImage img(w, 24, QImage::Format_RGB32);
            img.fill(kKey);
            // The glyph is drawn at 4× on a transparent ARGB canvas and then scaled down smoothly,
            // so edge pixels get averaged coverage.
            QImage hi(w * 4, 24 * 4, QImage::Format_ARGB32_Premultiplied);
            hi.fill(Qt::transparent);
            {
                QPainter p(&hi);
                p.scale(4, 4);
                // A 22×22 glyph box. Menu buttons put it at x 2, leaving room for the arrow on the
                // right; others centre it, e.g. (24 − 22) / 2 = 1.
                drawGlyph(p, what, QRectF(menu ? 2 : (w - 22) / 2.0, 1, 22, 22), T.glyph, T.accentLight);
                if (menu) {
                    QPainterPath a;
                    // A down-pointing triangle from w−11 to w−3 at y 10 with its tip at (w−7, 15);
                    // for w 40 it spans x 29 to 37.
                    a.moveTo(w - 11, 10);
                    a.lineTo(w - 3, 10);
                    a.lineTo(w - 7, 15);
                    a.closeSubpath();
                    p.setRenderHint(QPainter::Antialiasing);
                    p.setPen(Qt::NoPen);
                    p.setBrush(T.glyph);
                    p.drawPath(a);
                }
            }
            // Downsampled glyph over the button face colour, then the
            // transparent colour wherever the glyph has no coverage, so the
            // edges blend with the face the button paints.
            const QImage small = hi.scaled(w, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < w; ++x) {
                    const QColor s = small.pixelColor(x, y);
                    // Pixels below 0.12 coverage stay kKey, and so does the lower-left pixel
                    // (0,23), whatever the glyph covers there.
                    if (s.alphaF() < 0.12 || (x == 0 && y == 23))
                        continue;
                    // The scaled image is premultiplied, so dividing by alpha recovers the
                    // straight colour. The 0.01 floor guards the division, although alpha here is
                    // always at least 0.12.
                    const QColor over = QColor::fromRgbF(s.redF() / std::max(0.01f, s.alphaF()),
                                                         s.greenF() / std::max(0.01f, s.alphaF()),
                                                         s.blueF() / std::max(0.01f, s.alphaF()));
                    // The straight colour is blended over windowColor by coverage × 1.15, capped
                    // at 1, so pixels above about 0.87 coverage get the full glyph colour.
                    img.setPixelColor(x, y, mix(T.windowColor, over, std::min<qreal>(1.0, s.alphaF() * 1.15)));
                }
            save(img, file);
        };
        glyph(QStringLiteral("Cascade"), 24, QStringLiteral("max_cascade.bmp"), false);
        glyph(QStringLiteral("Tile"), 24, QStringLiteral("max_tile.bmp"), false);
        glyph(QStringLiteral("Channel"), 40, QStringLiteral("max_channel.bmp"), true);
        glyph(QStringLiteral("OneToOne"), 40, QStringLiteral("max_onetoone.bmp"), true);
        glyph(QStringLiteral("Modules"), 40, QStringLiteral("max_modules.bmp"), true);
    }

    void sounds()
    {
        // The click is a 45 ms tone at 1650 Hz with a 9 ms decay at volume 0.35, at 22050 Hz.
        writeWav(Dir + QStringLiteral("/click.wav"), blip(22050, 45, 1650, 9, 0.35), 22050);
        // "0" means no hover sound; otherwise a quieter 20 ms, 2600 Hz blip is written under the
        // theme's file name.
        if (T.overSound != QLatin1String("0"))
            writeWav(Dir + u'/' + T.overSound, blip(22050, 20, 2600, 4, 0.15), 22050);
    }

    void description()
    {
        QByteArray out;
        // Each line is converted to Latin-1 and ends in CRLF; characters outside Latin-1 do not
        // survive the conversion.
        const auto line = [&](const QString& s) { out += s.toLatin1() + "\r\n"; };
        line(QStringLiteral("; Skin description, written by the skin generator (tools/skingen)."));
        line(QStringLiteral("; Colours are $00BBGGRR; files are relative to this folder."));
        line(QString());
        line(QStringLiteral("[Info]"));
        line(QStringLiteral("Copyright=(c) The Talvo authors"));
        line(QStringLiteral("Artist=") + T.artist);
        line(QStringLiteral("Description=") + T.description);
        line(QStringLiteral("Homepage=http://www.example.com/talvo/skins/"));
        line(QString());
        line(QStringLiteral("[Preview]"));
        line(QStringLiteral("Small=preview.bmp"));
        line(QString());
        line(QStringLiteral("[Client]"));
        line(QStringLiteral("BMP=main.bmp"));
        line(QStringLiteral("Mask=main.rgn"));
        // kKey is written as $00FF00FF.
        line(QStringLiteral("TransparentColor=") + tcolor(kKey));
        line(QString());
        const auto rect = [&](const QRect& r) {
            // Left, Top, Width and Height are written in main-picture coordinates, the same
            // rectangle the pictures were cut from.
            line(QStringLiteral("Left=%1").arg(r.left()));
            line(QStringLiteral("Top=%1").arg(r.top()));
            line(QStringLiteral("Width=%1").arg(r.width()));
            line(QStringLiteral("Height=%1").arg(r.height()));
        };
        line(QStringLiteral("[TID]"));
        rect(T.tidRect);
        line(QStringLiteral("TextColor=") + tcolor(T.tidText));
        line(QString());
        line(QStringLiteral("[Userlist]"));
        rect(T.listRect);
        line(QStringLiteral("TextColor=") + tcolor(T.listText));
        line(QStringLiteral("BackColor=") + tcolor(T.listBack));
        line(QStringLiteral("HighlightBackColor=") + tcolor(T.listHiBack));
        line(QStringLiteral("HighlightTextColor=") + tcolor(T.listHiText));
        line(QString());
        // For each button the section lists off1 and then over and click names built exactly as
        // buttons() saved them; every button gets the theme's single oversound value.
        for (const ButtonPlace& b : T.buttons) {
            const QString base = b.section.toLower();
            line(QStringLiteral("[%1]").arg(b.section));
            rect(b.rect);
            line(QStringLiteral("Interval=%1").arg(b.interval));
            line(QStringLiteral("off1=%1_off.bmp").arg(base));
            // .arg(i) fills both %1 markers first, then .arg(base) fills %2, so i 2 with base
            // close gives over2=close_over2.bmp.
            for (int i = 1; i <= b.overFrames; ++i)
                line(QStringLiteral("over%1=%2_over%1.bmp").arg(i).arg(base));
            for (int i = 1; i <= b.clickFrames; ++i)
                line(QStringLiteral("click%1=%2_click%1.bmp").arg(i).arg(base));
            line(QStringLiteral("oversound=") + T.overSound);
            line(QStringLiteral("clicksound=click.wav"));
            line(QString());
        }
        line(QStringLiteral("[Maximized]"));
        line(QStringLiteral("Edge=max_edge.bmp"));
        line(QStringLiteral("EdgeBottom=max_edgebottom.bmp"));
        line(QStringLiteral("BgTile=max_bg.bmp"));
        line(QStringLiteral("Tab=max_tab.bmp"));
        // The top-left corner is the logo strip that console() saved as max_logo.bmp.
        line(QStringLiteral("CornerLeftTop=max_logo.bmp"));
        line(QStringLiteral("CornerLeftBottom=max_cornerlb.bmp"));
        line(QStringLiteral("CornerRightBottom=max_cornerrb.bmp"));
        line(QStringLiteral("Beat=max_beat.bmp"));
        line(QStringLiteral("EdgeWidth=%1").arg(T.edgeWidth));
        line(QStringLiteral("EdgeHeight=%1").arg(T.edgeHeight));
        // The corners are square, so cornerSize is written as both their width and their height.
        line(QStringLiteral("CornerLeftBottomWidth=%1").arg(T.cornerSize));
        line(QStringLiteral("CornerLeftBottomHeight=%1").arg(T.cornerSize));
        line(QStringLiteral("CornerRightBottomWidth=%1").arg(T.cornerSize));
        line(QStringLiteral("CornerRightBottomHeight=%1").arg(T.cornerSize));
        line(QStringLiteral("Cascade=max_cascade.bmp"));
        line(QStringLiteral("Tile=max_tile.bmp"));
        line(QStringLiteral("Channel=max_channel.bmp"));
        line(QStringLiteral("OneToOne=max_onetoone.bmp"));
        line(QStringLiteral("Modules=max_modules.bmp"));
        line(QString());
        line(QStringLiteral("[Windows]"));
        line(QStringLiteral("WindowColor=") + tcolor(T.windowColor));
        line(QStringLiteral("BorderTop=") + tcolor(T.borderTop));
        line(QStringLiteral("BorderBottom=") + tcolor(T.borderBottom));
        line(QStringLiteral("CloseOff=") + tcolor(T.closeOff));
        line(QStringLiteral("CloseOn=") + tcolor(T.closeOn));
        line(QStringLiteral("ContentColor=") + tcolor(T.contentColor));
        line(QStringLiteral("ContentTextColor=") + tcolor(T.contentText));
        line(QStringLiteral("TextColor=") + tcolor(T.channelText));
        // The file is named after the theme, e.g. Ember.tsi; a failed open sets Ok to false.
        QFile f(Dir + u'/' + T.name + QStringLiteral(".tsi"));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(out);
        else
            Ok = false;
    }

    const Theme& T;
    QString Dir;
    bool Ok = true;
};

// ---------------------------------------------------------------------------
// The two shipped skins

Theme talvoTheme()
{
    // Every member that SkinWriter reads is set below, except gripFromBottom, which keeps its
    // default of 11.
    Theme t;
    t.name = QStringLiteral("Talvo");
    t.description = QStringLiteral("The default look: deep blue with bright glass buttons.");
    t.artist = QStringLiteral("Talvo design team");
    t.mainSize = QSize(220, 520);
    t.outline = [](const QSize& s) {
        // A rounded body with a rounded header tab rising above it at the left.
        QPainterPath body;
        // The body starts 14px down, and the 128×46 tab at x 10 rises above it. united() and
        // simplified() turn them into one outline that contains the header rect (16,5,116,36).
        body.addRoundedRect(QRectF(0, 14, s.width(), s.height() - 14), 22, 22);
        QPainterPath tab;
        tab.addRoundedRect(QRectF(10, 0, 128, 46), 16, 16);
        return body.united(tab).simplified();
    };
    t.bodyTop = QColor(0x2A, 0x52, 0x8E);
    t.bodyBottom = QColor(0x0F, 0x25, 0x4A);
    t.rimLight = QColor(0x86, 0xAE, 0xE6);
    t.rimDark = QColor(0x0A, 0x1A, 0x36);
    t.outlineColor = QColor(0x06, 0x10, 0x24);
    t.accent = QColor(0x2F, 0x8C, 0xF0);
    t.accentLight = QColor(0x8F, 0xD0, 0xFF);
    t.glyph = QColor(0xF2, 0xF7, 0xFF);
    t.glyphHot = QColor(0xFF, 0xFF, 0xFF);
    t.wellTop = QColor(0x0B, 0x1C, 0x3A);
    t.wellBottom = QColor(0x15, 0x2E, 0x58);
    t.header = QRect(16, 5, 116, 36);
    t.tidRect = QRect(22, 58, 176, 18);
    t.listWell = QRect(14, 86, 192, 296);
    t.listRect = QRect(18, 90, 160, 288);
    t.tidText = QColor(0xCF, 0xE6, 0xFF);
    t.listBack = QColor(0xEE, 0xF4, 0xFB);
    t.listText = QColor(0x14, 0x24, 0x3D);
    t.listHiBack = QColor(0x2F, 0x6F, 0xC0);
    t.listHiText = QColor(0xFF, 0xFF, 0xFF);
    t.buttonTop = QColor(0x4A, 0x78, 0xB8);
    t.buttonBottom = QColor(0x1A, 0x3C, 0x70);
    t.buttonRim = QColor(0x07, 0x14, 0x2C);
    t.connectColor = QColor(0x4C, 0xE0, 0x5A);
    t.disconnectColor = QColor(0xFF, 0x5A, 0x48);
    // Connect and DisConnect share one rectangle; each gets its own pictures in its state colour.
    t.buttons = {
        {QStringLiteral("Minimize"), QRect(146, 20, 20, 18), 5, 3, 1, 60},
        {QStringLiteral("Maximize"), QRect(168, 20, 20, 18), 5, 3, 1, 60},
        {QStringLiteral("Close"), QRect(190, 20, 20, 18), 5, 3, 1, 60},
        {QStringLiteral("UserlistUp"), QRect(182, 92, 20, 22), 5, 3, 1, 60},
        {QStringLiteral("UserlistDown"), QRect(182, 354, 20, 22), 5, 3, 1, 60},
        {QStringLiteral("Messenger"), QRect(14, 392, 45, 40), 9, 4, 2, 70},
        {QStringLiteral("Channels"), QRect(63, 392, 45, 40), 9, 4, 2, 70},
        {QStringLiteral("News"), QRect(112, 392, 45, 40), 9, 4, 2, 70},
        {QStringLiteral("Modules"), QRect(161, 392, 45, 40), 9, 4, 2, 70},
        {QStringLiteral("Options"), QRect(14, 440, 45, 40), 9, 4, 2, 70},
        {QStringLiteral("Help"), QRect(63, 440, 45, 40), 9, 4, 2, 70},
        {QStringLiteral("Connect"), QRect(112, 440, 94, 40), 9, 4, 2, 70},
        {QStringLiteral("DisConnect"), QRect(112, 440, 94, 40), 9, 4, 2, 70},
    };
    // "0" means no hover sound file is written, and every button's oversound is 0.
    t.overSound = QStringLiteral("0");
    t.edgeWidth = 6;
    t.edgeHeight = 6;
    t.cornerSize = 16;
    t.barTop = QColor(0x34, 0x62, 0xA4);
    t.barBottom = QColor(0x14, 0x30, 0x5E);
    t.barLine = QColor(0x5E, 0x93, 0xD8);
    t.bgA = QColor(0x2B, 0x4B, 0x78);
    t.bgB = QColor(0x3A, 0x5E, 0x90);
    t.bgStyle = 0;
    t.displayBack = QColor(0xDC, 0xEE, 0xFF);
    t.displayRim = QColor(0x07, 0x16, 0x30);
    t.windowColor = QColor(0x1E, 0x40, 0x74);
    t.borderTop = QColor(0x6A, 0x94, 0xD0);
    t.borderBottom = QColor(0x08, 0x18, 0x34);
    t.closeOff = QColor(0xE0, 0xEC, 0xFF);
    t.closeOn = QColor(0xFF, 0xD3, 0x4D);
    t.contentColor = QColor(0xF4, 0xF8, 0xFD);
    t.contentText = QColor(0x14, 0x24, 0x3D);
    t.channelText = QColor(0x14, 0x24, 0x3D);
    return t;
}

Theme emberTheme()
{
    Theme t;
    t.name = QStringLiteral("Ember");
    t.description = QStringLiteral("Graphite and glowing orange, with cut corners.");
    t.artist = QStringLiteral("Talvo design team");
    t.mainSize = QSize(236, 500);
    t.outline = [](const QSize& s) {
        // Cut corners, the lower ones deeper, and a notch in the bottom edge.
        const qreal w = s.width(), h = s.height();
        QPainterPath p;
        p.moveTo(18, 0);
        p.lineTo(w - 18, 0);
        p.lineTo(w, 18);
        p.lineTo(w, h - 34);
        p.lineTo(w - 34, h);
        p.lineTo(w / 2 + 30, h);
        p.lineTo(w / 2 + 22, h - 8);
        p.lineTo(w / 2 - 22, h - 8);
        p.lineTo(w / 2 - 30, h);
        p.lineTo(34, h);
        p.lineTo(0, h - 34);
        p.lineTo(0, 18);
        p.closeSubpath();
        return p;
    };
    t.bodyTop = QColor(0x3A, 0x3A, 0x40);
    t.bodyBottom = QColor(0x1C, 0x1C, 0x20);
    t.rimLight = QColor(0x8A, 0x84, 0x7C);
    t.rimDark = QColor(0x0C, 0x0C, 0x0E);
    t.outlineColor = QColor(0x05, 0x05, 0x06);
    t.accent = QColor(0xF0, 0x6A, 0x10);
    t.accentLight = QColor(0xFF, 0xB0, 0x4A);
    t.glyph = QColor(0xEE, 0xE8, 0xE0);
    t.glyphHot = QColor(0xFF, 0xF4, 0xE4);
    t.wellTop = QColor(0x10, 0x10, 0x12);
    t.wellBottom = QColor(0x24, 0x24, 0x28);
    t.header = QRect(14, 8, 150, 38);
    t.tidRect = QRect(24, 60, 188, 18);
    t.listWell = QRect(16, 88, 204, 250);
    t.listRect = QRect(20, 92, 196, 220);
    t.tidText = QColor(0xFF, 0xB0, 0x4A);
    t.listBack = QColor(0x22, 0x22, 0x26);
    t.listText = QColor(0xEE, 0xE6, 0xDA);
    t.listHiBack = QColor(0xE0, 0x62, 0x10);
    t.listHiText = QColor(0xFF, 0xFF, 0xFF);
    t.buttonTop = QColor(0x5A, 0x5A, 0x62);
    t.buttonBottom = QColor(0x2A, 0x2A, 0x30);
    t.buttonRim = QColor(0x08, 0x08, 0x0A);
    t.connectColor = QColor(0x7C, 0xE8, 0x4A);
    t.disconnectColor = QColor(0xFF, 0x6A, 0x2A);
    t.buttons = {
        {QStringLiteral("Minimize"), QRect(170, 14, 18, 16), 3, 2, 1, 50},
        {QStringLiteral("Maximize"), QRect(190, 14, 18, 16), 3, 2, 1, 50},
        {QStringLiteral("Close"), QRect(210, 14, 18, 16), 3, 2, 1, 50},
        {QStringLiteral("UserlistUp"), QRect(20, 314, 96, 20), 4, 2, 1, 50},
        {QStringLiteral("UserlistDown"), QRect(120, 314, 96, 20), 4, 2, 1, 50},
        {QStringLiteral("Messenger"), QRect(18, 348, 64, 34), 4, 3, 1, 80},
        {QStringLiteral("Channels"), QRect(86, 348, 64, 34), 4, 3, 1, 80},
        {QStringLiteral("News"), QRect(154, 348, 64, 34), 4, 3, 1, 80},
        {QStringLiteral("Modules"), QRect(18, 386, 64, 34), 4, 3, 1, 80},
        {QStringLiteral("Options"), QRect(86, 386, 64, 34), 4, 3, 1, 80},
        {QStringLiteral("Help"), QRect(154, 386, 64, 34), 4, 3, 1, 80},
        {QStringLiteral("Connect"), QRect(30, 428, 176, 34), 6, 3, 1, 80},
        {QStringLiteral("DisConnect"), QRect(30, 428, 176, 34), 6, 3, 1, 80},
    };
    // sounds() writes tick.wav, and every button names it as its oversound.
    t.overSound = QStringLiteral("tick.wav");
    // The grip dots span x 102..134, over the notch floor, which rises 8px at the centre; placing
    // them 20px up keeps them above it.
    t.gripFromBottom = 20;
    t.edgeWidth = 8;
    t.edgeHeight = 8;
    t.cornerSize = 24;
    t.barTop = QColor(0x4A, 0x4A, 0x52);
    t.barBottom = QColor(0x22, 0x22, 0x28);
    t.barLine = QColor(0xF0, 0x6A, 0x10);
    t.bgA = QColor(0x1E, 0x1E, 0x22);
    t.bgB = QColor(0x2C, 0x2C, 0x32);
    t.bgStyle = 1;
    t.displayBack = QColor(0x12, 0x12, 0x14);
    t.displayRim = QColor(0xF0, 0x6A, 0x10);
    t.windowColor = QColor(0x32, 0x32, 0x38);
    t.borderTop = QColor(0x6A, 0x66, 0x62);
    t.borderBottom = QColor(0x0E, 0x0E, 0x10);
    t.closeOff = QColor(0xD0, 0xCC, 0xC4);
    t.closeOn = QColor(0xFF, 0x8A, 0x2A);
    t.contentColor = QColor(0x24, 0x24, 0x29);
    t.contentText = QColor(0xF0, 0xE8, 0xDC);
    t.channelText = QColor(0xF0, 0xE8, 0xDC);
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    // Pictures only; no window is opened.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The usage check comes after QGuiApplication is constructed, so even the usage path starts
    // the offscreen platform.
    QGuiApplication app(argc, argv);
    // Exactly one argument, the skins folder, is accepted; anything else exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: talvo_skingen <skins directory>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    for (const Theme& t : {talvoTheme(), emberTheme()}) {
        // Each skin is written to its own folder, <argument>/<theme name>.
        SkinWriter w(t, out + u'/' + t.name);
        // ok is combined after run(), so one failed skin is never cleared by a later success, and
        // both skins are still written.
        ok = w.run() && ok;
        std::printf("%s: %s\n", qPrintable(t.name), ok ? "written" : "FAILED");
    }
    // Any failed skin makes the exit status 1.
    return ok ? 0 : 1;
}
