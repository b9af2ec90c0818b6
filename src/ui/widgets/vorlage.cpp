/*
 * Provides the frameless, skinned base window of the program together with two helper widgets, a
 * caption glyph button and an invisible resize handle. Each Tvorlage enters a static registry,
 * lives either as a child inside the console's panel or as a top-level window, and paints its own
 * 3D frame, caption and minimise, maximise and close glyphs around a client Panel. Moving and
 * resizing use the platform's system move or resize for top-level windows and track geometry by
 * hand otherwise; child windows keep their own normal, minimised and maximised state. Placement is
 * read from the ini file when constructed, applied in FormShow and written back on destruction
 * when PlacementMemory is on, and ShowModal runs a nested event loop that a result, a hide or
 * destruction ends.
 */
#include "ui/widgets/vorlage.h"

#include "config/diag.h"
#include "config/ini.h"
#include "config/inifile.h"
#include "config/skinconfig.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/windowmenus.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace {
constexpr int kCaptionTop = 16;  // client panel top
constexpr int kSideMargin = 6;   // client panel left (and right margin)
constexpr int kBottomMargin = 8; // below the client panel
constexpr int kMinimizedWidth = 160;
// A minimised child window is the caption strip and bottom margin only: 16 + 8 = 24 pixels high.
constexpr int kMinimizedHeight = kCaptionTop + kBottomMargin;

// Every live template in creation order; the constructor appends and the destructor removes, and
// activation, skin refresh and minimised layout all walk it.
QList<Tvorlage*>& registry()
{
    static QList<Tvorlage*> r;
    return r;
}

// A name for the next constructed window only: the constructor uses it instead of designName and
// clears it.
QString& pendingName()
{
    static QString n;
    return n;
}

// Grows with each minimise of a child window, so comparing sequence numbers ranks minimised
// windows oldest first.
int& minimizeSequence()
{
    static int n = 0;
    return n;
}

// A mouse press anywhere inside a template window (its own background, the
// caption, any control of a derived window) makes that window the active one.
class TActivationFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            // Walks up from the pressed widget and stops at the innermost template, so a template
            // nested in another does not activate its container as well.
            for (QWidget* w = static_cast<QWidget*>(watched); w; w = w->parentWidget())
                if (auto* t = qobject_cast<Tvorlage*>(w)) {
                    // A top-level template already active is skipped; a child is activated on
                    // every press.
                    if (!t->IsActiveTemplate() || !t->isWindow())
                        t->ActivateAmongTemplates();
                    break;
                }
        }
        // Returning false lets the press reach its target as usual.
        return false;
    }
};

void installActivationFilter()
{
    // Installed at most once on the application object, which owns the filter.
    static QPointer<TActivationFilter> filter;
    if (!filter && qApp) {
        filter = new TActivationFilter(qApp);
        qApp->installEventFilter(filter);
    }
}

// Windows have no stacking order on the offscreen platform (tests), which
// says so on every attempt.
void bringToFront(QWidget* w)
{
    if (w->isWindow() && QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    w->raise();
}

QColor skinColour(int value)
{
    return TColorToQColor(value);
}

// Frame of width `width` inside `r`: top and left in one colour, bottom and
// right in the other.
void frame3D(QPainter& p, QRect r, const QColor& topLeft, const QColor& bottomRight, int width)
{
    // Each pass draws one ring and then shrinks the rectangle by a pixel on each side, so width 2
    // gives two nested rings.
    for (int i = 0; i < width; ++i) {
        p.setPen(topLeft);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        p.setPen(bottomRight);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        r.adjust(1, 1, -1, -1);
    }
}
} // namespace

// When set, called on every show and activation of any template.
std::function<void()> Tvorlage::RemoveWebHook;

// ---------------------------------------------------------------------------
// TGlyphLabel

TGlyphLabel::TGlyphLabel(const QString& symbol, QWidget* parent) : QWidget(parent), FText(symbol)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // 16 x 14 leaves room for the 9 x 9 glyph plus the one-pixel shift when pressed.
    resize(16, 14);
}

void TGlyphLabel::setText(const QString& symbol)
{
    // An unchanged symbol does not repaint.
    if (FText == symbol)
        return;
    FText = symbol;
    update();
}

