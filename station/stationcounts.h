// The station's counts: verified and failed boards, the yield and the median
// time of a verified board, over the runs since a moment (the day's local
// midnight) or over a window's own runs. Which run counts as what is the
// journal's rule (ClassOfRun): runs refused before the device are counted
// apart and lower no yield; the yield is verified over verified and failed.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "journal/journalindex.h"
#include "journal/runclass.h"

struct RunCounts {
    int verified = 0;
    int failed = 0;
    int refused = 0;                     // ended before any device call
    std::vector<ULONGLONG> verifiedMs;   // how long each verified run took

    void Add(const StationRun& run);
    // "98.6 %", or "-" before any run counted.
    std::wstring YieldText() const;
    // "1 min 52 s", or "-" before any verified run.
    std::wstring MedianText() const;
};

// The counts of the runs that ended (started, for a run that never ended)
// at or after since.
RunCounts CountSince(const std::vector<StationRun>& runs, const FILETIME& since);
// The last local midnight, in UTC.
FILETIME LocalMidnightUtc();
// How long a run took; 0 when it never ended.
ULONGLONG RunMs(const StationRun& run);
// "1:54": minutes and seconds, as the list of recent runs shows it.
std::wstring ShortDuration(ULONGLONG ms);
