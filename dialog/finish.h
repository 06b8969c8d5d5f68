// Finish: the outcome dialog. Its title tells the verdict of the run, set
// again at every paint.
#pragma once
#include "platform/controls.h"
#include "platform/dialog.h"
#include "resources/resource.h"

class Finish : public CDialog {
public:
    explicit Finish(CWnd* pParent = nullptr) : CDialog(IDD, pParent) {}
    ~Finish() override = default;
    enum { IDD = IDD_FINISH };
    static constexpr const wchar_t* kClassName = L"Finish";

    bool m_bVerifyOk = false;
    // Unattended runs: closes itself after this long (0: waits for a person).
    UINT m_nAutoCloseMs = 0;
    CButton m_btnDone;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    LRESULT OnTimer(WPARAM, LPARAM);
    void OnBnClickedOk();
    void OnPaint();
    DECLARE_MESSAGE_MAP()
};
