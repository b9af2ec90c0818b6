/*
 * Owns a THTMLDocument and drives it. The main fetcher brings the page; showDocument loads it
 * within the window's room, rebuilds the form widgets, lays it out and scrolls to any fragment. A
 * second fetcher then fetches the missing style sheets one at a time and reparses once all are in.
 * The image loader fetches the pictures the document asks for; only those whose size decides the
 * layout cause a new layout. Mouse input is turned into document coordinates for the document.
 * Link clicks and form submissions are reported through queued calls, and OnIdle fires when no
 * page, sheet or picture is pending.
 */
#include "ui/web/htmlviewer.h"

#include "config/dformat.h"
#include "config/lang.h"
#include "htmlview/htmlfetcher.h"
#include "htmlview/imageloader.h"
#include "ui/web/formwidgets.h"
#include "web/urlconnection.h"

#include <QFile>

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

THTMLViewer::THTMLViewer(std::shared_ptr<TWebSession> session, QWidget* parent)
    : QAbstractScrollArea(parent), FSession(std::move(session))
{
    setFrameShape(QFrame::NoFrame);
    // Tracking lets hover reports arrive without a button held.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(true);
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Window, Qt::white);
    viewport()->setPalette(pal);
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setSingleStep(20);

    FFetcher = new THTMLFetcher(FSession, this);
    FFetcher->OnStatus = [this](const QString& t) {
        if (OnStatus)
            OnStatus(t);
    };
    FFetcher->OnProgress = [this](qint64 r, qint64 t) {
        if (OnProgress)
            OnProgress(r, t);
    };
    FFetcher->OnDone = [this](const TFetchResult& r) { fetched(r); };

    FCssFetcher = new THTMLFetcher(FSession, this);
    FCssFetcher->MaxSize = THTMLFetcher::kMaxStyleSheetSize;
    FCssFetcher->OnDone = [this](const TFetchResult& r) {
        // A result that arrives after LoadUrl, LoadDocument or Clear emptied the queue belongs to
        // no pass and is dropped.
        if (FCssQueue.isEmpty())
            return;
        const bool good = !r.ErrorPage && r.AbortMessage.isEmpty();
        // A failed fetch or an error page gives the sheet empty data, and the queue still advances
        // to the next sheet.
        FDoc.SetStyleSheet(FCssQueue.takeFirst(), good ? r.Data : QByteArray());
        if (!FCssQueue.isEmpty()) {
            FCssFetcher->Fetch(FCssQueue.first().toString(), false, true);
            return;
        }
        // All sheets are in: the page again with them.
        const QPoint scroll = ScrollPosition();
        FLayoutImages.clear();
        FDoc.Reparse();
        FForms->Rebuild();
        relayout(true);
        verticalScrollBar()->setValue(scroll.y());
        if (!FPendingFragment.isEmpty())
            ScrollToFragment(FPendingFragment);
        viewport()->update();
        // Starts the next pass, for sheets named by the sheets just loaded, if the pass limit
        // allows.
        fetchStyleSheets();
        // This pass may have been the last pending work, so idleness is checked here.
        if (!Loading() && !FImages->Pending() && OnIdle)
            OnIdle(*this);
    };

    FForms = new THTMLFormWidgets(FDoc, viewport());
    FForms->setParent(this);
    FForms->OnSubmit = [this](const TFormSubmission& submission) {
        // Reported after the button's own handling is over.
        QMetaObject::invokeMethod(
            this,
            [this, submission] {
                if (OnSubmit)
                    OnSubmit(*this, submission);
            },
            Qt::QueuedConnection);
    };

    FForms->OnFocus = [this](const QRect& box) {
        // Tab reaches a control off the screen: the page scrolls to it.
        const QPoint scroll = ScrollPosition();
        const QSize seen = viewport()->size();
        // Scrolls with an 8-pixel margin. For example, a box top of 100 while the scroll is at 300
        // sets the scroll to 92.
        if (box.top() < scroll.y())
            verticalScrollBar()->setValue(box.top() - 8);
        else if (box.bottom() > scroll.y() + seen.height())
            verticalScrollBar()->setValue(box.bottom() - seen.height() + 8);
        if (box.left() < scroll.x())
            horizontalScrollBar()->setValue(box.left() - 8);
        else if (box.right() > scroll.x() + seen.width())
            horizontalScrollBar()->setValue(box.right() - seen.width() + 8);
    };

    FImages = new TImageLoader(FSession, this);
    FImages->OnImages = [this](const QList<QPair<QUrl, QImage>>& images) { imagesArrived(images); };
    FImages->OnProgress = [this](int r, int n) {
        if (OnImageProgress)
            OnImageProgress(r, n);
    };
    FImages->OnIdle = [this] {
        if (OnIdle && !Loading())
            OnIdle(*this);
    };

    FDoc.Container().OnImageWanted = [this](const QUrl& url, bool relayout) {
        // The flag marks pictures whose size decides the layout; a picture already in the document
        // is not requested again.
        if (relayout)
            FLayoutImages.insert(url.toString());
        if (!FDoc.HasImage(url))
            FImages->Request(url);
    };
    FDoc.Container().OnStyleSheet = [this](const QUrl& url) -> std::optional<QByteArray> {
        // From the cache when it is there; the rest comes in a second pass.
        QString path;
        int kind = 0;
        // A cached file over the sheet size limit is not read; it falls through to the checks
        // below.
        if (FSession->Cache.Lookup(url.toString(), &path, &kind)) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly) && f.size() <= THTMLFetcher::kMaxStyleSheetSize)
                return f.readAll();
        }
        // file and res addresses are read at once, capped at the limit. A failed read gives empty
        // data, not nullopt, so only other schemes are left for fetchStyleSheets.
        if (url.scheme() == QLatin1String("file") || url.scheme() == QLatin1String("res")) {
            std::unique_ptr<TURLConnection> c = CreateURLConnection(url.toString());
            if (c && c->Get(url.toString()))
                return c->Document().left(THTMLFetcher::kMaxStyleSheetSize);
            return QByteArray();
        }
        return std::nullopt;
    };
    FDoc.Container().OnAnchorClick = [this](const QString& href, const QString& target) {
        // Reported after the engine's own click handling is over.
        const QUrl u = FDoc.Container().ResolveLink(href);
        QMetaObject::invokeMethod(
            this,
            [this, u, target] {
                if (OnLink)
                    OnLink(*this, u.toString(QUrl::FullyEncoded), target);
            },
            Qt::QueuedConnection);
    };
    FDoc.Container().OnCursor = [this](const QString& cursor) {
        // Any cursor other than "pointer" shows the arrow.
        viewport()->setCursor(cursor == QLatin1String("pointer") ? Qt::PointingHandCursor : Qt::ArrowCursor);
    };
}

