// The exit code when several things went wrong at once: one order, whatever
// path the program took to its end.
#include <gtest/gtest.h>
#include "app/exitcode.h"

namespace {

struct PrecedenceCase {
    const char* name;
    // What went wrong, as the program would have gathered it; several may be set at once, which is
    // what the order is about.
    ExitFacts facts;
    int code;
};

// Lets a failing case print its name instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const PrecedenceCase& c) { return os << c.name; }

// The flags are positional and all bool, so a swapped pair still compiles: the order is unknown
// switch, unattended, journal, library, files. pinRefused comes last with a default, so rows not
// about the pinned set leave it out.
ExitFacts Facts(bool unknown, bool unattended, bool journal, bool library, bool files, RunOutcome outcome,
                bool pinRefused = false)
{
    ExitFacts f;
    f.unknownSwitch = unknown;
    f.pinRefused = pinRefused;
    f.unattended = unattended;
    f.journalFailed = journal;
    f.libraryFailed = library;
    f.filesUnusable = files;
    f.outcome = outcome;
    return f;
}

const RunOutcome kNone = RunOutcome::none;

// Together the rows fix the order 8, 9, 6, 7, 4 and then the run's own outcome. The journal's 6
// counts only when unattended: with a failed journal, a mismatch unattended gives 6 and not 1,
// while a verified interactive run gives 0. Without an outcome an unattended run gives 3 and an
// interactive one 0. The 9 has two ranks: a refused set beats the journal, but an image refused
// during the run yields to 6 and to 4.
const PrecedenceCase kCases[] = {
    { "UnknownSwitchBeforeEverything", Facts(true, true, true, true, true, RunOutcome::transfer_failed), 8 },
    { "JournalBeforeLibrary", Facts(false, true, true, true, true, RunOutcome::library_error), 6 },
    { "JournalBeforeTheRunsOutcome", Facts(false, true, true, false, false, RunOutcome::verify_mismatch), 6 },
    { "JournalCountsOnlyUnattended", Facts(false, false, true, false, false, RunOutcome::verified), 0 },
    { "LibraryBeforeConfiguration", Facts(false, true, false, true, true, kNone), 7 },
    { "ConfigurationBeforeTheRun", Facts(false, true, false, false, true, RunOutcome::cancelled), 4 },
    { "Verified", Facts(false, true, false, false, false, RunOutcome::verified), 0 },
    { "VerifyMismatch", Facts(false, true, false, false, false, RunOutcome::verify_mismatch), 1 },
    { "DeviceNeverOpened", Facts(false, true, false, false, false, RunOutcome::device_not_found), 2 },
    { "TransferFailed", Facts(false, true, false, false, false, RunOutcome::transfer_failed), 3 },
    { "Cancelled", Facts(false, true, false, false, false, RunOutcome::cancelled), 5 },
    { "FileErrorDuringTheRun", Facts(false, true, false, false, false, RunOutcome::file_error), 4 },
    { "UnattendedWithoutAnOutcomeIsNeverSuccess", Facts(false, true, false, false, false, kNone), 3 },
    { "InteractiveEndedBeforeAnyRun", Facts(false, false, false, false, false, kNone), 0 },
    { "InteractiveLibraryMissing", Facts(false, false, false, true, false, kNone), 7 },
    // The pinned set: refused at start-up it outranks all but the command line;
    // an image refused during the run is the run's own outcome.
    { "UnknownSwitchBeforeARefusedSet", Facts(true, true, true, true, true, kNone, true), 8 },
    { "RefusedSetBeforeJournalLibraryAndFiles", Facts(false, true, true, true, true, kNone, true), 9 },
    { "RefusedSetInteractive", Facts(false, false, false, false, false, kNone, true), 9 },
    { "ImageNotApproved", Facts(false, true, false, false, false, RunOutcome::not_approved), 9 },
    { "ImageNotApprovedInteractive", Facts(false, false, false, false, false, RunOutcome::not_approved), 9 },
    { "JournalBeforeAnImageNotApproved", Facts(false, true, true, false, false, RunOutcome::not_approved), 6 },
    { "ConfigurationBeforeAnImageNotApproved", Facts(false, true, false, false, true, RunOutcome::not_approved), 4 },
};

class ExitCodePrecedence : public testing::TestWithParam<PrecedenceCase> {};

TEST_P(ExitCodePrecedence, OneOrder)
{
    EXPECT_EQ(DecideExitCode(GetParam().facts), GetParam().code);
}

// The prefix is left empty, so a case is listed by its own name after the test's. Those names must
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(, ExitCodePrecedence, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PrecedenceCase>& i) { return std::string(i.param.name); });

} // namespace
