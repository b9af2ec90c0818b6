#include "htmlview/htmlcontainer.h"

#include "htmlview/htmlforms.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>

using namespace litehtml;

namespace {
struct TFontEntry {
    QFont Font;
    QFontMetrics Metrics;
    explicit TFontEntry(const QFont& f) : Font(f), Metrics(f) {}
};

TFontEntry* fontOf(uint_ptr h)
{
    return reinterpret_cast<TFontEntry*>(h);
}

QPainter* painterOf(uint_ptr hdc)
{
    return reinterpret_cast<QPainter*>(hdc);
}

QColor colorOf(const web_color& c)
{
    return QColor(c.red, c.green, c.blue, c.alpha);
}

QRect rectOf(const position& p)
{
    return QRect(p.x, p.y, p.width, p.height);
}

bool allowedScheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("file") ||
           scheme == QLatin1String("res");
}

QString romanOf(int n, bool upper)
{
    static const int values[] = {1000, 900, 500, 400, 100, 90, 50, 40, 10, 9, 5, 4, 1};
    static const char* const digits[] = {"m", "cm", "d", "cd", "c", "xc", "l", "xl", "x", "ix", "v", "iv", "i"};
    QString out;
    for (int i = 0; i < 13 && n > 0 && n < 4000; ++i)
        while (n >= values[i]) {
            out += QLatin1String(digits[i]);
            n -= values[i];
        }
    return upper ? out.toUpper() : out;
}

QString markerText(const list_marker& m)
{
    const int n = m.index;
    switch (m.marker_type) {
    case list_style_type_lower_alpha:
    case list_style_type_lower_latin:
        return n >= 1 && n <= 26 ? QString(QChar(u'a' + n - 1)) + u'.' : QString::number(n) + u'.';
    case list_style_type_upper_alpha:
    case list_style_type_upper_latin:
        return n >= 1 && n <= 26 ? QString(QChar(u'A' + n - 1)) + u'.' : QString::number(n) + u'.';
    case list_style_type_lower_roman:
        return romanOf(n, false) + u'.';
    case list_style_type_upper_roman:
        return romanOf(n, true) + u'.';
    case list_style_type_decimal_leading_zero:
        return QStringLiteral("%1.").arg(n, 2, 10, QLatin1Char('0'));
    default:
        return QString::number(n) + u'.';
    }
}
} // namespace

THTMLContainer::THTMLContainer() = default;
THTMLContainer::~THTMLContainer() = default;

void THTMLContainer::SetDocumentUrl(const QUrl& url)
{
    FDocUrl = url;
    FBase = url;
}

bool THTMLContainer::UsableImageSource(const QString& src)
{
    const QString s = src.trimmed();
    if (s.isEmpty() || s.startsWith(u'#') || s.size() > 4096)
        return false;
    for (const QChar c : s)
        if (c == u'(' || c == u',' || c.isSpace() || c.unicode() < 0x20)
            return false;
    return true;
}

bool THTMLContainer::localPage() const
{
    return FDocUrl.scheme().toLower() == QLatin1String("file");
}

QUrl THTMLContainer::ResolveImage(const char* src, const char* baseurl) const
{
    const QString s = QString::fromUtf8(src ? src : "").trimmed();
    if (!UsableImageSource(s))
        return {};
    QUrl base = FBase;
    if (baseurl && *baseurl)
        base = FBase.resolved(QUrl(QString::fromUtf8(baseurl)));
    QUrl u = base.resolved(QUrl(s));
    u.setFragment(QString());
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || !allowedScheme(scheme))
        return {};
    // A page from the network does not reach into the local disk.
    if (scheme == QLatin1String("file") && !localPage())
        return {};
    return u;
}

QUrl THTMLContainer::ResolveLink(const QString& href) const
{
    return FBase.resolved(QUrl(href.trimmed()));
}

const QImage* THTMLContainer::image(const QUrl& url) const
{
    if (!Images || !url.isValid())
        return nullptr;
    const auto it = Images->constFind(url.toString());
    return it == Images->constEnd() || it->isNull() ? nullptr : &*it;
}

void THTMLContainer::applyClip(QPainter& p) const
{
    if (!FClips.empty())
        p.setClipRect(FClips.back(), Qt::IntersectClip);
}