QColor TGlyphLabel::color() const
{
    return palette().color(QPalette::WindowText);
}

void TGlyphLabel::setColor(const QColor& c)
{
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, c);
    setPalette(pal);
    update();
}

void TGlyphLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor c = color();
    // The glyph box: 9 x 9 pixels, centred in the part of the button above
    // the client panel (the top 11 pixels).
    const int gx = (width() - 9) / 2 + (FPressed ? 1 : 0), gy = 1 + (FPressed ? 1 : 0);
    if (FText == QLatin1String("0")) { // minimise: a bar at the bottom
        p.fillRect(gx + 1, gy + 7, 7, 2, c);
    } else if (FText == QLatin1String("1")) { // maximise: a window with a thick title
        p.setPen(c);
        p.drawRect(gx, gy, 8, 8);
        p.fillRect(gx, gy, 9, 2, c);
    } else if (FText == QLatin1String("2")) { // restore: two windows
        p.setPen(c);
        p.drawRect(gx + 3, gy, 5, 5);
        p.fillRect(gx + 3, gy, 6, 2, c);
        // The front window's area is filled with the background so the back window's lines do not
        // show through it.
        p.fillRect(gx, gy + 3, 7, 6, palette().color(QPalette::Window));
        p.drawRect(gx, gy + 3, 5, 5);
        p.fillRect(gx, gy + 3, 6, 2, c);
    } else if (FText == QLatin1String("r")) { // close: a cross two pixels thick
        p.setRenderHint(QPainter::Antialiasing, true);
        QPen pen(c, 1.9);
        pen.setCapStyle(Qt::SquareCap);
        p.setPen(pen);
        p.drawLine(QPointF(gx + 1.0, gy + 1.0), QPointF(gx + 8.0, gy + 8.0));
        p.drawLine(QPointF(gx + 8.0, gy + 1.0), QPointF(gx + 1.0, gy + 8.0));
    }
}

void TGlyphLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A press only marks the glyph as pressed; the click fires on release.
        FPressed = true;
        update();
    }
}

void TGlyphLabel::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasPressed = FPressed;
    FPressed = false;
    update();
    // A click needs a left press on the glyph and a left release inside it; releasing outside
    // cancels it.
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick)
        OnClick(*this);
}

void TGlyphLabel::enterEvent(QEnterEvent*)
{
    if (OnMouseEnter)
        OnMouseEnter(*this);
}

void TGlyphLabel::leaveEvent(QEvent*)
{
    if (OnMouseLeave)
        OnMouseLeave(*this);
}

// ---------------------------------------------------------------------------
// TResizeHandle

TResizeHandle::TResizeHandle(Qt::Edges edges, QWidget* parent) : QWidget(parent), FEdges(edges)
{
    // Handles on both axes get a diagonal cursor, top-left and bottom-right the falling one, the
    // other two the rising one.
    const bool h = edges & (Qt::LeftEdge | Qt::RightEdge), v = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (h && v) {
        const bool nwse = (edges == (Qt::TopEdge | Qt::LeftEdge)) || (edges == (Qt::BottomEdge | Qt::RightEdge));
        setCursor(nwse ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    } else {
        setCursor(h ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }
}

void TResizeHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // FActive makes drags and the end callback follow only a press that began on this handle.
    FActive = true;
    if (OnBegin)
        OnBegin(*this, event->globalPosition().toPoint());
}

void TResizeHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (FActive && OnDrag)
        OnDrag(*this, event->globalPosition().toPoint());
}

void TResizeHandle::mouseReleaseEvent(QMouseEvent*)
{
    if (!FActive)
        return;
    FActive = false;
    if (OnEnd)
        OnEnd(*this);
}

// ---------------------------------------------------------------------------
// Tvorlage

