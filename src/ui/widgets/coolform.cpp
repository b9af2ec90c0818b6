/*
 * Turns its parent window into a borderless window shaped and painted by a skin picture.
 * Construction strips the window frame, covers the parent and follows its size through an event
 * filter. Regions from a file, stored bytes or the picture's key colour all go through
 * ApplyRegion, which records the region in FMask and sets or clears the top-level window's mask. A
 * left press either starts the window system's move loop or starts a hand drag, kept in FDragging
 * and FDragOffset until release.
 */
#include "ui/widgets/coolform.h"

#include "ui/widgets/fastbmp.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

TCoolForm::TCoolForm(QWidget* parent) : QWidget(parent), FMask(this)
{
    // The picture covers everything; nothing to erase underneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
    attachToParent();
}

void TCoolForm::attachToParent()
{
    QWidget* w = parentWidget();
    if (!w)
        return;
    QWidget* win = w->window();
    // Changing window flags hides a visible window, so it is shown again only when it was up
    // before.
    if (!(win->windowFlags() & Qt::FramelessWindowHint)) {
        const bool wasVisible = win->isVisible();
        win->setWindowFlag(Qt::FramelessWindowHint, true);
        if (wasVisible)
            win->show();
    }
    move(0, 0);
    resize(w->size());
    // Without this filter the control keeps its first size; eventFilter resizes it on each Resize
    // or Show of the parent.
    w->installEventFilter(this);
}

bool TCoolForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        resize(parentWidget()->size());
    return QWidget::eventFilter(watched, event);
}

void TCoolForm::SetPicture(const QPixmap& picture)
{
    FPicture = picture;
    FMask.Clear();
    update();
}

void TCoolForm::ApplyRegion(const QRegion& region)
{
    FMask.SetRegion(region);
    QWidget* win = window();
    if (region.isEmpty())
        win->clearMask();
    else
        win->setMask(region);
    win->update();
}

bool TCoolForm::LoadRegionFile(const QString& fileName)
{
    QRegion r;
    QString error;
    if (!ReadRegionFile(fileName, r, &error)) {
        FLastError = error;
        return false;
    }
    FLastError.clear();
    ApplyRegion(r);
    return true;
}

bool TCoolForm::SetMask2(const QByteArray& data)
{
    QRegion r;
    // The parser writes its error straight into FLastError here.
    if (!ParseRegionFile(data, r, &FLastError))
        return false;
    ApplyRegion(r);
    return true;
}

void TCoolForm::ShapeFromPicture(const QColor& transparent)
{
    if (FPicture.isNull())
        return;
    ApplyRegion(RegionWithoutColor(FPicture.toImage(), transparent.rgb()));
}

void TCoolForm::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (FPicture.isNull())
        p.fillRect(rect(), palette().window());
    else
        p.drawPixmap(0, 0, FPicture);
}

void TCoolForm::mousePressEvent(QMouseEvent* event)
{
    if (!FDraggable || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    QWidget* win = window();
    // The window system's own move loop where it has one (X11 with a window
    // manager); otherwise follow the mouse ourselves.
    if (win->windowHandle() && win->windowHandle()->startSystemMove())
        return;
    FDragging = true;
    // The press position relative to the frame corner: a press at global (500,300) on a window at
    // (400,250) keeps (100,50), so each move puts the corner at the mouse minus (100,50).
    FDragOffset = event->globalPosition().toPoint() - win->frameGeometry().topLeft();
}

void TCoolForm::mouseMoveEvent(QMouseEvent* event)
{
    if (FDragging && (event->buttons() & Qt::LeftButton))
        window()->move(event->globalPosition().toPoint() - FDragOffset);
    else
        QWidget::mouseMoveEvent(event);
}

void TCoolForm::mouseReleaseEvent(QMouseEvent* event)
{
    // After a system move nothing was set, so clearing the flag here costs nothing.
    FDragging = false;
    QWidget::mouseReleaseEvent(event);
}
