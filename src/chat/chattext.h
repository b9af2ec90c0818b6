#pragma once
// The chat text format: plain text in which a few control characters switch
// bold (0x02), underline (0x1F), italic (0x16), colours (0x03), the symbol
// font (0x12) and the fixed font (0x11) up to the end of the line. Rendering
// a line is a pure function from the text to styled runs; the chat view
// turns the runs into formatted text.

#include <QColor>
#include <QList>
#include <QString>

namespace ChatCode {
inline constexpr QChar Bold(0x02);
inline constexpr QChar Color(0x03);
inline constexpr QChar Italic(0x16);
inline constexpr QChar Underline(0x1F);
inline constexpr QChar Symbol(0x12);
inline constexpr QChar Fixed(0x11);
inline constexpr QChar Action(0x01);
}  // namespace ChatCode

enum class TChatFont { Default, Symbol, Courier };

// Colours are chat colour numbers; -1 means the view's own colour.
struct TChatStyle {
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    int Foreground = -1;
    int Background = -1;
    TChatFont Font = TChatFont::Default;
    bool operator==(const TChatStyle&) const = default;
};

struct TChatRun {
    QString Text;
    TChatStyle Style;
    bool operator==(const TChatRun&) const = default;
};

// One chat line as styled runs. Every line starts from the view's style;
// the whole line is rendered, however long.
QList<TChatRun> RenderChatText(const QString& text);

// The text without its control codes (colour numbers included).
QString StripChatCodes(const QString& text);

// The 16 chat colours. Number 0 is the system window colour (as a background:
// the view's own background, returned invalid); any number outside 0..15 is
// the system window text colour. The system colours come from the
// application palette.
QColor ChatColor(int number, bool background = false);
