// How a run counts, decided in one place for every reader of the journal:
// by its outcome first, and only then by whether it reached the device.
#include <gtest/gtest.h>
#include "journal/runclass.h"

namespace {

struct ClassCase {
    RunOutcome outcome;
    bool reached;
    RunClass expected;
};

TEST(RunClassTable, OutcomeFirstThenTheDevice)
{
    const ClassCase cases[] = {
        { RunOutcome::verified, true, RunClass::verified },
        { RunOutcome::verify_mismatch, true, RunClass::failed },
        { RunOutcome::transfer_failed, true, RunClass::failed },
        { RunOutcome::device_not_found, true, RunClass::failed },
        { RunOutcome::file_error, true, RunClass::failed },
        { RunOutcome::not_approved, true, RunClass::failed },
        // Nothing of it reached the device: no board failed.
        { RunOutcome::library_error, false, RunClass::refused },
        { RunOutcome::not_approved, false, RunClass::refused },
        { RunOutcome::file_error, false, RunClass::refused },
        { RunOutcome::transfer_failed, false, RunClass::refused },
        // An interrupted run may have written half a board, whatever its times say.
        { RunOutcome::interrupted, false, RunClass::failed },
        { RunOutcome::interrupted, true, RunClass::failed },
        { RunOutcome::cancelled, true, RunClass::notCounted },
        { RunOutcome::cancelled, false, RunClass::notCounted },
        { RunOutcome::none, false, RunClass::notCounted },
    };
    for (const ClassCase& c : cases)
        EXPECT_EQ(ClassOfRun(c.outcome, c.reached), c.expected)
            << OutcomeName(c.outcome) << (c.reached ? " reached" : " not reached");
}

// A record in memory counts by its stages: one reached is a board.
TEST(RunClassTable, RecordCountsByItsStages)
{
    RunRecord refused;
    refused.NoteFailure(STAGE_NONE, RunOutcome::library_error, "LoadLibraryW", true, 126, L"not loaded");
    EXPECT_EQ(ClassOfRun(refused), RunClass::refused);

    RunRecord failed;
    failed.stages[STAGE_LOADER].reached = true;
    failed.NoteFailure(STAGE_LOADER, RunOutcome::device_not_found, "TQ38M61Open", true, 3, L"no device");
    EXPECT_EQ(ClassOfRun(failed), RunClass::failed);
}

} // namespace
