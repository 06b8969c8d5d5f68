// CSmpl_KelvaneDlg: the main dialog, a window over the run session it derives
// from: the session's members are its own, and it is the host its runs report
// to. Besides them it holds only the bar, the icon and the desktop's signals.
#pragma once
#include "controls/textprogressctrl.h"
#include "engine/runindicator.h"
#include "engine/runsession.h"
#include "platform/appmessages.h"
#include "platform/dialog.h"
#include "resources/resource.h"

class CSmpl_KelvaneDlg : public RunSession, public CDialog, public RunHost {
public:
    explicit CSmpl_KelvaneDlg(CWnd* pParent = nullptr);
    ~CSmpl_KelvaneDlg() override;

    enum { IDD = IDD_SMPL_KELVANE_DIALOG };

    // The bar as the dialog shows it: text visible, blue over the unfilled
    // part, range 0 to 100.
    void SetUpProgress();
    // Worker: how the run goes, posted to the UI thread, which shows it on the
    // desktop (m_runIndicator), with whether this program is in the foreground
    // now, before a window the event opens can change that.
    void PostRunEvent(RunEvent event)
    { PostMessage(WM_KV_RUN_EVENT, static_cast<WPARAM>(event), ProcessInForeground()); }

    // RunHost, as the main dialog shows a run: on the worker thread, straight
    // to the bar.
    void ShowProgress(int percent) override { m_progress.SetPos(percent); }
    void ShowStatus(const CString& text) override { m_progress.SetWindowText(text); }
    void OnRunEvent(RunEvent event) override { PostRunEvent(event); }
    void ShowVerdict(bool verified) override;
    void OnJournalFailed() override;

    CTextProgressCtrl m_progress;
    HICON m_hIcon;

    // UI thread only: the run on the taskbar button, a flash, sounds. Its
    // signals are the Win32 calls unless others were given before DoModal.
    RunIndicator m_runIndicator;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnBnClickedCancel();
    void OnBnClickedRestore();
    void OnDestroy();
    void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    LRESULT OnAutoStart(WPARAM, LPARAM);
    LRESULT OnAutoProbed(WPARAM, LPARAM);
    LRESULT OnQueryEndSession(WPARAM, LPARAM);
    LRESULT OnEndSession(WPARAM, LPARAM);
    LRESULT OnRunEnded(WPARAM, LPARAM);
    LRESULT OnFinished(WPARAM, LPARAM);
    LRESULT OnJournalError(WPARAM, LPARAM);
    LRESULT OnTimer(WPARAM, LPARAM);
    LRESULT OnBarPercent(WPARAM wParam, LPARAM lParam);
    LRESULT OnRunEvent(WPARAM wParam, LPARAM lParam);
    LRESULT OnTaskbarButtonCreated(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    // The press of Restore: starts the worker, once, and what goes with it.
    void StartRun();
    // Checks, away from this thread, that the journal can be written; the
    // answer is posted back as message (lParam: the error's text, or null).
    // replyOk: also when it can.
    void ProbeJournalAside(UINT message, bool replyOk);

    // Discovery warns in a box, unless nobody is there to read it.
    bool KeepsWarnings() const override { return m_pContext && m_pContext->keepWarnings; }
    void ShowWarning(const wchar_t* text) override;

    static constexpr UINT_PTR kCallWatchTimer = 1;
};
