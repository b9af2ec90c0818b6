/*
 * Shows one page, or a frame set as a grid of nested frame viewers. Each viewer holds one
 * THTMLViewer; when its document turns out to be a frame set, the viewer hides it, makes one child
 * frame viewer per child node (recursing into nested sets), lays them out, and then loads each
 * leaf frame's source. Every child reaches the top through FTop. Events from any viewer inside go
 * to the top's callbacks, the frame count lives on the top, and children share the top's picture
 * slots. A page's room is the page budget less the weight of every other page in the tree.
 */
#include "ui/web/frameviewer.h"

#include "htmlview/imageloader.h"
#include "ui/web/htmlviewer.h"

#include <QResizeEvent>

TFrameViewer::TFrameViewer(std::shared_ptr<TWebSession> session, QWidget* parent)
    : TFrameViewer(std::move(session), nullptr, 0, parent)
{
}

// The public constructor passes no top, so FTop becomes this and IsTop holds only for the
// outermost viewer; children get the top passed down and their depth one deeper.
TFrameViewer::TFrameViewer(std::shared_ptr<TWebSession> session, TFrameViewer* top, int depth, QWidget* parent)
    : QWidget(parent), FSession(std::move(session)), FTop(top ? top : this), FDepth(depth)
{
    FViewer = new THTMLViewer(FSession, this);
    FViewer->IsFrame = !IsTop();
    // The window's frames share its picture fetches.
    if (!IsTop())
        FViewer->Images().ShareSlots(FTop->FViewer->Images().Slots());
    wire();
}

TFrameViewer::~TFrameViewer() = default;

void TFrameViewer::wire()
{
    THTMLViewer* v = FViewer;
    // Evaluated when a page loads. WeightBut leaves out this viewer's own document, so the page
    // being replaced is not charged against itself: with budget B and the other pages weighing W,
    // the next page may weigh B minus W.
    v->Room = [this] { return kPageBudget.Minus(FTop->WeightBut(FViewer)); };
    // Each forwarder looks up the top's callback at call time, so callbacks set on the top after
    // the frames exist still get every event.
    v->OnLink = [this](THTMLViewer& s, const QString& url, const QString& target) {
        if (FTop->OnLink)
            FTop->OnLink(s, url, target);
    };
    v->OnLoaded = [this](THTMLViewer&) { loaded(); };
    v->OnAbort = [this](THTMLViewer&, const QString& m) {
        if (FTop->OnAbort)
            FTop->OnAbort(m);
    };
    v->OnStatus = [this](const QString& t) {
        if (FTop->OnStatus)
            FTop->OnStatus(t);
    };
    v->OnHover = [this](const QString& u, const QString& t) {
        if (FTop->OnHover)
            FTop->OnHover(u, t);
    };
    v->OnProgress = [this](qint64 r, qint64 t) {
        if (FTop->OnProgress)
            FTop->OnProgress(r, t);
    };
    v->OnImageProgress = [this](int r, int n) {
        if (FTop->OnImageProgress)
            FTop->OnImageProgress(r, n);
    };
    // A single viewer going idle is reported only once the whole tree is idle.
    v->OnIdle = [this](THTMLViewer&) {
        if (FTop->OnIdle && FTop->Idle())
            FTop->OnIdle();
    };
    v->OnFirstPaint = [this](THTMLViewer& s) {
        if (FTop->OnFirstPaint)
            FTop->OnFirstPaint(s);
    };
    v->OnSubmit = [this](THTMLViewer& s, const TFormSubmission& submission) {
        if (FTop->OnSubmit)
            FTop->OnSubmit(s, submission);
    };
}

void TFrameViewer::Load(const QString& url, bool refresh, bool post, const QByteArray& body)
{
    dropFrames();
    FIsSet = false;
    FRefresh = refresh;
    // Only the top resets its count; a nested frame's reload has already given back its frames'
    // counts through dropFrames.
    if (IsTop())
        FFrameCount = 0;
    FViewer->show();
    FViewer->setGeometry(rect());
    FViewer->LoadUrl(url, refresh, post, body);
}

void TFrameViewer::Clear()
{
    dropFrames();
    FIsSet = false;
    FViewer->show();
    FViewer->Clear();
}

void TFrameViewer::Abort()
{
    FViewer->Abort();
    for (TFrameViewer* f : FFrames)
        f->Abort();
}

void TFrameViewer::dropFrames()
{
    // Frames that go no longer count against the window's limit.
    for (TFrameViewer* f : std::exchange(FFrames, {})) {
        // Depth first, so each nested frame takes itself off the top's count exactly once.
        f->dropFrames();
        // Its page and pictures go now (their share of the window's picture
        // budget with them), not when the frame is finally deleted.
        f->FViewer->Clear();
        --FTop->FFrameCount;
        f->hide();
        // deleteLater keeps the object alive until the event loop runs, so code still running for
        // this frame is not left with a deleted object.
        f->deleteLater();
    }
}

