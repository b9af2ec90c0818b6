/*
 * Plays a loaded avatar into a picture buffer. SetAvatarName replaces the TAvatarKwParser and
 * starts idle. Play and ReactTo choose an animation, and start resets the step and timer. Each
 * timeout runs Tick, which advances FStep and copies that frame into FBuffer, or on the last step
 * goes back to idle through Play. FCurrent points into FAvatar's animations, so it is cleared
 * whenever FAvatar is reset. Without an animation, the buffer is a FBlankSize picture filled with
 * FBackground. Each visible change is reported through changed to OnChanged.
 */
#include "avatar/avatarplayer.h"

#include "config/appdir.h"
#include "config/fileutil.h"

TAvatarPlayer::TAvatarPlayer(QObject* parent) : QObject(parent)
{
    connect(&FTimer, &QTimer::timeout, this, &TAvatarPlayer::Tick);
    clearBuffer();
}

TAvatarPlayer::~TAvatarPlayer() = default;

void TAvatarPlayer::SetBackgroundColor(const QColor& c)
{
    FBackground = c;
    // While an animation shows, the buffer holds a frame, so the new colour appears at the next
    // blank picture.
    if (!FCurrent)
        clearBuffer();
    changed();
}

void TAvatarPlayer::SetBlankSize(const QSize& s)
{
    FBlankSize = s;
    if (!FCurrent)
        clearBuffer();
}

void TAvatarPlayer::clearBuffer()
{
    FBuffer = QImage(FBlankSize, QImage::Format_RGB32);
    FBuffer.fill(FBackground);
}

void TAvatarPlayer::changed()
{
    if (OnChanged)
        OnChanged();
}

void TAvatarPlayer::SetAvatarName(const QString& name)
{
    if (name == FName)
        return;
    FTimer.stop();
    FAvatar.reset();
    // FCurrent would dangle once the old parser is gone.
    FCurrent = nullptr;
    FStep = -1;
    clearBuffer();
    FName = name;
    // Peers name avatars in any case (their file systems ignore it); the
    // folder is found the way the installation check finds it.
    FPath = name.isEmpty() || !IsPlainAvatarName(name) ? QString()
                                                       : FindFileCI(AppDir(), QStringLiteral("avatar/") + name) + u'/';
    if (!name.isEmpty()) {
        try {
            // The name becomes a folder under avatar/.
            if (!IsPlainAvatarName(name))
                throw EAvatarKwParser(1, QStringLiteral("EAvatarKwParser: \r\n") +
                                             QString::fromUtf8("Ungültige INI-Datei!\r\nDateiname der INI-Datei: ") +
                                             name + QStringLiteral(".tai\r\nThe avatar name is no plain name\r\n"));
            // FPath is the folder and the description name has no '/', so it is looked up
            // case-insensitively inside that folder.
            FAvatar = std::make_unique<TAvatarKwParser>(FPath, name + QStringLiteral(".tai"));
        } catch (...) {
            // A failed load leaves no avatar; the next attempt with the same
            // name must load again.
            FName.clear();
            changed();
            throw;
        }
        // An avatar without an animation named idle ends in start(nullptr) and shows a blank
        // picture.
        Play(QStringLiteral("idle"));
    }
    changed();
}

void TAvatarPlayer::start(const TAvatarAnim* a)
{
    if (!a || a->FrameCount() == 0) {
        FTimer.stop();
        FCurrent = nullptr;
        FStep = -1;
        clearBuffer();
        changed();
        return;
    }
    FCurrent = a;
    FTimer.start(std::max(kAvatarMinInterval, a->Interval()));
    FStep = 0;
    showStep();
    changed();
}

void TAvatarPlayer::showStep()
{
    FBuffer = FCurrent->ImageAt(FStep);
}

// For an unknown name other than idle, a playing non-idle animation is switched to idle, and
// otherwise nothing changes. An unknown idle clears to blank. The recursion goes at most one level
// deep.
void TAvatarPlayer::Play(const QString& name)
{
    if (!FAvatar) {
        start(nullptr);
        return;
    }
    if (const TAvatarAnim* a = FAvatar->FindAnimation(name)) {
        start(a);
        return;
    }
    const bool isIdle = name.compare(QLatin1String("idle"), Qt::CaseInsensitive) == 0;
    if (!isIdle) {
        if (FCurrent && FCurrent->Name().compare(QLatin1String("idle"), Qt::CaseInsensitive) != 0)
            Play(QStringLiteral("idle"));
        return;
    }
    start(nullptr);
}

void TAvatarPlayer::ReactTo(const QString& text)
{
    if (!FAvatar) {
        start(nullptr);
        return;
    }
    QStringList found;
    FAvatar->FindKeywords(text, found);
    if (found.isEmpty())
        return;
    // Found keywords are ordered by text position, so in "hi … bye" the animation for bye plays.
    if (const TAvatarAnim* a = FAvatar->AnimationForKeyword(found.last()))
        start(a);
}

void TAvatarPlayer::Tick()
{
    if (!FAvatar || !FCurrent) {
        clearBuffer();
        changed();
        return;
    }
    // On the last step idle restarts from step 0, so idle loops and other animations fall back to
    // it.
    if (FStep >= FCurrent->FrameCount() - 1) {
        Play(QStringLiteral("idle"));
        changed();
        return;
    }
    ++FStep;
    showStep();
    changed();
}