THTMLViewer::~THTMLViewer()
{
    // The widgets go while the document they write to is still there.
    FForms->Clear();
}

bool THTMLViewer::Loading() const
{
    // A page whose document is in but whose sheets are still queued still counts as loading.
    return FDocLoading || !FCssQueue.isEmpty();
}

void THTMLViewer::LoadUrl(const QString& url, bool refresh, bool post, const QByteArray& body)
{
    // A new load drops the previous page's pending pictures and sheet work; the old document stays
    // shown until fetched runs.
    FImages->Clear();
    FCssQueue.clear();
    FCssFetcher->Cancel();
    FDocLoading = true;
    const QUrl u(url);
    // The fragment is kept for scrolling after the load and removed from the address that is
    // fetched.
    FPendingFragment = u.fragment();
    QUrl plain = u;
    plain.setFragment(QString());
    if (post)
        FFetcher->Fetch(plain.toString(QUrl::FullyEncoded), refresh, IsFrame, QString::fromLatin1(body), true);
    else
        FFetcher->Fetch(plain.toString(), refresh, IsFrame);
}

void THTMLViewer::Abort()
{
    FFetcher->Abort();
}

void THTMLViewer::fetched(const TFetchResult& r)
{
    // Cleared before the abort check, so an aborted load no longer counts as loading.
    FDocLoading = false;
    if (!r.AbortMessage.isEmpty()) {
        // The message ends the load (no "done" after it).
        if (OnAbort)
            OnAbort(*this, r.AbortMessage);
        return;
    }
    showDocument(r.Data, r.Url, r.Kind, r.ContentType);
}

