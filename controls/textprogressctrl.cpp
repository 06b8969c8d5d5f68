#include "controls/textprogressctrl.h"
#include <climits>
#include <cmath>
#include <cwchar>
#include <string>
#include "platform/memdc.h"

namespace {

// 32-bit signed difference with two's-complement wrap-around, as the platform's
// integer arithmetic gives it (a plain int subtraction could overflow).
int WrapSub(int a, int b)
{
    return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}

int WrapAdd(int a, int b)
{
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

// Truncation toward zero; far out-of-range positions saturate instead of
// meeting an undefined conversion.
int TruncToInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT_MAX;
    if (v <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(v);
}

int FilledWidth(const RECT& rcClient, double fraction)
{
    return TruncToInt(static_cast<double>(rcClient.right - rcClient.left) * fraction);
}

// Clip area for one part of the bar, in the surface's device coordinates.
BOOL ClipTo(CDC& dc, const RECT& rc)
{
    POINT pts[2] = { { rc.left, rc.top }, { rc.right, rc.bottom } };
    dc.LPtoDP(pts, 2);
    CRgn rgn;
    if (!rgn.CreateRectRgn(pts[0].x, pts[0].y, pts[1].x, pts[1].y))
        return FALSE;
    dc.SelectClipRgn(&rgn);   // the surface keeps a copy; rgn is released here
    return TRUE;
}

} // namespace

CTextProgressCtrl::CTextProgressCtrl()
    : m_nPosition(0),
      m_nStep(1),
      m_nUpper(100),
      m_nLower(0),
      m_strLabel(),
      m_bTextVisible(TRUE),
      // No position within a range yields a negative width: the first SetPos repaints.
      m_nFilledWidth(-1),
      m_crFill(::GetSysColor(COLOR_HIGHLIGHT)),
      m_crBackground(::GetSysColor(COLOR_WINDOW)),
      m_crTextOnBackground(::GetSysColor(COLOR_HIGHLIGHT)),
      m_crTextOnFill(::GetSysColor(COLOR_WINDOW)),
      // No percentage is this low: the first SetPos after opting in posts.
      m_nNotifiedPercent(INT_MIN)
{
}

CTextProgressCtrl::~CTextProgressCtrl() = default;

BEGIN_MESSAGE_MAP(CTextProgressCtrl, CProgressCtrl)
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
    ON_WM_SIZE()
    ON_MESSAGE(WM_SETTEXT, OnSetText)
    ON_MESSAGE(WM_GETTEXT, OnGetText)
END_MESSAGE_MAP()

double CTextProgressCtrl::Fraction(int position) const
{
    return static_cast<double>(WrapSub(position, m_nLower)) /
           static_cast<double>(WrapSub(m_nUpper, m_nLower));
}

void CTextProgressCtrl::SetTextVisible(BOOL visible)
{
    if (IsWindow() && visible != m_bTextVisible)
        Invalidate(TRUE);
    m_bTextVisible = visible;
}

void CTextProgressCtrl::SetRange(int lower, int upper)
{
    m_nLower = lower;
    m_nUpper = upper;
}

// Runs on the worker thread during a transfer: the position and the filled
// width are atomic words. When the fill gains or loses a pixel column the bar
// is only invalidated: the UI thread paints at its next turn. Painting at once
// would make the worker, and so the device, wait 1.5 to 2 ms a repaint here.
int CTextProgressCtrl::SetPos(int pos)
{
    if (!IsWindow())
        return -1;
    const int previous = m_nPosition.exchange(pos);
    // An empty range has no fraction and the paint draws nothing: no repaint.
    if (m_nUpper == m_nLower)
        return previous;
    CRect rcClient;
    GetClientRect(&rcClient);
    const double fraction = Fraction(pos);
    const int width = FilledWidth(rcClient, fraction);
    if (m_nFilledWidth.exchange(width) != width)
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
    NotifyPercent(fraction);
    return previous;
}

void CTextProgressCtrl::NotifyPercentTo(HWND hWnd, UINT msg)
{
    m_hNotify = hWnd;
    m_nNotifyMsg = msg;
    m_nNotifiedPercent = INT_MIN;
}

void CTextProgressCtrl::NotifyPercent(double fraction)
{
    if (!m_hNotify)
        return;
    // The percentage as the paint pass writes it.
    const int percent = TruncToInt(fraction * 100.0);
    if (m_nNotifiedPercent.exchange(percent) != percent)
        ::PostMessageW(m_hNotify, m_nNotifyMsg, static_cast<WPARAM>(percent), 0);
}

int CTextProgressCtrl::OffsetPos(int delta)
{
    return SetPos(WrapAdd(m_nPosition.load(), delta));
}

int CTextProgressCtrl::StepIt()
{
    return SetPos(WrapAdd(m_nPosition.load(), m_nStep));
}

int CTextProgressCtrl::SetStep(int step)
{
    const int previous = m_nStep;
    m_nStep = step;
    return previous;
}

BOOL CTextProgressCtrl::OnEraseBkgnd(HDC)
{
    return TRUE;   // the paint covers every pixel; erasing would only flicker
}

void CTextProgressCtrl::OnPaint()
{
    if (!(m_nLower < m_nUpper)) {
        // Nothing to draw, but the request must still be completed.
        CPaintDC validate(GetSafeHwnd());
        return;
    }
    // The worker may move the position meanwhile: read it once, so fill and
    // text always show the same one.
    const int position = m_nPosition.load();
    CRect rcClient;
    GetClientRect(&rcClient);
    const double fraction = Fraction(position);

    CPaintDC paintDC(GetSafeHwnd());
    CMemDC dc(&paintDC);

    // Far outside the range the edge would lie outside the bar: keep it within
    // (same picture, sane coordinates).
    long long edge = static_cast<long long>(rcClient.left) + FilledWidth(rcClient, fraction);
    if (edge < rcClient.left)
        edge = rcClient.left;
    if (edge > rcClient.right)
        edge = rcClient.right;
    CRect rcLeft = rcClient;
    rcLeft.right = static_cast<LONG>(edge);
    CRect rcRight = rcClient;
    rcRight.left = rcLeft.right;

    dc.FillSolidRect(rcLeft, m_crFill);
    dc.FillSolidRect(rcRight, m_crBackground);

    if (!m_bTextVisible)
        return;
    const std::wstring text = m_strLabel.IsEmpty()
        ? std::to_wstring(TruncToInt(fraction * 100.0)) + L'%'
        : m_strLabel.str();
    const int length = static_cast<int>(text.size());
    const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;

    // A borrowed (printing) surface gets its state back afterwards.
    const int saved = dc.SaveDC();
    dc.SetBkMode(TRANSPARENT);
    if (ClipTo(dc, rcLeft)) {
        dc.SetTextColor(m_crTextOnFill);
        CRect rc = rcClient;
        dc.DrawText(text.c_str(), length, &rc, format);
    }
    if (ClipTo(dc, rcRight)) {
        dc.SetTextColor(m_crTextOnBackground);
        CRect rc = rcClient;
        dc.DrawText(text.c_str(), length, &rc, format);
    }
    dc.RestoreDC(saved);
}

void CTextProgressCtrl::OnSize(UINT, int, int)
{
    Default();
    m_nFilledWidth = -1;   // the next SetPos repaints whatever it sets
}

LRESULT CTextProgressCtrl::OnSetText(WPARAM, LPARAM lParam)
{
    // The platform's copy answers WM_GETTEXTLENGTH: keep it equal to the label.
    const LRESULT result = Default();
    const wchar_t* pszText = reinterpret_cast<const wchar_t*>(lParam);
    const bool changed = pszText ? m_strLabel != pszText : !m_strLabel.IsEmpty();
    if (changed) {
        m_strLabel = CString(pszText);
        Invalidate(TRUE);
    }
    return result;
}

LRESULT CTextProgressCtrl::OnGetText(WPARAM wParam, LPARAM lParam)
{
    wchar_t* pszBuffer = reinterpret_cast<wchar_t*>(lParam);
    const size_t nMax = wParam;   // terminator included
    if (nMax == 0 || !pszBuffer)
        return 0;
    const size_t length = static_cast<size_t>(m_strLabel.GetLength());
    const size_t n = length < nMax - 1 ? length : nMax - 1;
    std::wmemcpy(pszBuffer, m_strLabel.GetString(), n);
    pszBuffer[n] = L'\0';
    return static_cast<LRESULT>(n);
}
