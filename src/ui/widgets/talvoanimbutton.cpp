/*
 * Draws a button from pictures named in one section of a skin's description file, and plays its
 * sounds. LoadFromSkinFile reads the geometry, the frame interval, the off picture, up to ten
 * click frames, up to ten over frames and two sounds; a mask taken from the off picture's
 * transparent colour clips every frame and drives HitTest. Mouse events and each timer tick feed
 * evaluate, which picks the normal, over or pressed state; enterState plays sounds on some
 * changes, and selectList points at the matching frames. The timer then steps through those frames
 * once and holds the last, and all sound goes through one process-wide player that can be
 * replaced.
 */
#include "ui/widgets/talvoanimbutton.h"

#include "config/fileutil.h"
#include "config/inifile.h"
#include "config/skinconfig.h"
#include "platform/platform.h"
#include "ui/widgets/skincolor.h"

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QSoundEffect>
#include <QUrl>

namespace {
QSoundEffect* defaultEffect()
{
    // Parented to the application so it goes before the audio back end does.
    static QPointer<QSoundEffect> effect;
    if (!effect && QCoreApplication::instance())
        effect = new QSoundEffect(QCoreApplication::instance());
    return effect;
}

TButtonSoundPlayer defaultPlayer()
{
    TButtonSoundPlayer p;
    p.Play = [](const QString& path) {
        // Nothing plays when the platform reports no wave output device.
        if (Platform().WaveOutDeviceCount() <= 0)
            return;
        if (QSoundEffect* e = defaultEffect()) {
            // One effect serves every button, so a new source replaces whatever was playing.
            e->setSource(QUrl::fromLocalFile(path));
            e->play();
        }
    };
    p.Stop = [] {
        if (QSoundEffect* e = defaultEffect())
            e->stop();
    };
    return p;
}

TButtonSoundPlayer& player()
{
    // Shared by all buttons; either function of a replaced player may be empty, hence the checks
    // in stopSound and playSound.
    static TButtonSoundPlayer p = defaultPlayer();
    return p;
}

void stopSound()
{
    if (player().Stop)
        player().Stop();
}

void playSound(const QString& path)
{
    // "0" means no sound; LoadFromSkinFile stores it whenever a sound is missing.
    if (path.isEmpty() || path == QLatin1String("0"))
        return;
    // Stopping first keeps to one button sound at a time.
    stopSound();
    if (player().Play)
        player().Play(path);
}

QString fileValue(const TMemIniFile& ini, const QString& section, const QString& key)
{
    return ini.ReadString(section, key).trimmed();
}
} // namespace

void SetButtonSoundPlayer(TButtonSoundPlayer p)
{
    player() = std::move(p);
}

void ResetButtonSoundPlayer()
{
    player() = defaultPlayer();
}

TTALVOAnimButton::TTALVOAnimButton(QWidget* parent) : QWidget(parent)
{
    resize(50, 50);
    // Mouse tracking brings move events without a button held, so hovering can turn the button to
    // its over state.
    setMouseTracking(true);
    FTimer.setInterval(1000);
    connect(&FTimer, &QTimer::timeout, this, &TTALVOAnimButton::TimerTick);
    // Each tick re-evaluates the state as well as stepping frames; the interval stays at one
    // second until a skin sets it.
    FTimer.start();
}

TTALVOAnimButton::~TTALVOAnimButton() = default;

void TTALVOAnimButton::setSkinName(const QString& name)
{
    if (name == FSkinName)
        return;
    FSkinName = name;
    LoadFromSkinFile();
}

void TTALVOAnimButton::setSkinSection(const QString& section)
{
    if (section == FSkinSection)
        return;
    FSkinSection = section;
    LoadFromSkinFile();
}

void TTALVOAnimButton::SetSkin(const QString& name, const QString& section)
{
    if (name == FSkinName && section == FSkinSection)
        return;
    FSkinName = name;
    FSkinSection = section;
    LoadFromSkinFile();
}

