/*
 * talvoplugin.h - the contract between Talvo and its plug-in modules.
 *
 * A module is a shared object (ELF .so) named <something>.tpi that lives in
 * the program's modules/ folder. Talvo never links against a module: it
 * loads it at run time (dlopen), looks up the one exported function
 * TALVOPlugInCreate, asks the object it returns for the ITALVOPlugIn
 * interface and then calls that interface only. The host exports nothing
 * and hands the module no callbacks: all a module receives is the init
 * record, the host panel (its native window id, client rectangle and
 * colours) and the panel's events as window messages.
 *
 * This header is plain C (C99) and C++. In C the interfaces are structs
 * holding a pointer to a table of function pointers (lpVtbl); in C++ they
 * are abstract classes whose virtual functions come in the same slot order,
 * which the Itanium C++ ABI used by g++ and clang lays out as the same
 * table. Either way a module hands out a pointer to an object whose first
 * member is the table pointer.
 *
 * Calling convention. Every interface method takes the interface pointer as
 * its first argument, then the arguments listed below, and uses the
 * platform's C calling convention (System V AMD64 on x86-64 Linux, where
 * "stdcall" does not exist; on 32-bit x86 the methods and the export are
 * __attribute__((stdcall)) as on Windows). TALVO_STDCALL expands to the right
 * thing; use it on every method and on the export. Integers are 32 bits
 * wide (int32_t); BOOL is a 32-bit integer, 0 false and non-zero true.
 * Pointers are native width.
 *
 * Records are packed, little-endian, every integer 32 bits. The host sets
 * Size before each call; a module must leave Size as it found it. Strings
 * are 8-bit (Windows-1252) and must be NUL-terminated within their 256
 * bytes: a module that hands back a record with another Size or a string
 * without its NUL is treated as broken and unloaded.
 *
 * Life of a module: TALVOPlugInCreate, QueryInterface(IID_ITALVOPlugIn),
 * Initialize, GetStatus (must be true), GetInfo, SetHostWindow (again on
 * every resize of the panel), SetActive(-1), HandleMessage for each panel
 * event while GetActive is true, SetActive(0), Finalize, Release of both
 * references, dlclose. After every call except Initialize and Finalize the
 * host asks GetStatus and, when it is false, GetLastError.
 *
 * A module runs inside the program's process. The host checks what it can
 * (null pointers, missing slots, status and error records, record sizes and
 * strings, C++ exceptions thrown out of a method) and unloads a module that
 * fails those checks with an error box. What it cannot catch is a module
 * that crashes on its own (a segmentation fault, abort, a wild write): that
 * takes the whole program down. Test your module.
 *
 * Threads: every call comes on the program's GUI thread. A module that
 * starts threads of its own must stop them in SetActive(0)/Finalize.
 */
#ifndef TALVOPLUGIN_H
#define TALVOPLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__i386__)
#define TALVO_STDCALL __attribute__((stdcall))
#else
#define TALVO_STDCALL
#endif

#ifdef __cplusplus
#define TALVO_EXPORT extern "C" __attribute__((visibility("default")))
#define TALVO_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define TALVO_EXPORT __attribute__((visibility("default")))
#define TALVO_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

typedef int32_t TALVO_BOOL;
typedef int32_t TALVO_HRESULT;

#define TALVO_S_OK ((TALVO_HRESULT)0)
#define TALVO_E_NOINTERFACE ((TALVO_HRESULT)0x80004002u)
#define TALVO_E_POINTER ((TALVO_HRESULT)0x80004003u)

/* A COM GUID: 16 bytes. */
typedef struct TALVO_GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} TALVO_GUID;
TALVO_STATIC_ASSERT(sizeof(TALVO_GUID) == 16, "GUID is 16 bytes");

/* IUnknown: {00000000-0000-0000-C000-000000000046} */
#define TALVO_IID_IUNKNOWN_INIT                                                                                        \
    {                                                                                                                  \
        0x00000000u, 0x0000, 0x0000,                                                                                   \
        {                                                                                                              \
            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46                                                             \
        }                                                                                                              \
    }
/* ITALVOPlugIn: {FD180D80-2E36-11D3-8ABA-00A0C9172E20} */
#define TALVO_IID_ITALVOPLUGIN_INIT                                                                                    \
    {                                                                                                                  \
        0xFD180D80u, 0x2E36, 0x11D3,                                                                                   \
        {                                                                                                              \
            0x8A, 0xBA, 0x00, 0xA0, 0xC9, 0x17, 0x2E, 0x20                                                             \
        }                                                                                                              \
    }

