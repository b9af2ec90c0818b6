/*
 * Loads a module library with dlopen, gets its interface through the exported create function and
 * QueryInterface, and wraps every call into it. Each call runs inside guarded, which counts calls
 * under way, turns any exception from the module into an ETALVOPlugInWrapper and notices when the
 * wrapper was destroyed meanwhile. Libraries and queued actions are released only once that count
 * returns to zero. Records handed to the module carry guard bytes, and most calls are followed by
 * CheckStatus. While attached to a panel, the wrapper filters its events and forwards them as
 * messages built by PlugInMessagesFor.
 */
#include "plugins/talvopluginwrapper.h"

#include "plugins/moduletexts.h"

#include "talvoplugin.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QWheelEvent>
#include <cstring>
#include <dlfcn.h>
#include <utility>

namespace {

// Bytes behind every record handed to a module: a module writing past its
// record hits these instead of our memory, and is found out.
constexpr int kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5;

// Holds a zeroed record with its Size field set, followed by kGuard guard bytes; intact()
// afterwards tells whether the module wrote past the record's end.
template <typename Rec>
struct Guarded {
    Guarded()
    {
        std::memset(bytes, 0, sizeof(Rec));
        std::memset(bytes + sizeof(Rec), kGuardByte, kGuard);
        rec()->Size = sizeof(Rec);
    }
    Rec* rec() { return reinterpret_cast<Rec*>(bytes); }
    bool intact() const
    {
        for (int i = 0; i < kGuard; ++i)
            if (bytes[sizeof(Rec) + i] != kGuardByte)
                return false;
        return true;
    }
    // Aligned to 8 so the bytes can be used through rec() as the record type.
    alignas(8) unsigned char bytes[sizeof(Rec) + kGuard];
};

// A string field: up to its NUL, which must come within the field.
bool fieldText(const char* field, QString& out)
{
    // Only the first 256 bytes are searched; a field without a NUL there is rejected, and callers
    // report text 67.
    const void* nul = std::memchr(field, 0, 256);
    if (!nul)
        return false;
    // Bytes are taken as Latin-1, so each byte becomes one character.
    out = QString::fromLatin1(field, static_cast<const char*>(nul) - field);
    return true;
}

quint32 virtualKey(int key)
{
    // Letters and digits keep Qt's key value, which for these ranges is the character code: Key_A
    // is 0x41.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return quint32(key);
    // F1 to F12 map to consecutive values from 0x70, so F3 becomes 0x72; keys past F12 and any key
    // not listed below become 0.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return 0x70 + quint32(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace:
        return 0x08;
    case Qt::Key_Tab:
        return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 0x0D;
    case Qt::Key_Shift:
        return 0x10;
    case Qt::Key_Control:
        return 0x11;
    case Qt::Key_Alt:
        return 0x12;
    case Qt::Key_Escape:
        return 0x1B;
    case Qt::Key_Space:
        return 0x20;
    case Qt::Key_PageUp:
        return 0x21;
    case Qt::Key_PageDown:
        return 0x22;
    case Qt::Key_End:
        return 0x23;
    case Qt::Key_Home:
        return 0x24;
    case Qt::Key_Left:
        return 0x25;
    case Qt::Key_Up:
        return 0x26;
    case Qt::Key_Right:
        return 0x27;
    case Qt::Key_Down:
        return 0x28;
    case Qt::Key_Insert:
        return 0x2D;
    case Qt::Key_Delete:
        return 0x2E;
    default:
        return 0;
    }
}

quint32 mkFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    // Only three buttons plus Shift and Control are passed on; Alt and other buttons set no bit.
    quint32 f = 0;
    if (buttons & Qt::LeftButton)
        f |= TALVO_MK_LBUTTON;
    if (buttons & Qt::RightButton)
        f |= TALVO_MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        f |= TALVO_MK_MBUTTON;
    if (mods & Qt::ShiftModifier)
        f |= TALVO_MK_SHIFT;
    if (mods & Qt::ControlModifier)
        f |= TALVO_MK_CONTROL;
    return f;
}

qint32 pointParam(const QPoint& p)
{
    return TALVO_MAKELPARAM(p.x(), p.y());
}

} // namespace