void THTMLViewer::LoadDocument(const QByteArray& bytes, const QUrl& url, int kind, const QString& contentType)
{
    // A document at hand replaces any fetch still running.
    FFetcher->Cancel();
    FCssFetcher->Cancel();
    FImages->Clear();
    FCssQueue.clear();
    FDocLoading = false;
    FPendingFragment = url.fragment();
    showDocument(bytes, url, kind, contentType);
}

void THTMLViewer::showDocument(const QByteArray& bytes, const QUrl& url, int kind, const QString& contentType)
{
    // The sheet passes count again from zero for each page.
    FCssPasses = 0;
    // The old page's pictures go with it.
    FImages->ReleasePictures();
    FLayoutImages.clear();
    // The notice text is set before Load, with the address cut to 200 characters.
    FDoc.TooLargeText = DFormat(LangText(QStringLiteral("Browser"), 49), {url.toDisplayString().left(200)});
    FDoc.Load(bytes, url, kind, contentType, Room ? Room() : kPageBudget);
    FForms->Rebuild();
    FFirstPaintPending = true;
    // A frame set is not laid out here; its frames are built by whoever listens to OnLoaded.
    if (!FDoc.IsFrameset()) {
        relayout(true);
        verticalScrollBar()->setValue(0);
        horizontalScrollBar()->setValue(0);
        if (!FPendingFragment.isEmpty())
            ScrollToFragment(FPendingFragment);
    }
    viewport()->update();
    // OnLoaded comes before the sheet fetch starts, which may make Loading true again.
    if (OnLoaded)
        OnLoaded(*this);
    fetchStyleSheets();
    if (!Loading() && !FImages->Pending() && OnIdle)
        OnIdle(*this);
}

void THTMLViewer::fetchStyleSheets()
{
    // Sheets that were not at hand are fetched one after the other, then
    // the page is parsed again; sheets those name get one more pass.
    const QList<QUrl> missing = FDoc.MissingStyleSheets();
    // At most two passes: the page's own missing sheets, then those named by them. A third set of
    // missing sheets is never fetched.
    if (missing.isEmpty() || FCssPasses >= 2)
        return;
    ++FCssPasses;
    FCssQueue = missing;
    FCssFetcher->Fetch(FCssQueue.first().toString(), false, true);
}

void THTMLViewer::Clear()
{
    FFetcher->Cancel();
    FCssFetcher->Cancel();
    FImages->Clear();
    FCssQueue.clear();
    FDocLoading = false;
    // The widgets go before the document they write to.
    FForms->Clear();
    FDoc.Clear();
    FImages->ReleasePictures();
    updateScrollBars();
    viewport()->update();
}

void THTMLViewer::imagesArrived(const QList<QPair<QUrl, QImage>>& images)
{
    bool any = false;
    bool layout = false;
    for (const auto& [url, image] : images) {
        // Null pictures are stored too, but they neither count as arrivals nor cause a layout.
        FDoc.SetImage(url, image);
        any = any || !image.isNull();
        layout = layout || (!image.isNull() && FLayoutImages.contains(url.toString()));
    }
    if (!any || FDoc.IsEmpty() || FDoc.IsFrameset())
        return;
    // A picture the page gave a size needs only drawing.
    if (!layout) {
        viewport()->update();
        return;
    }
    // Its size decides the layout: one new layout per batch.
    const QPoint scroll = ScrollPosition();
    relayout(true);
    verticalScrollBar()->setValue(scroll.y());
    horizontalScrollBar()->setValue(scroll.x());
    viewport()->update();
}

