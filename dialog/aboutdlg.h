// CAboutDlg: the About box opened from the main dialog's system menu.
#pragma once
#include "platform/dialog.h"
#include "resources/resource.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg() : CDialog(IDD) {}
    ~CAboutDlg() override = default;
    enum { IDD = IDD_ABOUTBOX };

protected:
    void DoDataExchange(CDataExchange* pDX) override { CDialog::DoDataExchange(pDX); }
    DECLARE_MESSAGE_MAP()
};
