#pragma once
// TAvatarMemo: the chat input. It implements IChatInput, so a chat object
// can bind it and install its key handler; every key press goes to that
// handler first and is swallowed when the handler takes it.
//
// Sending. Enter does not break the line (Ctrl+Enter does, and pasted text
// may hold several lines). On the key-up of Enter without Ctrl the memo
// takes the lines after the last line already sent, each followed by CR LF,
// fires OnSendText(Sender, Text, ClearMemo) with ClearMemo true, clears the
// memo when ClearMemo stayed true (otherwise it remembers its last line as
// sent) and lets its Animator react to the text.
//
// With a chat object bound, that object already sent the text on the
// key-down of the same Enter (and took the key); the key-up then only clears
// the memo and animates, so the text goes out once and the avatar reacts
// once. The key-up does its part only for an Enter whose key-down this memo
// saw and (with a key handler installed) the handler took; a repeated
// key-down of a held Enter is swallowed until the key-up has cleared the
// memo. Without a key handler the memo sends through OnSendText alone; a
// blank text sends nothing.
//
// Misspelt words are underlined as they are typed (spellhighlighter.h); the
// memo's own context menu (where its window sets none) offers suggestions
// and "add to the dictionary" above the usual editing items.

#include "chat/chatcontrols.h"
#include "ui/widgets/avataranimator.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <functional>

class TAvatarMemo : public QPlainTextEdit, public IChatInput {
    Q_OBJECT
public:
    explicit TAvatarMemo(QWidget* parent = nullptr);
    ~TAvatarMemo() override;

    // IChatInput
    QString Text() const override;
    void SetText(const QString& text) override;
    int CaretPosition() const override;
    void SetCaretPosition(int position) override;

    // The avatar that reacts to what is sent (not owned; forgotten when it
    // is destroyed).
    TAvatarAnimator* Animator() const { return FAnimator; }
    void SetAnimator(TAvatarAnimator* animator) { FAnimator = animator; }

    // Index of the last line already sent (-1: none).
    int LastSentLine() const { return FLastSent; }
    // The send step of the Enter key-up (public for the window's own use).
    void SendLines();

    std::function<void(TAvatarMemo& sender, const QString& text, bool& clearMemo)> OnSendText;

    // The context menu on screen (the memo's own), or null.
    QMenu* ContextMenu() const { return FContextMenu; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QPointer<TAvatarAnimator> FAnimator;
    QPointer<QMenu> FContextMenu;
    int FLastSent = -1;
    bool FEnterArmed = false;
};
