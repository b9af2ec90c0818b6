#pragma once
// One page in the HTML engine: the fetched bytes turned into text (by the
// server's charset, the page's own meta charset, else UTF-8 when the bytes
// are valid UTF-8 and Windows-1252 otherwise), parsed with the program's
// default style sheet, laid out and drawn with a QPainter. Plain text is
// shown preformatted and a picture as a page holding it. A page whose style
// sheets were not at hand is parsed again once they are (Reparse).
//
// Frame sets are not drawn here: IsFrameset() and FrameSet() give their tree
// to the frame viewer, which lays them out itself.
//
// A page is weighed before the engine works on it (htmlview/pagebudget.h):
// one that does not fit the room its window has left is neither parsed nor
// laid out; the document then holds a short page with TooLargeText.

#include "htmlview/frameset.h"
#include "htmlview/htmlcontainer.h"
#include "htmlview/htmlforms.h"
#include "htmlview/pagebudget.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QUrl>
#include <memory>

class QPainter;

// The page's text from its bytes: contentType is the server's Content-Type
// (may be empty); charset, when given, gets the charset it was read in
// (lower case; "utf-8" or "windows-1252" for the usual ones).
QString DecodeHtml(const QByteArray& bytes, const QString& contentType, QString* charset = nullptr);
// The charset a page names in a <meta> tag among its first 1024 bytes.
QString SniffMetaCharset(const QByteArray& bytes);

// How deep the elements of a page nest at most (an estimate from the
// markup: elements HTML closes by itself are not counted). Deeper pages are
// not laid out: the engine's time grows far faster than their depth.
int MarkupNestingDepth(const QString& text);
inline constexpr int kMaxNestingDepth = 512;

class THTMLDocument {
public:
    THTMLDocument();
    ~THTMLDocument();
    THTMLDocument(const THTMLDocument&) = delete;
    THTMLDocument& operator=(const THTMLDocument&) = delete;

    // kind: 0 HTML, 1 plain text, 2 picture (web/urlconnection.h). room:
    // what the page may weigh (its window's budget less its other pages).
    void Load(const QByteArray& bytes, const QUrl& url, int kind, const QString& contentType = QString(),
              const TPageWeight& room = kPageBudget);
    // Parses the same page again (after style sheets or pictures came),
    // within the room it was loaded with.
    void Reparse();
    void Clear();
    bool IsEmpty() const;

    QUrl Url() const { return FUrl; }
    QUrl BaseUrl() const { return FContainer.BaseUrl(); }
    QString Title() const { return FContainer.Caption(); }
    // The whole text of the page (tests, diagnostics).
    QString Text() const;

    // The text shown in place of a page over its room.
    QString TooLargeText = QStringLiteral("This page is too large to be shown.");
    // The page was over its room: the document holds TooLargeText instead.
    bool TooLarge() const { return FTooLarge; }
    // What the page held now weighs (nothing for the notice).
    TPageWeight Weight() const { return FWeight; }

    bool IsFrameset() const { return FIsFrameset; }
    const TFrameNode& FrameSet() const { return FFrameSet; }

    // Lays the page out for a viewport width; the page's extent after it.
    void Render(int width, int height);
    bool Rendered() const { return FRenderedWidth >= 0; }
    // The viewport size of the last layout (invalid before the first), and
    // how many layouts the document has had since it was loaded.
    QSize RenderedSize() const { return FRenderedSize; }
    int RenderCount() const { return FRenders; }
    QSize Size() const;
    // Draws the part at scroll into clip (viewport coordinates).
    void Draw(QPainter& painter, const QPoint& scroll, const QRect& clip);

    // Mouse input in page coordinates (client = viewport coordinates).
    // MouseMove answers whether something must be drawn again.
    bool MouseMove(const QPoint& doc, const QPoint& client);
    void MouseLeave();
    // A click; a link under it reaches OnAnchorClick with its raw href.
    void Click(const QPoint& doc, const QPoint& client);

    struct TLink {
        QString Href; // as the page wrote it
        QString Target;
        bool IsNull() const { return Href.isEmpty(); }
    };
    // The link under a page point.
    TLink LinkAt(const QPoint& doc) const;
    // Where the element with this id (or the anchor with this name) starts;
    // -1 when the page has none.
    int AnchorY(const QString& fragment) const;
    // The box of the first element matching a CSS selector (page
    // coordinates; inline elements take their first line box).
    QRect ElementRect(const QString& selector) const;

    // Pictures: what the page wants and what has come.
    void SetImage(const QUrl& url, const QImage& image);
    bool HasImage(const QUrl& url) const { return FImages.contains(url.toString()); }
    int ImageCount() const { return int(FImages.size()); }
    // Pictures that came as pictures (not as missing ones), and their
    // decoded bytes.
    int ShownImageCount() const;
    qint64 ImageBytes() const;
    // Style sheets at hand for the next parse.
    void SetStyleSheet(const QUrl& url, const QByteArray& css);

    // Forms (htmlview/htmlforms.h). The controls, in tree order, hold the
    // user's values; a new parse of the same page (style sheets came)
    // keeps them.
    const QList<THTMLForm>& Forms() const { return FForms; }
    const QList<TFormControl>& Controls() const { return FControls; }
    TFormControl& Control(int index) { return FControls[index]; }
    // The control's box (border included) in page coordinates; empty when
    // it is not shown.
    QRect ControlRect(int index) const;
    // Checks or unchecks a box; checking a radio button unchecks the others
    // of its group (same form and name).
    void SetChecked(int index, bool on);
    // Puts a form's controls back to what the page gave.
    void ResetForm(int form);
    // The submission of the form of control `index`: by that button when it
    // is a submit button, else as Enter in a field does (by the form's
    // first submit button, if it has one).
    TFormSubmission Submit(int index) const;
    // The charset the page was read in.
    QString Charset() const { return FCharset; }
    QList<QUrl> MissingStyleSheets() const { return FContainer.MissingStyleSheets; }

    THTMLContainer& Container() { return FContainer; }

private:
    void parse();
    // Replaces the page by the notice.
    void refuse();
    QString FText;
    QUrl FUrl;
    THTMLContainer FContainer;
    std::shared_ptr<litehtml::document> FDoc;
    QHash<QString, QImage> FImages;
    QHash<QString, QByteArray> FSheets;
    bool FIsFrameset = false;
    TFrameNode FFrameSet;
    int FRenderedWidth = -1;
    QSize FRenderedSize;
    int FRenders = 0;
    TPageWeight FRoom = kPageBudget;
    TPageWeight FWeight;
    bool FTooLarge = false;
    QString FCharset;
    QList<THTMLForm> FForms;
    QList<TFormControl> FControls;
    std::vector<std::weak_ptr<litehtml::element>> FControlElements;
};
