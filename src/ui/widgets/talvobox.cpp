/*
 * Builds the program's message boxes: a fixed 390 x 260 top-level window with a painted icon, two
 * plain-text labels and a row of flat buttons picked by a set number. Each button's caption is an
 * NDialog language key, and resultOfKey turns that same key into the modal result the button sets
 * when clicked. Enter is routed to the focused or first button and Escape to Cancel.
 * ErrorBoxChoice derives the set and icon from an error number's digits, CreateErrorBox adds the
 * language texts, and InstallNotifyHooks sends the core's popup, error and message notifications
 * to these boxes.
 */
#include "ui/widgets/talvobox.h"

#include "config/lang.h"
#include "config/notify.h"
#include "config/skinconfig.h"
#include "ui/widgets/appstate.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/skincolor.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {
// Edge of the square icon pixmap and of the label that shows it; every drawing coordinate in
// BoxIcon assumes this 57-pixel canvas.
constexpr int kIconSize = 57;

// One button of a set; every button is placed at y 190 with height 22, so only width and left
// position vary.
struct ButtonSpec {
    int key; // NDialog key of the caption
    int width;
    int left; // in box coordinates
};

// The same NDialog key gives both the caption and the result, so a button's text and its answer
// cannot drift apart; keys outside 1..6 give mrNone.
int resultOfKey(int key)
{
    switch (key) {
    case 1:
        return Tvorlage::mrOk;
    case 2:
        return Tvorlage::mrYes;
    case 3:
        return Tvorlage::mrNo;
    case 4:
        return Tvorlage::mrCancel;
    case 5:
        return Tvorlage::mrRetry;
    case 6:
        return Tvorlage::mrAbort;
    }
    return Tvorlage::mrNone;
}

// Set 4 and any number not listed fall back to the single OK button of set 0, so a box always has
// at least one button.
QList<ButtonSpec> buttonsOfSet(int set)
{
    switch (set) {
    case 0:
        return {{1, 120, 135}};
    case 1:
        return {{2, 105, 55}, {3, 105, 225}};
    case 2:
        return {{1, 105, 55}, {4, 105, 225}};
    case 3:
        return {{5, 105, 64}, {4, 105, 225}};
    case 5:
        return {{6, 90, 30}, {5, 90, 150}, {4, 90, 270}};
    }
    return {{1, 120, 135}};
}

// Lists the same sets as buttonsOfSet; the constructor uses it to replace the texts for every
// other set, whose button comes from that fallback.
bool knownSet(int set)
{
    return set == 0 || set == 1 || set == 2 || set == 3 || set == 5;
}

// A round badge with a highlight, the base of most icons.
void badge(QPainter& p, const QColor& light, const QColor& dark)
{
    // The gradient centre sits up and left of the disc's centre (28.5, 28.5), so the light colour
    // forms an off-centre highlight.
    QRadialGradient g(QPointF(22, 18), 40);
    g.setColorAt(0, light);
    g.setColorAt(1, dark);
    p.setPen(QPen(dark.darker(140), 1.5));
    p.setBrush(g);
    p.drawEllipse(QRectF(4.5, 4.5, 48, 48));
    // Gloss on the upper half.
    QLinearGradient gloss(0, 6, 0, 30);
    gloss.setColorAt(0, QColor(255, 255, 255, 150));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawEllipse(QRectF(12, 7, 33, 22));
}

// The hook is a thick stroked path with round caps and the dot a filled circle below it, both
// sized to sit inside the 48-pixel badge.
void questionMark(QPainter& p)
{
    QPainterPath path;
    path.moveTo(21, 22);
    path.cubicTo(21, 13, 36, 12, 36, 21);
    path.cubicTo(36, 27, 28.5, 27, 28.5, 34);
    QPen pen(Qt::white, 6.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(25, 38.5, 7, 7));
}

// A bar narrowing from 7 to 4 pixels plus a dot, centred on x; callers shift it vertically with a
// painter transform when needed.
void exclamation(QPainter& p, const QColor& c, qreal x)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPainterPath bar;
    bar.moveTo(x - 3.5, 15);
    bar.lineTo(x + 3.5, 15);
    bar.lineTo(x + 2, 36);
    bar.lineTo(x - 2, 36);
    bar.closeSubpath();
    p.drawPath(bar);
    p.drawEllipse(QRectF(x - 3.5, 39, 7, 7));
}
} // namespace

