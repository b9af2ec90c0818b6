// Draws the shipped avatars (data/avatar/<Name>/): four characters, each with
// an idle loop and keyword animations (smile, laugh, wave, sad, surprise,
// wink), 56 x 56 frame bitmaps and the description file.
// Deterministic: run it after a change and commit its output.
//
//   talvo_avatargen data/avatar

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {
// Side of every frame in pixels. The backdrop gradient and fill use it, but all the drawing
// coordinates below are fixed numbers laid out for this size, so changing it alone does not scale
// the faces.
constexpr int S = 56;

// One pose of a face.
struct Pose {
    double eyeOpen = 1.0;     // 0 closed .. 1 open
    double leftEyeOpen = -1;  // wink: own value for the left eye (-1 = same)
    double mouthCurve = 0.4;  // -1 sad .. 1 big smile
    double mouthOpen = 0.0;   // 0 closed .. 1 wide open
    double arm = -1;          // raised hand angle in degrees (-1 = no hand)
    double brows = 0.0;       // -1 sad/worried .. 1 raised
    double bounce = 0.0;      // vertical shift in pixels
    double tear = 0.0;        // 0 none .. 1 full tear
    // Cheek colour strength, 0 none .. 1 full. It scales the blush alpha: 0.5 gives int(110 * 0.5)
    // = 55.
    double blush = 0.0;
};

// A named avatar and the function that paints one whole frame of it for a pose; writeAvatar calls
// body once for each distinct pose of every animation.
struct Character {
    const char* name;
    std::function<void(QPainter&, const Pose&)> body;  // draws background, head, ears etc.
    QColor skin, dark;
};

// Draws the two eyes centred on l and r with radii rx and ry. The left eye takes leftEyeOpen when
// it is 0 or more, otherwise both follow eyeOpen.
void eyes(QPainter& p, const Pose& pose, QPointF l, QPointF r, double rx, double ry, QColor pupil)
{
    auto eye = [&](QPointF c, double open) {
        // Below 0.15 an eye counts as shut and is drawn as a curved line instead of a squashed
        // ellipse. drawArc takes sixteenths of a degree, so 200 * 16 and 140 * 16 draw the stretch
        // from 200 to 340 degrees, the lower part of the ellipse.
        if (open < 0.15) {
            p.setPen(QPen(pupil, 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawArc(QRectF(c.x() - rx, c.y() - ry * 0.6, 2 * rx, ry * 1.2), 200 * 16, 140 * 16);
            return;
        }
        p.setPen(QPen(QColor(30, 30, 30), 1));
        p.setBrush(Qt::white);
        // Openness only scales the height: at eyeOpen 0.45 the white is 2 * rx wide and 0.45 of
        // its full height, and pupil and highlight shrink the same way so they stay inside it.
        p.drawEllipse(c, rx, ry * open);
        p.setPen(Qt::NoPen);
        p.setBrush(pupil);
        p.drawEllipse(c + QPointF(0.5, 0.5 * open), rx * 0.55, ry * 0.55 * open);
        p.setBrush(Qt::white);
        p.drawEllipse(c + QPointF(-rx * 0.25, -ry * 0.25 * open), rx * 0.18, ry * 0.18 * open);
    };
    eye(l, pose.leftEyeOpen >= 0 ? pose.leftEyeOpen : pose.eyeOpen);
    eye(r, pose.eyeOpen);
}

void brows(QPainter& p, const Pose& pose, QPointF l, QPointF r, double w, QColor c)
{
    p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap));
    // Screen y grows downwards, so positive brows lift the strokes: at brows 1 lift is -3, three
    // pixels up. For any negative value the inner ends are raised 2 pixels more; at brows -1 lift
    // is 3 and tilt -2, which puts both ends of each stroke at y + 2, a flat, lowered brow.
    const double lift = -3.0 * pose.brows;
    const double tilt = 2.0 * pose.brows;  // raised brows arch outwards, sad ones slope down outside
    p.drawLine(QPointF(l.x() - w, l.y() + lift + tilt * 0.5), QPointF(l.x() + w, l.y() + lift - tilt * 0.5 - (pose.brows < 0 ? 2 : 0)));
    p.drawLine(QPointF(r.x() - w, r.y() + lift - tilt * 0.5 - (pose.brows < 0 ? 2 : 0)), QPointF(r.x() + w, r.y() + lift + tilt * 0.5));
}

void mouth(QPainter& p, const Pose& pose, QPointF c, double w, QColor line, QColor inside)
{
    // The curve is the control point's offset below the corners. A quadratic curve reaches only
    // half of that at its middle, so mouthCurve 1 (7 pixels) bends the lip 3.5 pixels down into a
    // smile, and negative values bend it up.
    const double curve = pose.mouthCurve * 7.0;
    QPainterPath top, bottom;
    top.moveTo(c.x() - w, c.y());
    top.quadTo(QPointF(c.x(), c.y() + curve), QPointF(c.x() + w, c.y()));
    // An open mouth is a closed shape: the upper lip, then a lower lip back to the left corner
    // with a deeper control point. For a laugh pose with curve 7 and mouthOpen 1 that point lies 7
    // + 10 + 4.2 = 21.2 pixels below the centre. Smiles open wider at the bottom; frowns do not
    // get the extra.
    if (pose.mouthOpen > 0.05) {
        QPainterPath shape = top;
        shape.quadTo(QPointF(c.x(), c.y() + curve + 10 * pose.mouthOpen + std::max(0.0, curve) * 0.6),
                     QPointF(c.x() - w, c.y()));
        p.setPen(QPen(line, 1.4));
        p.setBrush(inside);
        p.drawPath(shape);
        // tongue
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 90, 100));
        // The tongue sits between the lips and grows with the opening: at mouthOpen 1 and curve 7
        // it is centred 9.5 pixels below c, with a vertical radius of 2.7 pixels.
        p.drawEllipse(QPointF(c.x(), c.y() + curve * 0.5 + 6 * pose.mouthOpen), w * 0.45, 2.2 * pose.mouthOpen + 0.5);
        return;
    }
    p.setPen(QPen(line, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(top);
}

// Draws a raised arm from the shoulder. arm is the angle from straight up, turning clockwise, so 0
// points up and 45 puts the hand about 11.3 pixels right of and 11.3 above the shoulder on a 16
// pixel arm. A negative value means no hand.
void hand(QPainter& p, const Pose& pose, QPointF shoulder, QColor c)
{
    if (pose.arm < 0)
        return;
    const double a = pose.arm * M_PI / 180.0;
    const QPointF tip = shoulder + QPointF(std::sin(a) * 16, -std::cos(a) * 16);
    p.setPen(QPen(c.darker(140), 4.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(shoulder, tip);
    p.setPen(QPen(c.darker(160), 1));
    p.setBrush(c);
    p.drawEllipse(tip, 5, 5);
}

void tear(QPainter& p, const Pose& pose, QPointF eye)
{
    if (pose.tear <= 0)
        return;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 170, 255, 220));
    const QPointF c = eye + QPointF(0, 5 + 9 * pose.tear);
    QPainterPath drop;
    drop.moveTo(c + QPointF(0, -4));
    drop.quadTo(c + QPointF(3, 1), c + QPointF(0, 3));
    drop.quadTo(c + QPointF(-3, 1), c + QPointF(0, -4));
    p.drawPath(drop);
}

void blush(QPainter& p, const Pose& pose, QPointF l, QPointF r)
{
    if (pose.blush <= 0)
        return;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 110, 120, int(110 * pose.blush)));
    p.drawEllipse(l, 4.5, 2.6);
    p.drawEllipse(r, 4.5, 2.6);
}

