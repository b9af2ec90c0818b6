/*
 * TChatControl keeps destroy listeners in a map under increasing ids and runs them from its
 * destructor; InsertAtCaret splices text into a memo.
 */
#include "chat/chatcontrols.h"

TChatControl::~TChatControl()
{
    // Listeners may remove themselves or others while running.
    auto listeners = std::move(FListeners);
    FListeners.clear();
    for (auto& [id, f] : listeners)
        if (f)
            f();
}

int TChatControl::AddDestroyListener(std::function<void()> listener)
{
    const int id = FNextId++;
    FListeners[id] = std::move(listener);
    return id;
}

void TChatControl::RemoveDestroyListener(int id)
{
    FListeners.erase(id);
}

void InsertAtCaret(IChatInput& memo, const QString& s)
{
    const QString text = memo.Text();
    // A caret outside the text is clamped: at 99 in "abc", s is appended at 3.
    const int pos = std::clamp(memo.CaretPosition(), 0, int(text.size()));
    memo.SetText(text.left(pos) + s + text.mid(pos));
    memo.SetCaretPosition(pos + int(s.size()));
}
