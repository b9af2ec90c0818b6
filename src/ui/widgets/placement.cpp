/*
 * Decides where windows go and which stored places to trust, keyed by window name and the
 * platform's screen size. Stored values are read either leniently (PlacementWords: missing or bad
 * words become 0) or strictly (UsablePlacement: all four words must parse and fit). Every place is
 * checked with RectOnScreens against the rectangles from PlacementScreens. Only SaveMainPosition
 * and RestoreMainPosition touch windows and the ini file; the rest are pure geometry functions.
 */
#include "ui/widgets/placement.h"

#include "config/inifile.h"
#include "platform/platform.h"
#include "ui/widgets/form_maximized.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>
#include <cstdlib>

QSize PlacementScreenSize()
{
    const TScreenInfo s = Platform().Screen();
    return QSize(s.Width, s.Height);
}

QString PlacementKey(const QString& windowName, const QSize& screen)
{
    // For example, window form_chat on a 1280x1024 screen gives the key form_chat_1280x1024.
    return QStringLiteral("%1_%2x%3").arg(windowName).arg(screen.width()).arg(screen.height());
}

QString PlacementKey(const QString& windowName)
{
    return PlacementKey(windowName, PlacementScreenSize());
}

std::array<int, 4> PlacementWords(const QString& value)
{
    static const QRegularExpression sep(QStringLiteral("[, ]"));
    const QStringList words = value.split(sep, Qt::SkipEmptyParts);
    std::array<int, 4> out{0, 0, 0, 0};
    for (int i = 0; i < 4 && i < words.size(); ++i) {
        int v = 0;
        if (ParseIniInteger(words[i], v))
            out[size_t(i)] = v;
    }
    return out;
}

QList<QRect> PlacementScreens()
{
    QList<QRect> screens;
    const QSize platform = PlacementScreenSize();
    // The platform screen is taken as a rectangle at the origin and may repeat a screen Qt also
    // reports; a duplicate only repeats a check.
    if (platform.width() > 0 && platform.height() > 0)
        screens << QRect(QPoint(0, 0), platform);
    for (const QScreen* s : QGuiApplication::screens())
        screens << s->geometry();
    return screens;
}

bool RectOnScreens(const QRect& rect, const QList<QRect>& screens)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return false;
    for (const QRect& s : screens) {
        const QRect seen = rect.intersected(s);
        // A rectangle narrower than kMinVisible only has to be wholly visible. At x -100 with
        // width 120, on a screen starting at 0, 20 pixels show; that is under 32, so this screen
        // does not count.
        if (seen.width() >= std::min(kMinVisible, rect.width()) &&
            seen.height() >= std::min(kMinVisible, rect.height()))
            return true;
    }
    return false;
}

std::optional<std::array<int, 4>> UsablePlacement(const QString& value, const QList<QRect>& screens)
{
    static const QRegularExpression sep(QStringLiteral("[, ]"));
    const QStringList words = value.split(sep, Qt::SkipEmptyParts);
    // Unlike PlacementWords, fewer than four words or one word that does not parse rejects the
    // whole value.
    if (words.size() < 4)
        return std::nullopt;
    std::array<int, 4> w{};
    for (int i = 0; i < 4; ++i)
        if (!ParseIniInteger(words[i], w[size_t(i)]))
            return std::nullopt;
    for (int v : w)
        if (v < -kMaxCoordinate || v > kMaxCoordinate)
            return std::nullopt;
    // Too small to see or grab is as good as invisible.
    if (w[2] < kMinVisible || w[3] < kMinVisible || !RectOnScreens(QRect(w[0], w[1], w[2], w[3]), screens))
        return std::nullopt;
    return w;
}

bool PlacementWorthSaving(const QRect& geometry, const QList<QRect>& screens)
{
    return RectOnScreens(geometry, screens);
}

QRect TemplateShowGeometry(const TPlacementRect& placement, const QRect& current, const std::optional<QSize>& console,
                           const QSize& screen)
{
    int left = placement.Left, top = placement.Top;
    if (left < 0 || (console && left > console->width()))
        left = 5;
    if (top < 0 || (console && top > console->height()))
        top = 5;
    int width = current.width(), height = current.height();
    // The stored size wins only when it is smaller than the screen. On a 1024-wide screen, Left 10
    // and Right 810 give width 800, while Right 1100 keeps the current width.
    if (placement.Right - placement.Left < screen.width())
        width = placement.Right - placement.Left;
    if (placement.Bottom - placement.Top < screen.height())
        height = placement.Bottom - placement.Top;
    return QRect(left, top, std::max(0, width), std::max(0, height));
}

QRect ConsoleCreateGeometry(const QRect& current, const std::optional<std::array<int, 4>>& stored,
                            const std::optional<QRect>& mainWindow)
{
    if (!stored)
        return current;
    const int width = (*stored)[2], height = (*stored)[3];
    int left = current.left(), top = current.top();
    if (top < 0 || top > height)
        top = 5;
    if (left < 0 || left > width)
        left = 5;
    if (mainWindow) {
        top = mainWindow->top();
        // With the main window at left 800 and a console width of 300, left becomes 502 and the
        // console's exclusive right edge 802, covering the main window's first two columns.
        left = mainWindow->left() - width + 2;
    }
    return QRect(left, top, width, height);
}

QRect FitInDesktop(const QRect& workArea, const std::optional<int>& mainWindowWidth)
{
    // A work area 1024 wide and a main window 200 wide leave 825, one column overlapping the main
    // window.
    const int width = mainWindowWidth ? workArea.width() - *mainWindowWidth + 1 : workArea.width();
    return QRect(workArea.left(), workArea.top(), width, workArea.height());
}

void SaveMainPosition(QWidget* mainWindow, TIniFile& config)
{
    if (!mainWindow)
        return;
    // A window that is off every screen keeps the last good place.
    if (!RectOnScreens(mainWindow->frameGeometry(), PlacementScreens()))
        return;
    config.WriteString(QLatin1String(kPositionSection), PlacementKey(mainWindow->objectName()),
                       QStringLiteral("%1,%2").arg(mainWindow->x()).arg(mainWindow->y()));
}

bool RestoreMainPosition(QWidget* mainWindow, TIniFile& config)
{
    if (!mainWindow)
        return false;
    const QString key = PlacementKey(mainWindow->objectName());
    if (!config.ValueExists(QLatin1String(kPositionSection), key))
        return false;
    const auto w = PlacementWords(config.ReadString(QLatin1String(kPositionSection), key));
    // Only the first two words are used, and a word that does not parse reads as 0.
    if (std::abs(w[0]) > kMaxCoordinate || std::abs(w[1]) > kMaxCoordinate)
        return false;
    int left = w[0], top = w[1];
    if (top < 0)
        top = 5;
    if (left < 0)
        left = 5;
    // With a console, a place beyond its width or height also becomes 5. The adjusted place is
    // then checked against the screens using the window's current size.
    if (TForm_Maximized* console = ConsoleWindow()) {
        if (top > console->height())
            top = 5;
        if (left > console->width())
            left = 5;
    }
    // A place off every screen is forgotten: the caller's default is used.
    if (!RectOnScreens(QRect(QPoint(left, top), mainWindow->size()), PlacementScreens()))
        return false;
    mainWindow->move(left, top);
    return true;
}
