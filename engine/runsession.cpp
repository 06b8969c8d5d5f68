// The run session's life: its worker begun, watched and waited for, and the
// library it binds.
#include "engine/runsession.h"
#include "engine/runrecording.h"
#include "platform/systemmessage.h"
#include <algorithm>
#include <cstring>

bool OperatorConfirmsCancel(HWND owner)
{
    return ::MessageBoxW(owner, L"Do you confirm to cancel download?", L"Confirmation !", MB_YESNO) == IDYES;
}

RunSession::RunSession()
    : m_hDevLib(nullptr),
      m_bFinished(false),
      m_bCancel(0),
      m_hWorker(nullptr),
      m_nMode(0)
{
}

RunSession::~RunSession() = default;

void RunSession::OwnLibrary(HMODULE library)
{
    m_hDevLib = library;
    m_ownLibrary.reset(library);
}

void RunSession::ReleaseLibrary()
{
    if (m_ownLibrary) {
        m_hDevLib = nullptr;
        m_ownLibrary.reset();
    }
}

void RunSession::ShowStatusOnce(const CString& text)
{
    // Setting a window's text is a synchronous cross-thread send.
    if (text == m_strShownStatus)
        return;
    Host().ShowStatus(text);
    m_strShownStatus = text;
}

bool RunSession::WorkerRunning() const
{
    return m_workerThread && ::WaitForSingleObject(m_workerThread.get(), 0) == WAIT_TIMEOUT;
}

bool RunSession::RunInProgress() const
{
    return m_hWorker.load() != nullptr && WorkerRunning() && !(m_pContext && m_pContext->resultKnown.load());
}

RunSession::WorkerStart RunSession::StartWorker(bool strict)
{
    // One worker at a time: also while a completed run's outcome dialog is open,
    // when m_hWorker is already cleared.
    if (m_hWorker.load() != nullptr || WorkerRunning())
        return WorkerStart::Busy;
    // The run is marked in the journal before its worker exists.
    const JournalError marked = BeginRunRecord(*this);
    if (marked.Failed()) {
        m_pContext->journalFailed = true;
        m_pContext->journalError = marked.text;
        if (strict) {
            m_run.reset();
            return WorkerStart::NotMarked;
        }
    }
    DWORD dwThreadID = 0xFFFFFFFF;
    // Suspended until the marker is stored, so the worker can never clear it
    // before it has been set.
    HANDLE h = m_createWorker(&DownloadThreadProc, this, CREATE_SUSPENDED, &dwThreadID);
    const DWORD error = ::GetLastError();
    m_hWorker = h;
    if (!h) {
        if (strict && m_run) {
            // A run that could not begin is a failed run, never a silent 0.
            m_run->NoteFailure(STAGE_NONE, RunOutcome::transfer_failed, "CreateThread", true, error,
                               L"The run's thread could not be created: " + SystemMessage(error));
            EndRunRecord(*this);
        } else {
            // A press that starts no worker writes nothing.
            AbandonRunRecord(*this);
        }
        return WorkerStart::NoThread;
    }
    m_workerThread.reset(h);
    return WorkerStart::Started;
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

void RunSession::WaitForWorker()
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
        EndIfWedged(since, kWedgedAfterCancelMs, RunOutcome::cancelled,
                    L" after the run was cancelled; the program ended itself.");
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    m_workerThread.reset();
}

void RunSession::EndRunAsSessionEnds()
{
    // The session ends anyway: the run stops as after Yes, and its record is
    // in the journal before the process is ended.
    m_sessionEnding = true;
    m_bCancel = 1;
    HANDLE h = m_workerThread.get();
    const ULONGLONG since = ::GetTickCount64();
    while (h && ::MsgWaitForMultipleObjectsEx(1, &h, 50, QS_SENDMESSAGE, 0) != WAIT_OBJECT_0) {
        EndIfWedged(since, kWedgedAfterCancelMs, RunOutcome::cancelled, L" when Windows ended the session.");
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_SENDMESSAGE)) {
        }
    }
    EndProcessNow(static_cast<UINT>(m_pContext && m_pContext->exitCodeOf ? m_pContext->exitCodeOf(*m_pContext) : 5));
}

ULONGLONG RunSession::CallStuckFor(ULONGLONG since, CallWatch::Seen& seen) const
{
    if (!m_run || !m_run->calls.Look(seen))
        return 0;
    const ULONGLONG start = std::max<ULONGLONG>(since, seen.startedMs);
    const ULONGLONG now = ::GetTickCount64();
    return now > start ? now - start : 0;
}

void RunSession::EndIfWedged(ULONGLONG since, ULONGLONG limitMs, RunOutcome kind, const wchar_t* how)
{
    CallWatch::Seen seen;
    if (CallStuckFor(since, seen) < limitMs)
        return;
    const int exitCode = TakeOverWedgedRun(*this, seen, kind, how);
    if (exitCode >= 0)
        EndProcessNow(static_cast<UINT>(exitCode));
}

void RunSession::WatchCalls(DWORD callTimeoutMs, ULONGLONG cancelledAt)
{
    if (cancelledAt)
        EndIfWedged(cancelledAt, kWedgedAfterCancelMs, RunOutcome::cancelled,
                    L" after the run was cancelled; the program ended itself.");
    if (callTimeoutMs) {
        const std::wstring how = L" within " + std::to_wstring(callTimeoutMs / 1000) + L" s.";
        EndIfWedged(0, callTimeoutMs, RunOutcome::transfer_failed, how.c_str());
    }
}
