/*
 * Turns a state and up to three texts into the panel's window text and its painting. The setters
 * only store what is to be shown, then pass through ShowText, which joins the window text and asks
 * for a repaint. OnPaint draws later from the stored members, so a change that skips ShowText
 * would leave the screen and the window text behind. Until the first Show the state word is empty
 * and the panel paints as plain grey.
 */
#include "station/verdictpanel.h"
#include "platform/memdc.h"
#include "platform/stringtable.h"
#include "resources/resource.h"

BEGIN_MESSAGE_MAP(CVerdictPanel, CWnd)
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

namespace {

// Ready leaves the switch and shares the final return, so a value outside the enum also reads as
// ready.
UINT WordId(CVerdictPanel::State state)
{
    switch (state) {
    case CVerdictPanel::State::Running: return IDS_STATION_RUNNING;
    case CVerdictPanel::State::Pass: return IDS_STATION_PASS;
    case CVerdictPanel::State::Fail: return IDS_STATION_FAIL;
    case CVerdictPanel::State::CheckSerial: return IDS_STATION_CHECK_SERIAL;
    case CVerdictPanel::State::CheckFiles: return IDS_STATION_CHECK_FILES;
    case CVerdictPanel::State::Ready: break;
    }
    return IDS_STATION_READY;
}

} // namespace

COLORREF CVerdictPanel::Background(State state)
{
    switch (state) {
    case State::Running: return RGB(0x0B, 0x53, 0x94);
    case State::Pass: return RGB(0x1B, 0x6E, 0x2E);
    case State::Fail: return RGB(0xB0, 0x00, 0x20);
    case State::CheckSerial:
    case State::CheckFiles: return RGB(0xFF, 0xB3, 0x00);
    case State::Ready: break;
    }
    return RGB(0x59, 0x59, 0x59);
}

COLORREF CVerdictPanel::Foreground(State state)
{
    // Amber is light: black on it; white on the others.
    return state == State::CheckSerial || state == State::CheckFiles ? RGB(0, 0, 0) : RGB(0xFF, 0xFF, 0xFF);
}

// The notice is left as it was, so it outlives a change of state.
void CVerdictPanel::Show(State state, const std::wstring& line, const std::wstring& detail)
{
    m_state = state;
    m_word = LoadText(WordId(state));
    m_line = line;
    m_detail = detail;
    ShowText();
}

void CVerdictPanel::SetNotice(const std::wstring& notice)
{
    // An unchanged notice causes neither a new window text nor a repaint.
    if (notice == m_notice)
        return;
    m_notice = notice;
    ShowText();
}

void CVerdictPanel::ShowText()
{
    std::wstring text = m_word;
    // Empty parts take no line: a pass with only a notice gives the word, a newline and the
    // notice.
    for (const std::wstring* part : { &m_line, &m_detail, &m_notice })
        if (!part->empty())
            text += L"\n" + *part;
    SetWindowText(text.c_str());
    // No erase is asked for, because OnPaint fills the whole client area itself.
    Invalidate(FALSE);
}

void CVerdictPanel::MakeFont(CFont& font, int height, bool bold) const
{
    LOGFONTW lf{};
    // The parent's font supplies the face; if it has none, the zeroed LOGFONT gets a fallback
    // face.
    HFONT dialogFont = reinterpret_cast<HFONT>(::SendMessageW(::GetParent(GetSafeHwnd()), WM_GETFONT, 0, 0));
    if (!dialogFont || !::GetObjectW(dialogFont, sizeof lf, &lf))
        ::lstrcpynW(lf.lfFaceName, L"MS Shell Dlg", LF_FACESIZE);
    // Negative means em height, not cell height. The width goes back to 0 so that the dialog
    // font's own width does not distort the larger letters.
    lf.lfHeight = -height;
    lf.lfWidth = 0;
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfQuality = ANTIALIASED_QUALITY;
    font.DeleteObject();
    font.CreateFontIndirect(&lf);
}

void CVerdictPanel::OnPaint()
{
    CRect rc;
    GetClientRect(&rc);
    CPaintDC paintDC(GetSafeHwnd());
    const int dpi = ::GetDeviceCaps(paintDC, LOGPIXELSY);
    // m_fontDpi starts at 0, so the first paint makes the fonts; later paints reuse them until the
    // DPI changes.
    if (dpi != m_fontDpi) {
        MakeFont(m_wordFont, WordHeight(dpi), true);
        MakeFont(m_lineFont, ::MulDiv(22, dpi, 96), true);
        MakeFont(m_detailFont, ::MulDiv(16, dpi, 96), false);
        m_fontDpi = dpi;
    }
    CMemDC dc(&paintDC);
    dc.FillSolidRect(rc, Background(m_state));
    dc.SetBkMode(TRANSPARENT);
    // The notice: a strip along the bottom, black on amber whatever the state.
    const int noticeH = m_notice.empty() ? 0 : ::MulDiv(26, dpi, 96);
    if (noticeH) {
        CRect strip(rc.left, rc.bottom - noticeH, rc.right, rc.bottom);
        dc.FillSolidRect(strip, Background(State::CheckSerial));
        dc.SetTextColor(Foreground(State::CheckSerial));
        const HGDIOBJ before = dc.SelectObject(m_lineFont.GetSafeHandle());
        dc.DrawText(m_notice.c_str(), static_cast<int>(m_notice.size()), &strip,
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        dc.SelectObject(before);
        // The block below is centred in what the strip leaves.
        rc.bottom -= noticeH;
    }
    dc.SetTextColor(Foreground(m_state));

    // The word, then the line and the detail under it, as one block in the middle.
    const int margin = ::MulDiv(8, dpi, 96);
    const int wordH = WordHeight(dpi) * 5 / 4;
    const int lineH = m_line.empty() ? 0 : ::MulDiv(30, dpi, 96);
    const int detailH = m_detail.empty() ? 0 : ::MulDiv(24, dpi, 96);
    // At 96 DPI with all three texts the block is 90 + 30 + 24 = 144 pixels, so a 200 pixel area
    // starts it at 28. When the area is too low, the clamp keeps the word's top visible and lets
    // the bottom run over.
    int top = rc.top + (rc.Height() - wordH - lineH - detailH) / 2;
    if (top < rc.top)
        top = rc.top;
    const HGDIOBJ old = dc.SelectObject(m_wordFont.GetSafeHandle());
    CRect word(rc.left + margin, top, rc.right - margin, top + wordH);
    dc.DrawText(m_word.c_str(), static_cast<int>(m_word.size()), &word, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    top += wordH;
    if (lineH) {
        dc.SelectObject(m_lineFont.GetSafeHandle());
        CRect line(rc.left + margin, top, rc.right - margin, top + lineH);
        dc.DrawText(m_line.c_str(), static_cast<int>(m_line.size()), &line,
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        top += lineH;
    }
    if (detailH) {
        dc.SelectObject(m_detailFont.GetSafeHandle());
        CRect detail(rc.left + margin, top, rc.right - margin, top + detailH);
        dc.DrawText(m_detail.c_str(), static_cast<int>(m_detail.size()), &detail,
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    // The member fonts must not stay selected in a DC, since MakeFont deletes them on a DPI
    // change.
    dc.SelectObject(old);
}