quint32 PlugInRgb(const QColor& color)
{
    // toRgb first converts a color given in another spec, such as HSV, so the components are red,
    // green and blue.
    const QColor c = color.toRgb();
    return TALVO_RGB(c.red(), c.green(), c.blue());
}

QList<TPlugInMessage> PlugInMessagesFor(const QObject* panel, QEvent* event)
{
    QList<TPlugInMessage> out;
    auto add = [&out](quint32 msg, quint32 w, qint32 l) { out.append(TPlugInMessage{msg, w, l}); };
    // Event types not listed produce no message, and an empty list makes eventFilter let the event
    // pass untouched.
    switch (event->type()) {
    case QEvent::Move: {
        const QPoint p = static_cast<QMoveEvent*>(event)->pos();
        add(TALVO_WM_MOVE, 0, pointParam(p));
        break;
    }
    case QEvent::Resize: {
        const QSize s = static_cast<QResizeEvent*>(event)->size();
        add(TALVO_WM_SIZE, 0, TALVO_MAKELPARAM(s.width(), s.height()));
        break;
    }
    case QEvent::FocusIn:
        add(TALVO_WM_SETFOCUS, 0, 0);
        break;
    case QEvent::FocusOut:
        add(TALVO_WM_KILLFOCUS, 0, 0);
        break;
    case QEvent::EnabledChange: {
        // Reads the panel's enabled property after the change; without a panel or that property,
        // the module is told enabled (1).
        const QVariant enabled = panel ? panel->property("enabled") : QVariant();
        add(TALVO_WM_ENABLE, enabled.isValid() && !enabled.toBool() ? 0 : 1, 0);
        break;
    }
    case QEvent::Paint:
        add(TALVO_WM_PAINT, 0, 0);
        break;
    case QEvent::Close:
        add(TALVO_WM_CLOSE, 0, 0);
        break;
    case QEvent::Show:
        add(TALVO_WM_SHOWWINDOW, 1, 0);
        break;
    case QEvent::Hide:
        add(TALVO_WM_SHOWWINDOW, 0, 0);
        break;
    case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(event);
        // A key press gives a key-down message, then one character message per code point of its
        // text. Control characters other than backspace, tab, return and escape are dropped.
        // Auto-repeat changes only the lParam of the key-down.
        add(TALVO_WM_KEYDOWN, virtualKey(k->key()), k->isAutoRepeat() ? 0x40000001 : 1);
        const QString text = k->text();
        for (const char32_t c : text.toUcs4())
            if (c >= 0x20 || c == 0x08 || c == 0x09 || c == 0x0D || c == 0x1B)
                add(TALVO_WM_CHAR, quint32(c), 1);
        break;
    }
    case QEvent::KeyRelease:
        add(TALVO_WM_KEYUP, virtualKey(static_cast<QKeyEvent*>(event)->key()), qint32(0xC0000001u));
        break;
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(event);
        add(TALVO_WM_MOUSEMOVE, mkFlags(m->buttons(), m->modifiers()), pointParam(m->position().toPoint()));
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(event);
        // The message is the button's down message plus 0 for a press, 1 for a release or 2 for a
        // double click; buttons other than left, right and middle send nothing.
        const int step = event->type() == QEvent::MouseButtonPress     ? 0
                         : event->type() == QEvent::MouseButtonRelease ? 1
                                                                       : 2;
        quint32 base = 0;
        if (m->button() == Qt::LeftButton)
            base = TALVO_WM_LBUTTONDOWN;
        else if (m->button() == Qt::RightButton)
            base = TALVO_WM_RBUTTONDOWN;
        else if (m->button() == Qt::MiddleButton)
            base = TALVO_WM_MBUTTONDOWN;
        if (base)
            add(base + step, mkFlags(m->buttons(), m->modifiers()), pointParam(m->position().toPoint()));
        break;
    }
    case QEvent::Wheel: {
        auto* w = static_cast<QWheelEvent*>(event);
        const quint32 flags = mkFlags(w->buttons(), w->modifiers());
        // The vertical delta is cut to 16 bits and placed in the high half of wParam, so -120
        // becomes 0xFF88 there, with the button flags below it. Unlike the other mouse messages,
        // the point is global.
        const quint32 delta = quint16(qint16(w->angleDelta().y()));
        add(TALVO_WM_MOUSEWHEEL, flags | (delta << 16), pointParam(w->globalPosition().toPoint()));
        break;
    }
    default:
        break;
    }
    return out;
}