Tvorlage::Tvorlage(QWidget* owner, const QString& designName) : QWidget(nullptr)
{
    registry().append(this);
    installActivationFilter();
    // Each window has its own TIniFile on the program's ini path for its placement.
    FConfig = std::make_unique<TIniFile>(TalvoIniPath());

    // Parent selection: the owner's child, else inside the console while it
    // is visible, else a top-level window of its own.
    QWidget* parent = owner;
    // A window without owner goes into the console only while the console is visible; otherwise it
    // becomes a frameless top-level window.
    if (!parent)
        if (TForm_Maximized* console = ConsoleWindow(); console && console->isVisible())
            parent = console->Panel_inner;
    if (parent)
        setParent(parent);
    else
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    resize(390, 250);
    // showEvent compares against this size to see whether a derived window resized itself after
    // construction.
    FCreationSize = size();

    // Creation order is the stacking order, bottom first.
    const auto handle = [this](Qt::Edges e, const char* name) {
        auto* h = new TResizeHandle(e, this);
        h->setObjectName(QLatin1String(name));
        // The end callback clears FResizeEdges so later mouse moves stop resizing, then refreshes
        // the skin layout.
        h->OnBegin = [this](TResizeHandle& sender, const QPoint& pos) { beginResize(sender, pos); };
        h->OnDrag = [this](TResizeHandle&, const QPoint& pos) { dragResize(pos); };
        h->OnEnd = [this](TResizeHandle&) {
            FResizeEdges = {};
            refresh_skin();
        };
        return h;
    };
    corner_ur = handle(Qt::BottomEdge | Qt::RightEdge, "corner_ur");
    edge_left = handle(Qt::LeftEdge, "edge_left");
    edge_bottom = handle(Qt::BottomEdge, "edge_bottom");
    edge_right = handle(Qt::RightEdge, "edge_right");
    corner_ul = handle(Qt::BottomEdge | Qt::LeftEdge, "corner_ul");
    edge_top = handle(Qt::TopEdge, "edge_top");

    formcaption = new QLabel(this);
    formcaption->setObjectName(QStringLiteral("formcaption"));
    formcaption->setAttribute(Qt::WA_TranslucentBackground);
    QFont cf = formcaption->font();
    cf.setBold(true);
    cf.setPixelSize(11);
    formcaption->setFont(cf);
    formcaption->setTextFormat(Qt::PlainText);
    // Filtering the caption lets a press and drag on it move the window and a double-click toggle
    // maximise.
    formcaption->installEventFilter(this);

    min = new TGlyphLabel(QStringLiteral("0"), this);
    min->setObjectName(QStringLiteral("min"));
    max = new TGlyphLabel(QStringLiteral("1"), this);
    max->setObjectName(QStringLiteral("max"));
    x2 = new TGlyphLabel(QStringLiteral("r"), this);
    x2->setObjectName(QStringLiteral("x2"));
    for (TGlyphLabel* g : {min, max, x2}) {
        // Hover colours are read from the skin at event time, so a changed skin applies at the
        // next hover.
        g->OnMouseEnter = [](TGlyphLabel& s) { s.setColor(skinColour(SkinColors().CloseOn)); };
        g->OnMouseLeave = [](TGlyphLabel& s) { s.setColor(skinColour(SkinColors().CloseOff)); };
    }
    min->OnClick = [this](TGlyphLabel&) { MinClick(); };
    max->OnClick = [this](TGlyphLabel&) { MaxClick(); };
    x2->OnClick = [this](TGlyphLabel&) { CloseClick(); };

    // Created after the glyphs, so the top corners stack above them, while edge_top, created
    // earlier, stays beneath.
    corner_or = handle(Qt::TopEdge | Qt::RightEdge, "corner_or");
    corner_ol = handle(Qt::TopEdge | Qt::LeftEdge, "corner_ol");

    Panel = new QWidget(this);
    Panel->setObjectName(QStringLiteral("Panel"));
    Panel->setAutoFillBackground(true);
    // Raised above all handles, so handles never cover the client panel.
    Panel->raise(); // child: always fine

    // Lays out caption, panel, glyphs and handles at the initial 390 x 250 size.
    FormResize();
    load_skin();
    applyColours();

    if (!pendingName().isEmpty()) {
        setObjectName(pendingName());
        pendingName().clear();
    } else {
        setObjectName(designName);
    }

    // The key depends on the window's name, which is why the name is set first.
    const QString key = PlacementKeyName();
    // A stored value counts only when UsablePlacement accepts it for the current screens;
    // otherwise the window is centred and that geometry becomes the placement.
    const auto stored =
        FConfig->ValueExists(QLatin1String(kPositionSection), key)
            ? UsablePlacement(FConfig->ReadString(QLatin1String(kPositionSection), key), PlacementScreens())
            : std::nullopt;
    if (stored) {
        FPlacement = TPlacementRect::FromWords(*stored);
        FPlacementStored = true;
    } else {
        center();
        FPlacement = TPlacementRect::FromRect(geometry());
    }
    // showEvent compares against this position to see whether the opener moved the window.
    FCreationPos = pos();
    watchParent();
}

