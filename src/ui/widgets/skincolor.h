#pragma once
// Skin colours are integers in the Windows layout 0x00BBGGRR. A high byte of
// 0x80 names a system colour by its index (0x8000000F is the button face);
// those follow the application palette where it has a matching role and use
// the classic values otherwise. Other high bytes are ignored.

#include <QColor>

class QPalette;

QColor TColorToQColor(int color, const QPalette& palette);
// With the application palette.
QColor TColorToQColor(int color);
// The other way round (system colours are not produced).
int QColorToTColor(const QColor& color);
