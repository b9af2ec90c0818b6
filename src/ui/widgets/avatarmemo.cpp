/*
 * Handles Enter for the chat input. A key handler gets each press first. A plain Enter's key-down
 * arms the memo, and the matching key-up, or the loss of focus, sends the unsent lines through
 * OnSendText. FEnterArmed ties a key-down to its key-up and swallows repeats, while FLastSent
 * marks the last line already sent.
 */
#include "ui/widgets/avatarmemo.h"

#include "ui/widgets/avataranimator.h"
#include "ui/widgets/spellhighlighter.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QTextBlock>

namespace {
bool isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}
} // namespace

TAvatarMemo::TAvatarMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setUndoRedoEnabled(true);
    TSpellHighlighter::Attach(this);
}

TAvatarMemo::~TAvatarMemo() = default;

QString TAvatarMemo::Text() const
{
    return toPlainText();
}

void TAvatarMemo::SetText(const QString& text)
{
    setPlainText(text);
    SetCaretPosition(int(toPlainText().size()));
    // New text has not been sent, so every line counts as unsent again.
    FLastSent = -1;
}

int TAvatarMemo::CaretPosition() const
{
    return textCursor().position();
}

void TAvatarMemo::SetCaretPosition(int position)
{
    QTextCursor c = textCursor();
    // Clamped, so a negative position lands on the start and one past the end lands on the end.
    c.setPosition(std::clamp(position, 0, int(toPlainText().size())));
    setTextCursor(c);
}

void TAvatarMemo::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // A held Enter repeats its key-down; the text must not go out again
    // before the key-up has cleared the memo.
    if (isEnter(key) && !ctrl && FEnterArmed) {
        event->accept();
        return;
    }
    if (HandleKey(key, event->modifiers())) {
        if (isEnter(key) && !ctrl)
            FEnterArmed = true;
        event->accept();
        return;
    }
    // Reached only when the handler declined the key. Ctrl+Enter breaks the line. A plain Enter
    // arms itself only when no key handler is installed; with one installed, it is swallowed and
    // sends nothing.
    if (isEnter(key)) {
        if (ctrl)
            textCursor().insertBlock();
        else if (!GetKeyHandler())
            FEnterArmed = true;
        // Enter alone never breaks the line.
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TAvatarMemo::keyReleaseEvent(QKeyEvent* event)
{
    if (isEnter(event->key()) && !(event->modifiers() & Qt::ControlModifier) && FEnterArmed) {
        FEnterArmed = false;
        SendLines();
        event->accept();
        return;
    }
    QPlainTextEdit::keyReleaseEvent(event);
}

void TAvatarMemo::focusOutEvent(QFocusEvent* event)
{
    // The key-up of an Enter that left with the focus belongs to nobody;
    // finish the send here so the memo does not keep sent text.
    if (FEnterArmed) {
        FEnterArmed = false;
        SendLines();
    }
    QPlainTextEdit::focusOutEvent(event);
}

void TAvatarMemo::contextMenuEvent(QContextMenuEvent* event)
{
    // Only one menu of the memo's own is open at a time; the previous one, deleted on close, is
    // closed first.
    if (FContextMenu)
        FContextMenu->close();
    QMenu* menu = createStandardContextMenu(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    TSpellHighlighter::AddMenuItems(menu, this, event->pos());
    FContextMenu = menu;
    menu->popup(event->globalPos());
    event->accept();
}

void TAvatarMemo::SendLines()
{
    QString text;
    const QTextDocument* doc = document();
    // Starts after the last sent line: with -1 this is block 0, the whole text, and with FLastSent
    // 2 it takes blocks 3 onward.
    for (QTextBlock b = doc->findBlockByNumber(FLastSent + 1); b.isValid(); b = b.next())
        text += b.text() + QStringLiteral("\r\n");
    if (text.trimmed().isEmpty())
        return;
    bool clearMemo = true;
    // OnSendText may destroy the memo; the guard stops the later steps from touching a dead
    // object.
    QPointer<TAvatarMemo> self(this);
    if (OnSendText)
        OnSendText(*this, text, clearMemo);
    if (!self)
        return;
    if (clearMemo) {
        clear();
        FLastSent = -1;
    } else {
        // Keeps the text but marks every present line as sent, so the next Enter sends only lines
        // added later.
        FLastSent = doc->blockCount() - 1;
    }
    if (FAnimator)
        FAnimator->ReactTo(text);
}
