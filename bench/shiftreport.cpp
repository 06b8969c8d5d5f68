// 8: the shift report at a line's scale: a journal of 200,000 rows from ten
// stations (46 days), the report of its last day and of all of it, each the
// whole work of /report (both reads of the journal, the figures, the page
// written), beside a plain read of the file; and the memory it took, which
// grows with the runs in the range, not with the journal.
#include <windows.h>
#include <psapi.h>
#include <algorithm>
#include <vector>
#include "bench/clock.h"
#include "bench/sections.h"
#include "journal/journal.h"
#include "platform/localtime.h"
#include "report/shiftreport.h"

namespace bench {

namespace {

constexpr int kRows = 200000;
constexpr ULONGLONG kDay = 864000000000ull;
constexpr double kGoalSeconds = 2.0;

double PeakMiB()
{
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &pmc, sizeof pmc);
    return static_cast<double>(pmc.PeakWorkingSetSize) / (1 << 20);
}

} // namespace

void ShiftReport()
{
    Say("8. The shift report from a journal of %d rows (10 stations, one run every 20 s)\n", kRows);
    const std::wstring folder = WriteLineJournal(L"kv-bench-report", kRows);
    const std::wstring path = Journal(folder).FilePath();
    const double before = PeakMiB();
    struct Range {
        const char* name;
        ULONGLONG days;
    };
    for (const Range& r : { Range{ "the last day", 1 }, Range{ "all 46 days", 47 } }) {
        ShiftReportRequest request;
        request.journals.push_back({ path, true });
        request.range.to = UtcNowTicks();
        request.range.from = request.range.to - r.days * kDay;
        request.output = folder + L"\\report.html";
        request.madeOn = L"bench";
        std::vector<double> seconds;
        for (int round = 0; round < 3; ++round) {
            std::wstring error;
            const Clock clock;
            const ShiftReportResult result = MakeShiftReport(request, error);
            seconds.push_back(clock.Seconds());
            if (result != ShiftReportResult::written)
                Say("   the report failed: %ls\n", error.c_str());
        }
        std::sort(seconds.begin(), seconds.end());
        const double plain = PlainRead(path);
        WIN32_FILE_ATTRIBUTE_DATA page{};
        ::GetFileAttributesExW(request.output.c_str(), GetFileExInfoStandard, &page);
        Say("   %-13s report %.3f s (median of 3; goal <= %.1f s: %s), plain read of the file %.3f s, ratio %.1f; "
            "page %.0f KiB\n",
            r.name, seconds[1], kGoalSeconds, seconds[1] <= kGoalSeconds ? "met" : "MISSED", plain, seconds[1] / plain,
            page.nFileSizeLow / 1024.0);
        Say("   %-13s peak working set %.1f MiB (%.1f MiB before the reports)\n", "", PeakMiB(), before);
    }
    Say("\n");
    ::DeleteFileW((folder + L"\\report.html").c_str());
    ::DeleteFileW(path.c_str());
}

} // namespace bench
