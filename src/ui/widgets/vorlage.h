#pragma once
// The window template every secondary window derives from: a borderless
// window in the skin's colours with its own caption bar (caption label and
// minimise, maximise and close buttons), eight invisible resize handles, a
// remembered placement per window and screen size, and the client panel
// `Panel` that each derived window fills.
//
// Parent. Created without an owner, a template window lives inside the
// console's inner panel while the console is visible, and is a top-level
// borderless window otherwise; created with an owner widget it is a child
// of that widget. MakeTopLevel() takes a window out of the console (the
// about dialog, message boxes).
//
// Caption buttons are drawn, not taken from a symbol font: TGlyphLabel keeps
// the symbol-font character as its text ("0" minimise, "1" maximise, "2"
// restore, "r" close) and paints the matching picture in its font colour.
//
// Moving and resizing use the window system's own loops for top-level
// windows where it offers them (X11 with a window manager) and follow the
// mouse otherwise (always for windows inside the console). A child window
// has its own minimised and maximised states: maximised it fills its parent
// (and follows it when the parent changes size), minimised it shrinks to its
// caption bar lined up along the parent's bottom edge; its `min` button then
// shows the restore picture and restores it.
//
// Placement (see placement.h): at creation a stored Position key gives the
// placement rectangle, otherwise the window is centred and its bounds are
// taken (a derived window that sets another size in its constructor, and is
// not moved by its opener, is centred again at its first show). Every show with placement memory puts
// the window there; destruction stores where it is (its normal bounds while
// minimised or maximised). Windows that must not remember their place
// switch PlacementMemory off before they are shown.
//
// Window menus (windowmenus.h): a window joins the console's window menus
// with AddToWindowMenu; the close button takes it out, and destruction
// removes whatever entries are left.
//
// Hook for a part that comes later: RemoveWebHook (the web windows'
// application-wide message hook, removed whenever a template window is
// activated).

#include "ui/widgets/placement.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QEventLoop;
class QLabel;
class TIniFile;

// A caption button painted as a glyph.
class TGlyphLabel : public QWidget {
    Q_OBJECT
public:
    explicit TGlyphLabel(const QString& symbol, QWidget* parent = nullptr);
    // The symbol-font character the glyph stands for.
    const QString& text() const { return FText; }
    void setText(const QString& symbol);
    QColor color() const;
    void setColor(const QColor& color);

    std::function<void(TGlyphLabel& sender)> OnClick;
    std::function<void(TGlyphLabel& sender)> OnMouseEnter;
    std::function<void(TGlyphLabel& sender)> OnMouseLeave;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString FText;
    bool FPressed = false;
};

// An invisible resize handle along an edge or at a corner.
class TResizeHandle : public QWidget {
    Q_OBJECT
public:
    TResizeHandle(Qt::Edges edges, QWidget* parent);
    Qt::Edges Edges() const { return FEdges; }

    std::function<void(TResizeHandle& sender, const QPoint& globalPos)> OnBegin;
    std::function<void(TResizeHandle& sender, const QPoint& globalPos)> OnDrag;
    std::function<void(TResizeHandle& sender)> OnEnd;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Qt::Edges FEdges;
    bool FActive = false;
};

// How a window reacts to being closed.
enum TCloseAction { caNone, caHide, caFree };

class Tvorlage : public QWidget {
    Q_OBJECT
public:
    enum { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

    // designName is the component name the placement is stored under (unless
    // a pending window name takes its place).
    explicit Tvorlage(QWidget* owner = nullptr, const QString& designName = QStringLiteral("vorlage"));
    ~Tvorlage() override;

    // Components.
    QWidget* Panel = nullptr;
    QLabel* formcaption = nullptr;
    TGlyphLabel* min = nullptr;
    TGlyphLabel* max = nullptr;
    TGlyphLabel* x2 = nullptr;
    TResizeHandle *corner_ol = nullptr, *corner_or = nullptr, *corner_ul = nullptr, *corner_ur = nullptr;
    TResizeHandle *edge_top = nullptr, *edge_left = nullptr, *edge_right = nullptr, *edge_bottom = nullptr;

