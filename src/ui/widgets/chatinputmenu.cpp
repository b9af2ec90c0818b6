/*
 * Builds the input's context menu from a fixed item table and tags each action with its number. It
 * takes over the memo's context-menu request to update the enabled states and add the spelling
 * items before popping up. Choosing an item calls Execute. Execute either runs an editing action
 * on the memo or inserts a formatting control code at the caret and returns focus to the memo.
 */
#include "ui/widgets/chatinputmenu.h"

#include "chat/chatcontrols.h"
#include "config/lang.h"
#include "ui/widgets/avatarmemo.h"
#include "ui/widgets/chatcolorgrid.h"
#include "ui/widgets/spellhighlighter.h"

#include <QPointer>

namespace {
struct Item {
    int tag;
    int text; // UChannel text; 0: a separator
    const char* name;
};
// Table order is menu order, and a tag of 0 adds a separator instead of an action.
constexpr Item kItems[] = {
    {1, 19, "mi_bold"},  {2, 30, "mi_italic"}, {3, 20, "mi_underline"}, {4, 21, "mi_color"},      {5, 22, "mi_symbol"},
    {7, 23, "mi_fixed"}, {0, 0, nullptr},      {6, 24, "mi_action"},    {0, 0, nullptr},          {10, 25, "mi_undo"},
    {11, 26, "mi_copy"}, {12, 27, "mi_paste"}, {13, 28, "mi_delete"},   {14, 29, "mi_selectall"},
};
} // namespace

TChatInputMenu::TChatInputMenu(TAvatarMemo* memo, QWidget* parent) : QMenu(parent), FMemo(memo)
{
    setObjectName(QStringLiteral("popup_input"));
    for (const Item& i : kItems) {
        if (i.tag == 0) {
            addSeparator();
            continue;
        }
        QAction* a = addAction(LangText(QStringLiteral("UChannel"), i.text));
        a->setObjectName(QLatin1String(i.name));
        a->setData(i.tag);
        connect(a, &QAction::triggered, this, [this, tag = i.tag] { Execute(tag); });
    }
    // With the custom policy, the memo emits customContextMenuRequested instead of running its own
    // contextMenuEvent.
    memo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(memo, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const bool selection = FMemo->textCursor().hasSelection();
        // Undo, Copy and Delete are re-enabled or disabled on each popup, while Paste and Select
        // all stay enabled.
        ItemByTag(10)->setEnabled(FMemo->document()->isUndoAvailable());
        ItemByTag(11)->setEnabled(selection);
        ItemByTag(13)->setEnabled(selection);
        TSpellHighlighter::AddMenuItems(this, FMemo, pos);
        popup(FMemo->mapToGlobal(pos));
    });
}

QAction* TChatInputMenu::ItemByTag(int tag) const
{
    for (QAction* a : actions())
        if (a->data().toInt() == tag)
            return a;
    return nullptr;
}

void TChatInputMenu::Execute(int tag)
{
    QString code;
    switch (tag) {
    case 1:
        code = QStringLiteral("\002");
        break;
    case 2:
        code = QStringLiteral("\026");
        break;
    case 3:
        code = QStringLiteral("\037");
        break;
    case 4: {
        // The dialog runs its own loop; the window may be gone afterwards.
        QPointer<TAvatarMemo> memo(FMemo);
        const TChatColorChoice c = ChooseChatColors();
        if (!memo)
            return;
        // Example: foreground 4 on background 0 inserts the colour code followed by "4,0".
        code = QStringLiteral("\003%1,%2").arg(c.Foreground).arg(c.Background);
        break;
    }
    case 5:
        code = QStringLiteral("\022");
        break;
    case 6:
        code = QStringLiteral("\001ACTION ");
        break;
    case 7:
        code = QStringLiteral("\021");
        break;
    case 10:
        FMemo->undo();
        return;
    case 11:
        FMemo->copy();
        return;
    case 12:
        FMemo->paste();
        return;
    case 13:
        FMemo->textCursor().removeSelectedText();
        return;
    case 14:
        FMemo->selectAll();
        return;
    default:
        return;
    }
    InsertAtCaret(*FMemo, code);
    FMemo->setFocus();
}
