// The main dialog: set-up, the start and cancel buttons, painting and the
// self-close once a completed run's outcome dialog has been closed.
#include "dialog/smpl_kelvanedlg.h"
#include "dialog/aboutdlg.h"
#include "dialog/iconplace.h"
#include "dialog/runrecording.h"
#include "journal/journal.h"
#include <algorithm>
#include <cstring>

CSmpl_KelvaneDlg::CSmpl_KelvaneDlg(CWnd* pParent)
    : CDialog(IDD, pParent),
      m_hDevLib(nullptr),
      m_dwUbpAddress(0xFFE7A000),
      m_nWriterEntries(0),
      m_nFsfFiles(0), m_nUbpFiles(0), m_nWriterFiles(0),
      m_bFinished(false),
      m_bNand(0), m_bSd(0), m_bSpi0(0), m_bSpi1(0), m_bNandEraseAll(0),
      m_bCancel(0),
      m_hWorker(nullptr),
      m_nMode(0),
      m_hIcon(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME)))
{
    for (DWORD& a : m_dwTargetAddress)
        a = 0x30000;
    // Rows are only read once written; clear them so nothing stale is ever seen.
    std::memset(m_szUbpDesc, 0, sizeof m_szUbpDesc);
    std::memset(m_szUbpFile, 0, sizeof m_szUbpFile);
    std::memset(m_szWriterDesc, 0, sizeof m_szWriterDesc);
    std::memset(m_szWriterFile, 0, sizeof m_szWriterFile);
    std::memset(m_szWriterProperty, 0, sizeof m_szWriterProperty);
    std::memset(m_szWriterAddress, 0, sizeof m_szWriterAddress);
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
    ON_MESSAGE(WM_KV_RUNENDED, OnRunEnded)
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

    LoadConfiguration();
    m_bCancel = 0;
    // Started once the dialog is up and showing, through the button's own handler.
    if (Unattended())
        PostMessage(WM_KV_AUTOSTART);
    return TRUE;
}

void CSmpl_KelvaneDlg::SetUpProgress()
{
    m_progress.SetTextVisible(TRUE);
    m_progress.SetTextOnBackgroundColor(0xFF0000);
    m_progress.SetRange(0, 100);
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
    if (m_hWorker.load() != nullptr) {
        if (MessageBox(L"Do you confirm to cancel download?", L"Confirmation !", MB_YESNO) == IDNO)
            return;
        // The worker stops at its next poll; start-up waits for it (WaitForWorker).
        m_bCancel = 1;
    }
    CDialog::OnCancel();
}

bool CSmpl_KelvaneDlg::WorkerRunning() const
{
    return m_workerThread && ::WaitForSingleObject(m_workerThread.get(), 0) == WAIT_TIMEOUT;
}

void CSmpl_KelvaneDlg::OnBnClickedRestore()
{
    // One worker at a time: also while a completed run's outcome dialog is open,
    // when m_hWorker is already cleared.
    if (m_hWorker.load() != nullptr || WorkerRunning())
        return;
    DWORD dwThreadID = 0xFFFFFFFF;
    // Suspended until the marker is stored, so the worker can never clear it
    // before it has been set.
    HANDLE h = ::CreateThread(nullptr, 0, &DownloadThreadProc, this, CREATE_SUSPENDED, &dwThreadID);
    m_hWorker = h;
    if (!h)
        return;
    m_workerThread.reset(h);
    BeginRunRecord(*this);
    ProbeJournalAside();
    ::ResumeThread(h);
}

namespace {
struct ProbeRequest {
    std::wstring folder;
    HWND hReport;
};

// Off the UI thread, so that a journal held open elsewhere never delays the
// run; the box is shown by the dialog.
VOID CALLBACK ProbeJournal(PTP_CALLBACK_INSTANCE, PVOID param)
{
    std::unique_ptr<ProbeRequest> request(static_cast<ProbeRequest*>(param));
    const JournalError error = Journal(request->folder).Probe();
    if (!error.Failed())
        return;
    auto* text = new std::wstring(error.text);
    if (!::PostMessageW(request->hReport, WM_KV_JOURNALERROR, 0, reinterpret_cast<LPARAM>(text)))
        delete text;
}
}