static const TALVO_GUID IID_IUnknown = TALVO_IID_IUNKNOWN_INIT;
static const TALVO_GUID IID_ITALVOPlugIn = TALVO_IID_ITALVOPLUGIN_INIT;

static inline int TalvoIsEqualGUID(const TALVO_GUID* a, const TALVO_GUID* b)
{
    int i;
    if (a->Data1 != b->Data1 || a->Data2 != b->Data2 || a->Data3 != b->Data3)
        return 0;
    for (i = 0; i < 8; ++i)
        if (a->Data4[i] != b->Data4[i])
            return 0;
    return 1;
}

/* ---- Records ------------------------------------------------------------ */

#pragma pack(push, 1)

/* Initialize: Size 12, HostParam1 always 1, HostParam2 always 0. */
typedef struct TPlugInInitRec {
    int32_t Size;
    int32_t HostParam1;
    int32_t HostParam2;
} TPlugInInitRec;

/* GetInfo: the module's description. */
typedef struct TPlugInInfoRec {
    int32_t Size; /* 1292 */
    char Name[256];
    char ShortDescription[256];
    char Author[256];
    char Company[256];
    char Copyright[256];
    int32_t MajorVersion; /* a negative version is shown as none */
    int32_t MinorVersion;
} TPlugInInfoRec;

/* A rectangle: Left, Top, Right, Bottom. */
typedef struct TPlugInRect {
    int32_t Left;
    int32_t Top;
    int32_t Right;
    int32_t Bottom;
} TPlugInRect;

/* SetHostWindow: the panel the module draws into. Window is the panel's
 * native window id (an X11 window id under X11; 0 when there is no panel).
 * A module written with Qt 6 finds the panel as a widget with
 * QWidget::find((WId)Window): it runs in the same process and the same Qt.
 * Colours are Windows RGB values 0x00BBGGRR. */
typedef struct TPlugInWindowRec {
    int32_t Size; /* 36 */
    uint32_t Window;
    TPlugInRect ClientRect;
    uint32_t Color;      /* the panel's background */
    uint32_t ColorBlack; /* always 0x00000000 */
    uint32_t ColorWhite; /* always 0x00FFFFFF */
} TPlugInWindowRec;

/* GetLastError: Code 0 means no error. */
typedef struct TPlugInErrorRec {
    int32_t Size; /* 264 */
    int32_t Code;
    char Text[256];
} TPlugInErrorRec;

#pragma pack(pop)

TALVO_STATIC_ASSERT(sizeof(TPlugInInitRec) == 12, "TPlugInInitRec is 12 bytes");
TALVO_STATIC_ASSERT(sizeof(TPlugInInfoRec) == 1292, "TPlugInInfoRec is 1292 bytes");
TALVO_STATIC_ASSERT(sizeof(TPlugInWindowRec) == 36, "TPlugInWindowRec is 36 bytes");
TALVO_STATIC_ASSERT(sizeof(TPlugInErrorRec) == 264, "TPlugInErrorRec is 264 bytes");

#define TALVO_RGB(r, g, b)                                                                                             \
    ((uint32_t)(((uint8_t)(r)) | ((uint32_t)((uint8_t)(g)) << 8) | ((uint32_t)((uint8_t)(b)) << 16)))
#define TALVO_GetRValue(c) ((uint8_t)((c)&0xFF))
#define TALVO_GetGValue(c) ((uint8_t)(((c) >> 8) & 0xFF))
#define TALVO_GetBValue(c) ((uint8_t)(((c) >> 16) & 0xFF))

