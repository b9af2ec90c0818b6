// A module for the wrapper's tests, written against the C view of the
// interface (an lpVtbl table). The test opens it itself, steers it through
// talvo_test_set and reads what the host called through talvo_test_log.
#define TALVO_PLUGIN_C_INTERFACE
#include "talvoplugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace {

std::map<std::string, int> settings;
std::string callLog;
int refs = 0;
int active = 0;
bool failed = false; // the last call failed (as set up)

// Settings may also come from the environment ("key=value,key=value"), for
// a copy of the module that a test cannot open itself.
void fromEnvironment()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const char* env = std::getenv("TALVO_TEST_MODULE_SETTINGS");
    std::string s = env ? env : "";
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find(',', at);
        if (end == std::string::npos)
            end = s.size();
        const std::string item = s.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq != std::string::npos)
            settings[item.substr(0, eq)] = std::atoi(item.c_str() + eq + 1);
        at = end + 1;
    }
}

int get(const char* key, int def = 0)
{
    fromEnvironment();
    auto it = settings.find(key);
    return it == settings.end() ? def : it->second;
}

void log(const std::string& line)
{
    callLog += line;
    callLog += '\n';
}

// After each call: does this call fail (status false) as set up?
void after(const char* call)
{
    failed = get((std::string("fail.") + call).c_str()) != 0;
    if (get((std::string("throw.") + call).c_str()))
        throw std::runtime_error("module exception");
}

TALVO_HRESULT TALVO_STDCALL QueryInterface(void* self, const TALVO_GUID* iid, void** object);
uint32_t TALVO_STDCALL AddRef(void*)
{
    return ++refs;
}
uint32_t TALVO_STDCALL Release(void*)
{
    log("Release");
    return --refs;
}
void TALVO_STDCALL Initialize(void*, TPlugInInitRec* r)
{
    log("Initialize " + std::to_string(r->Size) + " " + std::to_string(r->HostParam1) + " " +
        std::to_string(r->HostParam2));
    failed = get("fail.Initialize") != 0;
}
void TALVO_STDCALL Finalize(void*)
{
    log("Finalize");
}
// A function of the test run inside the next GetInfo, SetActive or
// HandleMessage (talvo_test_message_hook).
void (*messageHook)() = nullptr;

void TALVO_STDCALL GetInfo(void*, TPlugInInfoRec* r)
{
    log("GetInfo " + std::to_string(r->Size));
    if (void (*hook)() = messageHook) {
        messageHook = nullptr;
        hook();
    }
    std::snprintf(r->Name, 256, "Test Module");
    std::snprintf(r->ShortDescription, 256, "For the tests");
    std::snprintf(r->Author, 256, "Author");
    std::snprintf(r->Company, 256, "Company");
    std::snprintf(r->Copyright, 256, "(c) Test");
    r->MajorVersion = get("major", 1);
    r->MinorVersion = get("minor", 10);
    if (get("info.size"))
        r->Size = get("info.size");
    if (get("info.nonul"))
        std::memset(r->Author, 'A', 256);
    if (get("info.overrun"))
        std::memset(r, 'X', sizeof(*r) + 8);
    after("GetInfo");
}
TALVO_BOOL TALVO_STDCALL GetActive(void*)
{
    after("GetActive");
    return active;
}
void TALVO_STDCALL SetActive(void*, int32_t a)
{
    log("SetActive " + std::to_string(a));
    if (void (*hook)() = messageHook) {
        messageHook = nullptr;
        hook();
    }
    active = get("stay.inactive") ? 0 : a;
    after("SetActive");
}
void TALVO_STDCALL SetHostWindow(void*, TPlugInWindowRec* r)
{
    char line[160];
    std::snprintf(line, sizeof line, "SetHostWindow %d %s %d %d %d %d %06X %06X %06X", r->Size,
                  r->Window ? "window" : "none", r->ClientRect.Left, r->ClientRect.Top, r->ClientRect.Right,
                  r->ClientRect.Bottom, r->Color, r->ColorBlack, r->ColorWhite);
    log(line);
    after("SetHostWindow");
}
TALVO_BOOL TALVO_STDCALL HandleMessage(void*, uint32_t msg, uint32_t w, int32_t l, int32_t* result)
{
    char line[80];
    std::snprintf(line, sizeof line, "HandleMessage %04X %X %X", msg, w, static_cast<uint32_t>(l));
    log(line);
    // What a module's own event loop (a modal dialog) may let happen while
    // the module is inside this call: the test's hook runs here, once.
    if (void (*hook)() = messageHook) {
        messageHook = nullptr;
        hook();
    }
    *result = 7;
    after("HandleMessage");
    return get("handle.result", 1);
}
int32_t TALVO_STDCALL GetWidth(void*)
{
    after("GetWidth");
    return get("width", 300);
}
int32_t TALVO_STDCALL GetHeight(void*)
{
    after("GetHeight");
    return get("height", 200);
}
TALVO_BOOL TALVO_STDCALL GetSizeable(void*)
{
    after("GetSizeable");
    return get("sizeable", 1);
}
TALVO_BOOL TALVO_STDCALL GetStatus(void*)
{
    return failed ? 0 : 1;
}
TALVO_BOOL TALVO_STDCALL GetLastError(void*, TPlugInErrorRec* r)
{
    log("GetLastError " + std::to_string(r->Size));
    if (!get("error.fill", 1))
        return 0;
    r->Code = get("error.code", 42);
    std::snprintf(r->Text, 256, "test failure");
    if (get("error.size"))
        r->Size = get("error.size");
    if (get("error.nonul"))
        std::memset(r->Text, 'E', 256);
    return 1;
}

