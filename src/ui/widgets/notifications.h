#pragma once
// What the user hears of while the program is in the background: a desktop
// notification (desktopnotifier.h) for a new chat, a new memo, a room line
// that names the user, a private IRC message, a file or DCC offer, and a
// buddy coming on-line. Each kind has its switch (section Notify; a buddy
// coming on-line is off unless chosen). Nothing is raised while a window of
// the program is active: the user sees it there. Clicking a notification
// brings the program back and shows the window it is about.
//
// The texts come from the language section "Notify": the summary names who
// (a nick, a buddy's name), the body is what they wrote, without chat
// control codes.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class TDesktopNotifier;
struct TSetting;

enum class TNotifyKind { Chat, Memo, Mention, Private, FileOffer, BuddyOnline };

namespace Notifications {
inline constexpr TNotifyKind kAllKinds[] = {TNotifyKind::Chat,    TNotifyKind::Memo,      TNotifyKind::Mention,
                                            TNotifyKind::Private, TNotifyKind::FileOffer, TNotifyKind::BuddyOnline};

// The switch of a kind (Notify/Chat, Memo, Mention, Private, FileOffer,
// BuddyOnline).
const TSetting& Switch(TNotifyKind kind);
// The summary of a kind's notification about who (language section Notify,
// text 1 to 6 in the order of the kinds).
QString Summary(TNotifyKind kind, const QString& who);

// No window of the program is active, or its main window is minimised or
// hidden (in the tray): the user would not see what happens.
bool ProgramInBackground();
// The program's main window (it sets itself).
QPointer<QWidget>& MainWindow();

// Raises a notification of kind with a summary and text as its body (chat
// control codes taken out) when the kind's switch is on and the program is
// in the background. tag names the conversation: a later notification of
// the same tag replaces it. A click brings the program back and runs
// onClick. True when one went out.
bool Raise(TNotifyKind kind, const QString& tag, const QString& summary, const QString& text,
           std::function<void()> onClick);
// The same, where the click shows a window (restored, raised, activated).
bool RaiseFor(TNotifyKind kind, const QString& tag, const QString& summary, const QString& text, QWidget* window);

// Restores the program (the main window sets it: back from the tray).
std::function<void()>& RestoreProgram();
// Shows a window in front: the program restored first.
void ShowWindow(QWidget* window);

// The notifier in use: the session bus's, made on first use. Tests give
// their own (the caller keeps it; nullptr: back to the session bus's).
TDesktopNotifier& Notifier();
void SetNotifier(TDesktopNotifier* notifier);
} // namespace Notifications