/* ---- Window messages ---------------------------------------------------- */
/*
 * HandleMessage receives the panel's events after the panel has handled
 * them itself, and only while the module says it is active. They arrive
 * under the Windows message numbers, with WPARAM and LPARAM as Windows
 * builds them (all 32 bits). Returning true means "handled": the host then
 * marks the event accepted; *Result is taken but has no further use here.
 *
 *   Qt event                      message              wParam           lParam
 *   Move                          WM_MOVE      0x0003  0                MAKELPARAM(x, y) of the panel
 *   Resize                        WM_SIZE      0x0005  SIZE_RESTORED 0  MAKELPARAM(width, height)
 *   FocusIn                       WM_SETFOCUS  0x0007  0                0
 *   FocusOut                      WM_KILLFOCUS 0x0008  0                0
 *   EnabledChange                 WM_ENABLE    0x000A  1 enabled, 0 not 0
 *   Paint                         WM_PAINT     0x000F  0                0
 *   Close                         WM_CLOSE     0x0010  0                0
 *   Show / Hide                   WM_SHOWWINDOW 0x0018 1 shown, 0 hidden 0
 *   KeyPress                      WM_KEYDOWN   0x0100  virtual key      repeat count 1 (bit 30 set on auto-repeat)
 *   KeyRelease                    WM_KEYUP     0x0101  virtual key      0xC0000001
 *   KeyPress with text            WM_CHAR      0x0102  character code   1   (after WM_KEYDOWN, once per character;
 *                                                                            the Unicode code point)
 *   MouseMove                     WM_MOUSEMOVE 0x0200  MK_ flags        MAKELPARAM(x, y) in the panel
 *   MouseButtonPress left         WM_LBUTTONDOWN 0x0201 MK_ flags       MAKELPARAM(x, y)
 *   MouseButtonRelease left       WM_LBUTTONUP 0x0202  MK_ flags        MAKELPARAM(x, y)
 *   MouseButtonDblClick left      WM_LBUTTONDBLCLK 0x0203 MK_ flags     MAKELPARAM(x, y)
 *   ... right button              WM_RBUTTONDOWN/UP/DBLCLK 0x0204..0x0206
 *   ... middle button             WM_MBUTTONDOWN/UP/DBLCLK 0x0207..0x0209
 *   Wheel                         WM_MOUSEWHEEL 0x020A MAKEWPARAM(MK_ flags, delta) MAKELPARAM(x, y) on the screen
 *
 * MK_ flags: MK_LBUTTON 0x01, MK_RBUTTON 0x02, MK_SHIFT 0x04, MK_CONTROL
 * 0x08, MK_MBUTTON 0x10. Virtual keys: letters and digits are their upper-
 * case ASCII codes; VK_BACK 0x08, VK_TAB 0x09, VK_RETURN 0x0D, VK_SHIFT
 * 0x10, VK_CONTROL 0x11, VK_MENU 0x12 (Alt), VK_ESCAPE 0x1B, VK_SPACE 0x20,
 * VK_PRIOR 0x21, VK_NEXT 0x22, VK_END 0x23, VK_HOME 0x24, VK_LEFT 0x25,
 * VK_UP 0x26, VK_RIGHT 0x27, VK_DOWN 0x28, VK_INSERT 0x2D, VK_DELETE 0x2E,
 * VK_F1 0x70 .. VK_F12 0x7B; other keys are 0.
 * Other Qt events are not forwarded.
 */
#define TALVO_WM_MOVE 0x0003
#define TALVO_WM_SIZE 0x0005
#define TALVO_WM_SETFOCUS 0x0007
#define TALVO_WM_KILLFOCUS 0x0008
#define TALVO_WM_ENABLE 0x000A
#define TALVO_WM_PAINT 0x000F
#define TALVO_WM_CLOSE 0x0010
#define TALVO_WM_SHOWWINDOW 0x0018
#define TALVO_WM_KEYDOWN 0x0100
#define TALVO_WM_KEYUP 0x0101
#define TALVO_WM_CHAR 0x0102
#define TALVO_WM_MOUSEMOVE 0x0200
#define TALVO_WM_LBUTTONDOWN 0x0201
#define TALVO_WM_LBUTTONUP 0x0202
#define TALVO_WM_LBUTTONDBLCLK 0x0203
#define TALVO_WM_RBUTTONDOWN 0x0204
#define TALVO_WM_RBUTTONUP 0x0205
#define TALVO_WM_RBUTTONDBLCLK 0x0206
#define TALVO_WM_MBUTTONDOWN 0x0207
#define TALVO_WM_MBUTTONUP 0x0208
#define TALVO_WM_MBUTTONDBLCLK 0x0209
#define TALVO_WM_MOUSEWHEEL 0x020A

#define TALVO_MK_LBUTTON 0x0001
#define TALVO_MK_RBUTTON 0x0002
#define TALVO_MK_SHIFT 0x0004
#define TALVO_MK_CONTROL 0x0008
#define TALVO_MK_MBUTTON 0x0010

#define TALVO_MAKELPARAM(lo, hi) ((int32_t)(((uint32_t)(uint16_t)(lo)) | (((uint32_t)(uint16_t)(hi)) << 16)))
#define TALVO_LOWORD_SIGNED(l) ((int16_t)((uint32_t)(l)&0xFFFF))
#define TALVO_HIWORD_SIGNED(l) ((int16_t)(((uint32_t)(l) >> 16) & 0xFFFF))

/* ---- Interfaces --------------------------------------------------------- */

#if defined(__cplusplus) && !defined(TALVO_PLUGIN_C_INTERFACE)

/* C++: derive your module class from ITALVOPlugIn. No virtual destructor in
 * the interface: the table must hold exactly these slots, in this order. */
