/*
 * Adds Copy, Select all and Log to a given menu and connects them to the output view and the chat.
 * The constructor creates the actions, switches the view to a custom context menu, and re-checks
 * whether Copy is enabled each time the menu opens. Select all sets a flag that TakeSelectAllUsed
 * returns once and then clears. toggleLog turns the chat's log on or off and copies the resulting
 * state to the check mark.
 */
#include "ui/irc/outputmenu.h"

#include "irc/customchat.h"
#include "irc/tomirc.h"
#include "ui/irc/fchannel.h"
#include "ui/widgets/richchat.h"

#include <QAction>
#include <QMenu>

// The menu is the QObject parent, so this object is deleted together with the menu.
TOutputMenu::TOutputMenu(QMenu* menu, TRichChat* view, TCustomChat* chat, const QString& copyText,
                         const QString& selectAllText, const QString& logText)
    : QObject(menu), FMenu(menu), FView(view), FChat(chat)
{
    FCopy = menu->addAction(copyText);
    FCopy->setObjectName(QStringLiteral("mi_copy"));
    FCopy->setShortcut(QKeySequence::Copy);
    FCopy->setShortcutVisibleInContextMenu(true);
    FCopy->setShortcutContext(Qt::WidgetShortcut); // shown only; the keys are the view's own
    FSelectAll = menu->addAction(selectAllText);
    FSelectAll->setObjectName(QStringLiteral("mi_selectall"));
    menu->addSeparator();
    FLog = menu->addAction(logText);
    FLog->setObjectName(QStringLiteral("mi_log"));
    FLog->setCheckable(true);
    FLog->setChecked(false);

    connect(FCopy, &QAction::triggered, view, &QTextEdit::copy);
    connect(FSelectAll, &QAction::triggered, this, [this] {
        FView->selectAll();
        FSelectAllUsed = true;
        FView->setFocus();
    });
    connect(FLog, &QAction::triggered, this, [this] { toggleLog(); });
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        FCopy->setEnabled(FView->textCursor().hasSelection());
        FMenu->popup(FView->mapToGlobal(pos));
    });
}

bool TOutputMenu::TakeSelectAllUsed()
{
    // Returns the old value and resets it, so a second call returns false until Select all is used
    // again.
    return std::exchange(FSelectAllUsed, false);
}

void TOutputMenu::toggleLog()
{
    // The folder is set before switching, so a log that is being switched on opens there.
    FChat->setProtokollfileDir(TfChannel::LogDirectory());
    FChat->setEnableProtokoll(!FChat->EnableProtokoll());
    // A log that cannot be opened switches itself off again.
    FLog->setChecked(FChat->EnableProtokoll());
}
