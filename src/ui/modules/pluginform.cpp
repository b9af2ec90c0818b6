#include "ui/modules/pluginform.h"

#include "platform/platform.h"
#include "plugins/moduletexts.h"
#include "plugins/talvopluginwrapper.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/windowmenus.h"

#include <QGuiApplication>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

std::function<void(const QString& text)> TPlugInForm::ShowModuleError;

TPlugInPanel::TPlugInPanel(QWidget* slot) : QFrame(slot, Qt::Window | Qt::FramelessWindowHint), FSlot(slot)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setAutoFillBackground(true);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Colours and font as in the module window around it.
    setAttribute(Qt::WA_WindowPropagation);
    // The panel's window sits in a plain window of its own, not straight in
    // a widget's window: Qt hands the keyboard focus of a widget window
    // inside another widget window to the outer one, and typing would never
    // reach the module. Nor is there a native widget in the console for it:
    // a console composed by the GPU (once a web view is in it) cannot show
    // one.
    winId();
    FHost = std::make_unique<QWindow>();
    FHost->setFlags(Qt::FramelessWindowHint);
    windowHandle()->setParent(FHost.get());
    windowHandle()->installEventFilter(this);
    FHost->installEventFilter(this);
    slot->installEventFilter(this);
}

TPlugInPanel::~TPlugInPanel()
{
    // The keyboard goes back to the window around the panel, which no
    // longer gets it by itself once the panel's window is gone.
    QWindow* own = windowHandle();
    if (FTop && own && QGuiApplication::focusWindow() == own)
        FTop->requestActivate();
    // The panel's window is ours (the widget's), not its plain window's.
    hide();
    if (own)
        own->setParent(nullptr);
}

void TPlugInPanel::FollowSlot()
{
    QWidget* top = FSlot->window();
    QWindow* host = top->windowHandle();
    const bool shown = host && FSlot->isVisible();
    if (shown) {
        if (FHost->parent() != host)
            FHost->setParent(host);
        FHost->setGeometry(QRect(FSlot->mapTo(top, QPoint(0, 0)), FSlot->size()));
        setGeometry(QRect(QPoint(0, 0), FSlot->size()));
        if (!isVisible())
            show();
    }
    FHost->setVisible(shown);
}

bool TPlugInPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FSlot) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            FollowSlot();
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::MouseButtonPress) {
        // A click in the panel gives it the keyboard, a click elsewhere in
        // the window around it takes it back: neither the window manager
        // nor Qt does that for a window embedded in another of ours.
        if (watched == windowHandle()) {
            QWindow* top = FHost->parent();
            while (top && top->parent())
                top = top->parent();
            if (top && top != FTop) {
                if (FTop)
                    FTop->removeEventFilter(this);
                FTop = top;
                FTop->installEventFilter(this);
            }
            if (QGuiApplication::focusWindow() != windowHandle())
                windowHandle()->requestActivate();
        } else if (watched == FTop && QGuiApplication::focusWindow() == windowHandle()) {
            FTop->requestActivate();
        }
    }
    return QFrame::eventFilter(watched, event);
}

void TPlugInPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (OnResize)
        OnResize();
}

TPlugInSizeLimits PlugInSizeLimits(int moduleWidth, int moduleHeight, bool sizeable, const QSize& frame,
                                   const QSize& screen)
{
    TPlugInSizeLimits r;
    // Wide enough for whatever a module answers (up to INT_MAX).
    const qint64 capW = screen.width() * 3 / 4;
    const qint64 capH = screen.height() * 3 / 4;
    const qint64 w = qint64(moduleWidth) + frame.width();
    const qint64 h = qint64(moduleHeight) + frame.height();
    const bool noW = moduleWidth == -1;
    const bool noH = moduleHeight == -1;
    if (sizeable) {
        if (noW && noH)
            return r;
        r.Set = true;
        r.MinTrack = QSize(int(noW || w > capW ? capW : w), int(noH || h > capH ? capH : h));
        r.MaxTrack = QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        return r;
    }
    if (noW || noH)
        return r;
    r.Set = true;
    r.MinTrack = r.MaxTrack = QSize(int(std::min(w, capW)), int(std::min(h, capH)));
    return r;
}

TPlugInForm::TPlugInForm(QWidget* owner) : Tvorlage(owner, QStringLiteral("PlugInForm"))
{
    FLoadFailureText = ModuleText(42);
    pnlSlot = new QWidget(Panel);
    pnlSlot->setObjectName(QStringLiteral("pnlSlot"));
    pnlClient = new TPlugInPanel(pnlSlot);
    pnlClient->setObjectName(QStringLiteral("pnlClient"));
    auto* layout = new QVBoxLayout(Panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pnlSlot);
    pnlClient->OnResize = [this] {
        if (!FLoaded)
            return;
        try {
            attach();
        } catch (const ETALVOPlugInWrapper& e) {
            // Not through the event loop: the module goes after this event.
            QTimer::singleShot(0, this, [this, reason = e.Message()] {
                if (FLoaded)
                    fail(reason);
            });
        }
    };
}

TPlugInForm::~TPlugInForm()
{
    UnloadModule();
    delete pnlClient;
}

void TPlugInForm::setPlugInFileName(const QString& path)
{
    UnloadModule();
    FPlugInFileName = path;
    loadModule();
}

