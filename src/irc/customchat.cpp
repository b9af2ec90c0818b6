#include "irc/customchat.h"

#include "irc/tomirc.h"
#include "net/linecipher.h"

QString NickOf(const QString& prefix)
{
    const qsizetype bang = prefix.indexOf(u'!');
    return bang < 0 ? prefix : prefix.left(bang);
}

namespace {
// Input lines kept for Up and Down; older ones are forgotten.
constexpr qsizetype kMaxHistory = 100;
} // namespace

TCustomChat::TCustomChat(Kind kind, QObject* parent) : QObject(parent), FKind(kind)
{
    FLog.SetPrivate(kind == PrivKind);
}

TCustomChat::~TCustomChat()
{
    // The derived destructors unregister; a memo that outlives us must not
    // call back into a dead object.
    if (FInput)
        FInput->SetKeyHandler({});
}

void TCustomChat::setIRC(TTomIRC* irc)
{
    if (FIRC == irc)
        return;
    if (FIRC)
        FIRC->unregisterChat(this);
    FIRC = irc;
    if (irc)
        irc->registerChat(this);
}

void TCustomChat::setInputMemo(IChatInput* memo)
{
    if (FInput.get() == memo)
        return;
    if (FInput)
        FInput->SetKeyHandler({});
    FInput.reset(memo);
    if (memo)
        memo->SetKeyHandler([this](int key, Qt::KeyboardModifiers mods) { return HandleKey(key, mods); });
}

void TCustomChat::AddLine(const QString& sender, const QString& text)
{
    // Nothing to show and nothing to log: nothing to do.
    if (text.isEmpty() || (!FView && !FLog.Enabled()))
        return;
    const QString nick = NickOf(sender);
    // A line that comes late (history a bouncer plays back) shows when it
    // was sent.
    const QString stamp = FIRC ? FIRC->StampText() : QString();
    if (FView) {
        if (stamp.isEmpty())
            FView->AddChatLine(nick, text);
        else
            FView->RenderLine(stamp + u'<' + nick + QStringLiteral("> ") + text);
    }
    logLine(nick, text, stamp);
}

void TCustomChat::logLine(const QString& nick, const QString& text, const QString& stamp)
{
    FLog.LogLine(nick, text, stamp);
}

bool TCustomChat::HandleKey(int key, Qt::KeyboardModifiers modifiers)
{
    IChatInput* memo = FInput.get();
    if (!memo)
        return false;
    if (modifiers & Qt::ControlModifier) {
        QString code;
        switch (key) {
        case Qt::Key_A:
            code = QStringLiteral("\001ACTION ");
            break;
        case Qt::Key_B:
            code = QStringLiteral("\002");
            break;
        case Qt::Key_I:
            code = QStringLiteral("\026");
            break;
        case Qt::Key_K:
            code = QStringLiteral("\003");
            break;
        case Qt::Key_S:
            code = QStringLiteral("\022");
            break;
        case Qt::Key_U:
            code = QStringLiteral("\037");
            break;
        default:
            return false;
        }
        InsertAtCaret(*memo, code);
        return true;
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const QString text = memo->Text();
        if (TrimControls(text).isEmpty())
            return false;
        FHistory << text;
        if (FHistory.size() > kMaxHistory)
            FHistory.removeFirst();
        FHistoryIndex = int(FHistory.size()) - 1;
        // Sending may run handlers that close the window; keep what we need.
        QPointer<TCustomChat> self(this);
        const QString target = FNickorRoomName;
        const QStringList lines = QString(text).remove(u'\r').split(u'\n');
        for (const QString& line : lines) {
            if (!self || !FIRC)
                break;
            FIRC->SendText(target, line);
        }
        if (self && FInput)
            FInput->SetText(QString());
        return true;
    }
    case Qt::Key_Escape:
        // Lines still waiting to be sent (a long paste) are dropped.
        if (!FIRC || FIRC->SendQueueLength() == 0)
            return false;
        FIRC->CancelSendQueue();
        return true;
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        if (FHistoryIndex < 0)
            return false;
        memo->SetText(FHistory[FHistoryIndex]);
        if (FHistoryIndex > 0)
            --FHistoryIndex;
        return true;
    case Qt::Key_Down:
    case Qt::Key_PageDown:
        if (FHistoryIndex >= int(FHistory.size()) - 1)
            return false;
        ++FHistoryIndex;
        memo->SetText(FHistory[FHistoryIndex]);
        return true;
    default:
        return false;
    }
}

namespace {
// The characters a nick may hold besides letters and digits.
bool nickChar(QChar c)
{
    return c.isLetterOrNumber() || QStringView(u"[]\\`_^{|}-").contains(c);
}
} // namespace

bool NamesNick(QStringView text, QStringView nick)
{
    if (nick.isEmpty())
        return false;
    for (qsizetype at = text.indexOf(nick, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(nick, at + 1, Qt::CaseInsensitive)) {
        const qsizetype end = at + nick.size();
        if ((at == 0 || !nickChar(text[at - 1])) && (end == text.size() || !nickChar(text[end])))
            return true;
    }
    return false;
}
