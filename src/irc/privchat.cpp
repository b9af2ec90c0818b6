/*
 * Shows a private chat's lines, first passing each non-empty line from another nick to
 * OnIncommingMessage when set.
 */
#include "irc/privchat.h"

#include "irc/tomirc.h"

TPrivChat::TPrivChat(QObject* parent) : TCustomChat(PrivKind, parent) {}

TPrivChat::~TPrivChat()
{
    setIRC(nullptr);
}

void TPrivChat::AddLine(const QString& sender, const QString& text)
{
    TTomIRC* irc = IRC();
    if (OutputColorMemo() && !text.isEmpty() && OnIncommingMessage && irc && !irc->SameNick(sender, irc->Nick())) {
        // The handler may delete this chat; the guarded pointer then turns null, and the line is
        // not shown.
        QPointer<TPrivChat> self(this);
        OnIncommingMessage(*irc, text);
        if (!self)
            return;
    }
    TCustomChat::AddLine(sender, text);
}