// Fills the whole frame with a vertical gradient, so whatever the image held before is covered.
void backdrop(QPainter& p, QColor top, QColor bottom)
{
    QLinearGradient g(0, 0, 0, S);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(QRect(0, 0, S, S), g);
}

// --- the four characters ---------------------------------------------------

void sunny(QPainter& p, const Pose& pose)
{
    // The backdrop is drawn before the translate, so only the figure moves with bounce; the -1 in
    // one idle frame lifts it one pixel.
    backdrop(p, QColor(120, 190, 250), QColor(40, 110, 200));
    p.translate(0, pose.bounce);
    const QPointF c(28, 29);
    // rays
    p.setPen(QPen(QColor(255, 200, 40), 3, Qt::SolidLine, Qt::RoundCap));
    // Twelve rays 30 degrees apart, turned by 0.13 radians, each running from radius 21 to 26
    // around the face of radius 18, so a gap stays between the face and the rays.
    for (int i = 0; i < 12; ++i) {
        const double a = i * M_PI / 6 + 0.13;
        p.drawLine(c + QPointF(std::cos(a) * 21, std::sin(a) * 21), c + QPointF(std::cos(a) * 26, std::sin(a) * 26));
    }
    QRadialGradient g(c + QPointF(-5, -6), 22);
    g.setColorAt(0, QColor(255, 244, 150));
    g.setColorAt(1, QColor(255, 190, 30));
    p.setPen(QPen(QColor(215, 140, 10), 1.2));
    p.setBrush(g);
    p.drawEllipse(c, 18, 18);
    eyes(p, pose, QPointF(21, 25), QPointF(35, 25), 3.6, 4.6, QColor(60, 35, 10));
    brows(p, pose, QPointF(21, 18.5), QPointF(35, 18.5), 3.2, QColor(170, 100, 10));
    blush(p, pose, QPointF(16, 32), QPointF(40, 32));
    mouth(p, pose, QPointF(28, 36), 6.5, QColor(120, 60, 10), QColor(110, 30, 20));
    // Only the left eye gets a tear.
    tear(p, pose, QPointF(21, 26));
    hand(p, pose, QPointF(43, 37), QColor(255, 205, 60));
}

