#pragma once
// The module window: a template window whose client panel pnlClient is
// handed to one plug-in module (TTALVOPlugInWrapper). Setting
// PlugInFileName loads the module, attaches it to the panel (its native
// window id, client rectangle and colours), nudges the layout and, with
// PlugInActive, switches it on. Every resize of the panel attaches again,
// so the module learns each new size. The module's preferred size sets the
// window's size at its first show (unless a placement is stored) and its
// size limits: a fixed-size module gets exactly its size, a sizeable one at
// least its size, both capped at three quarters of the screen.
//
// A module that cannot be loaded, or that fails later (an error status, a
// broken answer, an error while its panel's events are forwarded), is
// unloaded and the user is told why in an error box; the window stays
// open and empty. Closing frees the window and takes it out of the module
// window menu; destruction unloads the module first, so whatever the module
// put into its panel goes while the module's code is still there.
//
// The panel is a window of its own (modules find it by its id): a frameless
// window inside a plain window in the console's window, moved and shown
// along with its slot in the module window's layout; a click gives the panel
// the keyboard and a click elsewhere takes it back. Being a window
// of its own, it has its own backing store and reaches the screen however
// the console's window composes its content (a web engine view switches that
// to GPU composition, in which a native child widget would show nothing it
// draws); it shows above the console's other windows where one of them
// overlaps it.

#include "ui/widgets/vorlage.h"

#include <QFrame>
#include <QPointer>
#include <functional>
#include <memory>

class QWindow;
class TTALVOPlugInWrapper;
class ETALVOPlugInWrapper;

// The panel given to a module: its own resize handling comes before the
// module hears of the event.
class TPlugInPanel : public QFrame {
    Q_OBJECT
public:
    // owner: the widget that owns the panel (a window of its own).
    // slot: the widget in the module window whose place the panel takes
    // (also its owner).
    explicit TPlugInPanel(QWidget* slot);
    ~TPlugInPanel() override;
    std::function<void()> OnResize;

    // Puts the panel where its slot is in the slot's top-level window, shown
    // when the slot is.
    void FollowSlot();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* FSlot;
    std::unique_ptr<QWindow> FHost;
    QPointer<QWindow> FTop;
};

// The size limits of a module window: the module's preferred client size
// (-1 for none in a dimension), the frame around the client panel and the
// screen. Empty optionals: no limits to set.
struct TPlugInSizeLimits {
    bool Set = false;
    QSize MinTrack;
    QSize MaxTrack; // only for fixed-size modules; else QWIDGETSIZE_MAX
};
TPlugInSizeLimits PlugInSizeLimits(int moduleWidth, int moduleHeight, bool sizeable, const QSize& frame,
                                   const QSize& screen);

class TPlugInForm : public Tvorlage {
    Q_OBJECT
public:
    explicit TPlugInForm(QWidget* owner = nullptr);
    ~TPlugInForm() override;

    // The place of the module's panel in the window's layout, and the panel.
    QWidget* pnlSlot = nullptr;
    TPlugInPanel* pnlClient = nullptr;

    const QString& PlugInFileName() const { return FPlugInFileName; }
    void setPlugInFileName(const QString& path);
    bool PlugInActive() const { return FPlugInActive; }
    void setPlugInActive(bool active);

    bool ModuleLoaded() const { return FLoaded; }
    TTALVOPlugInWrapper* Wrapper() const { return FWrapper.get(); }
    void UnloadModule();

    void FormShow() override;
    void FormClose(TCloseAction& action) override;

    // The error box of a module that could not be loaded or failed; tests
    // replace it. The default is the program's notification box.
    static std::function<void(const QString& text)> ShowModuleError;

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    void loadModule();
    void attach();
    void applySizeLimits();
    QSize frameAroundModule();
    void fail(const QString& reason);
    void moduleFault(const ETALVOPlugInWrapper& error);

    std::unique_ptr<TTALVOPlugInWrapper> FWrapper;
    bool FLoaded = false;
    QString FPlugInFileName;
    bool FPlugInActive = true;
    QString FLoadFailureText;
};