void TPlugInForm::setPlugInActive(bool active)
{
    FPlugInActive = active;
    if (!FLoaded)
        return;
    try {
        FWrapper->SetActive(active ? -1 : 0);
        FPlugInActive = FWrapper->GetActive();
    } catch (const ETALVOPlugInWrapper& e) {
        fail(e.Message());
    }
}

void TPlugInForm::loadModule()
{
    try {
        FWrapper = std::make_unique<TTALVOPlugInWrapper>(FPlugInFileName, 1, 0);
        FWrapper->RaiseModuleErrors = true;
        FLoaded = true;
        QPointer<TPlugInForm> self(this);
        // The wrapper tells from a call of its own: it is freed from ours.
        FWrapper->OnModuleFault = [self](TTALVOPlugInWrapper&, const ETALVOPlugInWrapper& error) {
            if (self)
                QTimer::singleShot(0, self, [self, error] {
                    if (self)
                        self->moduleFault(error);
                });
        };
        // The first operation on a module that did not load is the attach;
        // it raises, and the reason the load failed is what the user reads.
        if (!FWrapper->Loaded())
            throw ETALVOPlugInWrapper(FWrapper->LoadError(), ETALVOPlugInWrapper::peNotLoaded);
        attach();
        // Nudge the layout so that the module's panel settles.
        const QRect g = geometry();
        setGeometry(g.x(), g.y(), g.width(), g.height() + 1);
        setGeometry(g);
        if (FPlugInActive) {
            FWrapper->SetActive(-1);
            FPlugInActive = FWrapper->GetActive();
        }
        applySizeLimits();
    } catch (const ETALVOPlugInWrapper& e) {
        fail(e.Message());
    }
}

void TPlugInForm::attach()
{
    FWrapper->AttachToPanel(pnlClient, quint32(pnlClient->winId()), pnlClient->contentsRect(),
                            pnlClient->palette().color(QPalette::Window), Qt::black, Qt::white);
}

void TPlugInForm::fail(const QString& reason)
{
    FWrapper.reset();
    FLoaded = false;
    FPlugInFileName.clear();
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QString text = FLoadFailureText;
    if (!reason.isEmpty() && reason != text)
        text += QStringLiteral("\n\n") + reason;
    if (ShowModuleError)
        ShowModuleError(text);
    else
        ShowNotification(text);
}

void TPlugInForm::moduleFault(const ETALVOPlugInWrapper& error)
{
    if (FLoaded)
        fail(error.Message());
}

void TPlugInForm::UnloadModule()
{
    if (!FLoaded)
        return;
    try {
        FWrapper->SetActive(0);
        FPlugInActive = FWrapper->GetActive();
    } catch (const ETALVOPlugInWrapper&) {
        // It goes regardless.
    }
    FWrapper.reset();
    FLoaded = false;
}

QSize TPlugInForm::frameAroundModule()
{
    // Resize events of a hidden window wait for its show: lay the panel out
    // now so that it is measured at the window's present size.
    FormResize();
    Panel->layout()->activate();
    pnlClient->FollowSlot();
    // The panel's window follows its slot a moment later: the space the
    // module gets is the slot's less the panel's frame.
    const int fw = pnlClient->frameWidth();
    return size() - (pnlSlot->size() - QSize(2 * fw, 2 * fw));
}

void TPlugInForm::applySizeLimits()
{
    if (!FLoaded)
        return;
    const TScreenInfo s = Platform().Screen();
    const QSize frame = frameAroundModule();
    const TPlugInSizeLimits l = PlugInSizeLimits(FWrapper->GetWidth(), FWrapper->GetHeight(), FWrapper->GetSizeable(),
                                                 frame, QSize(s.Width, s.Height));
    if (!l.Set)
        return;
    setMinimumSize(l.MinTrack);
    setMaximumSize(l.MaxTrack);
    SetUserResizable(l.MinTrack != l.MaxTrack);
}

void TPlugInForm::FormShow()
{
    Tvorlage::FormShow();
    // A native window may have had its first paint before the template let
    // it paint at all: it is painted again now.
    update();
    if (!FLoaded)
        return;
    try {
        if (!HasStoredPlacement(this)) {
            // The module's preferred client size plus our frame around it.
            const QSize frame = frameAroundModule();
            const int w = FWrapper->GetWidth();
            const int h = FWrapper->GetHeight();
            // A module's answer may be anything up to INT_MAX: no widget
            // is larger than QWIDGETSIZE_MAX.
            const int maxW = QWIDGETSIZE_MAX - frame.width();
            const int maxH = QWIDGETSIZE_MAX - frame.height();
            resize(w > 0 ? std::min(w, maxW) + frame.width() : width(),
                   h > 0 ? std::min(h, maxH) + frame.height() : height());
        }
        applySizeLimits();
    } catch (const ETALVOPlugInWrapper& e) {
        fail(e.Message());
    }
}

void TPlugInForm::moveEvent(QMoveEvent* event)
{
    Tvorlage::moveEvent(event);
    // The panel's window sits in the console's window, which knows nothing
    // of the module window moving around in it.
    pnlClient->FollowSlot();
}

void TPlugInForm::FormClose(TCloseAction& action)
{
    menu_delete(wk_Other, Handle());
    if (PlugInCallUnderWay()) {
        // Closed from a module's own event loop: the code that called the
        // module still uses this window, which goes once the call is over.
        action = caHide;
        AfterPlugInCalls([self = QPointer<TPlugInForm>(this)] {
            if (self)
                self->deleteLater();
        });
        return;
    }
    action = caFree;
}
