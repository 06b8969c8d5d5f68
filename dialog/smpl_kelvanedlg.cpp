// The main dialog: set-up, the start and cancel buttons, painting and the
// self-close once a completed run's outcome dialog has been closed.
#include "dialog/smpl_kelvanedlg.h"
#include "dialog/aboutdlg.h"
#include "dialog/finish.h"
#include "dialog/iconplace.h"
#include "engine/runrecording.h"
#include "journal/journal.h"
#include "journal/journalprobe.h"
#include "platform/appmessages.h"
#include "platform/systemmessage.h"
#include <algorithm>
#include <cstring>

CSmpl_KelvaneDlg::CSmpl_KelvaneDlg(CWnd* pParent)
    : CDialog(IDD, pParent),
      m_hIcon(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME)))
{
    m_pHost = this;
}

CSmpl_KelvaneDlg::~CSmpl_KelvaneDlg() = default;

void CSmpl_KelvaneDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
    CDialog::DoDataExchange(pDX);
}

BEGIN_MESSAGE_MAP(CSmpl_KelvaneDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDCANCEL, OnBnClickedCancel)
    ON_BN_CLICKED(IDC_RESTORE, OnBnClickedRestore)
    ON_WM_DESTROY()
    ON_WM_ACTIVATE()
    ON_MESSAGE(WM_KV_AUTOSTART, OnAutoStart)
    ON_MESSAGE(WM_KV_AUTOPROBED, OnAutoProbed)
    ON_MESSAGE(WM_QUERYENDSESSION, OnQueryEndSession)
    ON_MESSAGE(WM_ENDSESSION, OnEndSession)
    ON_MESSAGE(WM_KV_RUNENDED, OnRunEnded)
    ON_MESSAGE(WM_KV_FINISHED, OnFinished)
    ON_MESSAGE(WM_KV_JOURNALERROR, OnJournalError)
    ON_MESSAGE(WM_TIMER, OnTimer)
    ON_MESSAGE(WM_KV_BAR_PERCENT, OnBarPercent)
    ON_MESSAGE(WM_KV_RUN_EVENT, OnRunEvent)
    // Registered at run time, so last: should registering fail (0), only this entry is lost.
    ON_MESSAGE(Win32DesktopSignals::ButtonCreatedMessage(), OnTaskbarButtonCreated)
END_MESSAGE_MAP()

BOOL CSmpl_KelvaneDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    if (HMENU pSysMenu = GetSystemMenu(FALSE)) {
        CString strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUTBOX);
        if (!strAboutMenu.IsEmpty()) {
            ::AppendMenuW(pSysMenu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(pSysMenu, MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    SetUpProgress();
    m_progress.NotifyPercentTo(GetSafeHwnd(), WM_KV_BAR_PERCENT);
    if (!m_runIndicator.HasSignals())
        m_runIndicator.SetSignals(std::make_unique<Win32DesktopSignals>(GetSafeHwnd()));

    m_hEndNotify = GetSafeHwnd();
    LoadConfiguration();
    m_bCancel = 0;
    // Started once the dialog is up and showing, through the button's own handler.
    if (Unattended())
        PostMessage(WM_KV_AUTOSTART);
    return TRUE;
}

void CSmpl_KelvaneDlg::SetUpProgress()
{
    m_progress.SetUpForRun();
}

void CSmpl_KelvaneDlg::OnSysCommand(UINT nID, LPARAM)
{
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        // Modal to the main dialog: without an owner it would stay usable underneath.
        CAboutDlg dlgAbout(this);
        dlgAbout.DoModal();
    } else {
        Default();
    }
}

void CSmpl_KelvaneDlg::OnPaint()
{
    if (IsIconic()) {
        CPaintDC dc(GetSafeHwnd());
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        CRect rect;
        GetClientRect(&rect);
        POINT at = MinimizedIconOrigin(rect.Width(), rect.Height(),
                                       ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON));
        dc.DrawIcon(at.x, at.y, m_hIcon);
    } else {
        // The dialog's own painting (explicitly WM_PAINT: OnActivate calls this too).
        DefWindowProc(WM_PAINT, 0, 0);
    }
    if (m_bFinished)
        SendMessage(WM_CLOSE, 0, 0);
}

void CSmpl_KelvaneDlg::OnActivate(UINT, CWnd*, BOOL)
{
    Default();
    OnPaint();
}

