/*
 * Pairs the GDI objects and memory surfaces made here with one count up and one count down in a
 * shared live counter. Objects enter through Attach and leave through DeleteObject; surfaces do
 * the same through CreateCompatibleDC and DeleteDC. A paint surface is not owned, so it stays
 * uncounted and goes back through EndPaint.
 */
#include "platform/gdi.h"

std::atomic<long> GdiCounter::s_live{0};

BOOL CGdiObject::Attach(HGDIOBJ h)
{
    // The old object goes first, so a failed creation leaves the wrapper empty.
    DeleteObject();
    if (!h)
        return FALSE;
    m_hObject = h;
    GdiCounter::Created();
    return TRUE;
}

BOOL CGdiObject::DeleteObject()
{
    if (!m_hObject)
        return FALSE;
    BOOL ok = ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    GdiCounter::Deleted();
    return ok;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height)
{
    return Attach(::CreateCompatibleBitmap(dc->GetSafeHdc(), width, height));
}

CDC::~CDC()
{
    DeleteDC();
}

void CDC::DeleteDC()
{
    if (m_bOwned && m_hDC) {
        ::DeleteDC(m_hDC);
        GdiCounter::Deleted();
    }
    m_hDC = m_hAttribDC = nullptr;
    m_bOwned = false;
}

BOOL CDC::CreateCompatibleDC(CDC* other)
{
    HDC h = ::CreateCompatibleDC(other ? other->GetSafeHdc() : nullptr);
    if (!h)
        return FALSE;
    // The old surface is let go only once the new one exists, so a failure leaves it usable.
    DeleteDC();
    m_hDC = m_hAttribDC = h;
    m_bOwned = true;
    GdiCounter::Created();
    return TRUE;
}

void CDC::FillSolidRect(const RECT& rc, COLORREF cr)
{
    // ExtTextOut with an opaque rectangle fills without a brush to create.
    COLORREF old = ::SetBkColor(m_hDC, cr);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
    ::SetBkColor(m_hDC, old);
}

CPaintDC::CPaintDC(HWND hWnd) : m_hWnd(hWnd)
{
    m_hDC = m_hAttribDC = ::BeginPaint(hWnd, &m_ps);
}

CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWnd, &m_ps);
}
