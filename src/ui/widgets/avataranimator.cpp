/*
 * Wraps the avatar player in an opaque widget. The player's change callback schedules a repaint.
 * Each paint copies the player's buffer to the top left and fills the uncovered rest with the
 * background colour.
 */
#include "ui/widgets/avataranimator.h"

#include <QPainter>

TAvatarAnimator::TAvatarAnimator(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(50, 50);
    FPlayer.SetBlankSize(size());
    FPlayer.OnChanged = [this] { update(); };
}

TAvatarAnimator::~TAvatarAnimator()
{
    // Cleared so the player, which is destroyed after this body runs, cannot call update on a
    // widget being torn down.
    FPlayer.OnChanged = nullptr;
}

void TAvatarAnimator::SetAvatarName(const QString& name)
{
    FPlayer.SetAvatarName(name);
}

void TAvatarAnimator::SetBackgroundColor(const QColor& color)
{
    FPlayer.SetBackgroundColor(color);
}

void TAvatarAnimator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FPlayer.SetBlankSize(size());
}

void TAvatarAnimator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QImage& buffer = FPlayer.Buffer();
    // Opaque: whatever the frame does not cover is background.
    const QRect frame(QPoint(0, 0), buffer.size());
    const QRegion rest = QRegion(rect()) - QRegion(frame);
    for (const QRect& r : rest)
        p.fillRect(r, FPlayer.BackgroundColor());
    p.drawImage(0, 0, buffer);
}