TTALVOPlugInWrapper::TTALVOPlugInWrapper(const QString& path, int hostParam1, int hostParam2)
    : FHostParam1(hostParam1), FHostParam2(hostParam2)
{
    // The error pattern is read from the language database once per wrapper.
    FErrorPattern = ModuleText(51) + QStringLiteral("\r\n\r\n") + ModuleText(52) + QStringLiteral(": %1\r\n") +
                    ModuleText(53) + QStringLiteral(": %2");
    // load keeps most failures in FLoadError instead of throwing; only a failed dlopen escapes the
    // constructor.
    load(path);
}

TTALVOPlugInWrapper::~TTALVOPlugInWrapper()
{
    // freeLibrary still runs for a module that never became loaded, for which Unload does nothing.
    Unload();
    freeLibrary();
}

void TTALVOPlugInWrapper::notLoaded() const
{
    // Always throws.
    throw ETALVOPlugInWrapper(ModuleText(49), ETALVOPlugInWrapper::peNotLoaded);
}

void TTALVOPlugInWrapper::broken(const QString& reason) const
{
    // Always throws, naming the module file; with the fallback texts, "The module chat.tpi cannot
    // be used: it threw an exception.".
    throw ETALVOPlugInWrapper(ModuleTextF(50, {QFileInfo(FFileName).fileName(), reason}),
                              ETALVOPlugInWrapper::peBroken);
}

namespace {
// Module calls under way (of any module) and the libraries whose wrapper
// went while one ran: a module may run an event loop of its own inside a
// call (a modal dialog), and its window may close meanwhile. Its code is
// still on the stack then, so the library is freed only once every module
// call has returned.
int gModuleCalls = 0;
QList<void*> gLibrariesToFree;
QList<std::function<void()>> gAfterModuleCalls;

struct ModuleCall {
    ModuleCall() { ++gModuleCalls; }
    ~ModuleCall()
    {
        // Only the outermost call releases anything; a nested call, such as one made from a
        // module's own event loop, just decrements the count.
        if (--gModuleCalls != 0)
            return;
        // Libraries are closed newest first.
        while (!gLibrariesToFree.isEmpty())
            dlclose(gLibrariesToFree.takeLast());
        // The queue is swapped out before it runs, so an action that queues more work cannot
        // change the list being walked.
        const QList<std::function<void()>> actions = std::exchange(gAfterModuleCalls, {});
        for (const auto& action : actions)
            action();
    }
    ModuleCall(const ModuleCall&) = delete;
    ModuleCall& operator=(const ModuleCall&) = delete;
};
} // namespace

bool PlugInCallUnderWay()
{
    return gModuleCalls > 0;
}

void AfterPlugInCalls(std::function<void()> action)
{
    // Queued while any module call is under way, and run when the outermost call returns;
    // otherwise run at once.
    if (gModuleCalls > 0)
        gAfterModuleCalls.append(std::move(action));
    else
        action();
}

template <typename F>
auto TTALVOPlugInWrapper::guarded(F&& call) -> decltype(call())
{
    // Counts the call for its whole run, including while an exception leaves it.
    const ModuleCall inCall;
    // Becomes null if the wrapper is deleted during the call.
    const QPointer<TTALVOPlugInWrapper> self(this);
    try {
        // The return type follows the call, so one helper serves calls returning int, bool or
        // nothing.
        return call();
    } catch (...) {
        // The wrapper may have gone during the call: then none of it is used.
        if (!self)
            throw ETALVOPlugInWrapper(ModuleText(49), ETALVOPlugInWrapper::peNotLoaded);
        // broken throws, so the catch never falls through.
        broken(ModuleText(66));
    }
}

