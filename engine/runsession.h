// RunSession: one run of the device, owned by whoever drives it (the main
// dialog, which derives from it, or the station window, one per board). It
// holds the session's run members and what was added beside them for the
// journal, the pinned set and the stuck-call watch; the transfer is its
// member operation and DownloadThreadProc runs its sequence. It reports to the
// RunHost it is given, and announces its worker's end once, by WM_KV_RUNENDED
// to the window it is given.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include "config/sessionconfig.h"
#include "engine/heldimage.h"
#include "engine/runcontext.h"
#include "engine/runhost.h"
#include "journal/runrecord.h"
#include "pin/imagecheck.h"
#include "pin/refusal.h"
#include "platform/handle.h"

enum TransferKind { XFER_USBUBP, XFER_WRITER, XFER_USER_DISK, XFER_SYS_DISK };
enum PassMode { MODE_DOWNLOAD = 1, MODE_VERIFY = 3 };

DWORD WINAPI DownloadThreadProc(LPVOID pParam);

// The question a close during a run asks, owned by owner: true on Yes.
bool OperatorConfirmsCancel(HWND owner);

class RunSession : public SessionConfig {
public:
    RunSession();
    ~RunSession() override;

    // Moves one image to or from the device; 1 on success, 0 on failure.
    int TransferImage(const wchar_t* pszFile, int nKind, int bRunAfterLoad, DWORD dwStart, DWORD dwBaseSector);

    // Begins a run of this session: marks it in the journal and creates its
    // worker, suspended (m_workerThread), for the caller to resume. strict
    // (unattended, the station window): a run that cannot be marked does not
    // begin, and a worker that cannot be created is a failed run, recorded;
    // otherwise the run begins unmarked, and a failed start writes nothing.
    enum class WorkerStart { Started, Busy, NotMarked, NoThread };
    WorkerStart StartWorker(bool strict);
    // A run is under way: its worker runs and its result is not known yet.
    bool RunInProgress() const;
    bool WorkerRunning() const;
    // After the window has ended: makes a running worker stop and waits for
    // it, pumping messages, closing a dialog the worker's thread has open.
    void WaitForWorker();

    // A device call that outlasts a stop request by this long will not return.
    static constexpr ULONGLONG kWedgedAfterCancelMs = 5000;
    // Ends the process when the worker's device call has lasted limitMs,
    // counted from no earlier than since (GetTickCount64), unless it returns
    // meanwhile: the run is recorded as ending on that call (kind, how).
    void EndIfWedged(ULONGLONG since, ULONGLONG limitMs, RunOutcome kind, const wchar_t* how);
    // The watch a window's timer keeps: a call longer than callTimeoutMs
    // (0: none) fails the run; after a stop request (cancelledAt, 0: none) a
    // call that does not return ends the process.
    void WatchCalls(DWORD callTimeoutMs, ULONGLONG cancelledAt);
    // Windows ends the session during a run: the run stops as after Yes, is
    // recorded (saying so), and the process ends with its code. Never returns.
    [[noreturn]] void EndRunAsSessionEnds();

    // The device library the next run binds, owned by this session: released
    // with it, or by ReleaseLibrary once its worker has ended. (The main
    // dialog's m_hDevLib is start-up's and is set directly.)
    void OwnLibrary(HMODULE library);
    void ReleaseLibrary();

    // Where the run is reported (on the worker thread) and where its end is
    // announced. Set before StartWorker.
    RunHost* m_pHost = nullptr;
    HWND m_hEndNotify = nullptr;
    RunHost& Host() { return *m_pHost; }

    HMODULE m_hDevLib;
    std::atomic<bool> m_bFinished;
    std::atomic<LONG> m_bCancel;
    std::atomic<HANDLE> m_hWorker;   // marker: a worker was started and has not completed
    int m_nMode;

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
    // Worker only: the last status text shown, so an equal text does not
    // cross threads again.
    CString m_strShownStatus;
    // The record of the run in progress; null when no journal is kept, and
    // then nothing is recorded or fingerprinted.
    std::unique_ptr<RunRecord> m_run;
    // Set by the owner before the run; null runs the plain program.
    RunContext* m_pContext = nullptr;
    // Set once Windows ends the session during a run; read by the worker.
    std::atomic<bool> m_sessionEnding{false};
    // Worker: the run's images as checked against the pinned set, and why
    // the run was refused (read by the UI thread once the run has ended).
    ImageCheck m_imageCheck;
    PinRefusal m_pinRefusal;
    // Worker: the disks held from their download pass to the run's end.
    HeldImages m_heldImages;

protected:
    bool Unattended() const { return m_pContext && m_pContext->unattended; }

private:
    // Worker: the status text, unless it is the one shown.
    void ShowStatusOnce(const CString& text);
    // How long the worker's current device call (seen) has lasted, counted
    // from no earlier than since (GetTickCount64); 0 between calls or
    // without a record.
    ULONGLONG CallStuckFor(ULONGLONG since, CallWatch::Seen& seen) const;

    UniqueModule m_ownLibrary;
};
