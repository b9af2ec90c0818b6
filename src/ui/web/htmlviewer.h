#pragma once
// One page of the HTML window (the whole page, or one frame of a frame
// set): fetches its document through the shared cache and cookies, its
// style sheets and pictures, lays the page out for its width and draws it.
// A click on a link never navigates here: the viewer reports it (resolved
// against the page, with its target) and the window decides.
//
// A page is laid out once per change: when it comes, when its style sheets
// or a picture whose size decides the layout came (pictures come in
// batches), and when the viewer's size changes. The layout width leaves
// room for the vertical scroll bar whenever it may show, so the bar coming
// or going does not lay the page out again. A page over the room its window
// has left (Room) is neither parsed nor laid out: the viewer shows the
// "too large" notice in its place.

#include "htmlview/htmldocument.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QSet>
#include <functional>
#include <memory>

class THTMLFetcher;
class THTMLFormWidgets;
class TImageLoader;
struct TFetchResult;
struct TWebSession;

class THTMLViewer : public QAbstractScrollArea {
    Q_OBJECT
public:
    THTMLViewer(std::shared_ptr<TWebSession> session, QWidget* parent = nullptr);
    ~THTMLViewer() override;

    // Fetches and shows a page (refresh: not from the cache); with post,
    // sends body as a form's data (application/x-www-form-urlencoded).
    void LoadUrl(const QString& url, bool refresh = false, bool post = false, const QByteArray& body = QByteArray());
    // Shows a document at hand.
    void LoadDocument(const QByteArray& bytes, const QUrl& url, int kind, const QString& contentType = QString());
    void Clear();
    // Ends the fetch of the page (the user's Stop).
    void Abort();

    // The frame's name (empty for a whole page).
    QString FrameName;
    bool IsFrame = false;
    // What the next page may weigh (its window's budget less its other
    // pages); unset: the whole budget.
    std::function<TPageWeight()> Room;
    // The page was over its room and the notice shows instead.
    bool TooLarge() const { return FDoc.TooLarge(); }
    QUrl Url() const { return FDoc.Url(); }
    QString Title() const { return FDoc.Title(); }
    bool Loading() const;
    THTMLDocument& Document() { return FDoc; }
    TImageLoader& Images() { return *FImages; }
    // Scrolls so the fragment's element is at the top; false when the page
    // has none.
    bool ScrollToFragment(const QString& fragment);
    // Where a link matching the selector lies in the viewport (tests).
    QPoint ElementPoint(const QString& selector) const;
    // The document's extent and the scroll position.
    QPoint ScrollPosition() const;
    // Pictures drawn so far.
    int PaintCount() const { return FPaints; }
    // The widgets of the page's form controls.
    THTMLFormWidgets& FormWidgets() { return *FForms; }

    // Events.
    // A link was clicked: the address resolved against the page, its target.
    std::function<void(THTMLViewer& sender, const QString& url, const QString& target)> OnLink;
    // The page (or its frame set) is there.
    std::function<void(THTMLViewer& sender)> OnLoaded;
    // No page but a message (content type, user abort).
    std::function<void(THTMLViewer& sender, const QString& message)> OnAbort;
    std::function<void(const QString& text)> OnStatus;
    // A link under the pointer ("" when none): the address and target.
    std::function<void(const QString& url, const QString& target)> OnHover;
    // Progress of the page (received, total) and of its pictures.
    std::function<void(qint64 received, qint64 total)> OnProgress;
    std::function<void(int received, int requested)> OnImageProgress;
    // Nothing of the page and its pictures is pending any more.
    std::function<void(THTMLViewer& sender)> OnIdle;
    // The first paint of a page.
    std::function<void(THTMLViewer& sender)> OnFirstPaint;
    // The user submitted a form of the page.
    std::function<void(THTMLViewer& sender, const TFormSubmission& submission)> OnSubmit;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void fetched(const TFetchResult& result);
    void showDocument(const QByteArray& bytes, const QUrl& url, int kind, const QString& contentType);
    void fetchStyleSheets();
    void imagesArrived(const QList<QPair<QUrl, QImage>>& images);
    // Lays the page out when its layout size changed, or always (force:
    // the page itself changed).
    void relayout(bool force);
    void updateScrollBars();
    QPoint docPos(const QPoint& viewportPos) const;

    std::shared_ptr<TWebSession> FSession;
    THTMLDocument FDoc;
    THTMLFetcher* FFetcher = nullptr;
    THTMLFetcher* FCssFetcher = nullptr;
    TImageLoader* FImages = nullptr;
    THTMLFormWidgets* FForms = nullptr;
    QList<QUrl> FCssQueue;
    int FCssPasses = 0;
    bool FNeedRelayout = false;
    bool FFirstPaintPending = false;
    bool FDocLoading = false;
    QString FPendingFragment;
    QString FHoverHref;
    int FPaints = 0;
    // Pictures whose size decides the page's layout.
    QSet<QString> FLayoutImages;
};