void TTALVOPlugInWrapper::load(const QString& path)
{
    Unload();
    freeLibrary();
    FLoadError.clear();
    FFileName = path; // for the messages; cleared again when the load fails
    // RTLD_LOCAL: a module's symbols never stand in for the program's or
    // another module's.
    FLibrary = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!FLibrary) {
        FFileName.clear();
        // This throw is outside the try below, so it is the one failure that leaves load as an
        // exception.
        notLoaded();
    }
    try {
        auto create = reinterpret_cast<TALVOPlugInCreateFunc>(dlsym(FLibrary, TALVO_PLUGIN_CREATE_NAME));
        if (!create)
            broken(ModuleText(60));
        IUnknown* object = nullptr;
        // Even the create function runs guarded, so an exception there becomes text 66.
        const int32_t ok = guarded([&] { return create(&object); });
        if (!ok || !object)
            broken(ModuleText(61));
        FObject = object;
        // The object's first word is taken as its table pointer; each of the three entries used is
        // checked before any is called.
        auto* unknown = *reinterpret_cast<const IUnknownVtbl* const*>(object);
        if (!unknown || !unknown->QueryInterface || !unknown->AddRef || !unknown->Release)
            broken(ModuleText(62));
        void* module = nullptr;
        const TALVO_HRESULT hr = guarded([&] { return unknown->QueryInterface(object, &IID_ITALVOPlugIn, &module); });
        if (hr != TALVO_S_OK || !module)
            broken(ModuleText(62));
        FModule = module;
        FVtbl = *reinterpret_cast<const ITALVOPlugInVtbl* const*>(module);
        const void* const* entries = reinterpret_cast<const void* const*>(FVtbl);
        // The first 15 table entries must all be set; one missing entry nulls FVtbl and gives text
        // 63.
        for (int i = 0; FVtbl && i < 15; ++i)
            if (!entries[i])
                FVtbl = nullptr;
        if (!FVtbl)
            broken(ModuleText(63));

        Guarded<TPlugInInitRec> init;
        init.rec()->HostParam1 = FHostParam1;
        init.rec()->HostParam2 = FHostParam2;
        guarded([&] { FVtbl->Initialize(FModule, init.rec()); });
        // The guard is checked right after Initialize, before anything else relies on the module.
        if (!init.intact())
            broken(ModuleText(65));
        // A false status after initialisation counts as a failed start (text 64).
        if (!guarded([&] { return FVtbl->GetStatus(FModule); }))
            broken(ModuleText(64));
        // FLoaded is set before readInfo because CheckStatus inside it requires a loaded module;
        // if readInfo fails, the catch below finalises.
        FLoaded = true;
        readInfo();
    } catch (const ETALVOPlugInWrapper& e) {
        // Not a usable module: everything is given back, the wrapper stays
        // unloaded and says why.
        FLoadError = e.Message();
        // Finalize only for a module that got past initialisation.
        if (FLoaded) {
            FLoaded = false;
            try {
                FVtbl->Finalize(FModule);
            } catch (...) {
            }
        }
        auto release = [](void* obj) {
            if (!obj)
                return;
            auto* vt = *reinterpret_cast<const IUnknownVtbl* const*>(obj);
            if (vt && vt->Release)
                try {
                    vt->Release(obj);
                } catch (...) {
                }
        };
        // The interface obtained from QueryInterface is released before the created object.
        release(FModule);
        release(FObject);
        FModule = FObject = nullptr;
        FVtbl = nullptr;
        FName.clear(), FShortDescription.clear(), FAuthor.clear(), FCompany.clear(), FCopyright.clear();
        FMajorVersion = FMinorVersion = 0;
        FFileName.clear();
        // The caught error is kept in FLoadError and not rethrown, so the caller gets a wrapper
        // that is simply not loaded.
        freeLibrary();
    }
}

void TTALVOPlugInWrapper::readInfo()
{
    Guarded<TPlugInInfoRec> info;
    guarded([&] { FVtbl->GetInfo(FModule, info.rec()); });
    // The module must leave Size as it was set; any other value, or a touched guard, gives text
    // 65.
    if (!info.intact() || info.rec()->Size != int32_t(sizeof(TPlugInInfoRec)))
        broken(ModuleText(65));
    CheckStatus();
    // With a failed status and RaiseModuleErrors off, the info stays empty and zero.
    if (!LastStatus)
        return;
    const TPlugInInfoRec* r = info.rec();
    QString name, shortDescription, author, company, copyright;
    if (!fieldText(r->Name, name) || !fieldText(r->ShortDescription, shortDescription) ||
        !fieldText(r->Author, author) || !fieldText(r->Company, company) || !fieldText(r->Copyright, copyright))
        broken(ModuleText(67));
    FName = name, FShortDescription = shortDescription, FAuthor = author, FCompany = company, FCopyright = copyright;
    FMajorVersion = r->MajorVersion;
    FMinorVersion = r->MinorVersion;
}