Tvorlage::~Tvorlage()
{
    // Ends a modal run still in progress; ShowModal then finds its QPointer null and returns
    // mrCancel.
    if (FModalLoop)
        FModalLoop->quit();
    if (PlacementMemory) {
        // A minimised or maximised window saves its normal geometry, not the minimised or
        // maximised one.
        const QRect g = normalGeometryForSave();
        if (PlacementWorthSaving(g, PlacementScreens()))
            FConfig->WriteString(QLatin1String(kPositionSection), PlacementKeyName(),
                                 QStringLiteral("%1,%2,%3,%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
    }
    if (FWatchedParent)
        FWatchedParent->removeEventFilter(this);
    // No menu entry outlives its window.
    ForgetWindowEntries(this);
    registry().removeAll(this);
}

int Tvorlage::AddToWindowMenu(int kind, const QString& caption)
{
    // Without window menus no entry is made and 3 is returned.
    return menus_exist() ? menu_add(kind, caption, Handle()) : 3;
}

qint64 Tvorlage::Handle() const
{
    return WindowHandle(this);
}

QRect Tvorlage::normalGeometryForSave() const
{
    // A minimised or maximised child reports the geometry saved before its state changed.
    if (!isWindow() && FChildState != csNormal && FNormalGeometry.isValid())
        return FNormalGeometry;
    if (isWindow() && (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) && normalGeometry().isValid())
        return normalGeometry();
    return geometry();
}

void Tvorlage::SetPendingWindowName(const QString& name)
{
    pendingName() = name;
}

QString Tvorlage::PendingWindowName()
{
    return pendingName();
}

QList<Tvorlage*> Tvorlage::AllTemplates()
{
    return registry();
}

void Tvorlage::RefreshAllSkins()
{
    for (Tvorlage* t : registry())
        t->refresh_skin();
}

void Tvorlage::watchParent()
{
    if (FWatchedParent)
        FWatchedParent->removeEventFilter(this);
    // Only child windows watch their parent, to follow its size while maximised.
    FWatchedParent = isWindow() ? nullptr : parentWidget();
    if (FWatchedParent)
        FWatchedParent->installEventFilter(this);
}

void Tvorlage::MakeTopLevel()
{
    if (isWindow())
        return;
    // A top-level window uses windowState, so the child state is reset.
    FChildState = csNormal;
    setParent(nullptr, Qt::Window | Qt::FramelessWindowHint);
    watchParent();
}

void Tvorlage::layoutHandles()
{
    const int W = width(), H = height();
    // Example: H 250 gives side edges 224 tall, starting at the panel top; the bottom edge starts
    // at the panel bottom, 10 pixels in from each corner.
    const int panelTop = Panel->y(), panelBottom = Panel->y() + Panel->height();
    corner_ol->setGeometry(0, 0, 10, 10);
    corner_or->setGeometry(W - 10, 0, 10, 10);
    corner_ul->setGeometry(0, H - 10, 10, 10);
    corner_ur->setGeometry(W - 10, H - 10, 10, 10);
    // The top edge is 9 pixels tall across the full width; the glyphs and top corners lie above it
    // in stacking order.
    edge_top->setGeometry(0, 0, W, 9);
    edge_left->setGeometry(0, panelTop, 6, std::max(0, H - 26));
    edge_right->setGeometry(W - 6, panelTop, 6, std::max(0, H - 26));
    edge_bottom->setGeometry(10, panelBottom, std::max(0, W - 20), 6);
}

void Tvorlage::applyColours()
{
    const TSkinColors& c = SkinColors();
    QPalette pal = palette();
    // Background from WindowColor and text from ContentTextColor; caption and glyphs use CloseOff.
    pal.setColor(QPalette::Window, skinColour(c.WindowColor));
    pal.setColor(QPalette::WindowText, skinColour(c.ContentTextColor));
    setPalette(pal);
    QPalette cp = formcaption->palette();
    cp.setColor(QPalette::WindowText, skinColour(c.CloseOff));
    formcaption->setPalette(cp);
    for (TGlyphLabel* g : {min, max, x2})
        g->setColor(skinColour(c.CloseOff));
}

void Tvorlage::load_skin()
{
    layoutHandles();
    const QColor off = skinColour(SkinColors().CloseOff);
    x2->setColor(off);
    max->setColor(off);
    min->setColor(off);
    QPalette cp = formcaption->palette();
    cp.setColor(QPalette::WindowText, off);
    formcaption->setPalette(cp);
}

void Tvorlage::refresh_skin()
{
    layoutHandles();
    applyColours();
    formcaption->update();
    for (TGlyphLabel* g : {min, max, x2})
        g->update();
    update();
}

void Tvorlage::FormResize()
{
    const int W = width(), H = height();
    // The caption leaves 66 pixels for the glyphs; at W 390 it ends at 336, with glyphs at 336,
    // 352 and 368.
    formcaption->setGeometry(6, 1, std::max(0, W - 66), 15);
    // Example: 390 x 250 gives a panel of 378 x 226 at (6, 16).
    Panel->setGeometry(kSideMargin, kCaptionTop, std::max(0, W - 2 * kSideMargin),
                       std::max(0, H - kCaptionTop - kBottomMargin));
    x2->move(W - 22, 5);
    max->move(W - 38, 5);
    min->move(W - 54, 5);
    refresh_skin();
}

void Tvorlage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

void Tvorlage::FormPaint(QPainter& p)
{
    const TSkinColors& c = SkinColors();
    const QColor top = skinColour(c.BorderTop), bottom = skinColour(c.BorderBottom);
    const int b = 2;
    frame3D(p, rect(), top, bottom, b);
    // The content looks sunken: a frame just outside the client panel with
    // the colours the other way round.
    if (Panel->height() > 0)
        frame3D(p, Panel->geometry().adjusted(-b, -b, b, b), bottom, top, b);
}

void Tvorlage::paintEvent(QPaintEvent*)
{
    // Nothing is painted before the first show: the window must not flash
    // before it is laid out.
    if (FEraseSuppressed)
        return;
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    FormPaint(p);
}

void Tvorlage::center()
{
    TForm_Maximized* console = ConsoleWindow();
    QWidget* panel = console ? console->Panel_inner : nullptr;
    // A top-level window centres over the console panel in global coordinates while it is visible,
    // else over the primary screen's available area.
    if (isWindow()) {
        QRect area;
        if (panel && panel->isVisible())
            area = QRect(panel->mapToGlobal(QPoint(0, 0)), panel->size());
        else if (const QScreen* s = QGuiApplication::primaryScreen())
            area = s->availableGeometry();
        move(area.x() + area.width() / 2 - width() / 2, area.y() + area.height() / 2 - height() / 2);
        return;
    }
    // A child window centres in the console panel when a console exists, else in its parent.
    const QSize area = panel ? panel->size() : parentWidget()->size();
    move(area.width() / 2 - width() / 2, area.height() / 2 - height() / 2);
}

void Tvorlage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shows the system makes, such as restoring, skip the first-show check, FormShow and
    // activation.
    if (event->spontaneous())
        return;
    if (!FShownOnce) {
        FShownOnce = true;
        // A derived window that chose another size after creation (and was
        // not placed by its opener) is centred with that size.
        if (!FPlacementStored && size() != FCreationSize && pos() == FCreationPos) {
            center();
            FPlacement = TPlacementRect::FromRect(geometry());
        }
    }
    FormShow();
    ActivateAmongTemplates();
}

void Tvorlage::FormShow()
{
    if (PlacementMemory) {
        std::optional<QSize> consoleSize;
        if (TForm_Maximized* console = ConsoleWindow())
            consoleSize = console->size();
        // With placement memory on, the stored placement is fitted to the console and screen sizes
        // when shown.
        setGeometry(TemplateShowGeometry(FPlacement, geometry(), consoleSize, PlacementScreenSize()));
    }
    // Painting is allowed from here on.
    FEraseSuppressed = false;
    FormResize();
    if (RemoveWebHook)
        RemoveWebHook();
}

void Tvorlage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A hide by the program ends a modal run, so ShowModal returns.
    if (FModalLoop && !event->spontaneous())
        FModalLoop->quit();
}