uint_ptr THTMLContainer::create_font(const tchar_t* faceName, int size, int weight, font_style italic,
                                     unsigned int decoration, font_metrics* fm)
{
    QFont f;
    QStringList families;
    for (QString face : QString::fromUtf8(faceName ? faceName : "").split(u',')) {
        face = face.trimmed();
        face.remove(u'"');
        face.remove(u'\'');
        const QString lower = face.toLower();
        if (lower == QLatin1String("monospace") || lower == QLatin1String("courier")) {
            f.setStyleHint(QFont::Monospace);
            families << QStringLiteral("DejaVu Sans Mono") << QStringLiteral("monospace");
        } else if (lower == QLatin1String("serif")) {
            f.setStyleHint(QFont::Serif);
            families << QStringLiteral("DejaVu Serif") << QStringLiteral("serif");
        } else if (lower == QLatin1String("sans-serif")) {
            f.setStyleHint(QFont::SansSerif);
            families << QStringLiteral("DejaVu Sans") << QStringLiteral("sans-serif");
        } else if (!face.isEmpty()) {
            families << face;
        }
    }
    if (!families.isEmpty())
        f.setFamilies(families);
    f.setPixelSize(qBound(1, size, 400));
    f.setWeight(QFont::Weight(qBound(1, weight, 1000)));
    f.setItalic(italic == fontStyleItalic);
    f.setUnderline(decoration & font_decoration_underline);
    f.setStrikeOut(decoration & font_decoration_linethrough);
    f.setOverline(decoration & font_decoration_overline);
    auto* entry = new TFontEntry(f);
    if (fm) {
        fm->ascent = entry->Metrics.ascent();
        fm->descent = entry->Metrics.descent();
        fm->height = entry->Metrics.height();
        fm->x_height = entry->Metrics.xHeight();
        fm->draw_spaces = f.underline() || f.strikeOut() || f.overline();
    }
    return reinterpret_cast<uint_ptr>(entry);
}

void THTMLContainer::delete_font(uint_ptr hFont)
{
    delete fontOf(hFont);
}

int THTMLContainer::text_width(const tchar_t* text, uint_ptr hFont)
{
    return fontOf(hFont)->Metrics.horizontalAdvance(QString::fromUtf8(text));
}

void THTMLContainer::draw_text(uint_ptr hdc, const tchar_t* text, uint_ptr hFont, web_color color, const position& pos)
{
    QPainter& p = *painterOf(hdc);
    const TFontEntry* f = fontOf(hFont);
    p.save();
    applyClip(p);
    p.setFont(f->Font);
    p.setPen(colorOf(color));
    p.drawText(QPoint(pos.x, pos.y + f->Metrics.ascent()), QString::fromUtf8(text));
    p.restore();
}

int THTMLContainer::pt_to_px(int pt) const
{
    return pt * 96 / 72;
}

int THTMLContainer::get_default_font_size() const
{
    return 16;
}

const tchar_t* THTMLContainer::get_default_font_name() const
{
    return "sans-serif";
}

void THTMLContainer::draw_list_marker(uint_ptr hdc, const list_marker& marker)
{
    QPainter& p = *painterOf(hdc);
    p.save();
    applyClip(p);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = colorOf(marker.color);
    const QRect r = rectOf(marker.pos);
    if (!marker.image.empty()) {
        if (const QImage* img = image(ResolveImage(marker.image.c_str(), marker.baseurl))) {
            p.drawImage(QPoint(r.x(), r.y()), *img);
            p.restore();
            return;
        }
    }
    switch (marker.marker_type) {
    case list_style_type_none:
        break;
    case list_style_type_circle:
        p.setPen(c);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r.adjusted(0, 0, -1, -1));
        break;
    case list_style_type_disc:
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(r);
        break;
    case list_style_type_square:
        p.fillRect(r, c);
        break;
    default:
        if (marker.font) {
            const TFontEntry* f = fontOf(marker.font);
            const QString t = markerText(marker);
            const int w = f->Metrics.horizontalAdvance(t);
            p.setFont(f->Font);
            p.setPen(c);
            // The marker box is small; the number ends at its right edge.
            const int baseline = r.y() + r.height() / 2 + (f->Metrics.ascent() - f->Metrics.descent()) / 2;
            p.drawText(QPoint(r.right() + 1 - w, baseline), t);
        }
        break;
    }
    p.restore();
}

void THTMLContainer::load_image(const tchar_t* src, const tchar_t* baseurl, bool redraw_on_ready)
{
    const QUrl url = ResolveImage(src, baseurl);
    if (url.isValid() && OnImageWanted)
        OnImageWanted(url, !redraw_on_ready);
}

