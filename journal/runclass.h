// How a run counts, in one place for every reader of the journal (the
// station's counts, the shift report, the factory's views): decided by its
// outcome first, and only then by whether it reached the device. A failed
// run none of whose stages was reached was refused before the device (a
// library that could not be loaded, a set that is not approved): it is no
// board that failed, and is counted apart.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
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

// A board as every reader compares it: its serial (UTF-8) without regard to
// case, as Windows compares names.
std::string BoardKey(const std::string& boardIdUtf8);

// The median of run times as every reader shows it: the middle one, or the
// mean of the two middle ones. 0 for none.
ULONGLONG MedianMs(std::vector<ULONGLONG> ms);
// The p-th percentile (1 to 100) by nearest rank: the smallest time that
// p % of the times do not exceed. 0 for none.
ULONGLONG NearestRankMs(std::vector<ULONGLONG> ms, int percent);
// How long a run took, as every reader shows it: "52 s", "1 min 52 s", "2 h 5 min".
std::wstring DurationText(ULONGLONG ms);