void Tvorlage::closeEvent(QCloseEvent* event)
{
    // By default closing only hides; an override of FormClose may set caNone to refuse or caFree
    // to delete the window.
    TCloseAction action = caHide;
    FormClose(action);
    if (action == caNone) {
        event->ignore();
        return;
    }
    event->accept();
    // A modal window closed without a result answers Cancel.
    if (FModalLoop && FModalResult == mrNone)
        FModalResult = mrCancel;
    if (action == caFree) {
        // Gone from the window menus at once, not only when deleted.
        ForgetWindowEntries(this);
        deleteLater();
    }
}

void Tvorlage::FormClose(TCloseAction&) {}

void Tvorlage::OnlineStateChanged(bool online)
{
    FOnline = online;
}

void Tvorlage::ActivateAmongTemplates()
{
    // Only one template shows as active: every other visible one marked active loses the mark and
    // repaints.
    FActiveDisplay = true;
    for (Tvorlage* t : registry())
        if (t != this && t->isVisible() && t->FActiveDisplay) {
            t->FActiveDisplay = false;
            t->update();
        }
    if (RemoveWebHook)
        RemoveWebHook();
    // An invisible window is marked active but neither activated nor raised.
    if (!isVisible())
        return;
    try {
        FormActivate();
        bringToFront(this);
    } catch (...) {
        // A derived window's activation handler must not take the caller
        // (a mouse event) down with it.
    }
}

