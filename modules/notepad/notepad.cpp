// Notepad: a sample Talvo module. A text field that fills the module
// window; the text is kept in notepad.txt in the program directory and
// saved whenever the module is switched off or unloaded.
//
// It shows the whole contract in a few lines: the exported creation
// function, the interface with its reference count, the description,
// the host panel found by its window id, the status and error protocol.

#include "talvoplugin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSaveFile>
#include <QWidget>
#include <cstdio>
#include <dlfcn.h>

namespace {

// The program directory: the parent of the modules folder this module was
// loaded from. The host gives a module no paths; it finds its own.
QString programDir()
{
    Dl_info info{};
    static int anchor;
    if (!dladdr(&anchor, &info) || !info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteDir().absolutePath() + QStringLiteral("/..");
}

void copyText(char (&field)[256], const char* text)
{
    std::snprintf(field, sizeof field, "%s", text);
}

class Notepad final : public ITALVOPlugIn {
public:
    // IUnknown
    TALVO_HRESULT TALVO_STDCALL QueryInterface(const TALVO_GUID* iid, void** object) override
    {
        if (!object)
            return TALVO_E_POINTER;
        if (TalvoIsEqualGUID(iid, &IID_IUnknown) || TalvoIsEqualGUID(iid, &IID_ITALVOPlugIn)) {
            *object = static_cast<ITALVOPlugIn*>(this);
            AddRef();
            return TALVO_S_OK;
        }
        *object = nullptr;
        return TALVO_E_NOINTERFACE;
    }
    uint32_t TALVO_STDCALL AddRef() override { return ++FRefs; }
    uint32_t TALVO_STDCALL Release() override
    {
        const uint32_t left = --FRefs;
        if (left == 0)
            delete this;
        return left;
    }

    // ITALVOPlugIn
    void TALVO_STDCALL Initialize(TPlugInInitRec*) override { FFile = programDir() + QStringLiteral("/notepad.txt"); }
    void TALVO_STDCALL Finalize() override
    {
        save();
        delete FEdit.data(); // our widget goes while our code is loaded
    }
    void TALVO_STDCALL GetInfo(TPlugInInfoRec* info) override
    {
        copyText(info->Name, "Notepad");
        copyText(info->ShortDescription, "Notes that stay until you change them");
        copyText(info->Author, "The Talvo team");
        copyText(info->Company, "Talvo");
        copyText(info->Copyright, "Public domain sample");
        info->MajorVersion = 1;
        info->MinorVersion = 0;
    }
    TALVO_BOOL TALVO_STDCALL GetActive() override { return FActive; }
    void TALVO_STDCALL SetActive(int32_t active) override
    {
        FActive = active != 0;
        if (!FActive)
            save();
    }
    void TALVO_STDCALL SetHostWindow(TPlugInWindowRec* window) override
    {
        // Same process, same Qt: the panel is a widget we can find by its id.
        QWidget* panel = window->Window ? QWidget::find(WId(window->Window)) : nullptr;
        if (!panel) {
            fail(1, "The module window has no panel.");
            return;
        }
        if (!FEdit) {
            FEdit = new QPlainTextEdit(panel);
            FEdit->setObjectName(QStringLiteral("notepadText"));
            load();
            FEdit->show();
        }
        const TPlugInRect& r = window->ClientRect;
        FEdit->setGeometry(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    }
    TALVO_BOOL TALVO_STDCALL HandleMessage(uint32_t msg, uint32_t, int32_t, int32_t*) override
    {
        // Clicking the window puts the cursor into the text.
        if (msg == TALVO_WM_SETFOCUS && FEdit)
            FEdit->setFocus();
        return 0;
    }
    int32_t TALVO_STDCALL GetWidth() override { return 360; }
    int32_t TALVO_STDCALL GetHeight() override { return 260; }
    TALVO_BOOL TALVO_STDCALL GetSizeable() override { return 1; }
    TALVO_BOOL TALVO_STDCALL GetStatus() override { return FErrorCode == 0; }
    TALVO_BOOL TALVO_STDCALL GetLastError(TPlugInErrorRec* error) override
    {
        error->Code = FErrorCode;
        copyText(error->Text, FErrorText);
        FErrorCode = 0; // reported once
        return 1;
    }

private:
    void fail(int code, const char* text)
    {
        FErrorCode = code;
        FErrorText = text;
    }
    void load()
    {
        QFile f(FFile);
        if (f.open(QIODevice::ReadOnly))
            FEdit->setPlainText(QString::fromUtf8(f.read(1 << 20)));
    }
    void save()
    {
        if (!FEdit)
            return;
        // Written whole or not at all.
        QSaveFile f(FFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(FEdit->toPlainText().toUtf8()) < 0 || !f.commit())
            fail(2, "The notes could not be saved.");
    }

    uint32_t FRefs = 1; // the reference the creation function hands out
    bool FActive = false;
    QString FFile;
    QPointer<QPlainTextEdit> FEdit;
    int32_t FErrorCode = 0;
    const char* FErrorText = "";
};

} // namespace

TALVO_EXPORT int32_t TALVO_STDCALL TALVOPlugInCreate(IUnknown** object)
{
    if (!object)
        return 0;
    *object = new Notepad;
    return 1;
}
