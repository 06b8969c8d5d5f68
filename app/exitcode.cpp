#include "app/exitcode.h"

int ExitCodeFor(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::none:
    case RunOutcome::verified: return EXIT_OK;
    case RunOutcome::verify_mismatch: return EXIT_VERIFY_MISMATCH;
    case RunOutcome::device_not_found: return EXIT_NO_DEVICE;
    case RunOutcome::file_error: return EXIT_FILES_UNUSABLE;
    case RunOutcome::library_error: return EXIT_LIBRARY;
    case RunOutcome::cancelled: return EXIT_CANCELLED;
    case RunOutcome::not_approved: return EXIT_NOT_APPROVED;
    case RunOutcome::transfer_failed:
    case RunOutcome::interrupted: break;   // never this process's own ending
    }
    return EXIT_TRANSFER_FAILED;
}

int DecideExitCode(const ExitFacts& facts)
{
    if (facts.unknownSwitch)
        return EXIT_UNKNOWN_SWITCH;
    // Nothing of an unapproved set was loaded or read: what else went wrong
    // comes from files nobody should have used.
    if (facts.pinRefused)
        return EXIT_NOT_APPROVED;
    if (facts.unattended && facts.journalFailed)
        return EXIT_JOURNAL_UNWRITABLE;
    if (facts.libraryFailed)
        return EXIT_LIBRARY;
    if (facts.filesUnusable)
        return EXIT_FILES_UNUSABLE;
    // A script must never read success from a run that did not verify.
    if (facts.unattended && facts.outcome == RunOutcome::none)
        return EXIT_TRANSFER_FAILED;
    return ExitCodeFor(facts.outcome);
}