void Tvorlage::FormActivate()
{
    if (RemoveWebHook)
        RemoveWebHook();
    bringToFront(this);
}

void Tvorlage::FormClick()
{
    bringToFront(this);
    DebugOut(QStringLiteral("Tvorlage.FormClick: %1 ---").arg(objectName()));
}

void Tvorlage::beginMove(const QPoint& globalPos)
{
    // When the platform takes over the move, FMoving stays false and no manual tracking happens.
    if (isWindow() && windowHandle() && windowHandle()->startSystemMove()) {
        update();
        return;
    }
    FMoving = true;
    // Manual tracking: the offset keeps the grab point under the mouse.
    FMoveOffset = globalPos - pos();
}

void Tvorlage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        FormClick();
        FMoving = false;
        FPressPos = event->globalPosition().toPoint();
    }
    QWidget::mousePressEvent(event);
}

void Tvorlage::mouseMoveEvent(QMouseEvent* event)
{
    // Only drags with the left button move the window.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint g = event->globalPosition().toPoint();
    if (!FMoving) {
        beginMove(g);
        if (!FMoving)
            return;
        // The offset is taken from the press point, not the first move, so the distance moved
        // before dragging began is not lost.
        FMoveOffset = FPressPos - pos();
    }
    move(g - FMoveOffset);
}

void Tvorlage::mouseReleaseEvent(QMouseEvent* event)
{
    if (FMoving) {
        FMoving = false;
        update();
    }
    QWidget::mouseReleaseEvent(event);
}

