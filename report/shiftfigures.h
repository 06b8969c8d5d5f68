// The shift's figures from one or more run journals: which runs fall in a
// time range, how they count (the journal's run classes and board rule),
// yields, cycle times, and what each chart and the failed-board table show.
// Each journal is streamed twice in pieces: once for the runs in the range,
// once for the earlier and later runs of those boards (a board's first run
// may lie before the range, a verified retry after it). Memory grows with
// the runs in the range, not with the journals.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "journal/runclass.h"
#include "journal/runrecord.h"

struct ShiftRange {
    ULONGLONG from = 0;   // UTC, FILETIME ticks; a run is in when from <= started < to
    ULONGLONG to = 0;
};

// A journal to read; one not there is an empty journal when it was not asked
// for by name (a station that never ran), else an error.
struct ShiftJournal {
    std::wstring path;
    bool named = false;
};

// A run in the range, as its last whole line has it.
struct ShiftRun {
    ULONGLONG started = 0, ended = 0;   // UTC ticks; 0: not recorded
    RunOutcome outcome = RunOutcome::none;
    RunClass cls = RunClass::notCounted;
    int station = -1, imageSet = -1;   // indices into the figures' lists
    std::string board;                    // its key (BoardKey); a run without one: "\n" + run id
    std::string boardId;                  // as typed, the guard undone
    std::string failedStage, failedCall, detail;
    float mbps[STAGE_COUNT] = {};         // < 0: not recorded
};

// One bar of the failure Pareto: a stage and the outcome it ended on.
struct FailureKind {
    std::string stage;    // "" before any stage
    std::string reason;   // the outcome's journal name
    int runs = 0;
};

// A column of the per-hour charts: a UTC hour (or a local day, for long
// ranges) and what each station did in it.
struct ShiftBucket {
    ULONGLONG start = 0;             // UTC ticks
    std::wstring label;              // local "14:00", or "12-17" for a day
    std::vector<int> verified, failed;          // runs, by station
    std::vector<int> firstRuns, firstVerified;  // boards whose first run fell here, by station
};

struct ShiftFigures {
    ShiftRange range;
    std::vector<std::string> stations;   // sorted
    std::vector<std::string> versions;   // sorted
    struct ImageSet {
        std::string text;                // three 16-digit fingerprints
        int boards = 0;
    };
    std::vector<ImageSet> imageSets;

    int boards = 0, runs = 0, retries = 0, refused = 0, interrupted = 0;
    int firstPassBoards = 0, firstPassVerified = 0;   // boards whose first run is in the range
    int finalVerified = 0;                            // boards whose last run in the range verified
    std::vector<ULONGLONG> cycleMs;                   // counted runs with both times
    ULONGLONG spanTicks = 0;                          // first start to last end of counted runs

    std::vector<ShiftBucket> buckets;
    std::vector<FailureKind> failures;                // most first
    // Mean MB/s by station, then stage; < 0 where no run recorded one.
    std::vector<std::vector<double>> meanMbps;

    std::vector<ShiftRun> failed;                     // class failed, oldest first
    std::vector<char> failedVerifiedLater;            // by failed run: a later run of the board verified
};

enum class ShiftReadResult { ok, journalUnreadable };

// Reads the journals and computes the figures; error: the journal and why.
ShiftReadResult ReadShift(const std::vector<ShiftJournal>& journals, const ShiftRange& range, ShiftFigures& figures,
                          std::wstring& error);
