#pragma once
// The window list behind the console's window menus. Every secondary window
// registers with a kind, a caption and its window handle while it is open:
//
//   kind 1  one-to-one windows: peer chats, peer file transfers, IRC queries,
//           IRC DCC chats and sends              (entries "onetoone<handle>")
//   kind 2  IRC channel windows, by room name    (entries "channel<handle>")
//   kind 3  every other window: modules, web windows, the messenger, options,
//           the chat-room dialog                 (entries "onetoone<handle>")
//
// Equal captions are told apart by a number: two queries with Bob are listed
// as "Bob" and "Bob (1)", a third as "Bob (2)". A kind-3 window registered
// again under a new title keeps its one entry with the new caption (a web
// window follows its page title that way). Choosing an entry shows that
// window normally and brings it to the front; a menu without entries shows
// one disabled placeholder entry.
//
// The menus are created with the console and go with it; without them
// menu_add reports error 212001 and answers 3. A kind outside 1..3 is
// reported as error 212003 (the operation's name as location).
//
// Window handles are the program's own numbers for its windows
// (WindowHandle), positive and never reused during a run; entries carry them
// as their tags. Windows register themselves (Tvorlage::AddToWindowMenu)
// and leave every menu when they are destroyed, so no entry outlives its
// window.
//
// The arrangements place the windows of a list of handles in an area (the
// console's inner panel): cascade (StdCascade) in columns of overlapping
// windows, tile (KachelCascade) side by side in columns; minimised windows
// are left where they are.

#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

class QAction;
class QMenu;
class QWidget;

enum TWindowMenuKind { wk_OneToOne = 1, wk_Channel = 2, wk_Other = 3 };
enum TArrangeMode { am_Cascade = 0, am_Tile = 2 };

// The four menus (one per kind and the placeholder). The console creates
// them and frees them; there is at most one set.
class TWindowMenus : public QObject {
    Q_OBJECT
public:
    explicit TWindowMenus(QWidget* parent);
    ~TWindowMenus() override;

    // The menu of kind 1..3; null for any other kind.
    QMenu* Menu(int kind) const;
    QMenu* Placeholder() const { return FPlaceholder; }

private:
    QMenu* FMenus[3] = {nullptr, nullptr, nullptr};
    QMenu* FPlaceholder = nullptr;
};

// The menus while the console exists, else null.
TWindowMenus* WindowMenus();
bool menus_exist();

// 0 added; 1 already registered (for kind 3 also when the entry took the
// new caption); 2 bad kind; 3 menus not created.
int menu_add(int kind, const QString& caption, qint64 handle);
// The entry of this window in one kind: 0 removed, 4 not found or bad kind.
int menu_delete(int kind, qint64 handle);
// The first entry of this window in kind 1, 2, then 3: 0 removed, 4 none.
int menu_deleteAll(qint64 handle);
// The captions of a kind, in menu order.
QStringList menu_getitems(int kind);
// Every handle (decimal): kind 3 first, then kind 1, then kind 2.
QStringList menu_allHandles();
// Pops the kind's menu up at a screen point (the placeholder when empty).
void menu_show(int kind, const QPoint& screenPos);
// The handle of the kind's entry with this caption, 0 when none.
qint64 menu_caption2Handle(int kind, const QString& caption);

// Arranging: -1 when nothing was placed (no handles, all minimised, or an
// unknown mode), else 1. The area is width x height pixels of the windows'
// parent.
int StdCascade(const QStringList& handles, int width, int height);
int KachelCascade(const QStringList& handles, int width, int height, int mode = am_Tile);
int ArrangeWindows(const QStringList& handles, int width, int height, int mode);

// The handle of a window (given on first use), and the window of a handle
// (null once it is gone).
qint64 WindowHandle(const QWidget* window);
QWidget* WindowFromHandle(qint64 handle);
// Removes every entry of a window from every menu (a window going away).
void ForgetWindowEntries(const QWidget* window);
// What choosing a window's menu entry does: the window is shown (restored
// when minimised) and brought to the front.
void BringWindowToFront(QWidget* window);
