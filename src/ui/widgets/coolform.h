#pragma once
// The picture that shapes a borderless window: it fills its parent window,
// shows the skin picture, cuts the window to a region (from a region file or
// from the picture's transparent colour) and lets the user drag the window
// by any point of the picture.
//
// Giving it a parent makes that window frameless and puts the control at
// (0,0). A new picture drops the region in effect; the next region load (or
// ShapeFromPicture) sets the outline again.

#include "ui/widgets/regiontype.h"

#include <QPixmap>
#include <QWidget>

class TCoolForm : public QWidget {
    Q_OBJECT
public:
    explicit TCoolForm(QWidget* parent = nullptr);

    const QPixmap& Picture() const { return FPicture; }
    // Shows the picture; the region in effect is dropped (the window keeps
    // its current outline until a region is set again).
    void SetPicture(const QPixmap& picture);

    // Reads the region file and cuts the parent window to it; N = 0 makes the
    // window rectangular. False (window unchanged, reason in LastError) when
    // the file is missing, short or malformed.
    bool LoadRegionFile(const QString& fileName);
    // The region from the picture: every pixel that is not `transparent`.
    void ShapeFromPicture(const QColor& transparent);
    // Sets (or with an empty region removes) the window's outline.
    void ApplyRegion(const QRegion& region);
    const TRegionType& Mask() const { return FMask; }
    const QString& LastError() const { return FLastError; }

    // The region as stored with the window: the region file layout.
    QByteArray Mask2() const { return EncodeRegionFile(FMask.Region()); }
    bool SetMask2(const QByteArray& data);

    bool Draggable() const { return FDraggable; }
    void SetDraggable(bool on) { FDraggable = on; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attachToParent();

    QPixmap FPicture;
    TRegionType FMask;
    QString FLastError;
    bool FDraggable = true;
    // Dragging by hand where the window system offers no move loop.
    bool FDragging = false;
    QPoint FDragOffset;
};
