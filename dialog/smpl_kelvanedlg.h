// CSmpl_KelvaneDlg: the main dialog and the session it runs. Its members are
// shared by configuration (config/), the engine (engine/) and its handlers.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include "controls/textprogressctrl.h"
#include "dialog/runcontext.h"
#include "dialog/runindicator.h"
#include "dialog/runhost.h"
#include "engine/heldimage.h"
#include "engine/storagetarget.h"
#include "journal/runrecord.h"
#include "pin/imagecheck.h"
#include "pin/refusal.h"
#include "platform/appmessages.h"
#include "platform/dialog.h"
#include "platform/handle.h"
#include "resources/resource.h"

enum TransferKind { XFER_USBUBP, XFER_WRITER, XFER_USER_DISK, XFER_SYS_DISK };
enum PassMode { MODE_DOWNLOAD = 1, MODE_VERIFY = 3 };

constexpr int kTableRows = 20;
constexpr int kTableChars = 150;

DWORD WINAPI DownloadThreadProc(LPVOID pParam);

class CSmpl_KelvaneDlg : public CDialog, public RunHost {
public:
    explicit CSmpl_KelvaneDlg(CWnd* pParent = nullptr);
    ~CSmpl_KelvaneDlg() override;

    enum { IDD = IDD_SMPL_KELVANE_DIALOG };

    // Reads usbubp.ini, then finds the three images (config/).
    void LoadConfiguration();
    // The same for the folder szPath (ending in a backslash) instead of the executable's.
    void LoadConfigurationFrom(const CString& szPath);
    // Counts the files of folder matching pattern ("\\*.ext"); stores at most
    // capacity bare names, the least name (ordinal, case ignored) first.
    int CollectFiles(const CString& folder, const wchar_t* pattern, CString* names, int capacity);
    // Moves one image to or from the device (engine/); 1 on success, 0 on failure.
    int TransferImage(const wchar_t* pszFile, int nKind, int bRunAfterLoad, DWORD dwStart, DWORD dwBaseSector);
    // Begins a run of this session: marks it in the journal and creates its
    // worker, suspended (m_workerThread), for the caller to resume. strict
    // (unattended, the station window): a run that cannot be marked does not
    // begin, and a worker that cannot be created is a failed run, recorded;
    // otherwise the run begins unmarked, and a failed start writes nothing.
    enum class WorkerStart { Started, Busy, NotMarked, NoThread };
    WorkerStart StartWorker(bool strict);
    // A device call that outlasts a stop request by this long will not return.
    static constexpr ULONGLONG kWedgedAfterCancelMs = 5000;
    // Ends the process when the worker's device call has lasted limitMs,
    // counted from no earlier than since (GetTickCount64), unless it returns
    // meanwhile: the run is recorded as ending on that call (kind, how).
    void EndIfWedged(ULONGLONG since, ULONGLONG limitMs, RunOutcome kind, const wchar_t* how);
    // Windows ends the session during a run: the run stops as after Yes, is
    // recorded (saying so), and the process ends with its code. Never returns.
    [[noreturn]] void EndRunAsSessionEnds();
    // A run is under way: its worker runs and its result is not known yet.
    bool RunInProgress() const;
    // After the dialog has ended: makes a running worker stop and waits for it,
    // pumping messages, closing the outcome dialog if it is open.
    void WaitForWorker();
    // The bar as the dialog shows it: text visible, blue over the unfilled
    // part, range 0 to 100.
    void SetUpProgress();
    // Worker: how the run goes, posted to the UI thread, which shows it on the
    // desktop (m_runIndicator), with whether this program is in the foreground
    // now, before a window the event opens can change that.
    void PostRunEvent(RunEvent event)
    { PostMessage(WM_KV_RUN_EVENT, static_cast<WPARAM>(event), ProcessInForeground()); }
    // The window the sequence reports to: this dialog, unless another window
    // runs the session (the station window).
    RunHost& Host() { return m_pHost ? *m_pHost : *this; }
    RunHost* m_pHost = nullptr;

    // RunHost, as the main dialog shows a run: on the worker thread.
    void OnRunEvent(RunEvent event) override { PostRunEvent(event); }
    void OnRunEndedEarly() override;
    void ShowVerdict(bool verified) override;
    void OnJournalFailed() override;

