// RunHost: what a run session tells the window that runs it, from the worker
// thread: the bar's position and text, how the run goes, and its verdict. The
// main dialog shows it as the program always has (its bar, the outcome
// dialog, then its own close); the station window shows it in its own bar and
// verdict panel and waits for the next board. The worker's end itself comes
// as one message (RunSession::m_hEndNotify).
#pragma once
#include <windows.h>
#include "platform/cstring.h"

enum class RunEvent : WPARAM {
    StageFailed,    // a transfer failed and the run goes on to its verdict
    Verified,       // the verdict opens: verified
    VerifyFailed,   // the verdict opens: not verified
    EndedEarly,     // the run ended without a verdict (not by a stop request)
};

class RunHost {
public:
    // The bar: its position (0 to 100) and its text.
    virtual void ShowProgress(int percent) = 0;
    virtual void ShowStatus(const CString& text) = 0;
    // How the run goes, for the desktop's signals (taskbar, flash, sound).
    virtual void OnRunEvent(RunEvent event) = 0;
    // The verify pass decided; its record is written already. Returns once
    // the verdict has been shown as the window shows one.
    virtual void ShowVerdict(bool verified) = 0;
    // The run's record could not be appended (RunContext::journalError says why).
    virtual void OnJournalFailed() = 0;

protected:
    ~RunHost() = default;
};
