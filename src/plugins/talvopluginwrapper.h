#pragma once
// One loaded plug-in module (a .tpi shared object, see sdk/include/
// talvoplugin.h): loads and unloads it, calls its interface, asks its
// status after every call and turns module errors into exceptions.
//
// Loading happens in the constructor. Only a file that cannot be loaded at
// all raises there (error 2); a file that loads but is no usable module
// (no export, creation refused, no interface, a slot missing, status false
// after Initialize, a description that cannot be right) is freed again and
// leaves a wrapper that is not loaded; LoadError() says why. Every other
// operation then raises error 2.
//
// A module runs in our process, so the wrapper trusts nothing it hands
// back: records are checked for their Size and for strings that end within
// their 256 bytes, guard bytes behind each record catch a module writing
// past it, sizes of 0 or below -1 are refused, and a C++ exception thrown
// out of a method is caught. Each of these raises error 3 (a broken
// module) whatever RaiseModuleErrors says. A module that crashes on its own
// cannot be caught.
//
// The host panel: AttachToPanel hands the module the panel's native window
// id, client rectangle and colours, and forwards the panel's events to
// HandleMessage under Windows message numbers (the table is in the SDK
// header), after the panel has handled them and only while the module is
// active. A fault found while forwarding (an error status, a broken
// answer) cannot be thrown through the event loop: it is reported once
// through OnModuleFault, after the event, and the owner unloads.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <stdexcept>

struct ITALVOPlugInVtbl;
class QEvent;

class ETALVOPlugInWrapper : public std::runtime_error {
public:
    enum { peNotLoaded = 2, peBroken = 3, peModuleError = 1024 };
    ETALVOPlugInWrapper(const QString& message, int errorCode, int moduleErrorCode = 0,
                        const QString& moduleErrorText = QString())
        : std::runtime_error(message.toStdString()), FMessage(message), FErrorCode(errorCode),
          FModuleErrorCode(moduleErrorCode), FModuleErrorText(moduleErrorText)
    {
    }
    const QString& Message() const { return FMessage; }
    int ErrorCode() const { return FErrorCode; }
    int ModuleErrorCode() const { return FModuleErrorCode; }
    const QString& ModuleErrorText() const { return FModuleErrorText; }

private:
    QString FMessage;
    int FErrorCode;
    int FModuleErrorCode;
    QString FModuleErrorText;
};

// A Windows-style message made from a Qt event of the panel.
struct TPlugInMessage {
    quint32 Msg = 0;
    quint32 WParam = 0;
    qint32 LParam = 0;
};
// The messages an event becomes (none for events that are not forwarded; a
// key press with text becomes WM_KEYDOWN followed by one WM_CHAR per
// character).
QList<TPlugInMessage> PlugInMessagesFor(const QObject* panel, QEvent* event);
// Windows RGB (0x00BBGGRR) of a colour.
quint32 PlugInRgb(const QColor& color);

// Whether a module is inside a call. A module may run an event loop of its
// own there (a modal dialog), so anything may happen meanwhile.
bool PlugInCallUnderWay();
// Runs the action once no module call is under way (at once when none is).
void AfterPlugInCalls(std::function<void()> action);

class TTALVOPlugInWrapper : public QObject {
    Q_OBJECT
public:
    TTALVOPlugInWrapper(const QString& path, int hostParam1, int hostParam2);
    ~TTALVOPlugInWrapper() override;

    void EnsureLoaded() const;
    void CheckStatus();

    bool GetActive();
    void SetActive(int active);
    int GetWidth();
    int GetHeight();
    bool GetSizeable();

    // The panel (any QObject whose events are the panel's: a widget), its
    // native window id, its client rectangle and the three colours.
    void AttachToPanel(QObject* panel, quint32 windowHandle, const QRect& client, const QColor& color1,
                       const QColor& color2, const QColor& color3);
    void Unload();

    bool Loaded() const { return FLoaded; }
    const QString& FileName() const { return FFileName; }
    // Why the constructor left the wrapper unloaded; empty after a load.
    const QString& LoadError() const { return FLoadError; }
    const QString& Name() const { return FName; }
    const QString& ShortDescription() const { return FShortDescription; }
    const QString& Author() const { return FAuthor; }
    const QString& Company() const { return FCompany; }
    const QString& Copyright() const { return FCopyright; }
    int MajorVersion() const { return FMajorVersion; }
    int MinorVersion() const { return FMinorVersion; }
    int HostParam1() const { return FHostParam1; }
    int HostParam2() const { return FHostParam2; }
    QObject* HostPanel() const { return FPanel; }
    const QRect& ClientRect() const { return FClientRect; }
    bool Hooked() const { return FHooked; }

    int LastStatus = 0;
    int LastErrorCode = 0;
    QString LastErrorText;
    bool RaiseModuleErrors = false;

    // A fault while forwarding the panel's events, reported after the event
    // (the wrapper stops forwarding; the owner unloads).
    std::function<void(TTALVOPlugInWrapper& sender, const ETALVOPlugInWrapper& error)> OnModuleFault;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void load(const QString& path);
    void freeLibrary();
    void unhook();
    void readInfo();
    [[noreturn]] void notLoaded() const;
    [[noreturn]] void broken(const QString& reason) const;
    template <typename F>
    auto guarded(F&& call) -> decltype(call());
    void forward(QEvent* event, const QList<TPlugInMessage>& messages);

    int FHostParam1 = 0;
    int FHostParam2 = 0;
    QString FFileName;
    QString FLoadError;
    void* FLibrary = nullptr;
    void* FObject = nullptr; // IUnknown
    void* FModule = nullptr; // ITALVOPlugIn
    const ITALVOPlugInVtbl* FVtbl = nullptr;
    bool FLoaded = false;
    QString FName, FShortDescription, FAuthor, FCompany, FCopyright;
    int FMajorVersion = 0;
    int FMinorVersion = 0;
    QPointer<QObject> FPanel;
    bool FHooked = false;
    quint32 FWindowHandle = 0;
    QRect FClientRect;
    quint32 FColors[3] = {0, 0, 0};
    bool FInPanelEvent = false;
    bool FFaulted = false;
    QString FErrorPattern;
};