    CTextProgressCtrl m_progress;

    HMODULE m_hDevLib;
    DWORD m_dwUbpAddress;
    DWORD m_dwTargetAddress[8];
    int m_nWriterEntries;
    wchar_t m_szUbpDesc[kTableRows][kTableChars];
    wchar_t m_szUbpFile[kTableRows][kTableChars];
    wchar_t m_szWriterDesc[kTableRows][kTableChars];
    wchar_t m_szWriterFile[kTableRows][kTableChars];
    wchar_t m_szWriterProperty[kTableRows][kTableChars];
    wchar_t m_szWriterAddress[kTableRows][kTableChars];
    int m_nFsfFiles;
    int m_nUbpFiles;
    int m_nWriterFiles;
    std::atomic<bool> m_bFinished;
    CString m_strFsfPath;
    CString m_strSysDiskPath;
    CString m_strUbpPath;
    CString m_strNandImage;
    CString m_strNandEraseAllImage;
    CString m_strSdImage;
    CString m_strSpi0Image;
    CString m_strSpi1Image;
    BOOL m_bNand;
    BOOL m_bSd;
    BOOL m_bSpi0;
    BOOL m_bSpi1;
    BOOL m_bNandEraseAll;
    std::atomic<LONG> m_bCancel;
    std::atomic<HANDLE> m_hWorker;   // marker: a worker was started and has not completed
    int m_nMode;
    HICON m_hIcon;

    // The worker's thread, owned by the UI side: waited for and closed once ended
    // (m_hWorker is only a marker the worker clears).
    UniqueHandle m_workerThread;
    // How the worker is made: CreateThread, unless a test put in its own.
    using CreateWorkerFn = HANDLE (*)(LPTHREAD_START_ROUTINE proc, LPVOID param, DWORD flags, DWORD* id);
    CreateWorkerFn m_createWorker = &CreateWorkerThread;
    static HANDLE CreateWorkerThread(LPTHREAD_START_ROUTINE proc, LPVOID param, DWORD flags, DWORD* id)
    {
        return ::CreateThread(nullptr, 0, proc, param, flags, id);
    }
    // Worker only: the last text given to m_progress, so an equal text does not
    // cross threads again.
    CString m_strShownStatus;
    // The record of the run in progress; null when no journal is kept, and
    // then nothing is recorded or fingerprinted.
    std::unique_ptr<RunRecord> m_run;
    // Set by start-up before DoModal; null runs the plain program.
    RunContext* m_pContext = nullptr;
    // Set once Windows ends the session during a run; read by the worker.
    std::atomic<bool> m_sessionEnding{false};
    // Worker: the run's images as checked against the pinned set, and why
    // the run was refused (read by the UI thread once the run has ended).
    ImageCheck m_imageCheck;
    PinRefusal m_pinRefusal;
    // Worker: the disks held from their download pass to the run's end.
    HeldImages m_heldImages;
    // Unattended: discovery's warnings, kept instead of shown.
    std::vector<std::wstring> m_warnings;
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
    LRESULT OnJournalError(WPARAM, LPARAM);
    LRESULT OnTimer(WPARAM, LPARAM);
    LRESULT OnBarPercent(WPARAM wParam, LPARAM lParam);
    LRESULT OnRunEvent(WPARAM wParam, LPARAM lParam);
    LRESULT OnTaskbarButtonCreated(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    // A warning of discovery: a box, or kept when nobody is there to read it.
    void Warn(const wchar_t* text);
    // The press of Restore: starts the worker, once, and what goes with it.
    void StartRun();
    // Checks, away from this thread, that the journal can be written; the
    // answer is posted back as message (lParam: the error's text, or null).
    // replyOk: also when it can.
    void ProbeJournalAside(UINT message, bool replyOk);
    // How long the worker's current device call (seen) has lasted, counted
    // from no earlier than since (GetTickCount64); 0 between calls or
    // without a record.
    ULONGLONG CallStuckFor(ULONGLONG since, CallWatch::Seen& seen) const;

    static constexpr UINT_PTR kCallWatchTimer = 1;
    bool Unattended() const { return m_pContext && m_pContext->unattended; }
    bool WorkerRunning() const;
    friend DWORD WINAPI DownloadThreadProc(LPVOID pParam);
};
