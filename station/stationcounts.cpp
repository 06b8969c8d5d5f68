/*
 * Sorts runs into verified, failed and refused and turns the tallies into the texts the station
 * window shows. CountSince picks the runs by time and feeds them to Add, which the window also
 * calls directly for its own session.
 */
#include "station/stationcounts.h"
#include <algorithm>
#include <cstdio>
#include "platform/localtime.h"

namespace {

bool IsZero(const FILETIME& ft)
{
    return ft.dwLowDateTime == 0 && ft.dwHighDateTime == 0;
}

} // namespace

ULONGLONG RunMs(const StationRun& run)
{
    if (IsZero(run.ended) || IsZero(run.started) || FileTimeTicks(run.ended) < FileTimeTicks(run.started))
        return 0;
    // FILETIME counts steps of 100 ns, so 10000 of them make a millisecond.
    return (FileTimeTicks(run.ended) - FileTimeTicks(run.started)) / 10000;
}

void RunCounts::Add(const StationRun& run)
{
    switch (ClassOfRun(run.outcome, run.reachedDevice)) {
    case RunClass::verified:
        ++verified;
        verifiedMs.push_back(RunMs(run));
        break;
    case RunClass::failed:
        ++failed;
        break;
    case RunClass::refused:
        ++refused;
        break;
    case RunClass::notCounted:
        break;
    }
}

std::wstring RunCounts::YieldText() const
{
    if (verified + failed == 0)
        return L"-";
    wchar_t text[32];
    // 69 verified and 1 failed give 98.571, shown as 98.6 %.
    std::swprintf(text, 32, L"%.1f %%", 100.0 * verified / (verified + failed));
    return text;
}

std::wstring RunCounts::MedianText() const
{
    if (verifiedMs.empty())
        return L"-";
    return DurationText(MedianMs(verifiedMs));
}

RunCounts CountSince(const std::vector<StationRun>& runs, const FILETIME& since)
{
    RunCounts counts;
    for (const StationRun& run : runs) {
        const FILETIME& when = IsZero(run.ended) ? run.started : run.ended;
        if (FileTimeTicks(when) >= FileTimeTicks(since))
            counts.Add(run);
    }
    return counts;
}

FILETIME LocalMidnightUtc()
{
    return TicksFileTime(LocalMidnightBefore(UtcNowTicks()));
}

std::wstring ShortDuration(ULONGLONG ms)
{
    // Rounded before it is split, so the seconds never read 60: 113500 ms become 114 s and 1:54,
    // and 59500 ms become 1:00.
    const ULONGLONG s = (ms + 500) / 1000;
    wchar_t text[32];
    std::swprintf(text, 32, L"%llu:%02llu", s / 60, s % 60);
    return text;
}