// Robot: the eyes are LEDs in a visor and the mouth is a grille, drawn with their own code rather
// than with eyes() and mouth().
void robo(QPainter& p, const Pose& pose)
{
    backdrop(p, QColor(70, 80, 95), QColor(25, 30, 40));
    p.translate(0, pose.bounce);
    // antenna
    p.setPen(QPen(QColor(170, 180, 190), 2));
    p.drawLine(QPointF(28, 10), QPointF(28, 4));
    p.setPen(Qt::NoPen);
    // The antenna light turns red only when the mouth is more than 0.3 open. That holds for the
    // laugh and surprise frames but not for the third wave frame, which is exactly 0.3.
    p.setBrush(pose.mouthOpen > 0.3 ? QColor(255, 80, 80) : QColor(255, 200, 60));
    p.drawEllipse(QPointF(28, 4), 2.6, 2.6);
    // head
    QLinearGradient g(0, 10, 0, 50);
    g.setColorAt(0, QColor(205, 215, 225));
    g.setColorAt(1, QColor(130, 145, 160));
    p.setPen(QPen(QColor(60, 70, 80), 1.2));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(11, 10, 34, 34), 7, 7);
    // ears
    p.setBrush(QColor(150, 160, 175));
    p.drawRoundedRect(QRectF(7, 21, 5, 11), 2, 2);
    p.drawRoundedRect(QRectF(44, 21, 5, 11), 2, 2);
    // visor
    p.setBrush(QColor(20, 30, 45));
    p.drawRoundedRect(QRectF(15, 18, 26, 11), 4, 4);
    auto led = [&](QPointF c, double open) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(80, 230, 255));
        // An LED never closes fully: openness is held at 0.15 or more, so a shut eye is a slit 6 *
        // 0.15 = 0.9 pixels high rather than an arc.
        p.drawRoundedRect(QRectF(c.x() - 3.5, c.y() - 3 * std::max(open, 0.15), 7, 6 * std::max(open, 0.15)), 2, 2);
    };
    led(QPointF(22, 23.5), pose.leftEyeOpen >= 0 ? pose.leftEyeOpen : pose.eyeOpen);
    led(QPointF(34, 23.5), pose.eyeOpen);
    brows(p, pose, QPointF(22, 16), QPointF(34, 16), 3, QColor(60, 70, 80));
    // mouth grille
    const double curve = pose.mouthCurve * 4;
    p.setPen(QPen(QColor(40, 50, 60), 1.2));
    p.setBrush(pose.mouthOpen > 0.05 ? QColor(80, 230, 255) : QColor(90, 100, 110));
    QPainterPath m;
    // The grille is 3 pixels deep when closed and 9 when wide open. Its upper edge bends with the
    // mouth curve at 4 pixels per unit, and its corners drop by 0.6 of the depth.
    const double h = 3 + 6 * pose.mouthOpen;
    m.moveTo(19, 35);
    m.quadTo(28, 35 + curve, 37, 35);
    m.lineTo(37, 35 + h * 0.6);
    m.quadTo(28, 35 + curve + h, 19, 35 + h * 0.6);
    m.closeSubpath();
    p.drawPath(m);
    blush(p, pose, QPointF(16, 32), QPointF(40, 32));
    tear(p, pose, QPointF(22, 26));
    hand(p, pose, QPointF(44, 41), QColor(190, 200, 210));
}

