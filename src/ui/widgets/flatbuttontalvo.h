#pragma once
// The flat push button of the skinned windows. Its six colours always follow
// the skin chosen in talvo.ini (Skin/Skin): face, focused, down and border
// take Windows/WindowColor, highlight Windows/BorderTop, shadow
// Windows/BorderBottom. They are read when the button is created and again
// before every paint, so a skin change shows at the next paint and colours
// set by a window are replaced then. (The description is cached per file
// and modification time; a paint costs one talvo.ini read.)
//
// A glyph picture (its lower-left pixel is the transparent colour) sits above
// the optional caption, 4 pixels apart, the pair centred. The button is flat
// until the mouse is over it (raised) or it is pressed (sunken).

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

class TFlatButtonTalvo : public QAbstractButton {
    Q_OBJECT
public:
    explicit TFlatButtonTalvo(QWidget* parent = nullptr);

    // Makes the lower-left pixel's colour transparent.
    void SetGlyph(const QPixmap& glyph);
    bool LoadGlyph(const QString& path);
    const QPixmap& Glyph() const { return FGlyph; }

    QColor FaceColor, FocusedColor, DownColor, BorderColor, HighlightColor, ShadowColor;
    // Rereads the six colours from the current skin.
    void RefreshSkinColors();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap FGlyph;
    bool FHover = false;
};
