#include "station/stationcounts.h"
#include <algorithm>
#include <cstdio>

namespace {

ULONGLONG Ticks(const FILETIME& ft)
{
    return ULONGLONG{ ft.dwHighDateTime } << 32 | ft.dwLowDateTime;
}

bool IsZero(const FILETIME& ft)
{
    return ft.dwLowDateTime == 0 && ft.dwHighDateTime == 0;
}

} // namespace

ULONGLONG RunMs(const StationRun& run)
{
    if (IsZero(run.ended) || IsZero(run.started) || Ticks(run.ended) < Ticks(run.started))
        return 0;
    return (Ticks(run.ended) - Ticks(run.started)) / 10000;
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
    std::swprintf(text, 32, L"%.1f %%", 100.0 * verified / (verified + failed));
    return text;
}

std::wstring RunCounts::MedianText() const
{
    if (verifiedMs.empty())
        return L"-";
    std::vector<ULONGLONG> sorted = verifiedMs;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const ULONGLONG median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    return DurationText(median);
}

RunCounts CountSince(const std::vector<StationRun>& runs, const FILETIME& since)
{
    RunCounts counts;
    for (const StationRun& run : runs) {
        const FILETIME& when = IsZero(run.ended) ? run.started : run.ended;
        if (Ticks(when) >= Ticks(since))
            counts.Add(run);
    }
    return counts;
}

FILETIME LocalMidnightUtc()
{
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    local.wHour = local.wMinute = local.wSecond = local.wMilliseconds = 0;
    SYSTEMTIME utc{};
    FILETIME ft{};
    if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !::SystemTimeToFileTime(&utc, &ft))
        ft = FILETIME{};
    return ft;
}

std::wstring DurationText(ULONGLONG ms)
{
    const ULONGLONG s = (ms + 500) / 1000;
    wchar_t text[48];
    if (s < 60)
        std::swprintf(text, 48, L"%llu s", s);
    else if (s < 3600)
        std::swprintf(text, 48, L"%llu min %llu s", s / 60, s % 60);
    else
        std::swprintf(text, 48, L"%llu h %llu min", s / 3600, s / 60 % 60);
    return text;
}

std::wstring ShortDuration(ULONGLONG ms)
{
    const ULONGLONG s = (ms + 500) / 1000;
    wchar_t text[32];
    std::swprintf(text, 32, L"%llu:%02llu", s / 60, s % 60);
    return text;
}