void CSmpl_KelvaneDlg::ProbeJournalAside()
{
    // An unattended run has probed it already, and would not show a box.
    if (!m_pContext || !m_pContext->journal || m_pContext->unattended)
        return;
    auto* request = new ProbeRequest{ m_pContext->journal->Folder(), GetSafeHwnd() };
    if (!::TrySubmitThreadpoolCallback(&ProbeJournal, request, nullptr))
        delete request;
}

LRESULT CSmpl_KelvaneDlg::OnAutoStart(WPARAM, LPARAM)
{
    RunContext& context = *m_pContext;
    // A warning would wait for a person: the run ends before any device call.
    if (!m_warnings.empty()) {
        std::unique_ptr<RunRecord> record = NewRunRecord(context);
        std::wstring detail;
        for (const std::wstring& w : m_warnings)
            detail += (detail.empty() ? L"" : L" ") + w + L".";
        record->NoteFailure(STAGE_NONE, RunOutcome::file_error, nullptr, false, 0, detail);
        WriteLoneRecord(context, *record);
        EndDialog(IDCANCEL);
        return 0;
    }
    const JournalError error = context.journal ? context.journal->Probe() : JournalError();
    if (error.Failed()) {
        context.journalFailed = true;
        context.journalError = error.text;
        context.resultKnown = true;
        EndDialog(IDCANCEL);
        return 0;
    }
    OnBnClickedRestore();
    // Nobody is there to cancel a call that never returns.
    ::SetTimer(GetSafeHwnd(), kCallWatchTimer, 1000, nullptr);
    return 0;
}

LRESULT CSmpl_KelvaneDlg::OnRunEnded(WPARAM, LPARAM)
{
    // Nobody is there to read the failure text or answer the question.
    if (Unattended())
        EndDialog(IDCANCEL);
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

namespace {
BOOL CALLBACK CloseDialogOfThread(HWND hWnd, LPARAM)
{
    wchar_t cls[16] = {};
    if (::GetClassNameW(hWnd, cls, 16) && std::wcscmp(cls, L"#32770") == 0)
        ::PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return TRUE;
}
}

void CSmpl_KelvaneDlg::WaitForWorker()
{
    if (!m_workerThread)
        return;
    HANDLE h = m_workerThread.get();
    const DWORD tid = ::GetThreadId(h);
    m_bCancel = 1;
    const ULONGLONG since = ::GetTickCount64();
    // The worker may still send to windows of this thread (text, repaint) or be
    // about to open its outcome dialog: keep pumping and keep asking it to close.
    for (;;) {
        ::EnumThreadWindows(tid, &CloseDialogOfThread, 0);
        DWORD r = ::MsgWaitForMultipleObjectsEx(1, &h, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (r == WAIT_OBJECT_0)
            break;
        // A device call that outlasts the stop request by this long will not
        // return: the process must not stay behind, invisible, holding the device.
        if (CallStuckFor(since) >= kWedgedAfterCancelMs)
            EndWedgedRun(*this, RunOutcome::cancelled, L" after the run was cancelled; the program ended itself.");
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    m_workerThread.reset();
}

ULONGLONG CSmpl_KelvaneDlg::CallStuckFor(ULONGLONG since) const
{
    if (!m_run || !m_run->callInFlight.load())
        return 0;
    const ULONGLONG start = std::max<ULONGLONG>(since, m_run->callStartedMs.load());
    const ULONGLONG now = ::GetTickCount64();
    return now > start ? now - start : 0;
}

LRESULT CSmpl_KelvaneDlg::OnTimer(WPARAM id, LPARAM)
{
    if (id != kCallWatchTimer || !m_pContext)
        return 0;
    if (CallStuckFor(0) >= m_pContext->callTimeoutMs) {
        const std::wstring how = L" within " + std::to_wstring(m_pContext->callTimeoutMs / 1000) + L" s.";
        EndWedgedRun(*this, RunOutcome::transfer_failed, how.c_str());
    }
    return 0;
}
