/*
 * Ties a C++ object to an existing window. SubclassWindow stores the object as a window property
 * and swaps in StaticWndProc, which looks the object up for each message and passes it to
 * WindowProc. That searches the message maps from derived to base and falls back to the saved
 * original procedure. Detach undoes the tie, at WM_NCDESTROY or in the destructor, whichever comes
 * first.
 */
#include "platform/wnd.h"
#include <vector>

namespace {
const wchar_t kWndProp[] = L"Smpl_Kelvane.CWnd";
}

CWnd::~CWnd()
{
    Detach();
}

const MessageMap* CWnd::GetThisMessageMap()
{
    static const MessageMapEntry entries[] = { { 0, 0, 0, nullptr } };
    static const MessageMap map = { nullptr, entries };
    return &map;
}

const MessageMap* CWnd::GetMessageMap() const
{
    return GetThisMessageMap();
}

CWnd* CWnd::FromHandle(HWND hWnd)
{
    return hWnd ? static_cast<CWnd*>(::GetPropW(hWnd, kWndProp)) : nullptr;
}

BOOL CWnd::SubclassWindow(HWND hWnd)
{
    if (!hWnd || GetSafeHwnd() || FromHandle(hWnd))
        return FALSE;
    // The property must be there before the procedure is swapped, because StaticWndProc finds the
    // object through it.
    if (!::SetPropW(hWnd, kWndProp, this))
        return FALSE;
    m_hWnd.store(hWnd, std::memory_order_release);
    m_pfnSuper = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(hWnd, GWLP_WNDPROC,
        reinterpret_cast<LONG_PTR>(&CWnd::StaticWndProc)));
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* pParent)
{
    return pParent ? SubclassWindow(::GetDlgItem(pParent->GetSafeHwnd(), static_cast<int>(id))) : FALSE;
}

void CWnd::Detach()
{
    // The exchange lets one call do the work; a later one sees null and returns.
    HWND h = m_hWnd.exchange(nullptr, std::memory_order_acq_rel);
    if (!h)
        return;
    if (::IsWindow(h)) {
        // Restored only while our procedure is still the outermost, or a subclass put on later
        // would be cut off.
        if (m_pfnSuper && reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(h, GWLP_WNDPROC)) == &CWnd::StaticWndProc)
            ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        ::RemovePropW(h, kWndProp);
    }
    m_pfnSuper = nullptr;
}

LRESULT CWnd::Default()
{
    // Uses the message as it arrived, not values a handler has changed.
    return DefWindowProc(m_current.msg, m_current.wp, m_current.lp);
}

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM wp, LPARAM lp)
{
    HWND h = GetSafeHwnd();
    return m_pfnSuper ? ::CallWindowProcW(m_pfnSuper, h, msg, wp, lp) : ::DefWindowProcW(h, msg, wp, lp);
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wp, LPARAM lp)
{
    for (const MessageMap* map = GetMessageMap(); map; map = map->base) {
        for (const MessageMapEntry* e = map->entries; e->message; ++e) {
            if (e->message != msg)
                continue;
            // A click on button 1001 has 1001 in the low word and BN_CLICKED in the high word;
            // both must match.
            if (msg == WM_COMMAND && (e->id != LOWORD(wp) || e->code != HIWORD(wp)))
                continue;
            return e->thunk(this, wp, lp);
        }
    }
    return DefWindowProc(msg, wp, lp);
}

LRESULT CALLBACK CWnd::StaticWndProc(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp)
{
    CWnd* self = FromHandle(hWnd);
    if (!self)
        return ::DefWindowProcW(hWnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        // Last message: let the original procedure finish, then forget the window.
        WNDPROC super = self->m_pfnSuper;
        // Detach clears m_pfnSuper, hence the copy taken before it.
        self->Detach();
        LRESULT r = super ? ::CallWindowProcW(super, hWnd, msg, wp, lp) : ::DefWindowProcW(hWnd, msg, wp, lp);
        // Comes last because an override may delete the object; self is not used after it.
        self->PostNcDestroy();
        return r;
    }
    CurrentMessage saved = self->m_current;   // handlers may nest messages
    self->m_current = { msg, wp, lp };
    LRESULT r = self->WindowProc(msg, wp, lp);
    self->m_current = saved;
    return r;
}

int CWnd::MessageBox(const wchar_t* text, const wchar_t* caption, UINT type)
{
    return ::MessageBoxW(GetSafeHwnd(), text, caption, type);
}

CString CWnd::GetWindowText() const
{
    HWND h = GetSafeHwnd();
    int n = ::GetWindowTextLengthW(h);
    std::vector<wchar_t> buf(static_cast<size_t>(n) + 1);
    int got = ::GetWindowTextW(h, buf.data(), n + 1);
    return CString(buf.data(), static_cast<size_t>(got > 0 ? got : 0));
}