HCURSOR CSmpl_KelvaneDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hIcon);
}

void CSmpl_KelvaneDlg::OnBnClickedCancel()
{
    if (Unattended()) {
        // Nobody is there to answer a question: a close request (a line
        // controller's taskkill, Alt+F4) is the operator's Yes until the run's
        // result is known; once it is known, the result stands.
        RunContext& context = *m_pContext;
        if (RunInProgress()) {
            m_bCancel = 1;
        } else if (!m_workerThread && !context.resultKnown.load()) {
            std::unique_ptr<RunRecord> record = NewRunRecord(context);
            record->cancelled = true;
            record->endDetail = L"The program was asked to close before the run began.";
            WriteLoneRecord(context, *record);
        }
        CDialog::OnCancel();
        return;
    }
    if (m_hWorker.load() != nullptr) {
        if (!OperatorConfirmsCancel(GetSafeHwnd()))
            return;
        // The worker stops at its next poll; start-up waits for it (WaitForWorker).
        m_bCancel = 1;
    }
    CDialog::OnCancel();
}

void CSmpl_KelvaneDlg::OnBnClickedRestore()
{
    // Unattended, the run starts from the program alone, once its checks
    // have answered, and with its call timer: a click, Enter or Space on the
    // button before then would start a run a hung call could hold for ever.
    if (Unattended())
        return;
    StartRun();
}

void CSmpl_KelvaneDlg::StartRun()
{
    const WorkerStart started = StartWorker(Unattended());
    switch (started) {
    case WorkerStart::Busy:
        return;
    case WorkerStart::NotMarked:
        // Killed later, an unattended run that was never marked would leave no record.
        m_pContext->resultKnown = true;
        EndDialog(IDCANCEL);
        return;
    case WorkerStart::NoThread:
        if (Unattended())
            EndDialog(IDCANCEL);
        return;
    case WorkerStart::Started:
        break;
    }
    if (m_pContext && m_pContext->journalFailed && !m_pContext->unattended)
        PostMessage(WM_KV_JOURNALERROR, 0, 0);
    else if (m_pContext && !m_pContext->unattended)
        ProbeJournalAside(WM_KV_JOURNALERROR, false);
    // Windows asks before it ends the session: a board half written is lost.
    ::ShutdownBlockReasonCreate(GetSafeHwnd(), L"Restoring a board");
    ::ResumeThread(m_workerThread.get());
}

void CSmpl_KelvaneDlg::ProbeJournalAside(UINT message, bool replyOk)
{
    if (m_pContext && m_pContext->journal)
        ::ProbeJournalAside(m_pContext->journal->Folder(), m_pContext->journal->OutboxFolder(), m_pContext->station,
                            GetSafeHwnd(), message, replyOk);
}

LRESULT CSmpl_KelvaneDlg::OnAutoStart(WPARAM, LPARAM)
{
    // The journal comes first: a run it cannot record does not begin. Probed
    // away from this thread, so that a close request is answered meanwhile.
    if (m_pContext->journal)
        ProbeJournalAside(WM_KV_AUTOPROBED, true);
    else
        PostMessage(WM_KV_AUTOPROBED, 0, 0);
    return 0;
}

LRESULT CSmpl_KelvaneDlg::OnAutoProbed(WPARAM waits, LPARAM lParam)
{
    std::unique_ptr<std::wstring> failure(reinterpret_cast<std::wstring*>(lParam));
    RunContext& context = *m_pContext;
    // Closed meanwhile: the program is ending already.
    if (context.resultKnown.load() || m_workerThread)
        return 0;
    // The journal is out of reach but the outbox keeps the record: the board
    // runs, and the exit code still tells the line.
    if (failure && waits) {
        context.journalFailed = true;
        context.journalError = *failure;
        failure.reset();
    }
    if (failure) {
        context.journalFailed = true;
        context.journalError = *failure;
        context.resultKnown = true;
        EndDialog(IDCANCEL);
        return 0;
    }
    // A warning would wait for a person: the run ends before any device call.
    if (!m_warnings.empty()) {
        context.filesUnusable = true;
        std::unique_ptr<RunRecord> record = NewRunRecord(context);
        record->NoteFailure(STAGE_NONE, RunOutcome::file_error, nullptr, false, 0, JoinWarnings(m_warnings));
        WriteLoneRecord(context, *record);
        EndDialog(IDCANCEL);
        return 0;
    }
    // Nobody is there to cancel a call that never returns.
    ::SetTimer(GetSafeHwnd(), kCallWatchTimer, 1000, nullptr);
    StartRun();
    return 0;
}

