/*
 * Builds and runs the borderless console window. The constructor creates the frame pictures, the
 * inner panel, the top bar with its flat buttons, a hidden debug list and the beat timer, then
 * sizes the window from the desktop and any stored placement. skin_init reads the skin's sizes and
 * pictures once and needs the window's first size. skin_refresh then lays every piece out for the
 * current width and height, and resizeEvent reruns it once FSkinReady is set. The frame pictures
 * act as resize handles through beginResize, dragResize and endResize, which share FResizeEdges,
 * FResizeStart and FResizeOrigin.
 */
#include "ui/widgets/form_maximized.h"

#include "config/diag.h"
#include "config/ini.h"
#include "config/inifile.h"
#include "config/lang.h"
#include "config/skinconfig.h"
#include "ui/widgets/about_dlg.h"
#include "ui/widgets/appstate.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/placement.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/vorlage.h"
#include "ui/widgets/windowmenus.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {
constexpr int kTopBarHeight = 32;
// Set by the constructor and cleared by the destructor, but only while it still points to that
// console.
TForm_Maximized* g_console = nullptr;

// Used both as the window's object name and, through PlacementKey, as the key of its stored
// placement.
QString consoleName()
{
    return QStringLiteral("Form_Maximized");
}
} // namespace

TForm_Maximized* ConsoleWindow()
{
    return g_console;
}

int CurrentBeat(const QDateTime& utc)
{
    const QTime t = utc.toUTC().time();
    // The hour is shifted to UTC+1, with 23 wrapping to 0. Seconds since that midnight, times 10,
    // divided by 864 give thousandths of a day. For 12:00:00 UTC the hour is 13, giving 46800 s
    // and 468000 / 864 = 541. For 23:30:00 UTC the result is 1800 s and 18000 / 864 = 20.
    const int h = t.hour() == 23 ? 0 : t.hour() + 1;
    return ((h * 3600 + t.minute() * 60 + t.second()) * 10) / 864;
}

int CurrentBeat()
{
    return CurrentBeat(QDateTime::currentDateTimeUtc());
}

// ---------------------------------------------------------------------------

TPictureControl::TPictureControl(QWidget* parent) : QWidget(parent) {}

void TPictureControl::SetPixmap(const QPixmap& pixmap)
{
    FPixmap = pixmap;
    update();
}

void TPictureControl::paintEvent(QPaintEvent*)
{
    // Without a pixmap nothing is drawn.
    if (FPixmap.isNull())
        return;
    QPainter p(this);
    p.drawPixmap(0, 0, FPixmap);
}

void TPictureControl::mousePressEvent(QMouseEvent* event)
{
    // A set handler replaces Qt's default handling. The position is local to this control; the
    // resize handles map it to global coordinates themselves.
    if (OnMouseDown)
        OnMouseDown(*this, event->button(), event->position().toPoint());
    else
        QWidget::mousePressEvent(event);
}

void TPictureControl::mouseMoveEvent(QMouseEvent* event)
{
    // Only drags with the left button reach the handler. It gets a global position because
    // dragResize measures against a global origin, while local positions shift as the window
    // moves.
    if (OnMouseMove && (event->buttons() & Qt::LeftButton))
        OnMouseMove(*this, event->globalPosition().toPoint());
    else
        QWidget::mouseMoveEvent(event);
}