void TTALVOPlugInWrapper::freeLibrary()
{
    if (FLibrary) {
        // During a module call the library is queued and closed by the outermost ModuleCall.
        if (gModuleCalls > 0)
            gLibrariesToFree.append(FLibrary);
        else
            dlclose(FLibrary);
        FLibrary = nullptr;
    }
}

void TTALVOPlugInWrapper::EnsureLoaded() const
{
    if (!FLoaded)
        notLoaded();
}

void TTALVOPlugInWrapper::CheckStatus()
{
    EnsureLoaded();
    LastStatus = guarded([&] { return FVtbl->GetStatus(FModule); }) ? 1 : 0;
    if (LastStatus) {
        LastErrorCode = 0;
        LastErrorText.clear();
        return;
    }
    Guarded<TPlugInErrorRec> error;
    // The guard is checked whatever the module returns.
    const bool filled = guarded([&] { return FVtbl->GetLastError(FModule, error.rec()); });
    if (!error.intact())
        broken(ModuleText(65));
    // Not filled: LastStatus stays 0 and the earlier code and text remain.
    if (!filled)
        return; // the previous code and text stay
    QString text;
    if (error.rec()->Size != int32_t(sizeof(TPlugInErrorRec)))
        broken(ModuleText(65));
    if (!fieldText(error.rec()->Text, text))
        broken(ModuleText(67));
    LastErrorCode = error.rec()->Code;
    LastErrorText = text;
    // A module that reports failure with code 0 has not failed.
    LastStatus = LastErrorCode == 0 ? 1 : 0;
    // With code 5, text "disk full" and the fallback wording, the message is text 51, a blank
    // line, "Error number: 5" and "Error text: disk full" on their own lines.
    if (RaiseModuleErrors && LastErrorCode != 0)
        throw ETALVOPlugInWrapper(FErrorPattern.arg(LastErrorCode).arg(LastErrorText),
                                  ETALVOPlugInWrapper::peModuleError, LastErrorCode, LastErrorText);
}

bool TTALVOPlugInWrapper::GetActive()
{
    EnsureLoaded();
    const bool r = guarded([&] { return FVtbl->GetActive(FModule); }) != 0;
    // The status is read after the module answers, so with RaiseModuleErrors set a reported error
    // throws here, after the value was fetched.
    CheckStatus();
    return r;
}

void TTALVOPlugInWrapper::SetActive(int active)
{
    EnsureLoaded();
    guarded([&] { FVtbl->SetActive(FModule, active); });
    CheckStatus();
}

int TTALVOPlugInWrapper::GetWidth()
{
    EnsureLoaded();
    const int r = guarded([&] { return FVtbl->GetWidth(FModule); });
    CheckStatus();
    // -1 and positive sizes pass; 0 or -2 give text 68, such as "it asked for an impossible size
    // (-2)".
    if (r == 0 || r < -1)
        broken(ModuleTextF(68, {r}));
    return r;
}

int TTALVOPlugInWrapper::GetHeight()
{
    EnsureLoaded();
    const int r = guarded([&] { return FVtbl->GetHeight(FModule); });
    CheckStatus();
    if (r == 0 || r < -1)
        broken(ModuleTextF(68, {r}));
    return r;
}

bool TTALVOPlugInWrapper::GetSizeable()
{
    EnsureLoaded();
    const bool r = guarded([&] { return FVtbl->GetSizeable(FModule); }) != 0;
    CheckStatus();
    return r;
}

void TTALVOPlugInWrapper::AttachToPanel(QObject* panel, quint32 windowHandle, const QRect& client, const QColor& color1,
                                        const QColor& color2, const QColor& color3)
{
    EnsureLoaded();
    // Moving to another panel first removes the filter from the old one.
    if (FPanel != panel)
        unhook();
    FPanel = panel;
    // Without a panel, the module is given window 0.
    FWindowHandle = panel ? windowHandle : 0;
    FClientRect = client;
    FColors[0] = PlugInRgb(color1);
    FColors[1] = PlugInRgb(color2);
    FColors[2] = PlugInRgb(color3);
    Guarded<TPlugInWindowRec> w;
    TPlugInWindowRec* r = w.rec();
    r->Window = FWindowHandle;
    // Qt's rect becomes left, top, right, bottom: QRect(10, 20, 100, 50) becomes {10, 20, 110,
    // 70}.
    r->ClientRect =
        TPlugInRect{client.left(), client.top(), client.left() + client.width(), client.top() + client.height()};
    r->Color = FColors[0];
    r->ColorBlack = FColors[1];
    r->ColorWhite = FColors[2];
    guarded([&] { FVtbl->SetHostWindow(FModule, r); });
    if (!w.intact())
        broken(ModuleText(65));
    CheckStatus();
    // The filter is installed once, and only after the module accepted the window.
    if (LastStatus && panel && !FHooked) {
        panel->installEventFilter(this);
        FHooked = true;
    }
}

