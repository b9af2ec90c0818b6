#include "ui/widgets/skincolor.h"

#include <QGuiApplication>
#include <QPalette>

namespace {
struct SystemColour {
    int role; // QPalette::ColorRole, or -1 for a fixed colour
    QRgb fixed;
};

// Indexes of the Windows system colours; the fixed values are the classic
// scheme's, used where the palette has no counterpart.
SystemColour systemColour(int index)
{
    switch (index) {
    case 0:
        return {QPalette::Button, qRgb(0xC0, 0xC0, 0xC0)}; // scroll bar
    case 1:
        return {-1, qRgb(0x00, 0x80, 0x80)}; // desktop
    case 2:
        return {QPalette::Highlight, qRgb(0x00, 0x00, 0x80)}; // active caption
    case 3:
        return {-1, qRgb(0x80, 0x80, 0x80)}; // inactive caption
    case 4:
        return {QPalette::Window, qRgb(0xC0, 0xC0, 0xC0)}; // menu
    case 5:
        return {QPalette::Base, qRgb(0xFF, 0xFF, 0xFF)}; // window
    case 6:
        return {QPalette::Shadow, qRgb(0x00, 0x00, 0x00)}; // window frame
    case 7:
        return {QPalette::WindowText, qRgb(0x00, 0x00, 0x00)}; // menu text
    case 8:
        return {QPalette::Text, qRgb(0x00, 0x00, 0x00)}; // window text
    case 9:
        return {QPalette::HighlightedText, qRgb(0xFF, 0xFF, 0xFF)}; // caption text
    case 10:
        return {QPalette::Button, qRgb(0xC0, 0xC0, 0xC0)}; // active border
    case 11:
        return {QPalette::Button, qRgb(0xC0, 0xC0, 0xC0)}; // inactive border
    case 12:
        return {QPalette::Dark, qRgb(0x80, 0x80, 0x80)}; // application work space
    case 13:
        return {QPalette::Highlight, qRgb(0x00, 0x00, 0x80)}; // highlight
    case 14:
        return {QPalette::HighlightedText, qRgb(0xFF, 0xFF, 0xFF)};
    case 15:
        return {QPalette::Button, qRgb(0xC0, 0xC0, 0xC0)}; // button face
    case 16:
        return {QPalette::Dark, qRgb(0x80, 0x80, 0x80)}; // button shadow
    case 17:
        return {QPalette::PlaceholderText, qRgb(0x80, 0x80, 0x80)}; // grey text
    case 18:
        return {QPalette::ButtonText, qRgb(0x00, 0x00, 0x00)}; // button text
    case 19:
        return {-1, qRgb(0xC0, 0xC0, 0xC0)}; // inactive caption text
    case 20:
        return {QPalette::Light, qRgb(0xFF, 0xFF, 0xFF)}; // button highlight
    case 21:
        return {QPalette::Shadow, qRgb(0x00, 0x00, 0x00)}; // 3-D dark shadow
    case 22:
        return {QPalette::Midlight, qRgb(0xDF, 0xDF, 0xDF)}; // 3-D light
    case 23:
        return {QPalette::ToolTipText, qRgb(0x00, 0x00, 0x00)};
    case 24:
        return {QPalette::ToolTipBase, qRgb(0xFF, 0xFF, 0xE1)};
    case 26:
        return {QPalette::Link, qRgb(0x00, 0x00, 0xFF)}; // hot-track
    case 27:
        return {-1, qRgb(0x10, 0x84, 0xD0)};
    case 28:
        return {-1, qRgb(0xB5, 0xB5, 0xB5)};
    case 29:
        return {QPalette::Highlight, qRgb(0x31, 0x6A, 0xC5)};
    case 30:
        return {QPalette::Window, qRgb(0xC0, 0xC0, 0xC0)};
    }
    return {-1, qRgb(0, 0, 0)};
}
} // namespace

QColor TColorToQColor(int color, const QPalette& palette)
{
    const quint32 c = quint32(color);
    if ((c & 0xFF000000u) == 0x80000000u) {
        const SystemColour s = systemColour(int(c & 0xFF));
        if (s.role >= 0)
            return palette.color(QPalette::Active, QPalette::ColorRole(s.role));
        return QColor(s.fixed);
    }
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

QColor TColorToQColor(int color)
{
    return TColorToQColor(color, QGuiApplication::palette());
}

int QColorToTColor(const QColor& color)
{
    return color.red() | (color.green() << 8) | (color.blue() << 16);
}
