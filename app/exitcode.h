// The process's exit code: what a script branches on. Derived from the run
// record's outcome by one function, so journal and exit code never disagree.
#pragma once
#include "journal/runrecord.h"

enum ExitCode {
    EXIT_OK = 0,                // verified, or ended before any run began
    EXIT_VERIFY_MISMATCH = 1,
    EXIT_NO_DEVICE = 2,
    EXIT_TRANSFER_FAILED = 3,
    EXIT_FILES_UNUSABLE = 4,
    EXIT_CANCELLED = 5,
    EXIT_JOURNAL_UNWRITABLE = 6,
    EXIT_LIBRARY = 7,
    EXIT_UNKNOWN_SWITCH = 8,
};

int ExitCodeFor(RunOutcome outcome);
