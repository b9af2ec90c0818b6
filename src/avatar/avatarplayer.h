#pragma once
// What an avatar display does, without the widget: it loads an avatar by
// name, loops its idle animation, plays other animations once and returns to
// idle, reacts to chat text with the animation of its last keyword, and keeps
// the picture to show in a back buffer. The avatar control paints the buffer.

#include "avatar/avatarkwparser.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class TAvatarPlayer : public QObject {
public:
    explicit TAvatarPlayer(QObject* parent = nullptr);
    ~TAvatarPlayer() override;

    const QString& AvatarName() const { return FName; }
    // Loads avatar/<name>/<name>.tai and plays idle. An unchanged name does
    // nothing; an empty name shows a blank picture. Throws EAvatarAnim or
    // EAvatarKwParser; after an error no avatar is loaded.
    void SetAvatarName(const QString& name);
    // The avatar folder (with a trailing '/'), empty without a name.
    const QString& AvatarPath() const { return FPath; }
    QColor BackgroundColor() const { return FBackground; }
    void SetBackgroundColor(const QColor& c);
    // Size of the blank picture (the control's size).
    void SetBlankSize(const QSize& s);

    void Play(const QString& name);
    // Plays the animation of the last keyword in the text.
    void ReactTo(const QString& text);
    // One timer step (the timer calls it; tests may too).
    void Tick();

    const QImage& Buffer() const { return FBuffer; }
    const TAvatarKwParser* Avatar() const { return FAvatar.get(); }
    const TAvatarAnim* Current() const { return FCurrent; }
    int Step() const { return FStep; }
    bool TimerActive() const { return FTimer.isActive(); }
    int TimerInterval() const { return FTimer.interval(); }

    // The picture changed.
    std::function<void()> OnChanged;

private:
    void start(const TAvatarAnim* a);
    void showStep();
    void clearBuffer();
    void changed();

    QString FName, FPath;
    QColor FBackground = Qt::black;
    QSize FBlankSize{50, 50};
    std::unique_ptr<TAvatarKwParser> FAvatar;
    const TAvatarAnim* FCurrent = nullptr;
    int FStep = -1;
    QImage FBuffer;
    QTimer FTimer;
};