void CSmpl_KelvaneDlg::ShowWarning(const wchar_t* text)
{
    MessageBox(text, L"Error", MB_ICONERROR | MB_OK);
}

LRESULT CSmpl_KelvaneDlg::OnRunEnded(WPARAM, LPARAM)
{
    // Nobody is there to read the failure text or answer the question. This
    // also ends a run whose verdict closed: a minimised or hidden window is
    // never painted, so the close on paint would never come.
    if (Unattended()) {
        EndDialog(IDCANCEL);
    } else if (m_pinRefusal.Refused()) {
        // A file that is not the approved one: said once, then the program ends.
        MessageBox(m_pinRefusal.box.c_str(), L"Error", MB_ICONERROR | MB_OK);
        EndDialog(IDCANCEL);
    }
    return 0;
}

LRESULT CSmpl_KelvaneDlg::OnQueryEndSession(WPARAM, LPARAM)
{
    // Whatever became of the block reason (some systems refuse it).
    if (RunInProgress())
        return FALSE;
    ::ShutdownBlockReasonDestroy(GetSafeHwnd());
    return TRUE;
}

LRESULT CSmpl_KelvaneDlg::OnEndSession(WPARAM ending, LPARAM)
{
    if (ending && RunInProgress() && m_pContext)
        EndRunAsSessionEnds();
    return 0;
}

LRESULT CSmpl_KelvaneDlg::OnJournalError(WPARAM, LPARAM lParam)
{
    // From the probe: its own text; from the run's end: the context's.
    std::unique_ptr<std::wstring> probeText(reinterpret_cast<std::wstring*>(lParam));
    if (!m_pContext || m_pContext->unattended)
        return 0;
    const std::wstring text = probeText ? *probeText : m_pContext->journalError;
    if (!probeText)
        m_pContext->journalErrorShown = true;
    MessageBox(text.c_str(), L"Error", MB_ICONERROR | MB_OK);
    return 0;
}

// The run as the main dialog shows it, called on the worker thread.

void CSmpl_KelvaneDlg::OnJournalFailed()
{
    if (GetSafeHwnd())
        PostMessage(WM_KV_JOURNALERROR, 0, 0);
}

void CSmpl_KelvaneDlg::ShowVerdict(bool verified)
{
    {
        Finish FinishDlg;
        FinishDlg.m_bVerifyOk = verified;
        if (Unattended())
            FinishDlg.m_nAutoCloseMs = 3000;
        FinishDlg.DoModal();
    }
    m_bFinished = true;
    // The main dialog closes at its next paint: ask for it now. Unattended,
    // the worker's end closes it: a minimised or hidden window is never painted.
    // A minimised one is activated as the verdict closes, which can reach its
    // thread before the flag above: the message makes it look again.
    HWND hMain = GetSafeHwnd();
    if (hMain && ::IsWindow(hMain)) {
        ::InvalidateRect(hMain, nullptr, FALSE);
        ::PostMessageW(hMain, WM_KV_FINISHED, 0, 0);
    }
}

LRESULT CSmpl_KelvaneDlg::OnFinished(WPARAM, LPARAM)
{
    if (m_bFinished)
        SendMessage(WM_CLOSE, 0, 0);
    return 0;
}

LRESULT CSmpl_KelvaneDlg::OnBarPercent(WPARAM wParam, LPARAM)
{
    m_runIndicator.Percent(static_cast<int>(wParam));
    return 0;
}

LRESULT CSmpl_KelvaneDlg::OnRunEvent(WPARAM wParam, LPARAM lParam)
{
    m_runIndicator.Event(static_cast<RunEvent>(wParam), lParam != 0);
    return 0;
}

LRESULT CSmpl_KelvaneDlg::OnTaskbarButtonCreated(WPARAM, LPARAM)
{
    m_runIndicator.ButtonCreated();
    return 0;
}

void CSmpl_KelvaneDlg::OnDestroy()
{
    Default();
}

LRESULT CSmpl_KelvaneDlg::OnTimer(WPARAM id, LPARAM)
{
    if (id == kCallWatchTimer && m_pContext)
        WatchCalls(m_pContext->callTimeoutMs, 0);
    return 0;
}