// Cat: ears first, then head, muzzle and features. Later shapes paint over earlier ones, so the
// head covers part of the ears.
void kitty(QPainter& p, const Pose& pose)
{
    backdrop(p, QColor(255, 220, 235), QColor(230, 150, 190));
    p.translate(0, pose.bounce);
    const QColor fur(245, 170, 80), dark(170, 100, 40);
    p.setPen(QPen(dark, 1.2));
    p.setBrush(fur);
    QPolygonF ear1({QPointF(11, 22), QPointF(14, 6), QPointF(25, 15)});
    QPolygonF ear2({QPointF(45, 22), QPointF(42, 6), QPointF(31, 15)});
    p.drawPolygon(ear1);
    p.drawPolygon(ear2);
    p.setBrush(QColor(255, 190, 200));
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(14, 19), QPointF(15.5, 10), QPointF(21, 15)}));
    p.drawPolygon(QPolygonF({QPointF(42, 19), QPointF(40.5, 10), QPointF(35, 15)}));
    QRadialGradient g(QPointF(24, 24), 26);
    g.setColorAt(0, fur.lighter(120));
    g.setColorAt(1, fur);
    p.setPen(QPen(dark, 1.2));
    p.setBrush(g);
    p.drawEllipse(QPointF(28, 31), 19, 17);
    // muzzle
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 235, 210));
    p.drawEllipse(QPointF(28, 38), 9, 7);
    eyes(p, pose, QPointF(21, 28), QPointF(35, 28), 3.4, 4.4, QColor(40, 120, 60));
    brows(p, pose, QPointF(21, 21.5), QPointF(35, 21.5), 3, dark);
    p.setBrush(QColor(230, 100, 120));
    p.drawEllipse(QPointF(28, 34.5), 2.2, 1.6);
    // whiskers
    p.setPen(QPen(QColor(120, 80, 50), 0.8));
    // Three whiskers on each side, with inner ends 2 pixels apart and outer ends 4 apart, so they
    // fan outwards.
    for (int i = -1; i <= 1; ++i) {
        p.drawLine(QPointF(18, 37 + i * 2), QPointF(8, 35 + i * 4));
        p.drawLine(QPointF(38, 37 + i * 2), QPointF(48, 35 + i * 4));
    }
    blush(p, pose, QPointF(15, 35), QPointF(41, 35));
    mouth(p, pose, QPointF(28, 40), 4.5, QColor(110, 50, 30), QColor(120, 30, 40));
    tear(p, pose, QPointF(21, 29));
    hand(p, pose, QPointF(45, 44), fur);
}

