#pragma once
// The message popup: one centred text (shown with an empty line above it)
// with OK and Cancel buttons (language section NMessage), always on top and
// never storing a placement. Enter and Space answer OK (1), Escape Cancel
// (2). A popup can carry the TID of the chat partner it concerns and a
// follow-up text.
//
//   ShowNotification(text)           modal, OK only, title NMessage/3
//   ShowNotificationTitled(text, t)  the same with a title of its own
//   AskPopup(text, title)            modal, OK and Cancel: 1 or 2
//   ShowTimedPopup(text, title, tid, ms, follow)
//       nothing when ms <= 0; otherwise a popup that does not block, inside
//       the console while it is visible, 100 pixels high. Its timer starts
//       when it is first painted; when it runs out the popup closes and,
//       with a follow-up text, ShowNotification(follow) comes next.
//   FindPopupByTid(tid)              the first open popup for that TID
//
// Closing a popup frees it.

#include "ui/widgets/vorlage.h"

#include <QTimer>

class QLabel;
class TFlatButtonTalvo;

class TMessagePopup : public Tvorlage {
    Q_OBJECT
public:
    explicit TMessagePopup(QWidget* owner = nullptr);
    ~TMessagePopup() override;

    QLabel* TextLabel = nullptr;
    TFlatButtonTalvo* OkButton = nullptr;
    TFlatButtonTalvo* CancelButton = nullptr;

    void SetText(const QString& text);
    QString Text() const;
    // OK alone, centred (Cancel hidden).
    void SetOkOnly();

    QString Tid;
    QString Follow;
    // Closes the popup this many milliseconds after its first paint (0: never).
    int Timeout = 0;
    bool TimerRunning() const { return FTimer.isActive(); }

    // Every popup that is open, oldest first.
    static QList<TMessagePopup*> OpenPopups();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void answer(int result);
    void layoutContent();
    void timeUp();

    QTimer FTimer;
    bool FTimerStarted = false;
};

void ShowNotification(const QString& text);
void ShowNotificationTitled(const QString& text, const QString& title);
int AskPopup(const QString& text, const QString& title);
// The popup, or null when ms <= 0 (nothing is shown).
TMessagePopup* ShowTimedPopup(const QString& text, const QString& title, const QString& tid, int ms,
                              const QString& follow);
TMessagePopup* FindPopupByTid(const QString& tid);
// A question that somebody else caused (a peer asking to connect): modal,
// carrying tid so it can be closed when the asker goes away, and shown
// without taking the keyboard, so keys typed elsewhere cannot answer it.
int AskPeerPopup(const QString& text, const QString& title, const QString& tid);