QString BoxIconName(int index)
{
    static const char* const names[] = {"FRAGE", "FRAGE", "WARNUNG", "FEHLER", "FEHLER_KRITISCH", "SUCCESSFUL", "INFO"};
    // Indexes outside 0..6 name the INFO picture, matching the default case of BoxIcon; 0 and 1
    // share FRAGE.
    return (index >= 0 && index <= 6) ? QLatin1String(names[index]) : QStringLiteral("INFO");
}

QPixmap BoxIcon(int index)
{
    QPixmap pm(kIconSize, kIconSize);
    // The transparent fill lets the icon blend with whatever panel colour the skin gives.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case biFrage:
    case biFrage2:
        badge(p, QColor(0x7C, 0xC4, 0xFF), QColor(0x1A, 0x5C, 0xB0));
        questionMark(p);
        break;
    // The warning icon is a triangle of its own, without the round badge.
    case biWarnung: {
        QPainterPath tri;
        tri.moveTo(28.5, 5);
        tri.lineTo(53, 50);
        tri.lineTo(4, 50);
        tri.closeSubpath();
        QLinearGradient g(0, 5, 0, 50);
        g.setColorAt(0, QColor(0xFF, 0xE6, 0x6A));
        g.setColorAt(1, QColor(0xF0, 0xA8, 0x10));
        p.setPen(QPen(QColor(0x9A, 0x62, 0x00), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(g);
        p.drawPath(tri);
        // save and restore keep the 4-pixel downward shift local to the exclamation mark, which
        // would otherwise sit too high in the triangle.
        p.save();
        p.translate(0, 4);
        exclamation(p, QColor(0x3A, 0x2A, 0x00), 28.5);
        p.restore();
        break;
    }
    case biFehler: {
        badge(p, QColor(0xFF, 0x7A, 0x6A), QColor(0xB0, 0x16, 0x10));
        QPen pen(Qt::white, 6.0, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(20, 20), QPointF(37, 37));
        p.drawLine(QPointF(37, 20), QPointF(20, 37));
        break;
    }
    case biFehlerKritisch: {
        // An octagon, like a stop sign, with an exclamation mark.
        QPainterPath oct;
        // Corner coordinates shared by both axes: the octagon spans 5..52 and its cut corners meet
        // the sides at 19 and 38.
        const qreal a = 5, b = 19, c = 38, d = 52;
        oct.moveTo(b, a);
        oct.lineTo(c, a);
        oct.lineTo(d, b);
        oct.lineTo(d, c);
        oct.lineTo(c, d);
        oct.lineTo(b, d);
        oct.lineTo(a, c);
        oct.lineTo(a, b);
        oct.closeSubpath();
        QLinearGradient g(0, 5, 0, 52);
        g.setColorAt(0, QColor(0xE8, 0x30, 0x28));
        g.setColorAt(1, QColor(0x80, 0x00, 0x00));
        p.setPen(QPen(QColor(0x50, 0x00, 0x00), 1.5));
        p.setBrush(g);
        p.drawPath(oct);
        // A second, translucent white stroke over the dark outline gives the octagon a thin light
        // rim.
        p.setPen(QPen(QColor(255, 255, 255, 200), 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawPath(oct.translated(0, 0));
        exclamation(p, Qt::white, 28.5);
        break;
    }
    case biSuccessful: {
        badge(p, QColor(0x8A, 0xE8, 0x7A), QColor(0x1E, 0x8A, 0x2A));
        QPainterPath check;
        check.moveTo(17, 29);
        check.lineTo(25, 37);
        check.lineTo(40, 19);
        p.setPen(QPen(Qt::white, 6.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(check);
        break;
    }
    // biInfo and every index not matched above: an "i" made of a dot over a rounded bar.
    default: {
        badge(p, QColor(0x7C, 0xC4, 0xFF), QColor(0x1A, 0x5C, 0xB0));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(25, 13, 7, 7));
        p.drawRoundedRect(QRectF(25, 23, 7, 21), 2, 2);
        break;
    }
    }
    return pm;
}

TTalvoBox::TTalvoBox(const QString& upper, const QString& lower, int buttonSet, const QString& title, int icon)
    : Tvorlage(nullptr, QStringLiteral("TalvoBox")), FButtonSet(buttonSet), FIcon(icon)
{
    // With PlacementMemory off, FormShow applies no stored placement and the destructor writes
    // none.
    PlacementMemory = false;
    // Made top-level at once, so the box never sits inside the console, even when it is visible.
    MakeTopLevel();
    setFixedSize(390, 260);
    SetUserResizable(false);
    // A box offers neither minimise nor maximise; only the close glyph stays.
    min->hide();
    max->hide();
    setFocusPolicy(Qt::StrongFocus);

    // The panel takes the skin's content colours, unlike the frame, which uses the window colours
    // set by Tvorlage.
    const TSkinColors& c = SkinColors();
    QPalette pal = Panel->palette();
    pal.setColor(QPalette::Window, TColorToQColor(c.ContentColor));
    pal.setColor(QPalette::WindowText, TColorToQColor(c.ContentTextColor));
    Panel->setPalette(pal);

    // The panel sits inside the frame, so each box point is shifted by its position; with the
    // panel at (6, 16) the icon's (16, 26) lands at (10, 10).
    const QPoint origin = Panel->pos(); // texts and buttons are laid out in box coordinates
    Image = new QLabel(Panel);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setGeometry(QRect(QPoint(16, 26) - origin, QSize(kIconSize, kIconSize)));
    Image->setPixmap(BoxIcon(icon));

    QString up = upper, low = lower;
    // For an unknown set the caller's texts are replaced by NDialog texts 7 and 8 plus the set
    // number, and buttonsOfSet supplies the OK button.
    if (!knownSet(buttonSet)) {
        up = LangText(QStringLiteral("NDialog"), 7) + QStringLiteral("\r\n") + LangText(QStringLiteral("NDialog"), 8) +
             u' ' + QString::number(buttonSet);
        low = LangText(QStringLiteral("NDialog"), 8);
    }
    UpperText = new QLabel(up, Panel);
    UpperText->setObjectName(QStringLiteral("UpperText"));
    UpperText->setWordWrap(true);
    // Plain text, so texts from callers or language files are never read as rich text.
    UpperText->setTextFormat(Qt::PlainText);
    UpperText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    UpperText->setGeometry(QRect(QPoint(86, 28) - origin, QSize(288, 68)));
    QFont bold = UpperText->font();
    bold.setBold(true);
    UpperText->setFont(bold);

    LowerText = new QLabel(low, Panel);
    LowerText->setObjectName(QStringLiteral("LowerText"));
    LowerText->setWordWrap(true);
    LowerText->setTextFormat(Qt::PlainText);
    LowerText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LowerText->setGeometry(QRect(QPoint(16, 98) - origin, QSize(358, 86)));

    for (const ButtonSpec& b : buttonsOfSet(buttonSet)) {
        auto* button = new TFlatButtonTalvo(Panel);
        button->setText(LangText(QStringLiteral("NDialog"), b.key));
        button->setGeometry(QRect(QPoint(b.left, 190) - origin, QSize(b.width, 22)));
        // Reached with Tab, pressed with Space.
        button->setFocusPolicy(Qt::StrongFocus);
        QPalette bp = button->palette();
        bp.setColor(QPalette::ButtonText, TColorToQColor(c.CloseOff)); // on the window colour
        button->setPalette(bp);
        // Captured by value, so each button's slot keeps its own result.
        const int result = resultOfKey(b.key);
        connect(button, &QAbstractButton::clicked, this, [this, result] {
            setModalResult(result);
            // In a modal run setModalResult has already hidden the box and ended the loop; a box
            // shown without ShowModal has to be closed here.
            if (!IsModal())
                close();
        });
        Buttons << button;
        ButtonResults << result;
    }
    // The first button is the default: it has the focus when the box opens.
    if (!Buttons.isEmpty())
        setFocusProxy(Buttons.first());
    SetWindowCaption(this, title);
    // Centred after the fixed size is set, so the 390 x 260 size is what gets centred.
    center();
}

void TTalvoBox::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Enter presses the button with the focus, else the default one, so
        // a Yes/No box answers Yes or No, never a result it does not offer.
        auto* focused = qobject_cast<TFlatButtonTalvo*>(focusWidget());
        // A focused widget counts only when it is one of this box's own buttons.
        if (focused && Buttons.contains(focused)) {
            focused->click();
            return;
        }
        if (!Buttons.isEmpty()) {
            Buttons.first()->click();
            return;
        }
        // Reached only when the box has no buttons at all.
        setModalResult(mrOk);
        break;
    }
    case Qt::Key_Escape:
        // Escape answers Cancel even when the set offers no Cancel button, such as set 1 with Yes
        // and No.
        setModalResult(mrCancel);
        break;
    default:
        Tvorlage::keyPressEvent(event);
        return;
    }
    // Shared by Escape and the buttonless Enter case; a modal box has already been hidden by
    // setModalResult.
    if (!IsModal())
        close();
}

TTalvoBox* CreateTalvoBox(const QString& upper, const QString& lower, int buttonSet, const QString& title, int icon)
{
    // Created without a parent; nothing deletes it but the caller.
    return new TTalvoBox(upper, lower, buttonSet, title, icon);
}

int ShowTalvoBox(const QString& upper, const QString& lower, int buttonSet, const QString& title, int icon)
{
    // The unique_ptr deletes the box once the modal run returns, as it has no parent to do so.
    std::unique_ptr<TTalvoBox> box(CreateTalvoBox(upper, lower, buttonSet, title, icon));
    box->setFocus();
    return box->ShowModal();
}

TErrorBoxChoice ErrorBoxChoice(int number)
{
    // The sign is ignored, so -3204 and 3204 give the same box.
    const int n = number < 0 ? -number : number;
    // Example 3204: hundreds digit 2 gives set 2 (OK, Cancel), thousands digit 3 the error icon;
    // for 7900 the hundreds digit 9 is capped to 5 and the thousands digit 7 to 4.
    return {std::min((n / 100) % 10, 5), std::min((n / 1000) % 10, 4)};
}

TTalvoBox* CreateErrorBox(int number, const QString& text, const QString& location)
{
    TErrorBoxChoice choice = ErrorBoxChoice(number);
    // Number 0 always gives set 0 with the error icon and Header0; the location becomes the lower
    // text only when locations are shown.
    if (number == 0) {
        // No number: a report of the program's own (some come before any
        // language is read), not an unknown error to be asked about.
        const QString lower = UiState().ShowLocations && !location.isEmpty() ? location : QString();
        return CreateTalvoBox(text, lower, 0, LangTextByKey(QStringLiteral("errors"), QStringLiteral("Header0")),
                              biFehler);
    }
    QString upper = LangText(QStringLiteral("errors"), number);
    // A number with no text keeps the icon from its digits but is forced to set 2, so the header
    // read below becomes Header2.
    if (upper.isEmpty()) {
        upper = LangTextByKey(QStringLiteral("errors"), QStringLiteral("T1")) + QString::number(number);
        choice.ButtonSet = 2;
    }
    const QString header = QStringLiteral("Header") + QString::number(choice.ButtonSet);
    const QString title = LangTextByKey(QStringLiteral("errors"), header);
    // With locations shown, the lower text is the location, " : ", a blank line, then the text.
    const QString lower =
        UiState().ShowLocations ? location + QStringLiteral(" : ") + QStringLiteral("\r\n\r\n") + text : text;
    return CreateTalvoBox(upper, lower, choice.ButtonSet, title, choice.Icon);
}

int ShowError(int number, const QString& text, const QString& location)
{
    std::unique_ptr<TTalvoBox> box(CreateErrorBox(number, text, location));
    box->setFocus();
    return box->ShowModal();
}

void InstallNotifyHooks()
{
    TNotifyHooks h;
    // Each hook captures nothing, so they stay valid for the program's lifetime; error and message
    // run modal boxes, so the caller waits for the answer.
    h.popup = [](const QString& text) { ShowNotification(text); };
    h.error = [](int number, const QString& text, const QString& location) { ShowError(number, text, location); };
    h.message = [](const QString& text) {
        ShowTalvoBox(text, QString(), 0, LangText(QStringLiteral("NMessage"), 3), biInfo);
    };
    SetNotifyHooks(std::move(h));
}