void TTALVOPlugInWrapper::unhook()
{
    if (FHooked && FPanel)
        FPanel->removeEventFilter(this);
    FHooked = false;
}

void TTALVOPlugInWrapper::Unload()
{
    if (!FLoaded)
        return;
    try {
        // Deactivating first lets the module stop before it is finalised; a failure there does not
        // stop the unload.
        SetActive(0);
    } catch (const ETALVOPlugInWrapper&) {
        // Going away regardless.
    }
    // The filter goes before Finalize, so no event reaches a finalising module.
    unhook();
    try {
        FVtbl->Finalize(FModule);
    } catch (...) {
    }
    FFileName.clear();
    for (void* obj : {FModule, FObject}) {
        auto* vt = obj ? *reinterpret_cast<const IUnknownVtbl* const*>(obj) : nullptr;
        try {
            if (vt && vt->Release)
                vt->Release(obj);
        } catch (...) {
        }
    }
    FModule = FObject = nullptr;
    FVtbl = nullptr;
    FLoaded = false;
    // Whatever the module left in its panel runs the module's code when it
    // goes: it goes while that code is still there.
    if (FPanel) {
        // Children are collected as QPointers first because deleting one may delete others, which
        // are then skipped; the wrapper itself is spared.
        QList<QPointer<QObject>> left;
        for (QObject* child : FPanel->children())
            if (child != this)
                left.append(child);
        for (const QPointer<QObject>& child : left)
            delete child.data();
    }
    // The library is freed only after the children, whose destruction may run its code.
    freeLibrary();
}

bool TTALVOPlugInWrapper::eventFilter(QObject* watched, QEvent* event)
{
    // FInPanelEvent lets the panel's own handling pass through without recursion, and a faulted
    // wrapper forwards nothing.
    if (watched != FPanel || FInPanelEvent || !FLoaded || FFaulted)
        return false;
    const QList<TPlugInMessage> messages = PlugInMessagesFor(watched, event);
    if (messages.isEmpty())
        return false;
    // The panel handles its event first; the module sees it afterwards.
    QPointer<QObject> panel(watched);
    FInPanelEvent = true;
    // The event is delivered here, and true is returned so Qt does not deliver it a second time.
    watched->event(event);
    FInPanelEvent = false;
    // If the panel was destroyed while handling the event, the module is not told.
    if (panel)
        forward(event, messages);
    return true;
}

void TTALVOPlugInWrapper::forward(QEvent* event, const QList<TPlugInMessage>& messages)
{
    QPointer<TTALVOPlugInWrapper> self(this);
    try {
        for (const TPlugInMessage& m : messages) {
            // Activity is asked again before each message, since a module may deactivate itself
            // partway through the list.
            if (!self || !FLoaded || !GetActive())
                return;
            int32_t result = 0;
            const bool handled =
                guarded([&] { return FVtbl->HandleMessage(FModule, m.Msg, m.WParam, m.LParam, &result); }) != 0;
            // The module's own call may have unloaded or deleted the wrapper.
            if (!self || !FLoaded)
                return;
            CheckStatus();
            // One handled message is enough to accept the event.
            if (handled)
                event->accept();
        }
    } catch (const ETALVOPlugInWrapper& e) {
        // Exceptions must not cross the event loop: the owner hears of the
        // fault once, after this event.
        if (!self)
            return;
        // Once faulted, eventFilter forwards nothing more.
        FFaulted = true;
        const ETALVOPlugInWrapper copy = e;
        // With this as the context object, the queued report is dropped if the wrapper is
        // destroyed before it runs.
        QTimer::singleShot(0, this, [this, copy] {
            if (OnModuleFault)
                OnModuleFault(*this, copy);
        });
    }
}