void TFrameViewer::loaded()
{
    // A frame set's own document is never shown; OnLoaded for a set is reported from buildSet
    // after its frames have started loading.
    if (FViewer->Document().IsFrameset()) {
        buildSet(FViewer->Document().FrameSet(), FViewer->Url());
    } else if (FTop->OnLoaded) {
        FTop->OnLoaded(*FViewer);
    }
}

void TFrameViewer::buildSet(const TFrameNode& node, const QUrl& base)
{
    dropFrames();
    FIsSet = true;
    FNode = node;
    FViewer->hide();
    for (const TFrameNode& child : node.Children) {
        // Once either limit is reached, no later child gets a frame. Because the depth test is the
        // same for every child, a set at the deepest level gets no frames at all.
        if (FTop->FFrameCount >= kMaxFramesPerWindow || FDepth + 1 > kMaxFrameDepth)
            break;
        ++FTop->FFrameCount;
        auto* f = new TFrameViewer(FSession, FTop, FDepth + 1, this);
        FFrames << f;
        if (child.IsSet) {
            f->buildSet(child, base);
        } else {
            f->FName = child.Name;
            // Only the exact lowercase "no" turns the scroll bars off.
            if (child.Scrolling == QLatin1String("no")) {
                f->FViewer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                f->FViewer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            }
            f->FViewer->FrameName = child.Name;
        }
        f->show();
    }
    // Layout comes first so that each frame's viewer already has its width when its page arrives.
    layoutFrames();
    // The frames' pages once they are laid out (their widths decide layout).
    const QList<TFrameViewer*> frames = FFrames;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        // Frame i belongs to child i: frames are made in child order, and the loop that makes them
        // stops only by break.
        const TFrameNode& child = node.Children.at(i);
        if (child.IsSet)
            continue;
        const QUrl src = base.resolved(QUrl(child.Src));
        // A page from the network does not show local files in its frames.
        const bool local = src.scheme().toLower() == QLatin1String("file");
        if (child.Src.isEmpty() || !src.isValid() || (local && base.scheme().toLower() != QLatin1String("file")))
            frames[i]->FViewer->LoadDocument(QByteArray(), base, 0);
        else
            frames[i]->FViewer->LoadUrl(src.toString(), FRefresh);
    }
    if (FTop->OnLoaded)
        FTop->OnLoaded(*FViewer);
}

void TFrameViewer::layoutFrames()
{
    if (!FIsSet) {
        FViewer->setGeometry(rect());
        return;
    }
    const QList<int> rows = FrameSizes(FNode.Rows, height());
    const QList<int> cols = FrameSizes(FNode.Cols, width());
    int i = 0;
    int y = 0;
    for (int r = 0; r < rows.size(); ++r) {
        int x = 0;
        // Frames fill the grid row by row: with 2 rows and 3 columns, index 4 is row 1, column 1,
        // at x equal to cols[0].
        for (int c = 0; c < cols.size(); ++c, ++i) {
            if (i < FFrames.size())
                FFrames[i]->setGeometry(x, y, cols[c], rows[r]);
            x += cols[c];
        }
        y += rows[r];
    }
    // Frames beyond the grid get no room.
    for (; i < FFrames.size(); ++i)
        FFrames[i]->setGeometry(0, 0, 0, 0);
}

void TFrameViewer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutFrames();
}

TFrameViewer* TFrameViewer::FindFrame(const QString& name)
{
    // An empty name never matches, so unnamed frames are never found.
    if (name.isEmpty())
        return nullptr;
    // A child is checked before its own frames, and earlier children before later ones.
    for (TFrameViewer* f : FFrames) {
        if (f->FName.compare(name, Qt::CaseInsensitive) == 0)
            return f;
        if (TFrameViewer* inner = f->FindFrame(name))
            return inner;
    }
    return nullptr;
}

TFrameViewer* TFrameViewer::FrameOf(THTMLViewer* viewer)
{
    if (FViewer == viewer)
        return this;
    for (TFrameViewer* f : FFrames)
        if (TFrameViewer* found = f->FrameOf(viewer))
            return found;
    return nullptr;
}

QList<THTMLViewer*> TFrameViewer::PageViewers()
{
    // A set's own viewer holds the frame set document, not a page, so only the leaves are listed.
    if (!FIsSet)
        return {FViewer};
    QList<THTMLViewer*> all;
    for (TFrameViewer* f : FFrames)
        all += f->PageViewers();
    return all;
}

bool TFrameViewer::Idle()
{
    // Checked on its own because, for a set, this viewer is not among PageViewers.
    if (FViewer->Loading())
        return false;
    for (THTMLViewer* v : PageViewers())
        if (v->Loading() || v->Images().Pending())
            return false;
    return true;
}

TPageWeight TFrameViewer::WeightBut(const THTMLViewer* viewer)
{
    // The set's own page counts too: it was parsed.
    TPageWeight w;
    if (FViewer != viewer)
        w += FViewer->Document().Weight();
    for (TFrameViewer* f : FFrames)
        w += f->WeightBut(viewer);
    return w;
}

// Returns the first match in depth-first order.
QUrl TFrameViewer::TooLargeUrl()
{
    for (THTMLViewer* v : PageViewers())
        if (v->TooLarge())
            return v->Url();
    return QUrl();
}
