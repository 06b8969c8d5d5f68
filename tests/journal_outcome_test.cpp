// How a run ended, decided from its record, and the exit code a script gets
// for it: one table over the ways a run can end.
#include <gtest/gtest.h>
#include <functional>
#include "app/exitcode.h"
#include "journal/runrecord.h"

namespace {

struct OutcomeCase {
    const char* name;
    std::function<void(RunRecord&)> run;
    RunOutcome outcome;
    int exitCode;
    RunStage failedStage;
};

std::ostream& operator<<(std::ostream& os, const OutcomeCase& c) { return os << c.name; }

void Fail(RunRecord& r, RunStage stage, RunOutcome kind)
{
    r.NoteFailure(stage, kind, "TQ38M61Program", true, 3, L"failed");
}
void Verdict(RunRecord& r, bool ok)
{
    r.verdictShown = true;
    r.verdictOk = ok;
}

class RunOutcomeTable : public testing::TestWithParam<OutcomeCase> {};

TEST_P(RunOutcomeTable, DecidesOutcomeStageAndExitCode)
{
    const OutcomeCase& c = GetParam();
    RunRecord r;
    c.run(r);
    EXPECT_EQ(r.Outcome(), c.outcome) << OutcomeName(r.Outcome());
    EXPECT_EQ(ExitCodeFor(r.Outcome()), c.exitCode);
    EXPECT_EQ(r.FailedStage(), c.failedStage);
}

const OutcomeCase kCases[] = {
    { "Verified", [](RunRecord& r) { Verdict(r, true); }, RunOutcome::verified, 0, STAGE_NONE },
    // The verify pass outweighs an earlier failure, which the record still names.
    { "VerifiedAfterAFailedDownload",
      [](RunRecord& r) { Fail(r, STAGE_DISK_WRITE, RunOutcome::transfer_failed); Verdict(r, true); },
      RunOutcome::verified, 0, STAGE_DISK_WRITE },
    { "VerifyMismatch",
      [](RunRecord& r) { Fail(r, STAGE_DISK_VERIFY, RunOutcome::verify_mismatch); Verdict(r, false); },
      RunOutcome::verify_mismatch, 1, STAGE_DISK_VERIFY },
    // The verdict's reason is the verify pass's failure, not the first one.
    { "VerifyShortAfterAWriteFailure",
      [](RunRecord& r) {
          Fail(r, STAGE_DISK_WRITE, RunOutcome::file_error);
          Fail(r, STAGE_DISK_VERIFY, RunOutcome::transfer_failed);
          Verdict(r, false);
      },
      RunOutcome::transfer_failed, 3, STAGE_DISK_WRITE },
    { "DeviceNeverOpened", [](RunRecord& r) { Fail(r, STAGE_LOADER, RunOutcome::device_not_found); },
      RunOutcome::device_not_found, 2, STAGE_LOADER },
    { "WriterFileUnreadable", [](RunRecord& r) { Fail(r, STAGE_WRITER, RunOutcome::file_error); },
      RunOutcome::file_error, 4, STAGE_WRITER },
    { "LibraryIncomplete", [](RunRecord& r) { Fail(r, STAGE_LOADER, RunOutcome::library_error); },
      RunOutcome::library_error, 7, STAGE_LOADER },
    // Yes during the writer: the stage under way, whatever failed before.
    { "CancelledAfterAFailure",
      [](RunRecord& r) {
          Fail(r, STAGE_LOADER, RunOutcome::transfer_failed);
          r.cancelled = true;
          r.cancelledStage = STAGE_WRITER;
      },
      RunOutcome::cancelled, 5, STAGE_WRITER },
    // A verdict already recorded keeps its outcome, whatever comes after.
    { "VerdictThenCancel",
      [](RunRecord& r) { Verdict(r, true); r.cancelled = true; r.cancelledStage = STAGE_DISK_VERIFY; },
      RunOutcome::verified, 0, STAGE_NONE },
    { "NothingKnown", [](RunRecord&) {}, RunOutcome::interrupted, 3, STAGE_NONE },
};

INSTANTIATE_TEST_SUITE_P(, RunOutcomeTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OutcomeCase>& i) { return std::string(i.param.name); });

// The first failure stays first; the detail tells the ending and the first.
TEST(RunRecordFailures, FirstIsKeptAndDetailNamesBoth)
{
    RunRecord r;
    r.NoteFailure(STAGE_WRITER, RunOutcome::transfer_failed, "TQ38M61Program", true, 3, L"Program answered 3.");
    r.NoteFailure(STAGE_DISK_VERIFY, RunOutcome::verify_mismatch, "TQ38M61Read", true, 0, L"Byte 5 differs.");
    r.NoteMismatch(5);
    r.NoteMismatch(900);
    Verdict(r, false);
    EXPECT_EQ(r.first.call, "TQ38M61Program");
    EXPECT_EQ(r.first.code, 3);
    EXPECT_EQ(r.last.call, "TQ38M61Read");
    EXPECT_EQ(r.mismatchOffset, 5u);
    EXPECT_EQ(r.Detail(), L"Byte 5 differs. First failure: Program answered 3.");
}

} // namespace