void TPictureControl::mouseReleaseEvent(QMouseEvent* event)
{
    // A release of any button reaches the handler, so endResize always clears a drag.
    if (OnMouseUp)
        OnMouseUp(*this);
    else
        QWidget::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------

TForm_Maximized::TForm_Maximized(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(consoleName());
    setWindowTitle(QStringLiteral("Talvo"));
    g_console = this;
    // Until the first show, paintEvent leaves the background unpainted. FSkinReady keeps
    // resizeEvent from calling skin_refresh before skin_init has loaded the edge sizes and
    // pictures.
    FEraseSuppressed = true;
    FSkinReady = false;

    // Frame pieces first, then the inner panel and the top bar over them.
    edge_left = new TPictureControl(this);
    edge_left->setObjectName(QStringLiteral("edge_left"));
    edge_right = new TPictureControl(this);
    edge_right->setObjectName(QStringLiteral("edge_right"));
    edge_bottom = new TPictureControl(this);
    edge_bottom->setObjectName(QStringLiteral("edge_bottom"));
    corner_left = new TPictureControl(this);
    corner_left->setObjectName(QStringLiteral("corner_left"));
    corner_right = new TPictureControl(this);
    corner_right->setObjectName(QStringLiteral("corner_right"));

    Panel_inner = new QWidget(this);
    Panel_inner->setObjectName(QStringLiteral("Panel_inner"));
    Panel_inner->setAutoFillBackground(true);
    bg_img = new TPictureControl(Panel_inner);
    bg_img->setObjectName(QStringLiteral("bg_img"));
    Label1 = new QLabel(Panel_inner);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAttribute(Qt::WA_TranslucentBackground);
    Label1->move(8, 8);
    {
        QPalette pal = Label1->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        Label1->setPalette(pal);
    }

    Panel_top = new QWidget(this);
    Panel_top->setObjectName(QStringLiteral("Panel_top"));
    Panel_top->setAutoFillBackground(true);
    tb_img = new TPictureControl(Panel_top);
    tb_img->setObjectName(QStringLiteral("tb_img"));
    label_beat = new QLabel(Panel_top);
    label_beat->setObjectName(QStringLiteral("label_beat"));
    label_beat->setAttribute(Qt::WA_TranslucentBackground);
    {
        QFont f = label_beat->font();
        f.setBold(true);
        f.setPixelSize(12);
        label_beat->setFont(f);
    }
    // Each top-bar button is as high as the bar and takes no focus, so clicking it leaves keyboard
    // focus where it was.
    const auto flat = [this](const char* name, int w) {
        auto* b = new TFlatButtonTalvo(Panel_top);
        b->setObjectName(QLatin1String(name));
        b->resize(w, kTopBarHeight);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    flat_onetoone = flat("flat_onetoone", 100);
    flat_channels = flat("flat_channels", 100);
    flat_modules = flat("flat_modules", 100);
    flat_cascade = flat("flat_cascade", 32);
    flat_tile = flat("flat_tile", 32);
    connect(flat_onetoone, &QAbstractButton::clicked, this, [this] { ShowWindowMenu(wk_OneToOne); });
    connect(flat_channels, &QAbstractButton::clicked, this, [this] { ShowWindowMenu(wk_Channel); });
    connect(flat_modules, &QAbstractButton::clicked, this, [this] { ShowWindowMenu(wk_Other); });
    connect(flat_cascade, &QAbstractButton::clicked, this, [this] { ArrangeAll(am_Cascade); });
    connect(flat_tile, &QAbstractButton::clicked, this, [this] { ArrangeAll(am_Tile); });

    debug_memo = new QPlainTextEdit(this);
    debug_memo->setObjectName(QStringLiteral("debug_memo"));
    debug_memo->setReadOnly(true);
    debug_memo->setMaximumBlockCount(5000); // append-only, but never without bound
    debug_memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    debug_memo->hide();
    // Diagnostic lines go to the memo. The QPointer lets the sink skip lines that arrive after the
    // memo is destroyed but before the destructor clears the sink.
    SetDebugSink([memo = QPointer<QPlainTextEdit>(debug_memo)](const QString& line) {
        if (memo)
            memo->appendPlainText(line);
    });

    beat_timer = new QTimer(this);
    beat_timer->setObjectName(QStringLiteral("beat_timer"));
    // 86400 ms is 86.4 s, one thousandth of a day, so each timeout advances the displayed beat by
    // one.
    beat_timer->setInterval(86400);
    connect(beat_timer, &QTimer::timeout, this, &TForm_Maximized::BeatTick);
    beat_timer->start();

    // The logo opens the about dialog.
    tb_img->OnMouseDown = [this](TPictureControl&, Qt::MouseButton, const QPoint& pos) {
        // The dialog opens from a zero-delay timer, so its modal loop runs after this mouse-press
        // handler has returned rather than inside it.
        if (IsLogoHit(pos.x()))
            QTimer::singleShot(0, this, &TForm_Maximized::ShowAbout);
    };

    // Resize handles: left edge, bottom-left corner, bottom edge and corner.
    const auto handle = [this](TPictureControl* c, Qt::Edges edges, Qt::CursorShape cursor) {
        c->setCursor(cursor);
        // A left press starts a resize at the press point in global coordinates; other buttons are
        // ignored.
        c->OnMouseDown = [this, edges](TPictureControl& sender, Qt::MouseButton button, const QPoint& pos) {
            if (button == Qt::LeftButton)
                beginResize(edges, sender.mapToGlobal(pos));
        };
        c->OnMouseMove = [this](TPictureControl&, const QPoint& g) { dragResize(g); };
        c->OnMouseUp = [this](TPictureControl&) { endResize(); };
    };
    handle(edge_left, Qt::LeftEdge, Qt::SizeHorCursor);
    handle(corner_left, Qt::LeftEdge | Qt::BottomEdge, Qt::SizeBDiagCursor);
    handle(edge_bottom, Qt::BottomEdge, Qt::SizeVerCursor);
    handle(corner_right, Qt::BottomEdge, Qt::SizeVerCursor);

    // Order matters here. fitindesktop gives the window its size, and skin_init reads width() and
    // height() for the first layout and sets FSkinReady. Only then can skin_refresh lay everything
    // out.
    fitindesktop();
    skin_init();
    skin_refresh();
    FMenus = new TWindowMenus(this);

    // Stored size; glued to the main window's left edge.
    TIniFile config(TalvoIniPath());
    const QString key = PlacementKey(consoleName());
    const auto stored =
        config.ValueExists(QLatin1String(kPositionSection), key)
            ? UsablePlacement(config.ReadString(QLatin1String(kPositionSection), key), PlacementScreens())
            : std::nullopt;
    // If there is no stored placement, or UsablePlacement rejects it, the desktop-fitted geometry
    // stays. Otherwise the stored rectangle is combined with the main window's geometry, when a
    // main window exists.
    if (stored) {
        std::optional<QRect> main;
        if (UiState().MainWindow)
            main = UiState().MainWindow->geometry();
        setGeometry(ConsoleCreateGeometry(geometry(), *stored, main));
    }
    // Limits are set only after the final geometry, from the main window's size and the screen.
    updateSizeLimits();

    // Seeded from the clock once; after that each timer period advances it through NextBeat.
    FBeat = CurrentBeat();
    showBeat();

    // A background start shows the console minimised.
    if (UiState().BackgroundStart)
        setWindowState(Qt::WindowMinimized);
}

TForm_Maximized::~TForm_Maximized()
{
    delete FMenus;
    FMenus = nullptr;
    TIniFile config(TalvoIniPath());
    // While minimised or maximised the normal geometry is saved, so the next start gets the
    // restored size. It is written as x,y,w,h, for example 300,0,1620,1040, and only when
    // PlacementWorthSaving accepts it.
    const QRect g = (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) && normalGeometry().isValid()
                        ? normalGeometry()
                        : geometry();
    if (PlacementWorthSaving(g, PlacementScreens()))
        config.WriteString(QLatin1String(kPositionSection), PlacementKey(consoleName()),
                           QStringLiteral("%1,%2,%3,%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
    // Clears the sink so later diagnostic lines no longer reach the memo.
    SetDebugSink({});
    if (g_console == this)
        g_console = nullptr;
}

void TForm_Maximized::updateSizeLimits()
{
    QWidget* main = UiState().MainWindow;
    QSize screen = PlacementScreenSize();
    // Without screen information a 4096 x 4096 screen is assumed, so the maximum stays usable.
    if (screen.isEmpty())
        screen = QSize(4096, 4096);
    const int mainW = main ? main->width() : 0;
    // The minimum is 448 wide, and as high as the main window or 200 without one. The maximum
    // width is what the screen leaves beside the main window, never below 448: a 1920 screen and a
    // 300-wide main window give 1620. The maximum height never drops below the minimum height.
    setMinimumSize(448, main ? main->height() : 200);
    setMaximumSize(std::max(448, screen.width() - mainW), std::max(minimumHeight(), screen.height()));
}

void TForm_Maximized::fitindesktop()
{
    // Fallback work area when no primary screen is known.
    QRect work(0, 0, 1024, 768);
    if (const QScreen* s = QGuiApplication::primaryScreen())
        work = s->availableGeometry();
    std::optional<int> mainW;
    if (UiState().MainWindow)
        mainW = UiState().MainWindow->width();
    setGeometry(FitInDesktop(work, mainW));
}

void TForm_Maximized::skin_init()
{
    const QString m = QStringLiteral("Maximized");
    // W and H are the size that fitindesktop gave. The edge sizes read here are kept for
    // skin_refresh.
    const int W = width(), H = height();
    FEdgeHeight = SkinReadInteger(m, QStringLiteral("EdgeHeight"));
    FEdgeWidth = SkinReadInteger(m, QStringLiteral("EdgeWidth"));
    const int EH = FEdgeHeight, EW = FEdgeWidth;
    edge_bottom->resize(edge_bottom->width(), EH);
    edge_left->resize(EW, edge_left->height());
    edge_right->resize(EW, edge_right->height());
    corner_left->resize(SkinReadInteger(m, QStringLiteral("CornerLeftBottomWidth")),
                        SkinReadInteger(m, QStringLiteral("CornerLeftBottomHeight")));
    corner_right->resize(SkinReadInteger(m, QStringLiteral("CornerRightBottomWidth")),
                         SkinReadInteger(m, QStringLiteral("CornerRightBottomHeight")));

    // The inner panel sits between the left and right edges and between the top bar and the bottom
    // edge. Sizes are clamped at 0 for windows smaller than the frame.
    Panel_inner->setGeometry(EW, kTopBarHeight, std::max(0, W - 2 * EW), std::max(0, H - EH - kTopBarHeight));
    const QColor windowColor =
        TColorToQColor(SkinReadInteger(QStringLiteral("Windows"), QStringLiteral("WindowColor")));
    Panel_top->setGeometry(0, 0, W, kTopBarHeight);
    // The window and the top bar take the skin's window colour. paintEvent and the top bar's
    // pixmap fill in skin_refresh read it from this palette.
    for (QWidget* w : {static_cast<QWidget*>(this), Panel_top}) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, windowColor);
        w->setPalette(pal);
    }
    tb_img->setGeometry(0, 0, W, kTopBarHeight);

    // The pictures are kept so skin_refresh can tile and draw them at each new size without
    // reading the files again.
    FEdge.LoadFromFile(SkinReadPath(m, QStringLiteral("Edge")));
    FEdgeBottom.LoadFromFile(SkinReadPath(m, QStringLiteral("EdgeBottom")));
    FBgTile.LoadFromFile(SkinReadPath(m, QStringLiteral("BgTile")));
    FCornerLeftTop.LoadFromFile(SkinReadPath(m, QStringLiteral("CornerLeftTop")));
    FTab.LoadFromFile(SkinReadPath(m, QStringLiteral("Tab")));
    FBeatPicture.LoadFromFile(SkinReadPath(m, QStringLiteral("Beat")));
    corner_left->SetPixmap(QPixmap(SkinReadPath(m, QStringLiteral("CornerLeftBottom"))));
    corner_right->SetPixmap(QPixmap(SkinReadPath(m, QStringLiteral("CornerRightBottom"))));
    bg_img->resize(Panel_inner->size());

    edge_left->move(0, kTopBarHeight);
    corner_left->move(0, corner_left->y());
    edge_right->move(edge_right->x(), 0);
    // From here resizeEvent may call skin_refresh, since the edge sizes and pictures are loaded.
    FSkinReady = true;

    flat_onetoone->LoadGlyph(SkinReadPath(m, QStringLiteral("OneToOne")));
    flat_channels->LoadGlyph(SkinReadPath(m, QStringLiteral("Channel")));
    flat_modules->LoadGlyph(SkinReadPath(m, QStringLiteral("Modules")));
    flat_cascade->LoadGlyph(SkinReadPath(m, QStringLiteral("Cascade")));
    flat_tile->LoadGlyph(SkinReadPath(m, QStringLiteral("Tile")));
    // The buttons stay on the bar's top line; skin_refresh sets their x from the width.
    for (TFlatButtonTalvo* b : {flat_onetoone, flat_channels, flat_modules, flat_cascade, flat_tile}) {
        b->setCursor(Qt::PointingHandCursor);
        b->move(b->x(), 0);
    }
}

void TForm_Maximized::skin_refresh()
{
    const int W = width(), H = height(), EH = FEdgeHeight, EW = FEdgeWidth;
    // The left and right edges are stretched to the new height and refilled with tiled pictures.
    // The bottom edge runs between the two corners: W 1000 with two 20-wide corners gives 960.
    edge_left->setGeometry(0, kTopBarHeight, EW, H);
    corner_left->move(0, H - corner_left->height());
    const int bottomWidth = std::max(0, W - corner_left->width() - corner_right->width());
    edge_bottom->setGeometry(corner_left->width(), H - EH, bottomWidth, EH);
    edge_right->setGeometry(W - EW, 0, EW, H);
    // Panel_inner->x() is the edge width set in skin_init, so the panel keeps equal margins left
    // and right.
    Panel_inner->setGeometry(Panel_inner->x(), kTopBarHeight, std::max(0, W - 2 * Panel_inner->x()),
                             std::max(0, H - EH - kTopBarHeight));
    Panel_top->setGeometry(0, 0, W, kTopBarHeight);
    tb_img->setGeometry(0, 0, W, kTopBarHeight);

    edge_left->SetPixmap(FEdge.Tiled(QSize(EW, H)));
    edge_right->SetPixmap(FEdge.Tiled(QSize(EW, H)));
    edge_bottom->SetPixmap(FEdgeBottom.Tiled(edge_bottom->size()));

    // The top bar is drawn into one pixmap. The window colour comes first, then the beat picture
    // at W-412, then the tab picture tiled from x 32 up to that picture (32 + W-444 = W-412). The
    // top-left corner picture is drawn last, over the rest.
    QPixmap bar(std::max(1, W), kTopBarHeight);
    bar.fill(palette().color(QPalette::Window));
    {
        QPainter p(&bar);
        FBeatPicture.Draw(p, W - 412, 0);
        FTab.TileDraw(p, QRect(32, 0, std::max(0, W - 444), kTopBarHeight));
        FCornerLeftTop.Draw(p, 0, 0);
    }
    tb_img->SetPixmap(bar);

    corner_right->move(corner_left->width() + edge_bottom->width(), H - corner_right->height());
    // The buttons are right-aligned. Three 100-wide menu buttons run from W-364 to W-64, then the
    // two 32-wide arrange buttons reach the right edge.
    flat_onetoone->move(W - 364, 0);
    flat_channels->move(W - 264, 0);
    flat_modules->move(W - 164, 0);
    flat_cascade->move(W - 64, 0);
    flat_tile->move(W - 32, 0);

    // The background picture is sized to the whole window, larger than the panel, and the panel
    // clips it.
    bg_img->setGeometry(0, 0, std::max(1, W), std::max(1, H));
    const QPixmap bg = FBgTile.Tiled(bg_img->size());
    bg_img->SetPixmap(bg);
    // Parts of the panel the picture does not cover match the background.
    if (!bg.isNull() && bg.width() > 20 && bg.height() > 20) {
        QPalette pal = Panel_inner->palette();
        // Sampled at (20,20), which is why the tiled picture must exceed 20 pixels in both
        // directions.
        pal.setColor(QPalette::Window, bg.toImage().pixelColor(20, 20));
        Panel_inner->setPalette(pal);
    }
    // Rerun because the label's x follows the width.
    showBeat();
    // The frame pieces lie below the panels, the corners above the edges:
    // a corner picture larger than the edge never covers a window.
    edge_bottom->lower();
    edge_left->lower();
    edge_right->lower();
    corner_left->stackUnder(Panel_inner);
    corner_right->stackUnder(Panel_inner);
    Panel_top->raise();
}

void TForm_Maximized::showBeat()
{
    label_beat->setText(QStringLiteral("@%1").arg(FBeat));
    label_beat->adjustSize();
    // The label starts at W-404, 8 pixels into the beat picture at W-412, and is centred
    // vertically around a 12-pixel line at y 10. A label 16 high goes to y 8.
    label_beat->move(width() - 404, 10 - (label_beat->height() - 12) / 2);
    QPalette pal = label_beat->palette();
    // The colour is reread on each call, so a skin change shows at the next beat.
    pal.setColor(QPalette::WindowText,
                 TColorToQColor(SkinReadInteger(QStringLiteral("Windows"), QStringLiteral("ContentTextColor"))));
    label_beat->setPalette(pal);
}

void TForm_Maximized::BeatTick()
{
    FBeat = NextBeat(FBeat);
    showBeat();
}

void TForm_Maximized::FormShow()
{
    // From the first show onward paintEvent fills the background. Tooltips and the version text
    // are set here on each non-spontaneous show.
    FEraseSuppressed = false;
    flat_cascade->setToolTip(LangText(QStringLiteral("Maximized"), 1));
    flat_tile->setToolTip(LangText(QStringLiteral("Maximized"), 2));
    flat_onetoone->setToolTip(LangText(QStringLiteral("Maximized"), 3));
    flat_channels->setToolTip(LangText(QStringLiteral("Maximized"), 4));
    flat_modules->setToolTip(LangText(QStringLiteral("Maximized"), 5));
    label_beat->setToolTip(LangText(QStringLiteral("Maximized"), 0));
    Label1->setText(UiState().VersionText);
    Label1->adjustSize();
}

void TForm_Maximized::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous shows, such as the window system restoring the window, do not rerun FormShow.
    if (!event->spontaneous())
        FormShow();
}

void TForm_Maximized::closeEvent(QCloseEvent* event)
{
    // Closing the console also closes the main window.
    event->accept();
    if (QWidget* main = UiState().MainWindow)
        main->close();
}

void TForm_Maximized::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Resizes before skin_init, such as fitindesktop's in the constructor, are skipped.
    if (FSkinReady)
        skin_refresh();
}

