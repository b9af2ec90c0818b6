/*
 * Keeps the console's three window menus (one-to-one, channel, other) as menus whose entries carry
 * a window handle in their data and the plain caption in a property, and maps handles back to
 * windows. All menu functions go through the one TWindowMenus instance recorded in g_menus and do
 * nothing, or report, while none exists. Handles are numbers given out on first request by
 * WindowHandle and looked up through a table of guarded pointers that drops a handle when its
 * widget is destroyed; choosing an entry brings its window to front. StdCascade and KachelCascade
 * place the windows of a handle list inside a width-by-height area.
 */
#include "ui/widgets/windowmenus.h"

#include "config/lang.h"
#include "ui/widgets/talvobox.h"
#include "ui/widgets/vorlage.h"

#include <QAction>
#include <QGuiApplication>
#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <cmath>

namespace {
// Set by the TWindowMenus constructor; the destructor clears it only while it still points at that
// instance, so a later instance stays registered.
TWindowMenus* g_menus = nullptr;
const char* const kCaptionProperty = "windowMenuCaption";
const char* const kHandleProperty = "talvoWindowHandle";

QHash<qint64, QPointer<QWidget>>& handleTable()
{
    static QHash<qint64, QPointer<QWidget>> table;
    return table;
}

// Starts at 0 and is incremented before use, so the first handle is 1 and 0 never names a window;
// lookups use 0 as "none".
qint64& lastHandle()
{
    static qint64 n = 0;
    return n;
}

// An out-of-range kind is reported as error 212003 with the operation's name.
bool validKind(int kind, const char* operation)
{
    if (kind >= wk_OneToOne && kind <= wk_Other)
        return true;
    ShowError(212003, QString(), QLatin1String(operation));
    return false;
}

QString captionOf(const QAction* a)
{
    // The caption as given; the action text may hold doubled ampersands or a hot-key marker, so
    // comparisons use this instead.
    return a->property(kCaptionProperty).toString();
}

qint64 tagOf(const QAction* a)
{
    return a->data().toLongLong();
}

// The entries of a menu (separators and the like are none).
QList<QAction*> entries(const QMenu* menu)
{
    // Only actions made by newEntry carry data (the handle); a null menu gives an empty list.
    QList<QAction*> out;
    if (menu)
        for (QAction* a : menu->actions())
            if (a->data().isValid())
                out << a;
    return out;
}

QString escapedForMenu(const QString& caption)
{
    // Doubled so the menu shows a literal ampersand instead of taking it as a hot-key marker.
    return QString(caption).replace(u'&', QStringLiteral("&&"));
}

// The menu text of a caption with a hot key of its own: the first letter or
// digit not taken by an entry above it.
QString withHotKey(const QString& caption, QSet<QChar>& used)
{
    // Letters are compared in lower case. Example: "Anna" with 'a' already used skips 'A', takes
    // 'n' and gives "A&nna".
    for (qsizetype i = 0; i < caption.size(); ++i) {
        const QChar c = caption[i];
        if (!c.isLetterOrNumber() || used.contains(c.toLower()))
            continue;
        used.insert(c.toLower());
        return escapedForMenu(caption.left(i)) + u'&' + escapedForMenu(caption.mid(i));
    }
    return escapedForMenu(caption);
}

QAction* newEntry(QMenu* menu, const QString& caption, const QString& name, qint64 handle)
{
    // The object name is the kind name plus the handle, e.g. "onetoone7".
    auto* a = new QAction(escapedForMenu(caption), menu);
    a->setObjectName(name + QString::number(handle));
    a->setProperty(kCaptionProperty, caption);
    a->setData(handle);
    // The window is looked up when the entry is chosen, so an entry of a destroyed window does
    // nothing; the action as context ends the connection with it.
    QObject::connect(a, &QAction::triggered, a, [handle] {
        if (QWidget* w = WindowFromHandle(handle))
            BringWindowToFront(w);
    });
    menu->addAction(a);
    return a;
}

void setCaption(QAction* a, const QString& caption)
{
    a->setProperty(kCaptionProperty, caption);
    a->setText(escapedForMenu(caption));
}

QString numbered(const QString& caption, qsizetype n)
{
    return caption + QStringLiteral(" (") + QString::number(n) + u')';
}

// Kinds 1 and 2: pass n renames an equal caption to "caption (n)" until a
// pass finds none equal.
int addOneToOne(QMenu* menu, const QString& caption, qint64 handle, const QString& name)
{
    // Returns 1 when this handle already has an entry under the caption reached, 0 after adding.
    // Example: entries "Bob" (other handle) and "Bob (1)" (other handle): pass 1 leaves "Bob (1)",
    // pass 2 gives "Bob (2)", pass 3 finds no match, so "Bob (2)" is added.
    QString current = caption;
    for (int n = 1;; ++n) {
        bool renamed = false;
        for (const QAction* a : entries(menu)) {
            if (captionOf(a) != current)
                continue;
            if (tagOf(a) == handle)
                return 1;
            current = numbered(caption, n);
            renamed = true;
        }
        if (!renamed)
            break;
    }
    newEntry(menu, current, name, handle);
    return 0;
}

// Kind 3: an entry of this window takes the caption; an equal caption of
// another window makes it "caption (position)", and the scan starts again.
int addModul(QMenu* menu, const QString& caption, qint64 handle)
{
    // The number comes from the clashing entry's position: with "Log" first in the menu for
    // another window, a new "Log" becomes "Log (1)". Meeting any entry of this handle returns 1,
    // renaming it when its caption differs from the one reached so far.
    QString current = caption;
    const QList<QAction*> list = entries(menu);
    // Each scan that renames sets the caption from one entry's position, so
    // a scan per entry (and one more) always ends it.
    for (qsizetype scan = 0; scan <= list.size(); ++scan) {
        bool renamed = false;
        for (qsizetype i = 0; i < list.size(); ++i) {
            QAction* a = list[i];
            if (captionOf(a) != current) {
                if (tagOf(a) == handle) {
                    setCaption(a, current);
                    return 1;
                }
                continue;
            }
            if (tagOf(a) == handle)
                return 1;
            current = numbered(caption, i + 1);
            renamed = true;
        }
        if (!renamed)
            break;
    }
    newEntry(menu, current, QStringLiteral("onetoone"), handle);
    return 0;
}

// Template windows keep their own minimised state (also as child windows), which the widget's
// window state would not show.
bool isMinimized(QWidget* w)
{
    if (auto* t = qobject_cast<Tvorlage*>(w))
        return t->IsMinimizedWindow();
    return w->isMinimized();
}

// Puts a window at r in its normal state and in front.
void placeWindow(QWidget* w, const QRect& r)
{
    // A maximised window is restored first so the new geometry becomes its normal placement.
    if (auto* t = qobject_cast<Tvorlage*>(w)) {
        if (t->IsMaximizedWindow())
            t->RestoreWindow();
    } else if (w->isWindow() && (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        w->showNormal();
    }
    w->setGeometry(r);
    w->show();
    // Top-level windows have no stacking order on the offscreen platform,
    // which would say so on every attempt.
    if (!w->isWindow() || QGuiApplication::platformName() != QLatin1String("offscreen"))
        w->raise();
}

// The windows of a handle list; a handle without a window is reported.
QList<QWidget*> windowsOf(const QStringList& handles, const char* location, const QString& failed)
{
    // Unparsable or unknown handles are reported as error 202001 with `failed` and skipped; the
    // other windows keep the list's order.
    QList<QWidget*> out;
    for (const QString& h : handles) {
        bool ok = false;
        const qint64 n = h.toLongLong(&ok);
        QWidget* w = ok ? WindowFromHandle(n) : nullptr;
        if (!w) {
            ShowError(202001, failed, QLatin1String(location));
            continue;
        }
        out << w;
    }
    return out;
}
} // namespace

// ---------------------------------------------------------------------------

TWindowMenus::TWindowMenus(QWidget* parent) : QObject(parent)
{
    // Menus are indexed by kind minus one; the placeholder with one disabled entry is shown when a
    // kind has no entries.
    static const char* const names[] = {"menu_onetoone", "menu_channel", "menu_modules"};
    for (int k = 0; k < 3; ++k) {
        FMenus[k] = new QMenu(parent);
        FMenus[k]->setObjectName(QLatin1String(names[k]));
    }
    FPlaceholder = new QMenu(parent);
    FPlaceholder->setObjectName(QStringLiteral("menu_empty"));
    QAction* empty = FPlaceholder->addAction(LangText(QStringLiteral("Menu"), 1));
    empty->setObjectName(QStringLiteral("empty"));
    empty->setEnabled(false);
    g_menus = this;
}

TWindowMenus::~TWindowMenus()
{
    if (g_menus == this)
        g_menus = nullptr;
    for (QMenu* m : FMenus)
        delete m;
    delete FPlaceholder;
}

QMenu* TWindowMenus::Menu(int kind) const
{
    // An out-of-range kind gives null without a report.
    return kind >= wk_OneToOne && kind <= wk_Other ? FMenus[kind - 1] : nullptr;
}

TWindowMenus* WindowMenus()
{
    return g_menus;
}

bool menus_exist()
{
    return g_menus != nullptr;
}

// Returns 2 for an invalid kind; 3 when no menus exist, reported with the console text 74, 75 or
// 76 for kinds 1 to 3; otherwise addOneToOne's or addModul's 1 (already listed) or 0 (added).
int menu_add(int kind, const QString& caption, qint64 handle)
{
    static const char* const locations[] = {"add_onetoone", "add_channel", "add_modul"};
    if (!validKind(kind, "menu_add"))
        return 2;
    if (!g_menus) {
        ShowError(212001, LangText(QStringLiteral("console"), 73 + kind), QLatin1String(locations[kind - 1]));
        return 3;
    }
    QMenu* menu = g_menus->Menu(kind);
    switch (kind) {
    case wk_OneToOne:
        return addOneToOne(menu, caption, handle, QStringLiteral("onetoone"));
    case wk_Channel:
        return addOneToOne(menu, caption, handle, QStringLiteral("channel"));
    default:
        return addModul(menu, caption, handle);
    }
}

// Removes the first entry of this handle only; 0 on removal, 4 for an invalid kind, no menus or no
// such entry.
int menu_delete(int kind, qint64 handle)
{
    if (!validKind(kind, "menu_delete") || !g_menus)
        return 4;
    for (QAction* a : entries(g_menus->Menu(kind)))
        if (tagOf(a) == handle) {
            delete a;
            return 0;
        }
    return 4;
}

// Removes at most one entry per call, trying the kinds in order; ForgetWindowEntries repeats it
// until it returns 4.
int menu_deleteAll(qint64 handle)
{
    if (!g_menus)
        return 4;
    for (int kind : {wk_OneToOne, wk_Channel, wk_Other})
        if (menu_delete(kind, handle) == 0)
            return 0;
    return 4;
}

QStringList menu_getitems(int kind)
{
    QStringList out;
    if (!validKind(kind, "menu_getitems") || !g_menus)
        return out;
    for (const QAction* a : entries(g_menus->Menu(kind)))
        out << captionOf(a);
    return out;
}

QStringList menu_allHandles()
{
    QStringList out;
    if (!g_menus)
        return out;
    for (int kind : {wk_Other, wk_OneToOne, wk_Channel})
        for (const QAction* a : entries(g_menus->Menu(kind)))
            out << QString::number(tagOf(a));
    return out;
}

// Hot keys are handed out again on every show, top to bottom, so they follow the current entries.
void menu_show(int kind, const QPoint& screenPos)
{
    if (!validKind(kind, "menu_show") || !g_menus)
        return;
    QMenu* menu = g_menus->Menu(kind);
    const QList<QAction*> list = entries(menu);
    if (list.isEmpty()) {
        g_menus->Placeholder()->popup(screenPos);
        return;
    }
    QSet<QChar> used;
    for (QAction* a : list)
        a->setText(withHotKey(captionOf(a), used));
    menu->popup(screenPos);
}

// Returns the first entry with an equal caption; 0 when there is none.
qint64 menu_caption2Handle(int kind, const QString& caption)
{
    if (!validKind(kind, "menu_caption2Handle") || !g_menus)
        return 0;
    for (const QAction* a : entries(g_menus->Menu(kind)))
        if (captionOf(a) == caption)
            return tagOf(a);
    return 0;
}

// ---------------------------------------------------------------------------

int StdCascade(const QStringList& handles, int width, int height)
{
    // n counts every handle, including those without a window and minimised ones, so it sizes the
    // columns; -1 is returned when nothing was placed. Example: H 600, W 900, 30 handles: 25 per
    // column, 2 columns, step 300, windows 450 by 232, each 6 right and 16 down, the 26th starting
    // at x 300.
    const QList<QWidget*> windows = windowsOf(handles, "StdCascade", QStringLiteral("GetWindowPlacement failed."));
    const int n = int(handles.size());
    if (n == 0)
        return -1;
    const int W = width, H = height;
    // An area too low for one step of 16 pixels still takes one window per
    // column.
    const int perColumn = std::max(1, (2 * H / 3) / 16);
    const int columns = (n - 1) / perColumn + 1;
    const int step = (2 * W / 3) / columns;
    // With one column the width is still halved, never below 320.
    const int w = std::max(W / std::max(columns, 2), 320);
    const int h = std::max(H / 3, 232);
    int x = 0, y = 0, origin = 0, result = -1;
    for (QWidget* win : windows) {
        if (isMinimized(win))
            continue;
        placeWindow(win, QRect(x, y, w, h));
        result = 1;
        x += 6;
        y += 16;
        if (y >= 2 * H / 3) {
            y = 0;
            origin += step;
            x = origin;
        }
    }
    return result;
}

// Only the tile mode is accepted here; any other mode is reported as error 202002. Minimised
// windows are left out before counting.
int KachelCascade(const QStringList& handles, int width, int height, int mode)
{
    if (mode != am_Tile) {
        ShowError(202002, QString(), QStringLiteral("KachelCascade"));
        return -1;
    }
    QList<QWidget*> windows = windowsOf(handles, "KachelCascade", QStringLiteral("GetWindowPlacement failed."));
    windows.removeIf([](QWidget* w) { return isMinimized(w); });
    const int v = int(windows.size());
    if (v == 0)
        return -1;
    const int W = width, H = height;
    const int columns = std::max(1, int(std::floor(std::sqrt(double(v)))));
    int rows = v / columns;
    // The first (columns - v mod columns) columns take `rows` windows, the
    // others one more.
    const int shortColumns = columns - v % columns;
    const int columnWidth = W / columns;
    // Example: 5 windows in 800 by 600: 2 columns of 400; the first column takes 2 windows 300
    // high, after which rows becomes 3 and the second takes 3 windows 200 high.
    int rowHeight = H / rows;
    int x = 0, y = 0, placed = 0;
    for (QWidget* win : windows) {
        placeWindow(win, QRect(x, y, columnWidth, rowHeight));
        ++placed;
        y += rowHeight;
        // Half a row of tolerance stops the leftover of an uneven division from starting an extra
        // row (601 high with rows 200: after 3 windows y is 600, past 500).
        if (y >= H - rowHeight / 2) {
            if (placed == shortColumns * rows) {
                ++rows;
                rowHeight = H / rows;
            }
            y = 0;
            x += columnWidth;
        }
    }
    return 1;
}

int ArrangeWindows(const QStringList& handles, int width, int height, int mode)
{
    // Every mode other than cascade goes to KachelCascade, which rejects any mode but tile.
    return mode == am_Cascade ? StdCascade(handles, width, height) : KachelCascade(handles, width, height, mode);
}

// ---------------------------------------------------------------------------

qint64 WindowHandle(const QWidget* window)
{
    // The handle is kept as a widget property, so repeated calls return the same number; null
    // gives 0. Destruction removes the handle from the table.
    if (!window)
        return 0;
    const QVariant v = window->property(kHandleProperty);
    if (v.isValid())
        return v.toLongLong();
    const qint64 h = ++lastHandle();
    auto* w = const_cast<QWidget*>(window);
    w->setProperty(kHandleProperty, h);
    handleTable().insert(h, w);
    QObject::connect(w, &QObject::destroyed, [h] { handleTable().remove(h); });
    return h;
}

void ForgetWindowEntries(const QWidget* window)
{
    // A window that was never given a handle gets none here.
    const QVariant v = window ? window->property(kHandleProperty) : QVariant();
    if (!v.isValid())
        return;
    while (menu_deleteAll(v.toLongLong()) == 0) {
    }
}

QWidget* WindowFromHandle(qint64 handle)
{
    // An unknown handle or a destroyed window gives null.
    return handleTable().value(handle).data();
}

void BringWindowToFront(QWidget* window)
{
    if (!window)
        return;
    // Template windows leave their own minimised state and become the active template before the
    // window system activation.
    if (auto* t = qobject_cast<Tvorlage*>(window)) {
        if (t->IsMinimizedWindow())
            t->RestoreWindow();
        t->show();
        t->ActivateAmongTemplates();
        t->activateWindow();
        return;
    }
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}
