// RunHost: what the sequence tells the window that runs it, from the worker
// thread: how the run goes, and how it ended. The main dialog shows it as the
// program always has (the outcome dialog, then its own close); the station
// window shows it in its verdict panel and waits for the next board.
#pragma once
#include <windows.h>

enum class RunEvent : WPARAM {
    StageFailed,    // a transfer failed and the run goes on to its verdict
    Verified,       // the verdict opens: verified
    VerifyFailed,   // the verdict opens: not verified
    EndedEarly,     // the run ended without a verdict (not by a stop request)
};

class RunHost {
public:
    // How the run goes, for the desktop's signals (taskbar, flash, sound).
    virtual void OnRunEvent(RunEvent event) = 0;
    // The run ended without a verdict: a failure before the verify pass, or a
    // stop request. Its record is written already.
    virtual void OnRunEndedEarly() = 0;
    // The verify pass decided; its record is written already. Returns once
    // the verdict has been shown as the window shows one.
    virtual void ShowVerdict(bool verified) = 0;
    // The run's record could not be appended (RunContext::journalError says why).
    virtual void OnJournalFailed() = 0;

protected:
    ~RunHost() = default;
};