void TForm_Maximized::paintEvent(QPaintEvent*)
{
    // Before the first show nothing is painted, so the window is not first erased to a plain
    // colour.
    if (FEraseSuppressed)
        return;
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
}

void TForm_Maximized::beginResize(Qt::Edges edges, const QPoint& globalPos)
{
    // When the window system accepts a system resize, it drives the drag itself. FResizeEdges
    // stays empty, so dragResize ignores the mouse moves.
    if (windowHandle() && windowHandle()->startSystemResize(edges)) {
        FResizeEdges = {};
        return;
    }
    // Otherwise the start geometry and the global press point are kept for dragResize.
    FResizeEdges = edges;
    FResizeStart = geometry();
    FResizeOrigin = globalPos;
}

void TForm_Maximized::dragResize(const QPoint& globalPos)
{
    if (!FResizeEdges)
        return;
    const QPoint d = globalPos - FResizeOrigin;
    const QRect s = FResizeStart;
    int x = s.x(), w = s.width(), h = s.height();
    // Dragging the left edge keeps the right edge fixed. With start x 300 and width 1000, moving
    // the mouse 50 left gives width 1050 and x 250, with the width clamped to the size limits
    // first.
    if (FResizeEdges & Qt::LeftEdge) {
        w = std::clamp(s.width() - d.x(), minimumWidth(), maximumWidth());
        x = s.x() + s.width() - w;
    }
    if (FResizeEdges & Qt::BottomEdge)
        h = std::clamp(s.height() + d.y(), minimumHeight(), maximumHeight());
    setGeometry(x, s.y(), w, h);
}

void TForm_Maximized::endResize()
{
    FResizeEdges = {};
    // Minimised windows line up with the new size.
    Tvorlage::RelayoutMinimized(Panel_inner);
}

void TForm_Maximized::ShowWindowMenu(int kind)
{
    // Any kind other than wk_OneToOne or wk_Channel uses the modules button's position.
    const TFlatButtonTalvo* b = kind == wk_OneToOne ? flat_onetoone : kind == wk_Channel ? flat_channels : flat_modules;
    // The menu opens at the button's left edge, just below the top bar.
    menu_show(kind, tb_img->mapToGlobal(QPoint(b->x(), tb_img->height())));
}

void TForm_Maximized::ArrangeAll(int mode)
{
    // Windows are arranged within the inner panel's current size.
    ArrangeWindows(menu_allHandles(), Panel_inner->width(), Panel_inner->height(), mode);
}

void TForm_Maximized::ShowAbout()
{
    // Placement memory is off for this dialog, and it is deleted once its modal loop returns.
    auto* dlg = new TAbout_dlg();
    dlg->PlacementMemory = false;
    dlg->MakeTopLevel();
    dlg->center();
    dlg->ShowModal();
    delete dlg;
}