void blob(QPainter& p, const Pose& pose)
{
    // The stars are drawn before the translate, so they stay put while the body bounces.
    backdrop(p, QColor(40, 30, 70), QColor(15, 10, 35));
    // stars
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 160));
    for (const QPointF s : {QPointF(6, 8), QPointF(48, 6), QPointF(51, 40), QPointF(4, 44), QPointF(30, 3)})
        p.drawEllipse(s, 0.9, 0.9);
    p.translate(0, pose.bounce);
    const QColor green(120, 220, 110);
    // antennae with eyes on stalks
    p.setPen(QPen(green.darker(130), 2));
    p.drawLine(QPointF(22, 20), QPointF(18, 10));
    p.drawLine(QPointF(34, 20), QPointF(38, 10));
    QPainterPath body;
    body.moveTo(10, 50);
    body.cubicTo(8, 30, 16, 16, 28, 16);
    body.cubicTo(40, 16, 48, 30, 46, 50);
    body.quadTo(28, 54, 10, 50);
    QRadialGradient g(QPointF(22, 26), 30);
    g.setColorAt(0, green.lighter(135));
    g.setColorAt(1, green.darker(110));
    p.setPen(QPen(green.darker(170), 1.2));
    p.setBrush(g);
    p.drawPath(body);
    // one big eye and two stalk eyes
    Pose big = pose;
    // The two small eyes sit on the stalk tips and use eyes(), so in the wink animation the left
    // stalk eye closes.
    eyes(p, big, QPointF(18, 10), QPointF(38, 10), 3, 3, QColor(20, 20, 20));
    // The large middle eye follows only eyeOpen, so it stays open while winking and shuts in the
    // blink and laugh frames.
    auto bigEye = [&]() {
        const double open = pose.eyeOpen;
        if (open < 0.15) {
            p.setPen(QPen(QColor(20, 60, 20), 1.8, Qt::SolidLine, Qt::RoundCap));
            p.drawArc(QRectF(21, 24, 14, 8), 200 * 16, 140 * 16);
            return;
        }
        p.setPen(QPen(QColor(20, 60, 20), 1));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(28, 28), 7.5, 7.5 * open);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(150, 40, 200));
        p.drawEllipse(QPointF(28.5, 28.5), 4, 4 * open);
        p.setBrush(QColor(10, 10, 10));
        p.drawEllipse(QPointF(28.5, 28.5), 2, 2 * open);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(26.5, 26.5), 1.2, 1.2 * open);
    };
    bigEye();
    // Both brow centres are the same point, so the two strokes lie over one another above the big
    // eye and cross whenever brows is not zero.
    brows(p, pose, QPointF(28, 19.5), QPointF(28, 19.5), 5, green.darker(180));
    blush(p, pose, QPointF(17, 37), QPointF(39, 37));
    mouth(p, pose, QPointF(28, 41), 7, QColor(20, 60, 20), QColor(60, 20, 40));
    tear(p, pose, QPointF(28, 32));
    hand(p, pose, QPointF(41, 42), green);
}

// --- animations --------------------------------------------------------------

struct Animation {
    // Section name in the description file and prefix of the frame bitmaps, e.g. idle01.bmp.
    const char* section;
    const char* keywords;  // Windows-1252 text, § quotes keywords with blanks
    // Written unchanged as the section's Interval value.
    int interval;
    QList<Pose> frames;    // distinct pictures
    const char* sequence;  // Frames value
};

QList<Animation> animations()
{
    // Every frame starts from the default pose; with() copies it and applies only the listed
    // changes.
    Pose base;
    auto with = [&](std::function<void(Pose&)> f) {
        Pose p = base;
        f(p);
        return p;
    };
    // frames lists the distinct pictures, and the sequence string gives their order by 1-based
    // number, matching the number in the bitmap names. For example, idle plays 1 and 4 in turn,
    // then 2, 3, 2 for a blink through the half-open and shut frames.
    return {
        {"idle", "idle", 260,
         {base, with([](Pose& p) { p.eyeOpen = 0.45; }), with([](Pose& p) { p.eyeOpen = 0.0; }),
          with([](Pose& p) { p.bounce = -1; })},
         "1,4,1,4,1,4,1,1,2,3,2,1"},
        {"smile", "smile :-) :) \xa7" "nice one\xa7 nice happy l\xe4" "cheln freu", 140,
         {with([](Pose& p) { p.mouthCurve = 0.6; }), with([](Pose& p) { p.mouthCurve = 0.9; p.blush = 0.5; }),
          with([](Pose& p) { p.mouthCurve = 1.0; p.blush = 1.0; p.eyeOpen = 0.6; p.brows = 0.4; })},
         "1,2,3,3,3,3,2,1"},
        {"laugh", "lol haha hehe laugh rofl :-D :D lach lachen", 110,
         {with([](Pose& p) { p.mouthCurve = 1.0; p.mouthOpen = 0.5; p.eyeOpen = 0.3; }),
          with([](Pose& p) { p.mouthCurve = 1.0; p.mouthOpen = 1.0; p.eyeOpen = 0.0; p.bounce = -2; p.brows = 0.6; }),
          with([](Pose& p) { p.mouthCurve = 1.0; p.mouthOpen = 0.8; p.eyeOpen = 0.0; p.bounce = 1; p.brows = 0.6; })},
         "1,2,3,2,3,2,3,2,1"},
        {"wave", "hi hello hallo hey bye cu servus tsch\xfc\x73s \xa7good morning\xa7 \xa7guten morgen\xa7", 120,
         {with([](Pose& p) { p.arm = 20; p.mouthCurve = 0.7; }), with([](Pose& p) { p.arm = 45; p.mouthCurve = 0.8; }),
          with([](Pose& p) { p.arm = 5; p.mouthCurve = 0.8; p.mouthOpen = 0.3; })},
         "1,2,3,2,3,2,3,1"},
        {"sad", "sad :-( :( sorry unfortunately schade traurig", 220,
         {with([](Pose& p) { p.mouthCurve = -0.5; p.brows = -0.6; }),
          with([](Pose& p) { p.mouthCurve = -0.9; p.brows = -1; p.eyeOpen = 0.7; p.tear = 0.3; }),
          with([](Pose& p) { p.mouthCurve = -0.9; p.brows = -1; p.eyeOpen = 0.6; p.tear = 1.0; })},
         "1,2,3,3,3,2,1"},
        {"surprise", "wow omg what! really? :-o :o oh wahnsinn echt?", 150,
         {with([](Pose& p) { p.brows = 1; p.mouthOpen = 0.4; p.mouthCurve = 0; }),
          with([](Pose& p) { p.brows = 1; p.mouthOpen = 1.0; p.mouthCurve = -0.2; p.bounce = -3; }),
          with([](Pose& p) { p.brows = 0.8; p.mouthOpen = 0.7; p.mouthCurve = 0; p.bounce = -1; })},
         "1,2,3,2,3,1"},
        {"wink", ";-) ;) wink zwinker", 160,
         {with([](Pose& p) { p.leftEyeOpen = 0.4; p.mouthCurve = 0.7; }),
          with([](Pose& p) { p.leftEyeOpen = 0.0; p.mouthCurve = 0.9; p.brows = 0.3; })},
         "1,2,2,2,1"},
    };
}

