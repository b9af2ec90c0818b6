/*
 * Splits chat text with control characters into styled runs. RenderChatText scans for code
 * characters and toggles underline, italic, bold and the two fonts. It reads a colour number after
 * a colour code through applyColor, trimToNumber and codeNumber. Plain stretches go through
 * append, which merges a stretch into the previous run when both share a style. StripChatCodes
 * keeps only the text of those runs. ChatColor maps a number to a colour, using the application
 * palette for 0 and for numbers outside 1 to 15.
 */
#include "chat/chattext.h"

#include <QGuiApplication>
#include <QPalette>

namespace {
// An integer as the colour code reads it: leading blanks, a sign, decimal
// or '$' hexadecimal, nothing after. -1 counts as no number.
bool codeNumber(QStringView s, int& value)
{
    // Example: " $1F" gives 31, while "12a" fails in base 10.
    qsizetype i = 0;
    while (i < s.size() && s[i] == u' ')
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) {
        neg = s[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == u'$') {
        base = 16;
        ++i;
    }
    // A lone sign or '$' with no digits is not a number.
    if (i >= s.size())
        return false;
    int v = 0;
    for (; i < s.size(); ++i) {
        const int d = s[i].isDigit() ? s[i].digitValue()
                    : (base == 16 && s[i].toLower() >= u'a' && s[i].toLower() <= u'f') ? s[i].toLower().unicode() - 'a' + 10
                    : -1;
        if (d < 0 || d >= base)
            return false;
        v = v * base + d;
    }
    value = neg ? -v : v;
    // "-1" parses but is reported as no number.
    return value != -1;
}

// Drops characters from the end until what is left is a number (or empty).
int trimToNumber(QString& s)
{
    int v = 0;
    // Example: "4x" is chopped to "4", giving 4; "x" is chopped to empty, giving -1.
    while (!s.isEmpty() && !codeNumber(s, v))
        s.chop(1);
    return s.isEmpty() ? -1 : v;
}

void append(QList<TChatRun>& runs, const QString& text, const TChatStyle& style)
{
    if (text.isEmpty())
        return;
    // Merging keeps, for example, text on both sides of a bold code given twice in one run.
    if (!runs.isEmpty() && runs.last().Style == style)
        runs.last().Text += text;
    else
        runs.append({text, style});
}

bool isCode(QChar c)
{
    return c == ChatCode::Underline || c == ChatCode::Italic || c == ChatCode::Bold || c == ChatCode::Color ||
           c == ChatCode::Symbol || c == ChatCode::Fixed;
}

// Applies a colour code to the style; returns how many characters of the
// text after the code belong to it.
qsizetype applyColor(QStringView rest, TChatStyle& style)
{
    // Only five characters can belong to the code: two foreground digits, a comma and two
    // background digits.
    const QString s = rest.left(5).toString();
    QString fg, bg;
    const qsizetype comma = s.indexOf(u',');
    bool haveBg = false;
    if (comma >= 0) {
        fg = s.left(std::min<qsizetype>(comma, 2));
        bg = s.mid(comma + 1, 2);
        const int b = trimToNumber(bg);
        style.Background = bg.isEmpty() ? 0 : b;
        haveBg = !bg.isEmpty();
    } else {
        fg = s.left(2);
    }
    const int f = trimToNumber(fg);
    style.Foreground = fg.isEmpty() ? 1 : f;
    // Example: "4,12hello" sets foreground 4 and background 12 and consumes 4 characters. "4,x"
    // consumes only "4", so ",x" stays as text, and "hello" consumes nothing and sets foreground
    // 1.
    return haveBg ? fg.size() + 1 + bg.size() : fg.size();
}
}  // namespace

QList<TChatRun> RenderChatText(const QString& text)
{
    QList<TChatRun> runs;
    TChatStyle style;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (pos < n) {
        qsizetype next = pos;
        while (next < n && !isCode(text[next]))
            ++next;
        append(runs, text.mid(pos, next - pos), style);
        if (next >= n)
            break;
        const QChar code = text[next];
        pos = next + 1;
        if (code == ChatCode::Underline) {
            style.Underline = !style.Underline;
        } else if (code == ChatCode::Italic) {
            style.Italic = !style.Italic;
        } else if (code == ChatCode::Bold) {
            style.Bold = !style.Bold;
        } else if (code == ChatCode::Color) {
            pos += applyColor(QStringView(text).mid(pos), style);
        } else if (code == ChatCode::Symbol) {
            style.Font = style.Font == TChatFont::Symbol ? TChatFont::Default : TChatFont::Symbol;
        } else if (code == ChatCode::Fixed) {
            style.Font = style.Font == TChatFont::Courier ? TChatFont::Default : TChatFont::Courier;
        }
    }
    return runs;
}

QString StripChatCodes(const QString& text)
{
    QString out;
    for (const TChatRun& r : RenderChatText(text))
        out += r.Text;
    return out;
}

QColor ChatColor(int number, bool background)
{
    static const QRgb table[16] = {0,        0x000000, 0x0000FF, 0x008000, 0xFF0000, 0x800000, 0x800080, 0x808000,
                                   0xFFFF00, 0x00FF00, 0x008080, 0x00FFFF, 0x000080, 0xFF00FF, 0x808080, 0xC0C0C0};
    // Falls back to a default QPalette when no QGuiApplication is running.
    const QPalette pal = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::palette() : QPalette();
    // Number 0 gives an invalid QColor as a background and the palette's Base colour otherwise, so
    // table entry 0 is never read.
    if (number == 0)
        return background ? QColor() : pal.color(QPalette::Base);
    if (number >= 1 && number <= 15)
        return QColor(table[number]);
    return pal.color(QPalette::Text);
}
