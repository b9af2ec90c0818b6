#pragma once
// The maximized console: a large borderless window that fills the work area
// to the left of the small main window, with a skinned top bar (logo, tabs,
// Internet-time display, window-menu, cascade and tile buttons), a skinned
// frame, a tiled background and the inner panel `Panel_inner` in which the
// template windows live. One console exists for the whole run
// (ConsoleWindow()).
//
// All pictures and sizes come from the skin's Maximized section; skin_init
// loads them and skin_refresh lays them out for the current size (run again
// after a skin change).
//
// The console owns the window menus (windowmenus.h): its three menu buttons
// pop up the menus of one-to-one chats, chat rooms and other windows, and
// its cascade and tile buttons arrange every registered window in the inner
// panel. The hidden debug list takes every diagnostic line (DebugOut) while
// the console exists.

#include <QDateTime>
#include <QPixmap>
#include <QWidget>
#include <functional>

#include "ui/widgets/fastbmp.h"

class QLabel;
class QPlainTextEdit;
class QTimer;
class TFlatButtonTalvo;
class TWindowMenus;

// A picture control: shows a pixmap at (0,0) and reports mouse presses.
class TPictureControl : public QWidget {
    Q_OBJECT
public:
    explicit TPictureControl(QWidget* parent = nullptr);
    void SetPixmap(const QPixmap& pixmap);
    const QPixmap& Pixmap() const { return FPixmap; }

    std::function<void(TPictureControl& sender, Qt::MouseButton button, const QPoint& pos)> OnMouseDown;
    std::function<void(TPictureControl& sender, const QPoint& globalPos)> OnMouseMove;
    std::function<void(TPictureControl& sender)> OnMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPixmap FPixmap;
};

class TForm_Maximized : public QWidget {
    Q_OBJECT
public:
    explicit TForm_Maximized(QWidget* parent = nullptr);
    ~TForm_Maximized() override;

    QWidget* Panel_top = nullptr;
    TPictureControl* tb_img = nullptr;
    QLabel* label_beat = nullptr;
    TFlatButtonTalvo* flat_onetoone = nullptr;
    TFlatButtonTalvo* flat_channels = nullptr;
    TFlatButtonTalvo* flat_modules = nullptr;
    TFlatButtonTalvo* flat_cascade = nullptr;
    TFlatButtonTalvo* flat_tile = nullptr;
    QWidget* Panel_inner = nullptr;
    TPictureControl* bg_img = nullptr;
    QLabel* Label1 = nullptr;
    TPictureControl* edge_left = nullptr;
    TPictureControl* edge_right = nullptr;
    TPictureControl* edge_bottom = nullptr;
    TPictureControl* corner_left = nullptr;
    TPictureControl* corner_right = nullptr;
    QPlainTextEdit* debug_memo = nullptr;
    QTimer* beat_timer = nullptr;

    // Places the console in the work area left of the main window.
    void fitindesktop();
    void skin_init();
    void skin_refresh();

    bool SkinReady() const { return FSkinReady; }
    bool EraseSuppressed() const { return FEraseSuppressed; }
    int BeatCounter() const { return FBeat; }
    // One period of the beat timer.
    void BeatTick();
    // Opens the about dialog modally (a click on the logo).
    void ShowAbout();
    // The x positions of the top bar that open the about dialog.
    static bool IsLogoHit(int x) { return x >= 6 && x <= 36; }

    // The top bar's buttons: the window menu of a kind below its button, and
    // cascading (am_Cascade) or tiling (am_Tile) every registered window in
    // the inner panel.
    void ShowWindowMenu(int kind);
    void ArrangeAll(int mode);
    TWindowMenus* Menus() const { return FMenus; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void FormShow();
    void updateSizeLimits();
    void beginResize(Qt::Edges edges, const QPoint& globalPos);
    void dragResize(const QPoint& globalPos);
    void endResize();
    void showBeat();

    TWindowMenus* FMenus = nullptr;
    TFastBMP FEdge, FEdgeBottom, FBgTile, FCornerLeftTop, FTab, FBeatPicture;
    int FEdgeHeight = 0, FEdgeWidth = 0;
    bool FSkinReady = false;
    bool FEraseSuppressed = true;
    int FBeat = 0;
    Qt::Edges FResizeEdges;
    QRect FResizeStart;
    QPoint FResizeOrigin;
};

// The console, or null before it exists and after it is gone.
TForm_Maximized* ConsoleWindow();

// Internet time: thousandths of a day since midnight at UTC+1, 0..999.
int CurrentBeat(const QDateTime& utc);
int CurrentBeat();
// The beat after `beat`: 999 is followed by 0.
inline int NextBeat(int beat)
{
    return beat >= 999 ? 0 : beat + 1;
}
