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
END_MESSAGE_MAP()

void Finish::OnBnClickedOk()
{
    OnOK();
}

void Finish::OnPaint()
{
    CPaintDC dc(GetSafeHwnd());
    SetWindowText(m_bVerifyOk ? L"Verify Successful!" : L"Verify Failed!");
}
