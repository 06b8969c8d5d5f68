#include "platform/memdc.h"
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A programming error: say where, then stop. A GUI program has no stderr, so
// the message goes to a message box there. Its title stays "textprogressctrl",
// the one the operator's guide tells people to report, as when the surface
// lived with the bar.
[[noreturn]] void CheckFailed(const wchar_t* what)
{
    const std::wstring msg = std::wstring(L"textprogressctrl: check failed: ") + what;
    ::OutputDebugStringW(msg.c_str());
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE) {
        std::fwprintf(stderr, L"%ls\n", msg.c_str());
        std::fflush(stderr);
    } else {
        ::MessageBoxW(nullptr, msg.c_str(), L"textprogressctrl", MB_OK | MB_ICONERROR | MB_TASKMODAL);
    }
    std::abort();
}

} // namespace

CMemDC::CMemDC(CDC* pDC) : m_pTargetDC(pDC)
{
    if (!pDC)
        CheckFailed(L"CMemDC needs a target surface");
    m_pOldBitmap = nullptr;
    m_bOffscreen = !pDC->IsPrinting();
    if (!m_bOffscreen) {
        Borrow(pDC);
        return;
    }
    pDC->GetClipBox(&m_rcBounds);
    if (!CreateCompatibleDC(pDC) ||
        !m_bmpBuffer.CreateCompatibleBitmap(pDC, m_rcBounds.Width(), m_rcBounds.Height())) {
        // Out of resources: drawing straight to the target flickers but shows.
        CDC::DeleteDC();
        m_bOffscreen = FALSE;
        Borrow(pDC);
        return;
    }
    m_pOldBitmap = SelectObject(&m_bmpBuffer);
    SetWindowOrg(m_rcBounds.left, m_rcBounds.top);
}

void CMemDC::Borrow(CDC* pDC)
{
    m_hDC = pDC->GetSafeHdc();
    m_hAttribDC = pDC->GetAttribHdc();
    m_bPrinting = pDC->IsPrinting();
}

CMemDC::~CMemDC()
{
    if (m_bOffscreen) {
        m_pTargetDC->BitBlt(m_rcBounds.left, m_rcBounds.top, m_rcBounds.Width(), m_rcBounds.Height(),
                            this, m_rcBounds.left, m_rcBounds.top, SRCCOPY);
        SelectObject(m_pOldBitmap);
        m_bmpBuffer.DeleteObject();
        CDC::DeleteDC();
    } else {
        // Borrowed: forget the handles, the target still owns them.
        m_hDC = m_hAttribDC = nullptr;
        m_bPrinting = FALSE;
    }
}