// Writes one avatar into root/<name>: a bitmap for each distinct frame of every animation, then
// the description file with one section per animation. Returns false at the first bitmap or file
// that cannot be written; files already written stay.
bool writeAvatar(const QString& root, const Character& ch)
{
    const QString dir = root + u'/' + QLatin1String(ch.name);
    QDir().mkpath(dir);
    QByteArray tai;
    for (const Animation& a : animations()) {
        for (int i = 0; i < a.frames.size(); ++i) {
            // A new image for each frame; the black fill is covered by each body's backdrop.
            QImage img(S, S, QImage::Format_RGB32);
            img.fill(Qt::black);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            ch.body(p, a.frames[i]);
            // The painter is ended before save so the image is no longer being painted on.
            p.end();
            // Frame numbers are two digits with a leading zero, so frame index 2 of smile becomes
            // smile03.bmp.
            const QString file = dir + QStringLiteral("/%1%2.bmp").arg(QLatin1String(a.section)).arg(i + 1, 2, 10, QLatin1Char('0'));
            if (!img.save(file, "BMP"))
                return false;
        }
        // Built as bytes, so the keyword strings are written exactly as they appear in their code
        // page. Lines end in CR LF and a blank line follows each section, e.g. "[idle]",
        // "Frames=1,4,...", "Keywords=idle", "Interval=260".
        tai += QByteArray("[") + a.section + "]\r\nFrames=" + a.sequence + "\r\nKeywords=" + a.keywords +
               "\r\nInterval=" + QByteArray::number(a.interval) + "\r\n\r\n";
    }
    QFile f(dir + u'/' + QLatin1String(ch.name) + QStringLiteral(".tai"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Only a full write counts as success.
    return f.write(tai) == tai.size();
}
}  // namespace

int main(int argc, char** argv)
{
    // Set before the application object is made, so Qt runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Exit codes: 2 for a missing directory argument, 1 when an avatar cannot be written (later
    // avatars are not tried), 0 when all are written.
    if (argc < 2) {
        std::fprintf(stderr, "usage: talvo_avatargen <avatar dir>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const Character characters[] = {
        {"Sunny", sunny, {}, {}},
        {"Robo", robo, {}, {}},
        {"Kitty", kitty, {}, {}},
        {"Blob", blob, {}, {}},
    };
    for (const Character& c : characters)
        if (!writeAvatar(root, c)) {
            std::fprintf(stderr, "cannot write avatar %s\n", c.name);
            return 1;
        }
    return 0;
}
