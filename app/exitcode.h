// The process's exit code: what a script branches on. Decided by one function
// from what start-up and the run's record know, so journal and exit code
// never disagree, and one order holds when several things went wrong at once.
#pragma once
#include "journal/runrecord.h"

enum ExitCode {
    EXIT_OK = 0,                // verified, or ended before any run began (interactive)
    EXIT_VERIFY_MISMATCH = 1,
    EXIT_NO_DEVICE = 2,
    EXIT_TRANSFER_FAILED = 3,
    EXIT_FILES_UNUSABLE = 4,
    EXIT_CANCELLED = 5,
    EXIT_JOURNAL_UNWRITABLE = 6,   // with /report: a journal that cannot be read
    EXIT_LIBRARY = 7,
    EXIT_UNKNOWN_SWITCH = 8,
    EXIT_NOT_APPROVED = 9,      // a file of the pinned set is not the approved one
    EXIT_REPORT_UNWRITABLE = 10,   // /report: the report file cannot be written
    EXIT_RECORDS_WAIT = 11,     // /send: records still wait, or another sender holds the outbox
};

// The code of a run's own outcome.
int ExitCodeFor(RunOutcome outcome);

// What is known when the program ends.
struct ExitFacts {
    bool unknownSwitch = false;   // the command line was refused
    bool pinRefused = false;      // start-up refused the pinned set (manifest, library, usbubp.ini)
    bool unattended = false;      // /auto
    bool journalFailed = false;   // the journal could not be written (counts with /auto)
    bool libraryFailed = false;   // the device library is missing, unloadable or incomplete
    bool filesUnusable = false;   // discovery's warnings, the configuration
    RunOutcome outcome = RunOutcome::none;
};

// Unknown switch 8, then a set refused at start-up 9, then journal not
// writable 6, then library 7, then configuration 4, then the run's own
// outcome (1, 2, 3, 5, and 9 for an image not approved). An unattended
// program that ran no run to an outcome never answers 0.
int DecideExitCode(const ExitFacts& facts);