    // Placement memory: on at creation.
    bool PlacementMemory = true;
    const TPlacementRect& PlacementRect() const { return FPlacement; }
    bool EraseSuppressed() const { return FEraseSuppressed; }
    bool Online() const { return FOnline; }
    // Shown as the active one among the template windows.
    bool IsActiveTemplate() const { return FActiveDisplay; }

    // Virtual operations of the template.
    virtual void FormShow();
    virtual void OnlineStateChanged(bool online);
    void ActivateAmongTemplates();
    // Activation handler: by default removes the web hook and raises.
    virtual void FormActivate();
    // Close handler; the template leaves the action alone (hide).
    virtual void FormClose(TCloseAction& action);

    // Centres the window in the console's inner panel (or on the screen).
    void center();
    void load_skin();
    void refresh_skin();
    // Takes the window out of its parent: a top-level borderless window.
    void MakeTopLevel();
    // Whether the user may resize the window with the handles.
    void SetUserResizable(bool on) { FUserResizable = on; }
    bool UserResizable() const { return FUserResizable; }

    // Window states, for child and top-level windows alike.
    void MinimizeWindow();
    void MaximizeWindow();
    void RestoreWindow();
    bool IsMinimizedWindow() const;
    bool IsMaximizedWindow() const;
    // The caption buttons' and caption label's actions.
    void MinClick();
    void MaxClick();
    void CloseClick();
    void CaptionDoubleClick();

    // Modal use: ShowModal shows the window application-modal (taking it out
    // of the console first) and returns when a modal result is set or the
    // window is closed (then the result is mrCancel).
    int ShowModal();
    int ModalResult() const { return FModalResult; }
    void setModalResult(int result);
    bool IsModal() const { return FModalLoop != nullptr; }

    // Registers the window in the console's window menu of `kind` (1
    // one-to-one, 2 channel, 3 other) under `caption`: menu_add's result, or
    // 3 without a console (then nothing is reported).
    int AddToWindowMenu(int kind, const QString& caption);
    // The window's handle in the window menus.
    qint64 Handle() const;

    // The configuration handle of this window (talvo.ini, per access).
    TIniFile& Config() const { return *FConfig; }
    QString PlacementKeyName() const { return PlacementKey(objectName()); }

    // The next template window takes this name (once).
    static void SetPendingWindowName(const QString& name);
    static QString PendingWindowName();
    // Every template window that exists, in creation order.
    static QList<Tvorlage*> AllTemplates();
    // Lines the minimised child windows of `parent` up again (after the
    // parent changed size).
    static void RelayoutMinimized(QWidget* parent);
    // Applies the skin colours again to every template window.
    static void RefreshAllSkins();

    static std::function<void()> RemoveWebHook;

protected:
    void FormResize();
    void FormPaint(QPainter& painter);
    void FormClick();

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutHandles();
    void applyColours();
    void beginMove(const QPoint& globalPos);
    void beginResize(TResizeHandle& handle, const QPoint& globalPos);
    void dragResize(const QPoint& globalPos);
    void placeMinimized();
    void watchParent();
    QRect normalGeometryForSave() const;

    enum TChildState { csNormal, csMinimized, csMaximized };

    std::unique_ptr<TIniFile> FConfig;
    TPlacementRect FPlacement;
    bool FPlacementStored = false;
    QSize FCreationSize;
    QPoint FCreationPos;
    bool FShownOnce = false;
    bool FEraseSuppressed = true;
    bool FOnline = false;
    bool FActiveDisplay = false;
    bool FUserResizable = true;
    TChildState FChildState = csNormal;
    QRect FNormalGeometry;
    QPointer<QWidget> FWatchedParent;
    // Moving and resizing by hand.
    bool FMoving = false;
    QPoint FMoveOffset;
    QPoint FPressPos;
    Qt::Edges FResizeEdges;
    QRect FResizeStart;
    QPoint FResizeOrigin;
    // Modal state.
    int FModalResult = mrNone;
    QEventLoop* FModalLoop = nullptr;
};

// Sets the window title and, for template windows, the caption label.
void SetWindowCaption(QWidget* window, const QString& text);
// Whether the Position section holds the window's key for this screen size.
bool HasStoredPlacement(const Tvorlage* window);
// Enables or disables a control; a line edit also takes the window colour
// when enabled and the button-face colour when disabled.
void EnableField(QWidget* control);
void DisableField(QWidget* control);
