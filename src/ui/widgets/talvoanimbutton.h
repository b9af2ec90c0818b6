#pragma once
// A skinned button of the main window. Its look comes from one section of a
// skin description (skins/<SkinName>/<SkinName>.tsi): a resting picture
// (off1) whose pixels of the skin's transparent colour are not part of the
// button, frames played once while the mouse is over it (over1..over10) and
// while it is pressed (click1..click10), the frame interval, and two sounds.
//
// States: 0 normal (resting picture), 2 over (over frames), 1 pressed (click
// frames). The state is judged from the last known mouse position on every
// mouse event and on every timer tick; a change restarts the matching frame
// list at its first frame, a tick without change advances the frame until
// the last one, which then stays.

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWidget>
#include <functional>

// What plays the buttons' sounds. The default plays WAV files through Qt
// Multimedia when a sound device exists; tests install their own.
struct TButtonSoundPlayer {
    std::function<void(const QString& path)> Play;
    std::function<void()> Stop;
};
void SetButtonSoundPlayer(TButtonSoundPlayer player);
// Restores the default player.
void ResetButtonSoundPlayer();

class TTALVOAnimButton : public QWidget {
    Q_OBJECT
public:
    enum { bsNormal = 0, bsPressed = 1, bsOver = 2 };

    explicit TTALVOAnimButton(QWidget* parent = nullptr);
    ~TTALVOAnimButton() override;

    const QString& SkinName() const { return FSkinName; }
    const QString& SkinSection() const { return FSkinSection; }
    // A different value reloads the button.
    void setSkinName(const QString& name);
    void setSkinSection(const QString& section);
    // Both at once, loading once when either changed.
    void SetSkin(const QString& name, const QString& section);
    bool PlaySounds() const { return FPlaySounds; }
    // Switching sounds off stops a sound that is playing.
    void setPlaySounds(bool on);

    // Reloads everything from the description; missing pictures and sounds
    // leave the button without them.
    void LoadFromSkinFile();

    int State() const { return FState; }
    // -1 while the resting picture shows.
    int FrameIndex() const { return FFrameIndex; }
    int FrameCount() const { return FFrameCount; }
    int OverFrameCount() const { return int(FOverFrames.size()); }
    int ClickFrameCount() const { return int(FClickFrames.size()); }
    int Interval() const { return FTimer.interval(); }
    bool HasRestingPicture() const { return !FOff.isNull(); }
    const QString& OverSound() const { return FOverSound; }
    const QString& ClickSound() const { return FClickSound; }
    // Inside the button and, when it has a mask, on one of its pixels.
    bool HitTest(const QPoint& pos) const;
    // One animation step, as the timer does it.
    void TimerTick();

    // A left click released on the button.
    std::function<void(TTALVOAnimButton& sender)> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void clear();
    void evaluate();
    void enterState(int state);
    void selectList();
    QPixmap masked(const QImage& picture) const;

    QString FSkinName, FSkinSection;
    bool FPlaySounds = true;
    QString FDescriptionPath;
    QPixmap FOff;
    QImage FMask; // one bit per pixel: 1 = part of the button
    QVector<QPixmap> FOverFrames, FClickFrames;
    const QVector<QPixmap>* FActive = nullptr;
    int FFrameIndex = -1;
    int FFrameCount = 0;
    int FState = bsNormal;
    bool FMouseDown = false;
    bool FMouseInside = false;
    QPoint FMousePos;
    QTimer FTimer;
    QString FOverSound = QStringLiteral("0");
    QString FClickSound = QStringLiteral("0");
};