void TTALVOAnimButton::setPlaySounds(bool on)
{
    FPlaySounds = on;
    // Stops the shared player's sound, which may belong to another button.
    if (!on)
        stopSound();
}

void TTALVOAnimButton::clear()
{
    FOff = QPixmap();
    FMask = QImage();
    FOverFrames.clear();
    FClickFrames.clear();
    FActive = nullptr;
    // -1 makes paintEvent draw the off picture.
    FFrameIndex = -1;
    FFrameCount = 0;
}

QPixmap TTALVOAnimButton::masked(const QImage& picture) const
{
    if (FMask.isNull())
        return QPixmap::fromImage(picture);
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    // Pixels outside the mask's size, or where the mask is 0, become fully transparent: a 60x60
    // frame over a 50x50 off picture loses a 10-pixel strip on the right and the bottom.
    const int w = std::min(out.width(), FMask.width()), h = std::min(out.height(), FMask.height());
    for (int y = 0; y < out.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if (x >= w || y >= h || FMask.pixelIndex(x, y) == 0)
                line[x] = 0;
    }
    return QPixmap::fromImage(out);
}

void TTALVOAnimButton::LoadFromSkinFile()
{
    // Cleared first, so a failed load leaves a blank, silent button rather than the old skin.
    clear();
    FOverSound = FClickSound = QStringLiteral("0");
    if (FSkinName.isEmpty() || FSkinSection.isEmpty()) {
        update();
        return;
    }
    FDescriptionPath = SkinDescriptionPath(FSkinName);
    const TMemIniFile ini(FDescriptionPath);
    if (!ini.Loaded()) {
        update();
        return;
    }
    const QString dir = QFileInfo(FDescriptionPath).path() + u'/';
    const QString& s = FSkinSection;
    const QRect g = geometry();
    // A key missing from the section keeps the current value; width and height are kept at 0 or
    // more.
    setGeometry(ini.ReadInteger(s, QStringLiteral("Left"), g.x()), ini.ReadInteger(s, QStringLiteral("Top"), g.y()),
                std::max(0, ini.ReadInteger(s, QStringLiteral("Width"), g.width())),
                std::max(0, ini.ReadInteger(s, QStringLiteral("Height"), g.height())));
    // 100 ms by default, never below 10 ms.
    FTimer.setInterval(std::max(10, ini.ReadInteger(s, QStringLiteral("Interval"), 100)));
    // The transparent colour comes from the Client section, so every button of the skin uses the
    // same one.
    const QColor transparent =
        TColorToQColor(ini.ReadInteger(QStringLiteral("Client"), QStringLiteral("TransparentColor"), 0));

    const auto load = [&](const QString& key, QImage& img) {
        const QString v = fileValue(ini, s, key);
        if (v.isEmpty() || v == QLatin1String("0"))
            return false;
        // Only files of the skin's own folder.
        const QString path = FindFileInside(dir, v);
        return !path.isEmpty() && img.load(path) && !img.isNull();
    };

    QImage off;
    if (load(QStringLiteral("off1"), off)) {
        const QImage rgb = off.convertToFormat(QImage::Format_RGB32);
        // Only off1 gives the mask; without it, frames are drawn whole and the whole rectangle
        // takes clicks.
        FMask = rgb.createMaskFromColor(transparent.rgb(), Qt::MaskOutColor);
        FOff = masked(rgb);
    }
    // Missing numbers are skipped: click1 and click3 alone give two frames.
    for (int i = 1; i <= 10; ++i) {
        QImage img;
        if (load(QStringLiteral("click%1").arg(i), img))
            FClickFrames.append(masked(img.convertToFormat(QImage::Format_RGB32)));
    }
    for (int i = 1; i <= 10; ++i) {
        QImage img;
        if (load(QStringLiteral("over%1").arg(i), img))
            FOverFrames.append(masked(img.convertToFormat(QImage::Format_RGB32)));
    }
    const auto sound = [&](const QString& key) {
        const QString v = fileValue(ini, s, key);
        if (v.isEmpty() || v == QLatin1String("0"))
            return QStringLiteral("0");
        const QString path = FindFileInside(dir, v);
        return path.isEmpty() ? QStringLiteral("0") : path;
    };
    FClickSound = sound(QStringLiteral("clicksound"));
    FOverSound = sound(QStringLiteral("oversound"));
    // The current state is kept and now shows the new frames from the first.
    selectList();
    update();
}