void THTMLContainer::get_image_size(const tchar_t* src, const tchar_t* baseurl, size& sz)
{
    const QImage* img = image(ResolveImage(src, baseurl));
    sz.width = img ? img->width() : 0;
    sz.height = img ? img->height() : 0;
}

namespace {
// The largest background copy made at the size a page asks for (4096 x 4096).
constexpr qint64 kMaxScaledBackgroundPixels = qint64(4096) * 4096;
} // namespace

void THTMLContainer::draw_background(uint_ptr hdc, const background_paint& bg)
{
    QPainter& p = *painterOf(hdc);
    p.save();
    applyClip(p);
    const QRect clip = rectOf(bg.clip_box);
    p.setClipRect(clip, Qt::IntersectClip);
    if (bg.color.alpha > 0)
        p.fillRect(clip, colorOf(bg.color));
    const QImage* img = bg.image.empty() ? nullptr : image(ResolveImage(bg.image.c_str(), bg.baseurl.c_str()));
    if (img) {
        const QSize size(bg.image_size.width > 0 ? bg.image_size.width : img->width(),
                         bg.image_size.height > 0 ? bg.image_size.height : img->height());
        const QPoint at(bg.position_x, bg.position_y);
        // A page may ask for any size (background-size: 30000px): a scaled
        // copy is made only while it is small; larger ones are drawn from
        // the picture itself, tile by tile (few, as they are large).
        const bool small = qint64(size.width()) * size.height() <= kMaxScaledBackgroundPixels;
        if (size.isEmpty()) {
            // Nothing to draw.
        } else if (!small) {
            QRect area = clip;
            if (bg.repeat == background_repeat_no_repeat)
                area = clip.intersected(QRect(at, size));
            else if (bg.repeat == background_repeat_repeat_x)
                area = clip.intersected(QRect(clip.x(), at.y(), clip.width(), size.height()));
            else if (bg.repeat == background_repeat_repeat_y)
                area = clip.intersected(QRect(at.x(), clip.y(), size.width(), clip.height()));
            const auto first = [](int from, int origin, int step) {
                const int k = (from - origin) / step - ((from - origin) % step < 0 ? 1 : 0);
                return origin + k * step;
            };
            for (int y = first(area.y(), at.y(), size.height()); y <= area.bottom(); y += size.height())
                for (int x = first(area.x(), at.x(), size.width()); x <= area.right(); x += size.width())
                    p.drawImage(QRect(QPoint(x, y), size), *img);
        } else {
            const QImage scaled =
                size == img->size() ? *img : img->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (bg.repeat == background_repeat_no_repeat) {
                p.drawImage(at, scaled);
            } else {
                QRect area = clip;
                if (bg.repeat == background_repeat_repeat_x)
                    area = clip.intersected(QRect(clip.x(), at.y(), clip.width(), size.height()));
                else if (bg.repeat == background_repeat_repeat_y)
                    area = clip.intersected(QRect(at.x(), clip.y(), size.width(), clip.height()));
                const auto mod = [](int a, int m) { return ((a % m) + m) % m; };
                const QPoint offset(mod(area.x() - at.x(), size.width()), mod(area.y() - at.y(), size.height()));
                if (!area.isEmpty())
                    p.drawTiledPixmap(area, QPixmap::fromImage(scaled), offset);
            }
        }
    }
    p.restore();
}

void THTMLContainer::draw_borders(uint_ptr hdc, const borders& b, const position& draw_pos, bool)
{
    QPainter& p = *painterOf(hdc);
    p.save();
    applyClip(p);
    const QRect r = rectOf(draw_pos);
    const auto side = [&p](const border& bd, const QRect& area) {
        if (bd.width <= 0 || bd.style == border_style_none || bd.style == border_style_hidden || area.isEmpty())
            return;
        QColor c = colorOf(bd.color);
        if (bd.style == border_style_dotted || bd.style == border_style_dashed) {
            QPen pen(c, bd.width, bd.style == border_style_dotted ? Qt::DotLine : Qt::DashLine);
            p.setPen(pen);
            if (area.width() >= area.height()) {
                const int y = area.y() + area.height() / 2;
                p.drawLine(area.x(), y, area.right(), y);
            } else {
                const int x = area.x() + area.width() / 2;
                p.drawLine(x, area.y(), x, area.bottom());
            }
            return;
        }
        p.fillRect(area, c);
    };
    side(b.top, QRect(r.x(), r.y(), r.width(), b.top.width));
    side(b.bottom, QRect(r.x(), r.bottom() + 1 - b.bottom.width, r.width(), b.bottom.width));
    side(b.left, QRect(r.x(), r.y(), b.left.width, r.height()));
    side(b.right, QRect(r.right() + 1 - b.right.width, r.y(), b.right.width, r.height()));
    p.restore();
}

