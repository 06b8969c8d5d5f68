// RunContext: what start-up hands a run session besides the device library
// (how the program was started, the journal runs are recorded in) and what it
// gets back (how the run ended). Without one the session is the plain program:
// nothing recorded, every warning in a box.
#pragma once
#include <windows.h>
#include <atomic>
#include <string>
#include "journal/runrecord.h"

class Journal;
class PinnedSet;

struct RunContext {
    bool unattended = false;            // /auto: no box, no question, ends by itself
    bool keepWarnings = false;          // discovery's warnings are kept, not shown in boxes
    std::wstring boardId;               // /board=TEXT
    DWORD callTimeoutMs = 300000;       // /auto: a device call longer than this ends the run
    Journal* journal = nullptr;         // null: no journal is kept
    // The pinned set in force (images.sha256); null: nothing is pinned.
    const PinnedSet* pin = nullptr;
    // Identity of every record, taken once at start-up.
    std::wstring station, user, toolVersion, librarySha256;

    // The run's result, written once by whoever learns it first (the worker,
    // or the UI thread for an end without one); read after the window ended.
    std::atomic<bool> resultKnown{false};
    RunOutcome outcome = RunOutcome::none;
    bool journalFailed = false;         // an append or the probe failed
    bool journalWaits = false;          // ... and the outbox keeps the records for the journal
    bool pinRefused = false;            // start-up refused the pinned set
    bool libraryFailed = false;         // the device library is missing, unloadable or incomplete
    bool filesUnusable = false;         // discovery warned (unattended: the run never began)
    std::wstring journalError;          // the box's text for the last failure
    bool journalErrorShown = false;     // UI thread only

    // The process's exit code for what is known now; start-up's own mapping.
    int (*exitCodeOf)(const RunContext&) = nullptr;
};
