/*
 * Holds the rules for counting runs and for showing their times. A RunRecord is reduced to its
 * outcome and whether any stage was reached, and both go to the other ClassOfRun, which decides.
 * The remaining functions are independent of each other and keep no state.
 */
#include "journal/runclass.h"
#include <algorithm>
#include <cwchar>
#include "journal/csvrow.h"
#include "journal/journalscan.h"

RunClass ClassOfRun(RunOutcome outcome, bool reachedDevice)
{
    switch (outcome) {
    case RunOutcome::verified:
        return RunClass::verified;
    // Nothing is known of how far it went: the board may be half written.
    case RunOutcome::interrupted:
        return RunClass::failed;
    case RunOutcome::cancelled:
    case RunOutcome::none:
        return RunClass::notCounted;
    // Only the remaining failures depend on the device: a file_error before any stage is refused,
    // after one it is failed.
    default:
        return reachedDevice ? RunClass::failed : RunClass::refused;
    }
}

RunClass ClassOfRun(const RunRecord& record)
{
    bool reached = false;
    for (const StageRecord& stage : record.stages)
        reached = reached || stage.reached;
    return ClassOfRun(record.Outcome(), reached);
}

std::string BoardKey(const std::string& utf8)
{
    // ASCII serials (nearly all) directly, others through the system's table.
    std::string key = utf8;
    bool ascii = true;
    for (char& c : key) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            // The key may be half upper-cased by now; it is dropped, and the conversion starts
            // again from utf8.
            break;
        }
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (ascii)
        return key;
    std::wstring wide = WideFromUtf8(utf8);
    if (!wide.empty())
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), static_cast<int>(wide.size()), &wide[0],
                        static_cast<int>(wide.size()), nullptr, nullptr, 0);
    return ToUtf8(wide);
}

ULONGLONG MedianMs(std::vector<ULONGLONG> ms)
{
    if (ms.empty())
        return 0;
    // The list is a copy, as nth_element reorders it. For 40, 10, 30, 20 the upper middle is 30,
    // the largest before it is 20, and the median is 25.
    const size_t n = ms.size();
    std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(n / 2), ms.end());
    const ULONGLONG upper = ms[n / 2];
    if (n % 2)
        return upper;
    const ULONGLONG lower = *std::max_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(n / 2));
    return (lower + upper) / 2;
}

ULONGLONG NearestRankMs(std::vector<ULONGLONG> ms, int percent)
{
    if (ms.empty())
        return 0;
    // ceil(p * n / 100), at least 1: the rank, counted from 1.
    const size_t rank = std::max<size_t>(1, (static_cast<size_t>(percent) * ms.size() + 99) / 100);
    // The index is one below the rank: 90 percent of ten times gives (900 + 99) / 100 = 9, so
    // ms[8].
    std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(rank - 1), ms.end());
    return ms[rank - 1];
}

std::wstring DurationText(ULONGLONG ms)
{
    // Rounded before the unit is chosen, so 59600 ms reads "1 min 0 s" and not "60 s". From an
    // hour on the seconds are cut: 7559 s reads "2 h 5 min".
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
