/*
 * A flat skinned button that draws a glyph above its caption. Its colours come from the Windows
 * section of the current skin's description file. A cache reloads that file only when its path,
 * time or size changes. paintEvent refreshes the colours on each paint, so a skin switch shows at
 * the next repaint. The glyph's bottom-left pixel names its transparent colour. Hover, press,
 * check and focus choose the face colour, the bevel and a one-pixel shift of the content.
 */
#include "ui/widgets/flatbuttontalvo.h"

#include "config/ini.h"
#include "config/inifile.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "ui/widgets/fastbmp.h"
#include "ui/widgets/skincolor.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPainter>
#include <memory>

namespace {
// The last description read, kept while its file is unchanged.
struct CachedSkin {
    QString path;
    QDateTime modified;
    qint64 size = -1;
    std::unique_ptr<TMemIniFile> ini;
};

const TMemIniFile* currentDescription()
{
    // Shared by all buttons, so their repaints read the file at most once after each change.
    static CachedSkin cache;
    const QString skin = Settings::Skin.String().trimmed();
    const QString path = SkinDescriptionPath(skin);
    const QFileInfo fi(path);
    // No description file gives null, and every colour then reads as 0.
    if (!fi.isFile())
        return nullptr;
    // Path, time and size together decide staleness; a new skin setting or a rewritten file builds
    // a new TMemIniFile.
    if (!cache.ini || cache.path != path || cache.modified != fi.lastModified() || cache.size != fi.size()) {
        cache.path = path;
        cache.modified = fi.lastModified();
        cache.size = fi.size();
        cache.ini = std::make_unique<TMemIniFile>(path);
    }
    return cache.ini.get();
}
} // namespace

TFlatButtonTalvo::TFlatButtonTalvo(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    RefreshSkinColors();
}

void TFlatButtonTalvo::RefreshSkinColors()
{
    const TMemIniFile* ini = currentDescription();
    const QString w = QStringLiteral("Windows");
    const auto read = [&](const char* key) {
        // A missing key reads as 0 too, the same as a missing file.
        return TColorToQColor(ini ? ini->ReadInteger(w, QLatin1String(key), 0) : 0);
    };
    // Face, focus, pressed and border colours all take WindowColor; only the two bevel sides
    // differ.
    FaceColor = FocusedColor = DownColor = BorderColor = read("WindowColor");
    HighlightColor = read("BorderTop");
    ShadowColor = read("BorderBottom");
}

void TFlatButtonTalvo::SetGlyph(const QPixmap& glyph)
{
    if (glyph.isNull()) {
        FGlyph = QPixmap();
    } else {
        const QImage img = glyph.toImage().convertToFormat(QImage::Format_RGB32);
        // The bottom-left pixel is the key: every pixel of its colour becomes transparent.
        FGlyph = WithTransparentColor(img, img.pixel(0, img.height() - 1));
    }
    // sizeHint depends on the glyph size, so layouts are told it changed.
    updateGeometry();
    update();
}

bool TFlatButtonTalvo::LoadGlyph(const QString& path)
{
    QPixmap pm;
    if (!pm.load(path)) {
        SetGlyph(QPixmap());
        return false;
    }
    SetGlyph(pm);
    return true;
}

QSize TFlatButtonTalvo::sizeHint() const
{
    const QFontMetrics fm(font());
    int w = FGlyph.width(), h = FGlyph.height();
    if (!text().isEmpty()) {
        w = std::max(w, fm.size(Qt::TextShowMnemonic, text()).width());
        // A 4-pixel gap only when glyph and caption are both shown, as in paintEvent: a 32x32
        // glyph and a caption 40 wide and 15 high give 52x59.
        h += (FGlyph.isNull() ? 0 : 4) + fm.height();
    }
    return QSize(w + 12, h + 8);
}

void TFlatButtonTalvo::enterEvent(QEnterEvent* event)
{
    FHover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TFlatButtonTalvo::leaveEvent(QEvent* event)
{
    FHover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TFlatButtonTalvo::paintEvent(QPaintEvent*)
{
    // Read on every paint, so a changed skin file shows without a restart; the cache keeps this to
    // a file check.
    RefreshSkinColors();
    QPainter p(this);
    const QRect r = rect();
    // A checked button is drawn pressed, like one held down.
    const bool down = isDown() || isChecked();
    p.fillRect(r, down ? DownColor : hasFocus() ? FocusedColor : FaceColor);

    // Raised under the mouse, sunken while pressed, and a faint edge at rest
    // so the button stays visible on a face of its own colour.
    const auto bevel = [&](QColor tl, QColor br) {
        p.setPen(tl);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        p.setPen(br);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    };
    if (down) {
        bevel(ShadowColor, HighlightColor);
    } else if (FHover) {
        bevel(HighlightColor, ShadowColor);
    } else {
        // At rest the bevel colours are faded and drawn over a border line in the face colour.
        QColor tl = HighlightColor, br = ShadowColor;
        tl.setAlpha(70);
        br.setAlpha(110);
        p.setPen(BorderColor);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        bevel(tl, br);
    }

    // Glyph above caption, the pair centred; pressed content moves by a pixel.
    const QFontMetrics fm(font());
    const bool hasText = !text().isEmpty();
    const int gh = FGlyph.isNull() ? 0 : FGlyph.height();
    const int th = hasText ? fm.height() : 0;
    const int total = gh + (gh && th ? 4 : 0) + th;
    const int off = down ? 1 : 0;
    // A 59-high button with a 32 glyph and a 15 caption has total 51, so y starts at 4, or 5 when
    // pressed.
    int y = (r.height() - total) / 2 + off;
    if (!FGlyph.isNull()) {
        p.setOpacity(isEnabled() ? 1.0 : 0.4);
        p.drawPixmap((r.width() - FGlyph.width()) / 2 + off, y, FGlyph);
        p.setOpacity(1.0);
        y += gh + (th ? 4 : 0);
    }
    if (hasText) {
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        p.setFont(font());
        // "&Save" shows its access key underlined, not the ampersand.
        p.drawText(QRect(off, y, r.width(), th), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextShowMnemonic, text());
    }
    if (hasFocus()) {
        p.setPen(QPen(ShadowColor, 1, Qt::DotLine));
        // The dotted focus frame sits 2 pixels inside the edge, clear of the bevel.
        p.drawRect(r.adjusted(2, 2, -3, -3));
    }
}
