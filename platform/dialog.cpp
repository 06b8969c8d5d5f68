#include "platform/dialog.h"
#include <algorithm>

void DDX_Control(CDataExchange* pDX, int id, CWnd& control)
{
    if (!control.GetSafeHwnd())
        control.SubclassDlgItem(static_cast<UINT>(id), pDX->m_pDlgWnd);
}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOKCommand)
    ON_COMMAND(IDCANCEL, OnCancelCommand)
END_MESSAGE_MAP()

INT_PTR CDialog::DoModal()
{
    HWND parent = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
    return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_nIDTemplate), parent,
                             &CDialog::StaticDlgProc, reinterpret_cast<LPARAM>(this));
}

void CDialog::EndDialog(int result)
{
    ::EndDialog(GetSafeHwnd(), result);
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::OnOK()
{
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

LRESULT CDialog::DefWindowProc(UINT msg, WPARAM wp, LPARAM lp)
{
    // The dialog class's own procedure does the dialog manager's default work;
    // StaticDlgProc answers FALSE to it for everything after initialisation.
    return CWnd::DefWindowProc(msg, wp, lp);
}

namespace {
// Over the owner when it is shown, otherwise over the work area of its screen.
void CentreDialog(HWND hWnd)
{
    RECT area{}, rc{};
    HWND owner = ::GetWindow(hWnd, GW_OWNER);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    ::GetMonitorInfoW(::MonitorFromWindow(owner ? owner : hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
    if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner))
        ::GetWindowRect(owner, &area);
    else
        area = mi.rcWork;
    ::GetWindowRect(hWnd, &rc);
    const LONG w = rc.right - rc.left, h = rc.bottom - rc.top;
    // Whole on the screen, title bar first.
    const LONG x = std::max(mi.rcWork.left, std::min(area.left + (area.right - area.left - w) / 2, mi.rcWork.right - w));
    const LONG y = std::max(mi.rcWork.top, std::min(area.top + (area.bottom - area.top - h) / 2, mi.rcWork.bottom - h));
    ::SetWindowPos(hWnd, nullptr, static_cast<int>(x), static_cast<int>(y), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
}

INT_PTR CALLBACK CDialog::StaticDlgProc(HWND hWnd, UINT msg, WPARAM, LPARAM lp)
{
    if (msg != WM_INITDIALOG)
        return FALSE;
    auto* self = reinterpret_cast<CDialog*>(lp);
    // From here on every message reaches the map first (see CWnd).
    self->SubclassWindow(hWnd);
    RECT before{}, after{};
    ::GetWindowRect(hWnd, &before);
    const BOOL focus = self->OnInitDialog();
    // A dialog its initialisation left where the template put it (our
    // templates say 0, 0) opens centred rather than in the corner of the
    // screen, where an operator would not look for it.
    ::GetWindowRect(hWnd, &after);
    if (::IsWindow(hWnd) && before.left == after.left && before.top == after.top
        && !(::GetWindowLongW(hWnd, GWL_STYLE) & WS_CHILD))
        CentreDialog(hWnd);
    return focus;
}
