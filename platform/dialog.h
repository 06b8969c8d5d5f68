// CDialog: a modal dialog from a dialog template resource, with data exchange
// attaching controls to member objects when the dialog initialises.
#pragma once
#include "platform/wnd.h"

class CDataExchange {
public:
    CDataExchange(CWnd* dlg, BOOL saveAndValidate) : m_pDlgWnd(dlg), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};

// Attaches dialog item id to the control object (once; later calls keep it).
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT idTemplate, CWnd* pParent = nullptr) : m_nIDTemplate(idTemplate), m_pParentWnd(pParent) {}

    // Creates the window, runs it until it ends, destroys it; the end code,
    // or -1 when the window could not be created.
    virtual INT_PTR DoModal();
    void EndDialog(int result);

protected:
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange*) {}
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual void OnOK();
    virtual void OnCancel();

    LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
    DECLARE_MESSAGE_MAP()

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

private:
    void OnOKCommand() { OnOK(); }
    void OnCancelCommand() { OnCancel(); }
    static INT_PTR CALLBACK StaticDlgProc(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp);
};
