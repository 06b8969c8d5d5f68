// CAboutDlg: the About box opened from the main dialog's system menu.
#pragma once
#include "platform/dialog.h"
#include "resources/resource.h"

class CAboutDlg : public CDialog {
public:
    // Owned by the window it is opened from, so that window is disabled while it is up.
    explicit CAboutDlg(CWnd* pParent = nullptr) : CDialog(IDD, pParent) {}
    ~CAboutDlg() override = default;
    enum { IDD = IDD_ABOUTBOX };

protected:
    void DoDataExchange(CDataExchange* pDX) override { CDialog::DoDataExchange(pDX); }
    DECLARE_MESSAGE_MAP()
};
