#pragma once
// The output menu of the channel and query windows: the context menu of the
// output view with Copy (Ctrl+C shown; the keys are the view's own), Select
// all and Log (checked while the window's chat log is on). A window may put
// its own items above these. Copy is enabled only while the view has a
// selection, checked each time the menu opens.

#include <QObject>

class QAction;
class QMenu;
class QString;
class TCustomChat;
class TRichChat;

class TOutputMenu : public QObject {
public:
    // Adds the items to `menu`, shown on a right click in `view`; Log
    // switches the chat log of `chat` on and off (in the IRC log folder).
    TOutputMenu(QMenu* menu, TRichChat* view, TCustomChat* chat, const QString& copyText, const QString& selectAllText,
                const QString& logText);

    QAction* Copy() const { return FCopy; }
    QAction* SelectAll() const { return FSelectAll; }
    QAction* Log() const { return FLog; }

    // True once after Select all was used: the mouse release that follows in
    // the view then keeps the focus there instead of moving it to the input.
    bool TakeSelectAllUsed();

private:
    void toggleLog();

    QMenu* FMenu;
    TRichChat* FView;
    TCustomChat* FChat;
    QAction* FCopy;
    QAction* FSelectAll;
    QAction* FLog;
    bool FSelectAllUsed = false;
};