void THTMLViewer::relayout(bool force)
{
    if (FDoc.IsEmpty() || FDoc.IsFrameset())
        return;
    // The size the page is laid out for depends on the viewer's size only,
    // not on whether a scroll bar shows now: the vertical bar's room is
    // always left when it may show.
    const QRect area = contentsRect();
    int w = area.width();
    // The bar's room is taken whenever the bar may show. For example, width 800 with a 16-pixel
    // bar gives a layout width of 784, whether the bar shows or not.
    if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
        w -= verticalScrollBar()->sizeHint().width();
    // The layout size is never below 1 by 1.
    const QSize size(qMax(1, w), qMax(1, area.height()));
    // An unforced call skips Render when the layout size is unchanged, but it still updates the
    // scroll bars and the widgets.
    if (force || FDoc.RenderedSize() != size)
        FDoc.Render(size.width(), size.height());
    updateScrollBars();
    FForms->Place(ScrollPosition());
}

void THTMLViewer::updateScrollBars()
{
    const QSize s = FDoc.IsEmpty() ? QSize() : FDoc.Size();
    const QSize v = viewport()->size();
    verticalScrollBar()->setPageStep(v.height());
    horizontalScrollBar()->setPageStep(v.width());
    // A document 2000 high in a viewport 600 high scrolls from 0 to 1400; a shorter document gets
    // a range of 0 to 0.
    verticalScrollBar()->setRange(0, qMax(0, s.height() - v.height()));
    horizontalScrollBar()->setRange(0, qMax(0, s.width() - v.width()));
}

QPoint THTMLViewer::ScrollPosition() const
{
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QPoint THTMLViewer::docPos(const QPoint& p) const
{
    return p + ScrollPosition();
}

bool THTMLViewer::ScrollToFragment(const QString& fragment)
{
    const int y = FDoc.AnchorY(fragment);
    // A negative y means the page has no such anchor.
    if (y < 0)
        return false;
    verticalScrollBar()->setValue(y);
    viewport()->update();
    return true;
}

QPoint THTMLViewer::ElementPoint(const QString& selector) const
{
    const QRect r = const_cast<THTMLDocument&>(FDoc).ElementRect(selector);
    if (r.isEmpty())
        return QPoint(-1, -1);
    // Returns a point 3 pixels in from the left (or half the width when the box is narrower), at
    // the vertical centre, in viewport coordinates; (-1, -1) when the element has no box.
    return QPoint(r.x() + qMin(3, r.width() / 2), r.center().y()) - ScrollPosition();
}

void THTMLViewer::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    // The background is painted white even for an empty page or a frame set.
    p.fillRect(event->rect(), Qt::white);
    if (FDoc.IsEmpty() || FDoc.IsFrameset())
        return;
    FDoc.Draw(p, ScrollPosition(), event->rect());
    ++FPaints;
    // Reported once per page; showDocument sets the flag again.
    if (FFirstPaintPending) {
        FFirstPaintPending = false;
        if (OnFirstPaint)
            OnFirstPaint(*this);
    }
}

void THTMLViewer::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Unforced: the page is laid out again only when the layout size changes.
    relayout(false);
}

void THTMLViewer::scrollContentsBy(int, int)
{
    // The form widgets follow the page on every scroll.
    FForms->Place(ScrollPosition());
    viewport()->update();
}

void THTMLViewer::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // The document's return value decides whether a repaint is needed.
    if (FDoc.MouseMove(docPos(pos), pos))
        viewport()->update();
    const THTMLDocument::TLink link = FDoc.LinkAt(docPos(pos));
    // Reported only when the href under the pointer changes; no link gives an empty address.
    if (link.Href != FHoverHref) {
        FHoverHref = link.Href;
        if (OnHover)
            OnHover(link.IsNull() ? QString() : FDoc.Container().ResolveLink(link.Href).toString(), link.Target);
    }
}

void THTMLViewer::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a left-button release counts as a click.
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    FDoc.Click(docPos(pos), pos);
}

void THTMLViewer::leaveEvent(QEvent* event)
{
    QAbstractScrollArea::leaveEvent(event);
    FDoc.MouseLeave();
    // A cleared hover is reported on leaving only if a link was being reported.
    if (!FHoverHref.isEmpty()) {
        FHoverHref.clear();
        if (OnHover)
            OnHover(QString(), QString());
    }
}
