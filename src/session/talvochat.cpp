/*
 * Shows received peer messages in the output view and sends typed input through callbacks the
 * connection attaches. Enter turns the input into MSG lines and schedules avatar tags; Ctrl
 * letters insert control characters; PageUp and PageDown recall the input history. The first
 * avatar tag waits on a single-shot timer, and later tags go out at once. The destructor calls the
 * connection's close callback at most once.
 */
#include "session/talvochat.h"

#include "config/ini.h"
#include "config/settings.h"

#include <QRegularExpression>

namespace {
// Default only; setFirstTagDelay changes the timer interval.
constexpr int kFirstTagDelayMs = 3000;
const char* const kAvatarTag = "TAICAV319:";
}  // namespace

TTalvoChat::TTalvoChat(QObject* parent) : QObject(parent)
{
    FTagTimer.setSingleShot(true);
    FTagTimer.setInterval(kFirstTagDelayMs);
    connect(&FTagTimer, &QTimer::timeout, this, &TTalvoChat::sendAvatarTag);
}

TTalvoChat::~TTalvoChat()
{
    if (FInput)
        FInput->SetKeyHandler(nullptr);
    // Moving the close callback out and clearing send and lookup first means the callback finds
    // this chat already disconnected.
    auto closed = std::move(FClosed);
    FSend = nullptr;
    FLookup = nullptr;
    if (closed)
        closed();
}

void TTalvoChat::setInputMemo(IChatInput* memo)
{
    if (FInput)
        FInput->SetKeyHandler(nullptr);
    FInput.reset(memo);
    if (memo)
        memo->SetKeyHandler([this](int key, Qt::KeyboardModifiers m) { return HandleKey(key, m); });
}

void TTalvoChat::attachConnection(SendFn send, LookupFn lookup, std::function<void()> closed)
{
    FSend = std::move(send);
    FLookup = std::move(lookup);
    FClosed = std::move(closed);
}

void TTalvoChat::detachConnection()
{
    FSend = nullptr;
    FLookup = nullptr;
    FClosed = nullptr;
    // A first tag still pending is dropped.
    FTagTimer.stop();
}

void TTalvoChat::Receive(const QString& sender, const QString& text)
{
    if (!FOutput || text.isEmpty())
        return;
    // The callback also sees avatar tag lines, which are then kept out of the view.
    if (OnIncommingMessage && sender != FOwnTid)
        OnIncommingMessage(*this, text);
    if (text.contains(QLatin1String(kAvatarTag)))
        return;
    // Without a lookup the raw TID is shown.
    const QString name = FLookup ? FLookup(sender) : sender;
    FOutput->AddChatLine(name, text);
}

void TTalvoChat::sendAvatarTag()
{
    if (FSend)
        FSend(QStringLiteral("MSG"), QLatin1String(kAvatarTag) + Settings::AvatarSelf.String());
}

bool TTalvoChat::HandleKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (!FInput)
        return false;
    if (modifiers & Qt::ControlModifier) {
        QChar code;
        switch (key) {
        case Qt::Key_B: code = QChar(0x02); break;
        case Qt::Key_I: code = QChar(0x16); break;
        case Qt::Key_K: code = QChar(0x03); break;
        case Qt::Key_S: code = QChar(0x12); break;
        case Qt::Key_U: code = QChar(0x1F); break;
        // Other Ctrl combinations are left to the memo.
        default: return false;
        }
        InsertAtCaret(*FInput.get(), QString(code));
        return true;
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const QString text = FInput->Text();
        // Blank input is not consumed, so the memo handles the key itself.
        if (text.trimmed().isEmpty())
            return false;
        FHistory.append(text);
        // The index points at the newest entry, so PageUp first recalls what was just sent.
        FHistoryIndex = int(FHistory.size()) - 1;
        // Example: "a\nb\n" splits into "a", "b", ""; the trailing empty line is dropped, so two
        // MSG lines go out.
        QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
        if (lines.size() > 1 && lines.last().isEmpty())
            lines.removeLast();
        for (const QString& l : lines)
            if (FSend)
                FSend(QStringLiteral("MSG"), l);
        // The first avatar tag follows the first message after a pause, so
        // the partner's window is open to take it; later tags follow at once.
        // The pause runs on a timer rather than blocking the window.
        if (FFirstMessage) {
            FFirstMessage = false;
            FTagTimer.start();
        } else if (!FTagTimer.isActive()) {
            sendAvatarTag();
        }
        return true;
    }
    case Qt::Key_PageUp:
        // Shows the entry, then steps back, stopping at 0; returning false leaves the key to the
        // memo as well.
        if (FHistoryIndex >= 0 && FHistoryIndex < FHistory.size()) {
            FInput->SetText(FHistory[FHistoryIndex]);
            if (FHistoryIndex > 0)
                --FHistoryIndex;
        }
        return false;
    case Qt::Key_PageDown:
        // Steps forward before showing. At the newest entry, or with an empty history (-1 < -1 is
        // false), nothing changes.
        if (FHistoryIndex < FHistory.size() - 1) {
            ++FHistoryIndex;
            FInput->SetText(FHistory[FHistoryIndex]);
        }
        return false;
    default:
        return false;
    }
}