struct IUnknown {
    virtual TALVO_HRESULT TALVO_STDCALL QueryInterface(const TALVO_GUID* iid, void** object) = 0; /* slot 0 */
    virtual uint32_t TALVO_STDCALL AddRef() = 0;                                                  /* slot 1 */
    virtual uint32_t TALVO_STDCALL Release() = 0;                                                 /* slot 2 */
};

struct ITALVOPlugIn : IUnknown {
    virtual void TALVO_STDCALL Initialize(TPlugInInitRec* init) = 0;        /* 3: first call */
    virtual void TALVO_STDCALL Finalize() = 0;                              /* 4: last call */
    virtual void TALVO_STDCALL GetInfo(TPlugInInfoRec* info) = 0;           /* 5 */
    virtual TALVO_BOOL TALVO_STDCALL GetActive() = 0;                       /* 6 */
    virtual void TALVO_STDCALL SetActive(int32_t active) = 0;               /* 7: -1 on, 0 off */
    virtual void TALVO_STDCALL SetHostWindow(TPlugInWindowRec* window) = 0; /* 8 */
    virtual TALVO_BOOL TALVO_STDCALL HandleMessage(uint32_t msg, uint32_t wParam, int32_t lParam,
                                                   int32_t* result) = 0;       /* 9 */
    virtual int32_t TALVO_STDCALL GetWidth() = 0;                              /* 10: -1 none */
    virtual int32_t TALVO_STDCALL GetHeight() = 0;                             /* 11: -1 none */
    virtual TALVO_BOOL TALVO_STDCALL GetSizeable() = 0;                        /* 12 */
    virtual TALVO_BOOL TALVO_STDCALL GetStatus() = 0;                          /* 13 */
    virtual TALVO_BOOL TALVO_STDCALL GetLastError(TPlugInErrorRec* error) = 0; /* 14 */
};

#else

typedef struct IUnknown IUnknown;
typedef struct ITALVOPlugIn ITALVOPlugIn;

#endif

/* The tables as C sees them (the host calls through these). */
typedef struct IUnknownVtbl {
    TALVO_HRESULT(TALVO_STDCALL* QueryInterface)(void* self, const TALVO_GUID* iid, void** object);
    uint32_t(TALVO_STDCALL* AddRef)(void* self);
    uint32_t(TALVO_STDCALL* Release)(void* self);
} IUnknownVtbl;

typedef struct ITALVOPlugInVtbl {
    TALVO_HRESULT(TALVO_STDCALL* QueryInterface)(void* self, const TALVO_GUID* iid, void** object);
    uint32_t(TALVO_STDCALL* AddRef)(void* self);
    uint32_t(TALVO_STDCALL* Release)(void* self);
    void(TALVO_STDCALL* Initialize)(void* self, TPlugInInitRec* init);
    void(TALVO_STDCALL* Finalize)(void* self);
    void(TALVO_STDCALL* GetInfo)(void* self, TPlugInInfoRec* info);
    TALVO_BOOL(TALVO_STDCALL* GetActive)(void* self);
    void(TALVO_STDCALL* SetActive)(void* self, int32_t active);
    void(TALVO_STDCALL* SetHostWindow)(void* self, TPlugInWindowRec* window);
    TALVO_BOOL(TALVO_STDCALL* HandleMessage)
    (void* self, uint32_t msg, uint32_t wParam, int32_t lParam, int32_t* result);
    int32_t(TALVO_STDCALL* GetWidth)(void* self);
    int32_t(TALVO_STDCALL* GetHeight)(void* self);
    TALVO_BOOL(TALVO_STDCALL* GetSizeable)(void* self);
    TALVO_BOOL(TALVO_STDCALL* GetStatus)(void* self);
    TALVO_BOOL(TALVO_STDCALL* GetLastError)(void* self, TPlugInErrorRec* error);
} ITALVOPlugInVtbl;
TALVO_STATIC_ASSERT(sizeof(ITALVOPlugInVtbl) == 15 * sizeof(void*), "ITALVOPlugIn has 15 slots");

#if !defined(__cplusplus) || defined(TALVO_PLUGIN_C_INTERFACE)
struct IUnknown {
    const IUnknownVtbl* lpVtbl;
};
struct ITALVOPlugIn {
    const ITALVOPlugInVtbl* lpVtbl;
};
#endif

/* The export. Fill *object with an IUnknown reference (one reference held
 * by the caller) and return non-zero; return 0 to refuse. The host then
 * queries the object for IID_ITALVOPlugIn. */
typedef int32_t(TALVO_STDCALL* TALVOPlugInCreateFunc)(IUnknown** object);
#define TALVO_PLUGIN_CREATE_NAME "TALVOPlugInCreate"

#ifdef __cplusplus
}
#endif

#endif /* TALVOPLUGIN_H */
