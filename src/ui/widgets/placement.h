#pragma once
// Placement memory of the windows: talvo.ini section Position, one key per
// window and screen size, "<WindowName>_<ScreenWidth>x<ScreenHeight>"
// (form_main_1024x768), so every screen resolution keeps its own placements.
// Values: "left,top,width,height" for template windows and the console,
// "left,top" for the main window. On reading, a value is split into words at
// commas and blanks; a missing or non-numeric word counts as 0.
//
// The decisions are plain functions here so they can be checked without
// windows; the windows call them at creation, show and destruction.

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <array>
#include <optional>

class QWidget;
class TIniFile;

inline constexpr const char* kPositionSection = "Position";

// The screen size the keys use (the platform layer's primary screen).
QSize PlacementScreenSize();
QString PlacementKey(const QString& windowName, const QSize& screen);
// With PlacementScreenSize().
QString PlacementKey(const QString& windowName);

// Words 1..4 of a stored value.
std::array<int, 4> PlacementWords(const QString& value);

// The screens a window may be placed on: every screen the desktop has, and
// the screen the platform layer reports.
QList<QRect> PlacementScreens();
// True when enough of the rectangle lies on one of the screens for the user
// to see it and grab it (at least kMinVisible pixels each way).
inline constexpr int kMinVisible = 32;
// Stored coordinates beyond this are damage, not places.
inline constexpr int kMaxCoordinate = 1000000;
bool RectOnScreens(const QRect& rect, const QList<QRect>& screens);
// A stored "left,top,width,height" that can be used: four numbers, a width
// and height above 0, on a screen. Anything else is ignored (and never
// written back), so a damaged value cannot make a window invisible.
std::optional<std::array<int, 4>> UsablePlacement(const QString& value, const QList<QRect>& screens);
// A geometry worth storing for a template window or the console.
bool PlacementWorthSaving(const QRect& geometry, const QList<QRect>& screens);

// The rectangle a template window keeps from its creation: left, top, right,
// bottom.
struct TPlacementRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    static TPlacementRect FromWords(const std::array<int, 4>& w) { return {w[0], w[1], w[0] + w[2], w[1] + w[3]}; }
    static TPlacementRect FromRect(const QRect& r)
    {
        return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    }
    bool operator==(const TPlacementRect&) const = default;
};

// Where a template window goes when it is shown: left and top from the
// placement rectangle; a position that is negative, or (with a console)
// beyond the console's width or height, becomes 5; the stored width and
// height are taken only when smaller than the screen, otherwise the current
// size stays.
QRect TemplateShowGeometry(const TPlacementRect& placement, const QRect& current, const std::optional<QSize>& console,
                           const QSize& screen);

// The console at creation: `current` is its place in the work area; a stored
// value gives the size; then it is glued to the main window's left edge
// (overlapping it by two pixels) when there is one.
QRect ConsoleCreateGeometry(const QRect& current, const std::optional<std::array<int, 4>>& stored,
                            const std::optional<QRect>& mainWindow);

// The console's place in the work area left of the main window.
QRect FitInDesktop(const QRect& workArea, const std::optional<int>& mainWindowWidth);

// Main window: "left,top" under its own key (the window's object name).
void SaveMainPosition(QWidget* mainWindow, TIniFile& config);
// Moves the window to its stored place (negative coordinates become 5, and
// with a console so do coordinates beyond its size); false without a key or
// when the stored place is not on any screen (the caller's default then).
bool RestoreMainPosition(QWidget* mainWindow, TIniFile& config);
