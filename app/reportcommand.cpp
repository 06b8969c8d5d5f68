#include "app/reportcommand.h"
#include "app/exitcode.h"
#include "app/stationinfo.h"
#include "journal/journal.h"
#include "journal/journalplace.h"
#include "platform/localtime.h"
#include "report/shiftreport.h"

namespace {

constexpr ULONGLONG kDay = 864000000000ull;   // FILETIME ticks

// The local calendar time a whole day after t (a summer-time change between
// them moves the UTC moment, not the calendar one).
bool NextDay(const SYSTEMTIME& t, SYSTEMTIME& next)
{
    FILETIME ft{};
    if (!::SystemTimeToFileTime(&t, &ft))
        return false;
    ft = TicksFileTime(FileTimeTicks(ft) + kDay);
    return ::FileTimeToSystemTime(&ft, &next) != FALSE;
}

unsigned DayNumber(const SYSTEMTIME& t)
{
    return t.wYear * 10000u + t.wMonth * 100u + t.wDay;
}

} // namespace

bool ReportRange(const Switches& switches, ULONGLONG nowUtc, ShiftRange& range)
{
    range.from = switches.hasFrom ? 0 : LocalMidnightBefore(nowUtc);
    if (switches.hasFrom ? !LocalToUtc(switches.from, range.from) : range.from == 0)
        return false;
    range.to = nowUtc;
    // A day before /from's day, taken in whole, still ends no later than
    // /from begins: days typed the wrong way round are refused all the same.
    if (switches.hasTo && switches.toIsDate && switches.hasFrom &&
        DayNumber(switches.to) < DayNumber(switches.from))
        return false;
    if (switches.hasTo) {
        SYSTEMTIME to = switches.to;
        if (switches.toIsDate && !NextDay(switches.to, to))
            return false;
        if (!LocalToUtc(to, range.to))
            return false;
    }
    return range.to >= range.from;
}

int MakeReport(const Switches& switches, const std::wstring& folder)
{
    ShiftReportRequest request;
    if (!ReportRange(switches, UtcNowTicks(), request.range))
        return EXIT_UNKNOWN_SWITCH;
    for (const std::wstring& path : switches.journals)
        request.journals.push_back({ path, true });
    if (request.journals.empty()) {
        // The journal usbubp.ini names; none there yet is a station that never ran.
        const JournalPlace place = ReadJournalPlace(folder + L"usbubp.ini", folder);
        request.journals.push_back({ Journal(place.folder).FilePath(), false });
    }
    request.output = switches.reportPath;
    request.madeOn = StationName();
    std::wstring error;
    switch (MakeShiftReport(request, error)) {
    case ShiftReportResult::written: return EXIT_OK;
    case ShiftReportResult::journalUnreadable: return EXIT_JOURNAL_UNWRITABLE;
    case ShiftReportResult::reportUnwritable: return EXIT_REPORT_UNWRITABLE;
    }
    return EXIT_REPORT_UNWRITABLE;
}