bool TTALVOAnimButton::HitTest(const QPoint& pos) const
{
    if (!rect().contains(pos))
        return false;
    if (FMask.isNull())
        return true;
    // With a mask, a point past the mask's size never hits.
    if (pos.x() >= FMask.width() || pos.y() >= FMask.height())
        return false;
    return FMask.pixelIndex(pos) != 0;
}

void TTALVOAnimButton::selectList()
{
    FActive = FState == bsPressed ? &FClickFrames : FState == bsOver ? &FOverFrames : nullptr;
    FFrameCount = FActive ? int(FActive->size()) : 0;
    // -1 for the normal state or an empty list, so an over state with no over frames shows the off
    // picture.
    FFrameIndex = FFrameCount > 0 ? 0 : -1;
}

void TTALVOAnimButton::enterState(int state)
{
    const int old = FState;
    if (state == old)
        return;
    // Sounds play only in the active window and only for normal to over and for over to pressed;
    // going straight from normal to pressed is silent.
    if (FPlaySounds && window()->isActiveWindow()) {
        if (old == bsNormal && state == bsOver)
            playSound(FOverSound);
        else if (old == bsOver && state == bsPressed)
            playSound(FClickSound);
    }
    FState = state;
    selectList();
    update();
}

void TTALVOAnimButton::evaluate()
{
    const bool hit = FMouseInside && HitTest(FMousePos);
    // Pressed needs the button held and the pointer on the shape; dragging off the shape while
    // holding gives normal.
    enterState(!hit ? bsNormal : FMouseDown ? bsPressed : bsOver);
}

void TTALVOAnimButton::TimerTick()
{
    const int before = FState;
    evaluate();
    // On a change, selectList has already put the frame at 0, so this tick shows that frame
    // without stepping.
    if (FState != before)
        return;
    // Frames run once and hold the last: with three frames, the last is reached on the second tick
    // after the change and stays.
    if (FFrameIndex >= 0 && FFrameIndex < FFrameCount - 1) {
        ++FFrameIndex;
        update();
    }
}

void TTALVOAnimButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (FFrameIndex < 0) {
        if (!FOff.isNull())
            p.drawPixmap(0, 0, FOff);
        return;
    }
    if (FActive && FFrameIndex < FActive->size())
        p.drawPixmap(0, 0, FActive->at(FFrameIndex));
}

void TTALVOAnimButton::mousePressEvent(QMouseEvent* event)
{
    FMousePos = event->position().toPoint();
    FMouseInside = rect().contains(FMousePos);
    // Any mouse button counts as held, but only a left release can make a click.
    FMouseDown = true;
    evaluate();
}

void TTALVOAnimButton::mouseReleaseEvent(QMouseEvent* event)
{
    FMousePos = event->position().toPoint();
    FMouseInside = rect().contains(FMousePos);
    const bool wasDown = FMouseDown;
    FMouseDown = false;
    // A click needs an earlier press and a release on the shape; evaluate runs first, so OnClick
    // sees the state already back to over or normal.
    const bool clicked = wasDown && event->button() == Qt::LeftButton && HitTest(FMousePos);
    evaluate();
    if (clicked && OnClick)
        OnClick(*this);
}

void TTALVOAnimButton::mouseMoveEvent(QMouseEvent* event)
{
    FMousePos = event->position().toPoint();
    FMouseInside = rect().contains(FMousePos);
    evaluate();
}

void TTALVOAnimButton::enterEvent(QEnterEvent* event)
{
    FMousePos = event->position().toPoint();
    FMouseInside = true;
    evaluate();
}

void TTALVOAnimButton::leaveEvent(QEvent*)
{
    FMouseInside = false;
    evaluate();
}