bool Tvorlage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == formcaption) {
        switch (event->type()) {
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                // The double-click is consumed and toggles between maximised and normal.
                CaptionDoubleClick();
                return true;
            }
            break;
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::LeftButton) {
                bringToFront(this);
                FMoving = false;
                // The press is consumed; unlike a press on the window itself, FormClick is not
                // called.
                FPressPos = me->globalPosition().toPoint();
                return true;
            }
            break;
        }
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->buttons() & Qt::LeftButton) {
                const QPoint g = me->globalPosition().toPoint();
                if (!FMoving) {
                    beginMove(g);
                    if (!FMoving)
                        return true;
                    FMoveOffset = FPressPos - pos();
                }
                move(g - FMoveOffset);
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            if (FMoving) {
                FMoving = false;
                update();
            }
            break;
        default:
            break;
        }
    } else if (watched == FWatchedParent && event->type() == QEvent::Resize) {
        // A maximised child follows each resize of its parent.
        if (FChildState == csMaximized)
            setGeometry(FWatchedParent->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void Tvorlage::beginResize(TResizeHandle& handle, const QPoint& globalPos)
{
    bringToFront(this);
    // Resizing is refused when the window is not user-resizable or is a minimised child.
    if (!FUserResizable || FChildState == csMinimized)
        return;
    // A top-level window hands the resize to the platform; otherwise start geometry and mouse
    // position are kept for dragResize.
    if (isWindow() && windowHandle() && windowHandle()->startSystemResize(handle.Edges()))
        return;
    FResizeEdges = handle.Edges();
    FResizeStart = geometry();
    FResizeOrigin = globalPos;
}

void Tvorlage::dragResize(const QPoint& globalPos)
{
    if (!FResizeEdges)
        return;
    const QPoint d = globalPos - FResizeOrigin;
    const QRect s = FResizeStart;
    // Sizes never go below 80 wide and 24 + 16 = 40 high, nor above the widget's maximum.
    const int minW = std::max(minimumWidth(), 80), minH = std::max(minimumHeight(), kMinimizedHeight + 16);
    const int maxW = maximumWidth(), maxH = maximumHeight();
    int x = s.x(), y = s.y(), w = s.width(), h = s.height();
    if (FResizeEdges & Qt::LeftEdge) {
        // Dragging the left edge keeps the right edge fixed: from x 100 and width 300, moving 20
        // left gives width 320 at x 80.
        w = std::clamp(s.width() - d.x(), minW, maxW);
        x = s.x() + s.width() - w;
    } else if (FResizeEdges & Qt::RightEdge) {
        w = std::clamp(s.width() + d.x(), minW, maxW);
    }
    if (FResizeEdges & Qt::TopEdge) {
        h = std::clamp(s.height() - d.y(), minH, maxH);
        y = s.y() + s.height() - h;
    } else if (FResizeEdges & Qt::BottomEdge) {
        h = std::clamp(s.height() + d.y(), minH, maxH);
    }
    setGeometry(x, y, w, h);
}

bool Tvorlage::IsMinimizedWindow() const
{
    return isWindow() ? bool(windowState() & Qt::WindowMinimized) : FChildState == csMinimized;
}

bool Tvorlage::IsMaximizedWindow() const
{
    return isWindow() ? bool(windowState() & Qt::WindowMaximized) : FChildState == csMaximized;
}

void Tvorlage::placeMinimized()
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    // Rank among the minimised siblings, oldest first.
    int slot = 0;
    // The slot counts siblings minimised earlier, by their minimise sequence.
    for (Tvorlage* t : registry())
        if (t != this && t->parentWidget() == parent && t->FChildState == csMinimized &&
            t->property("minimizeSequence").toInt() < property("minimizeSequence").toInt())
            ++slot;
    // Example: a parent 500 wide holds 3 strips per row; slot 4 is row 1, column 1, at x 160 and
    // 48 pixels above the parent's bottom.
    const int perRow = std::max(1, parent->width() / kMinimizedWidth);
    const int row = slot / perRow, col = slot % perRow;
    setGeometry(col * kMinimizedWidth, parent->height() - kMinimizedHeight * (row + 1), kMinimizedWidth,
                kMinimizedHeight);
}

void Tvorlage::MinimizeWindow()
{
    if (isWindow()) {
        showMinimized();
        return;
    }
    if (FChildState == csMinimized)
        return;
    // Only a normal window saves its geometry; minimising from maximised keeps the geometry saved
    // before maximising.
    if (FChildState == csNormal)
        FNormalGeometry = geometry();
    FChildState = csMinimized;
    setProperty("minimizeSequence", ++minimizeSequence());
    // The size limits are saved and lifted so the 160 x 24 strip fits; maximising and restoring
    // put them back.
    setProperty("savedMinSize", minimumSize());
    setProperty("savedMaxSize", maximumSize());
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    placeMinimized();
    // Symbol "2" draws the restore glyph; MinClick then restores the window.
    min->setText(QStringLiteral("2"));
}

void Tvorlage::MaximizeWindow()
{
    if (isWindow()) {
        showMaximized();
    } else {
        if (FChildState == csMinimized) {
            setMinimumSize(property("savedMinSize").toSize());
            setMaximumSize(property("savedMaxSize").toSize());
        } else if (FChildState == csNormal) {
            FNormalGeometry = geometry();
        }
        FChildState = csMaximized;
        min->setText(QStringLiteral("0"));
        if (parentWidget())
            setGeometry(parentWidget()->rect());
    }
    // MaxClick decides by this symbol, so it must match the state.
    max->setText(QStringLiteral("2"));
}

void Tvorlage::RestoreWindow()
{
    if (isWindow()) {
        showNormal();
    } else {
        if (FChildState == csMinimized) {
            setMinimumSize(property("savedMinSize").toSize());
            setMaximumSize(property("savedMaxSize").toSize());
        }
        // Without a saved normal geometry the window keeps its current geometry.
        if (FChildState != csNormal && FNormalGeometry.isValid())
            setGeometry(FNormalGeometry);
        FChildState = csNormal;
        min->setText(QStringLiteral("0"));
    }
    max->setText(QStringLiteral("1"));
}

// Places each minimised child of the parent again in sequence order, so the remaining strips close
// gaps left by restored ones.
void Tvorlage::RelayoutMinimized(QWidget* parent)
{
    QList<Tvorlage*> minimized;
    for (Tvorlage* t : registry())
        if (t->parentWidget() == parent && !t->isWindow() && t->FChildState == csMinimized)
            minimized << t;
    std::sort(minimized.begin(), minimized.end(), [](Tvorlage* a, Tvorlage* b) {
        return a->property("minimizeSequence").toInt() < b->property("minimizeSequence").toInt();
    });
    for (Tvorlage* t : minimized)
        t->placeMinimized();
}

void Tvorlage::MinClick()
{
    // A top-level window always minimises through the system; only a minimised child restores
    // here.
    if (!isWindow() && FChildState == csMinimized)
        RestoreWindow();
    else
        MinimizeWindow();
}

void Tvorlage::MaxClick()
{
    // The decision follows the max glyph's symbol rather than the window state.
    if (max->text() == QLatin1String("1"))
        MaximizeWindow();
    else
        RestoreWindow();
}

void Tvorlage::CaptionDoubleClick()
{
    if (IsMaximizedWindow())
        RestoreWindow();
    else
        MaximizeWindow();
    bringToFront(this);
}

void Tvorlage::CloseClick()
{
    // Menu entries are removed and the result set to Cancel before the close.
    menu_deleteAll(Handle());
    FModalResult = mrCancel;
    close();
}

void Tvorlage::setModalResult(int result)
{
    FModalResult = result;
    // mrNone never ends a modal run; any other result hides the window, and hideEvent ends the
    // loop.
    if (result != mrNone && FModalLoop)
        hide();
}

int Tvorlage::ShowModal()
{
    // A child window is taken out of the console to run modally, centred, and its placement reset
    // to that position.
    if (!isWindow()) {
        MakeTopLevel();
        center();
        FPlacement = TPlacementRect::FromRect(geometry());
    }
    FModalResult = mrNone;
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    FModalLoop = &loop;
    // Tracks deletion during the loop, such as a close with caFree or destruction.
    QPointer<Tvorlage> self(this);
    show();
    bringToFront(this);
    activateWindow();
    // The loop runs only when showing left the window visible with no result yet; show handlers
    // may already have answered or hidden it.
    if (isVisible() && FModalResult == mrNone)
        loop.exec(QEventLoop::DialogExec);
    // After deletion no member may be touched, so the answer is Cancel.
    if (!self)
        return mrCancel;
    FModalLoop = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
    // A run that ended without a result answers Cancel.
    return FModalResult != mrNone ? FModalResult : mrCancel;
}

// ---------------------------------------------------------------------------

void SetWindowCaption(QWidget* window, const QString& text)
{
    if (!window)
        return;
    window->setWindowTitle(text);
    // A template draws its own caption, so the caption label gets the text too.
    if (auto* t = qobject_cast<Tvorlage*>(window))
        t->formcaption->setText(text);
}

bool HasStoredPlacement(const Tvorlage* window)
{
    // A null window has no stored placement.
    return window && window->Config().ValueExists(QLatin1String(kPositionSection), window->PlacementKeyName());
}

namespace {
void setField(QWidget* control, bool enabled)
{
    if (!control)
        return;
    control->setEnabled(enabled);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        QPalette pal = edit->palette();
        pal.setColor(QPalette::Base, TColorToQColor(enabled ? int(0x80000005) : int(0x8000000F)));
        edit->setPalette(pal);
    }
}
} // namespace

void EnableField(QWidget* control)
{
    setField(control, true);
}

void DisableField(QWidget* control)
{
    setField(control, false);
}