ITALVOPlugInVtbl table = {QueryInterface, AddRef,    Release,     Initialize,    Finalize,
                          GetInfo,        GetActive, SetActive,   SetHostWindow, HandleMessage,
                          GetWidth,       GetHeight, GetSizeable, GetStatus,     GetLastError};
ITALVOPlugInVtbl holed;
ITALVOPlugIn object = {&table};
ITALVOPlugIn holedObject = {&holed};

TALVO_HRESULT TALVO_STDCALL QueryInterface(void* self, const TALVO_GUID* iid, void** out)
{
    *out = nullptr;
    if (get("qi.fail") || !(TalvoIsEqualGUID(iid, &IID_ITALVOPlugIn) || TalvoIsEqualGUID(iid, &IID_IUnknown)))
        return TALVO_E_NOINTERFACE;
    const int hole = get("slot.null", -1);
    if (hole >= 0) {
        holed = table;
        reinterpret_cast<void**>(&holed)[hole] = nullptr;
        *out = &holedObject;
    } else {
        *out = self;
    }
    AddRef(self);
    return TALVO_S_OK;
}

} // namespace

TALVO_EXPORT int32_t TALVO_STDCALL TALVOPlugInCreate(IUnknown** out)
{
    log("Create");
    failed = false;
    active = 0;
    if (get("create.result", 1) == 0)
        return 0;
    if (get("create.null")) {
        *out = nullptr;
        return 1;
    }
    *out = reinterpret_cast<IUnknown*>(&object);
    AddRef(&object);
    return 1;
}

TALVO_EXPORT void talvo_test_set(const char* key, int value)
{
    settings[key] = value;
}
TALVO_EXPORT void talvo_test_reset()
{
    settings.clear();
    callLog.clear();
    refs = 0;
    active = 0;
    failed = false;
}
TALVO_EXPORT const char* talvo_test_log()
{
    return callLog.c_str();
}
TALVO_EXPORT int talvo_test_refs()
{
    return refs;
}
// Lets the test's panel write into the same log, to show the order.
TALVO_EXPORT void talvo_test_note(const char* line)
{
    log(line);
}
// A function of the test run inside the next HandleMessage, SetActive or
// GetInfo.
TALVO_EXPORT void talvo_test_message_hook(void (*hook)())
{
    messageHook = hook;
}
