// CWnd: a window handle with the calls our dialogs and controls make on it, and
// the message maps that route a window's messages to typed handlers.
//
// A map is a per-class table of (message, notification code, command id) to a
// small thunk that calls the handler; it chains to the base class's table. The
// window procedure searches the most derived table first; an unmatched message
// goes to the window's original procedure (Default()).
#pragma once
#include <windows.h>
#include <atomic>
#include "platform/cstring.h"

class CWnd;
using MessageThunk = LRESULT (*)(CWnd* self, WPARAM wParam, LPARAM lParam);

struct MessageMapEntry {
    UINT message;     // 0 ends the table
    UINT code;        // WM_COMMAND: notification code
    UINT id;          // WM_COMMAND: control or command id
    MessageThunk thunk;
};

struct MessageMap {
    const MessageMap* base;
    const MessageMapEntry* entries;
};

#define DECLARE_MESSAGE_MAP()                                   \
protected:                                                      \
    static const ::MessageMap* GetThisMessageMap();             \
    const ::MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                  \
    const ::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const ::MessageMap* theClass::GetThisMessageMap()                           \
    {                                                                           \
        using ThisClass [[maybe_unused]] = theClass;                            \
        using TheBaseClass = baseClass;                                         \
        static const ::MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                       \
            { 0, 0, 0, nullptr } };                                             \
        static const ::MessageMap map = { TheBaseClass::GetThisMessageMap(), entries }; \
        return &map;                                                            \
    }

#define KV_THUNK(body) [](CWnd* w, WPARAM wParam, LPARAM lParam) -> LRESULT { \
        auto* self = static_cast<ThisClass*>(w); (void)self; (void)wParam; (void)lParam; body }

#define ON_WM_PAINT()        { WM_PAINT, 0, 0, KV_THUNK(self->OnPaint(); return 0;) },
#define ON_WM_DESTROY()      { WM_DESTROY, 0, 0, KV_THUNK(self->OnDestroy(); return 0;) },
#define ON_WM_SYSCOMMAND()   { WM_SYSCOMMAND, 0, 0, KV_THUNK(self->OnSysCommand(static_cast<UINT>(wParam), lParam); return 0;) },
#define ON_WM_QUERYDRAGICON() { WM_QUERYDRAGICON, 0, 0, KV_THUNK(return reinterpret_cast<LRESULT>(self->OnQueryDragIcon());) },
#define ON_WM_ACTIVATE()     { WM_ACTIVATE, 0, 0, KV_THUNK(self->OnActivate(LOWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), HIWORD(wParam) != 0); return 0;) },
#define ON_WM_ERASEBKGND()   { WM_ERASEBKGND, 0, 0, KV_THUNK(return self->OnEraseBkgnd(reinterpret_cast<HDC>(wParam));) },
#define ON_WM_SIZE()         { WM_SIZE, 0, 0, KV_THUNK(self->OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;) },
#define ON_MESSAGE(msg, fn)  { msg, 0, 0, KV_THUNK(return self->fn(wParam, lParam);) },
#define ON_COMMAND(id, fn)   { WM_COMMAND, 0, id, KV_THUNK(self->fn(); return 0;) },
#define ON_BN_CLICKED(id, fn) { WM_COMMAND, BN_CLICKED, id, KV_THUNK(self->fn(); return 0;) },

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The window may be read from the worker thread while the UI thread
    // destroys it, so the handle is one atomic word.
    HWND GetSafeHwnd() const { return m_hWnd.load(std::memory_order_acquire); }
    operator HWND() const { return GetSafeHwnd(); }
    BOOL IsWindow() const { HWND h = GetSafeHwnd(); return h && ::IsWindow(h); }

    // Routes the window's messages through this object's message map.
    BOOL SubclassWindow(HWND hWnd);
    BOOL SubclassDlgItem(UINT id, CWnd* pParent);
    // The object registered for a window by SubclassWindow, or a temporary
    // wrapper-free null when the window is not one of ours.
    static CWnd* FromHandle(HWND hWnd);

    int MessageBox(const wchar_t* text, const wchar_t* caption = nullptr, UINT type = MB_OK);
    void SetWindowText(const wchar_t* text) { ::SetWindowTextW(GetSafeHwnd(), text); }
    CString GetWindowText() const;
    void GetClientRect(LPRECT rc) const { ::GetClientRect(GetSafeHwnd(), rc); }
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(GetSafeHwnd(), nullptr, erase); }
    BOOL RedrawWindow(const RECT* rc = nullptr, HRGN rgn = nullptr, UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE)
    { return ::RedrawWindow(GetSafeHwnd(), rc, rgn, flags); }
    LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return ::SendMessageW(GetSafeHwnd(), msg, wp, lp); }
    BOOL PostMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return ::PostMessageW(GetSafeHwnd(), msg, wp, lp); }
    HMENU GetSystemMenu(BOOL revert) const { return ::GetSystemMenu(GetSafeHwnd(), revert); }
    HICON SetIcon(HICON icon, BOOL big)
    { return reinterpret_cast<HICON>(::SendMessageW(GetSafeHwnd(), WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon))); }
    BOOL IsIconic() const { return ::IsIconic(GetSafeHwnd()); }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(GetSafeHwnd(), id); }

protected:
    virtual const MessageMap* GetMessageMap() const;
    static const MessageMap* GetThisMessageMap();

    // Default processing of the message being handled: the original procedure.
    LRESULT Default();
    // Called for messages no map entry takes.
    virtual LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp);
    virtual LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp);
    // After the last message of the window (WM_NCDESTROY): the handle is gone.
    virtual void PostNcDestroy() {}
    void Detach();

    std::atomic<HWND> m_hWnd{nullptr};

private:
    static LRESULT CALLBACK StaticWndProc(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp);
    WNDPROC m_pfnSuper = nullptr;
    struct CurrentMessage { UINT msg; WPARAM wp; LPARAM lp; };
    CurrentMessage m_current{0, 0, 0};
};