void THTMLContainer::set_caption(const tchar_t* caption)
{
    FCaption = QString::fromUtf8(caption ? caption : "").simplified();
}

void THTMLContainer::set_base_url(const tchar_t* base_url)
{
    const QUrl u = FDocUrl.resolved(QUrl(QString::fromUtf8(base_url ? base_url : "").trimmed()));
    // A page from the network names no local base (its links, pictures and
    // sheets would reach into the disk through it).
    if (u.isValid() && allowedScheme(u.scheme().toLower()) &&
        (u.scheme().toLower() != QLatin1String("file") || localPage()))
        FBase = u;
}

void THTMLContainer::link(const std::shared_ptr<document>&, const element::ptr&) {}

void THTMLContainer::on_anchor_click(const tchar_t* url, const element::ptr& el)
{
    if (!OnAnchorClick)
        return;
    QString target = el ? QString::fromUtf8(el->get_attr("target", "")) : QString();
    if (target.isEmpty())
        target = BaseTarget;
    OnAnchorClick(QString::fromUtf8(url ? url : ""), target);
}

void THTMLContainer::set_cursor(const tchar_t* cursor)
{
    if (OnCursor)
        OnCursor(QString::fromUtf8(cursor ? cursor : ""));
}

void THTMLContainer::transform_text(tstring& text, text_transform tt)
{
    QString t = QString::fromUtf8(text.c_str());
    switch (tt) {
    case text_transform_uppercase:
        t = t.toUpper();
        break;
    case text_transform_lowercase:
        t = t.toLower();
        break;
    case text_transform_capitalize:
        for (qsizetype i = 0; i < t.size(); ++i)
            if (i == 0 || t.at(i - 1).isSpace())
                t[i] = t.at(i).toUpper();
        break;
    default:
        return;
    }
    text = t.toStdString();
}

void THTMLContainer::import_css(tstring& text, const tstring& url, tstring& baseurl)
{
    QUrl base = FBase;
    if (!baseurl.empty())
        base = FBase.resolved(QUrl(QString::fromUtf8(baseurl.c_str())));
    QUrl u = base.resolved(QUrl(QString::fromUtf8(url.c_str()).trimmed()));
    u.setFragment(QString());
    if (!u.isValid() || !allowedScheme(u.scheme().toLower()))
        return;
    if (u.scheme().toLower() == QLatin1String("file") && !localPage())
        return;
    if (++StyleSheetsAsked > kMaxStyleSheets)
        return;
    std::optional<QByteArray> css;
    if (OnStyleSheet)
        css = OnStyleSheet(u);
    if (!css) {
        if (!MissingStyleSheets.contains(u))
            MissingStyleSheets << u;
        return;
    }
    text = css->toStdString();
    baseurl = u.toString().toStdString();
}

void THTMLContainer::set_clip(const position& pos, const border_radiuses&, bool valid_x, bool valid_y)
{
    QRect r = rectOf(pos);
    if (!valid_x) {
        r.setLeft(-1000000);
        r.setRight(1000000);
    }
    if (!valid_y) {
        r.setTop(-1000000);
        r.setBottom(1000000);
    }
    if (!FClips.empty())
        r = r.intersected(FClips.back());
    FClips.push_back(r);
}

void THTMLContainer::del_clip()
{
    if (!FClips.empty())
        FClips.pop_back();
}

void THTMLContainer::get_client_rect(position& client) const
{
    client.x = 0;
    client.y = 0;
    client.width = Client.width();
    client.height = Client.height();
}

std::shared_ptr<element> THTMLContainer::create_element(const tchar_t* tag_name, const string_map& attributes,
                                                        const std::shared_ptr<document>& doc)
{
    // Form controls take the room of their control; the viewer shows them.
    const auto type = attributes.find("type");
    return CreateFormElement(tag_name, type == attributes.end() ? nullptr : type->second.c_str(), doc);
}

void THTMLContainer::get_media_features(media_features& media) const
{
    media.type = media_type_screen;
    media.width = Client.width();
    media.height = Client.height();
    media.device_width = 1920;
    media.device_height = 1080;
    media.color = 8;
    media.monochrome = 0;
    media.color_index = 256;
    media.resolution = 96;
}

void THTMLContainer::get_language(tstring& language, tstring& culture) const
{
    language = "en";
    culture.clear();
}
