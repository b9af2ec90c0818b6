/*
 * Raises desktop notifications through one shared notifier, and only when the kind's setting is on
 * and ProgramInBackground finds the program unseen. One function-local state holds the notifier,
 * the main window and the restore callback; the main window fills the last two through MainWindow
 * and RestoreProgram. A click runs the caller's action, or that callback when there is none;
 * RaiseFor's action restores the program and then brings its window forward.
 */
#include "ui/widgets/notifications.h"

#include "chat/chattext.h"
#include "config/dformat.h"
#include "config/lang.h"
#include "config/settings.h"
#include "ui/widgets/desktopnotifier.h"

#include <QApplication>
#include <memory>

namespace {
const QString kSection = QStringLiteral("Notify");
constexpr int kActionText = 10;
constexpr int kAppText = 11;

// Given, set by SetNotifier, wins over Own, which Notifier makes only once; Restore may be empty,
// and every use checks it first.
struct TState {
    std::unique_ptr<TDesktopNotifier> Own;
    TDesktopNotifier* Given = nullptr;
    std::function<void()> Restore;
    QPointer<QWidget> Main;
};

TState& state()
{
    static TState s;
    return s;
}

int kindIndex(TNotifyKind kind)
{
    return int(kind);
}
} // namespace

namespace Notifications {

const TSetting& Switch(TNotifyKind kind)
{
    switch (kind) {
    case TNotifyKind::Chat:
        return Settings::NotifyChat;
    case TNotifyKind::Memo:
        return Settings::NotifyMemo;
    case TNotifyKind::Mention:
        return Settings::NotifyMention;
    case TNotifyKind::Private:
        return Settings::NotifyPrivate;
    case TNotifyKind::FileOffer:
        return Settings::NotifyFileOffer;
    case TNotifyKind::BuddyOnline:
        break;
    }
    // BuddyOnline, and any value outside the enum, ends up here.
    return Settings::NotifyBuddyOnline;
}

QString Summary(TNotifyKind kind, const QString& who)
{
    // The texts follow the enum order: Chat is text 1 and BuddyOnline text 6.
    return DFormat(LangText(kSection, kindIndex(kind) + 1), {who});
}

QPointer<QWidget>& MainWindow()
{
    return state().Main;
}

bool ProgramInBackground()
{
    // A minimised or hidden main window counts as background even while another window of the
    // program is active.
    if (QWidget* main = state().Main; main && (main->isMinimized() || !main->isVisible()))
        return true;
    const QWidget* active = QApplication::activeWindow();
    return !active || active->isMinimized() || !active->isVisible();
}

std::function<void()>& RestoreProgram()
{
    return state().Restore;
}

void ShowWindow(QWidget* window)
{
    // The guard notices when the window is deleted while Restore runs.
    QPointer<QWidget> guard(window);
    if (state().Restore)
        state().Restore();
    if (!guard)
        return;
    QWidget* top = guard->window();
    if (top->isMinimized() || !top->isVisible())
        top->showNormal();
    top->raise();
    top->activateWindow();
}

TDesktopNotifier& Notifier()
{
    TState& s = state();
    if (s.Given)
        return *s.Given;
    if (!s.Own) {
        s.Own = std::make_unique<TDesktopNotifier>();
        // Outlives every window: it goes with the application object.
        QObject::connect(qApp, &QObject::destroyed, [] { state().Own.reset(); });
    }
    return *s.Own;
}

void SetNotifier(TDesktopNotifier* notifier)
{
    state().Given = notifier;
}

bool Raise(TNotifyKind kind, const QString& tag, const QString& summary, const QString& text,
           std::function<void()> onClick)
{
    if (!Switch(kind).Bool() || !ProgramInBackground())
        return false;
    TDesktopNotifier& n = Notifier();
    // Both language texts are set on every raise, and only when they are not empty, so a missing
    // text leaves the notifier's previous label or name in place.
    if (const QString label = LangText(kSection, kActionText); !label.isEmpty())
        n.SetActionLabel(label);
    if (const QString app = LangText(kSection, kAppText); !app.isEmpty())
        n.SetAppName(app);
    auto click = [onClick = std::move(onClick)] {
        if (onClick)
            onClick();
        else if (state().Restore)
            state().Restore();
    };
    return n.Notify(tag, summary, StripChatCodes(text), click);
}

bool RaiseFor(TNotifyKind kind, const QString& tag, const QString& summary, const QString& text, QWidget* window)
{
    // A QPointer, so a window closed before the click is seen as null and the program is only
    // restored.
    QPointer<QWidget> target(window);
    return Raise(kind, tag, summary, text, [target] {
        if (target)
            ShowWindow(target);
        else if (state().Restore)
            state().Restore();
    });
}

} // namespace Notifications
