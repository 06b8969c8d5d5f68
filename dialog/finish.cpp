/*
 * Runs the outcome dialog until OK is clicked or the optional timer set in OnInitDialog fires;
 * both end it through OnOK.
 */
#include "dialog/finish.h"
#include "platform/gdi.h"

void Finish::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDOK, m_btnDone);
}

BEGIN_MESSAGE_MAP(Finish, CDialog)
    ON_BN_CLICKED(IDOK, OnBnClickedOk)
    ON_WM_PAINT()
    ON_MESSAGE(WM_TIMER, OnTimer)
END_MESSAGE_MAP()

namespace {
constexpr UINT_PTR kAutoCloseTimer = 1;
}

BOOL Finish::OnInitDialog()
{
    const BOOL focus = CDialog::OnInitDialog();
    if (m_nAutoCloseMs != 0)
        ::SetTimer(GetSafeHwnd(), kAutoCloseTimer, m_nAutoCloseMs, nullptr);
    return focus;
}

LRESULT Finish::OnTimer(WPARAM id, LPARAM)
{
    // A Windows timer repeats until killed, so it is stopped before the dialog ends.
    if (id == kAutoCloseTimer) {
        ::KillTimer(GetSafeHwnd(), kAutoCloseTimer);
        OnOK();
    }
    return 0;
}

void Finish::OnBnClickedOk()
{
    OnOK();
}

void Finish::OnPaint()
{
    // Constructed even though nothing is drawn: it validates the window, or WM_PAINT would keep
    // coming.
    CPaintDC dc(GetSafeHwnd());
    SetWindowText(m_bVerifyOk ? L"Verify Successful!" : L"Verify Failed!");
}
