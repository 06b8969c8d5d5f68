// How a run counts, in one place for every reader of the journal (the
// station's counts, the shift report, the factory's views): decided by its
// outcome first, and only then by whether it reached the device. A failed
// run none of whose stages was reached was refused before the device (a
// library that could not be loaded, a set that is not approved): it is no
// board that failed, and is counted apart.
#pragma once
#include "journal/runrecord.h"

enum class RunClass {
    verified,
    failed,      // reached the device and did not verify; interrupted runs too
    refused,     // ended before any device call
    notCounted,  // cancelled by the operator, or no outcome at all
};

RunClass ClassOfRun(RunOutcome outcome, bool reachedDevice);
// The same for a record in memory: a stage was reached when its first call was made.
RunClass ClassOfRun(const RunRecord& record);
