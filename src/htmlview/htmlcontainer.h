#pragma once
// The HTML engine's drawing and resource side: fonts and text with Qt, boxes,
// borders, list markers and pictures with a QPainter (the hdc the engine
// hands around is a QPainter*). Pictures and style sheets come from the
// owner through the hooks; every address a page names is resolved here
// against the document's base, and sources that are no address at all (CSS
// gradients come through as image sources) are dropped.

#include <litehtml/litehtml.h>

#include <QHash>
#include <QImage>
#include <QRect>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

class QPainter;

class THTMLContainer : public litehtml::document_container {
public:
    // Style sheets per document (links and @import together), and how deep
    // @import may nest.
    static constexpr int kMaxStyleSheets = 32;

    THTMLContainer();
    ~THTMLContainer();

    // The document's address; a <base href> replaces it as the base.
    void SetDocumentUrl(const QUrl& url);
    QUrl DocumentUrl() const { return FDocUrl; }
    QUrl BaseUrl() const { return FBase; }
    // The target of links without one (<base target>), set by the document.
    QString BaseTarget;
    QString Caption() const { return FCaption; }
    // The visible area (layout width, media queries).
    QSize Client{800, 600};
    // Pictures by resolved address (owned by the document).
    const QHash<QString, QImage>* Images = nullptr;

    // The address an image source or link of the page names, resolved
    // against baseurl (or the document's base); invalid for sources that are
    // no usable address.
    QUrl ResolveImage(const char* src, const char* baseurl) const;
    QUrl ResolveLink(const QString& href) const;
    // Whether a page may name this image source at all.
    static bool UsableImageSource(const QString& src);

    // Hooks.
    std::function<void(const QString& href, const QString& target)> OnAnchorClick;
    // An image the page wants; relayout when its size decides the layout.
    std::function<void(const QUrl& url, bool relayout)> OnImageWanted;
    // A style sheet's text; none when it is not at hand (yet).
    std::function<std::optional<QByteArray>(const QUrl& url)> OnStyleSheet;
    std::function<void(const QString& cursor)> OnCursor;
    // Style sheets asked for that were not at hand.
    QList<QUrl> MissingStyleSheets;
    int StyleSheetsAsked = 0;

    // litehtml::document_container
    litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight, litehtml::font_style italic,
                                   unsigned int decoration, litehtml::font_metrics* fm) override;
    void delete_font(litehtml::uint_ptr hFont) override;
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr hFont) override;
    void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr hFont,
                   litehtml::web_color color, const litehtml::position& pos) override;
    int pt_to_px(int pt) const override;
    int get_default_font_size() const override;
    const litehtml::tchar_t* get_default_font_name() const override;
    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
    void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool redraw_on_ready) override;
    void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override;
    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& draw_pos,
                      bool root) override;
    void set_caption(const litehtml::tchar_t* caption) override;
    void set_base_url(const litehtml::tchar_t* base_url) override;
    void link(const std::shared_ptr<litehtml::document>& doc, const litehtml::element::ptr& el) override;
    void on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr& el) override;
    void set_cursor(const litehtml::tchar_t* cursor) override;
    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
    void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) override;
    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& bdr_radius, bool valid_x,
                  bool valid_y) override;
    void del_clip() override;
    void get_client_rect(litehtml::position& client) const override;
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t* tag_name,
                                                      const litehtml::string_map& attributes,
                                                      const std::shared_ptr<litehtml::document>& doc) override;
    void get_media_features(litehtml::media_features& media) const override;
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;

private:
    const QImage* image(const QUrl& url) const;
    // Whether the document itself is a local file.
    bool localPage() const;
    void applyClip(QPainter& p) const;
    QUrl FDocUrl;
    QUrl FBase;
    QString FCaption;
    std::vector<QRect> FClips;
};
