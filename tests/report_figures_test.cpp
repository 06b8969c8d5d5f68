// The shift's figures from journals written as the program writes them: which
// line of a run counts, which runs a board's first and last are (outside the
// range too), what is counted apart, the range's edges, and the page's escaping.
#include <gtest/gtest.h>
#include <cstdio>
#include <map>
#include <string>
#include "config_station.h"
#include "journal/csvrow.h"
#include "report/htmlreport.h"
#include "report/shiftfigures.h"

namespace {

// One record: the named cells, the others empty, each written as the writer writes text.
std::string Line(std::map<std::string, std::string> cells)
{
    std::string line;
    for (const std::string& col : JournalColumns())
        line += (line.empty() && col == JournalColumns().front() ? "" : ",") + CsvTextCell(cells[col]);
    return line + "\r\n";
}

// A run id (hex digits) told apart by a letter.
std::string Id(char c)
{
    char id[40];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", c - 'a' + 1, c - 'a' + 1);
    return id;
}

// A run: id letter, board, started and ended (day-hour of December 2026), outcome, whether it reached the device.
std::string Record(char id, const std::string& board, const char* started, const char* ended, const char* outcome,
                bool reached = true)
{
    std::map<std::string, std::string> c = { { "run_id", Id(id) }, { "board_id", board }, { "outcome", outcome },
                                             { "station", "LINE-1" } };
    c["started_utc"] = std::string("2026-12-") + started + ".000Z";
    if (ended)
        c["ended_utc"] = std::string("2026-12-") + ended + ".000Z";
    if (reached)
        c["loader_ms"] = "1200.000";
    if (std::string(outcome) != "verified") {
        c["failed_stage"] = reached ? "disk_write" : "";
        c["detail"] = "=cmd|' /C calc'!A0";
    }
    return Line(c);
}

ULONGLONG Utc(int day, int hour)
{
    SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    FILETIME ft{};
    ::SystemTimeToFileTime(&t, &ft);
    return ULONGLONG{ ft.dwHighDateTime } << 32 | ft.dwLowDateTime;
}

class ShiftFiguresFixture : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string hostile = "<b onmouseover=alert(1)>SN-2</b>";
        const std::string header = std::string(kUtf8Bom, 3) + CsvHeaderLine();
        // A board's first run the day before; a serial in another case.
        const std::string a = header + Record('a', "sn-1", "16T10:00:00", "16T10:02:00", "transfer_failed") +
                              Record('b', "SN-1", "17T08:00:00", "17T08:01:30", "verified") +
                              // A failure whose board verified after the range.
                              Record('c', hostile, "17T09:00:00", "17T09:02:00", "verify_mismatch") +
                              Record('d', hostile, "18T01:00:00", "18T01:01:00", "verified") +
                              // No serial: a board of its own.
                              Record('e', "", "17T10:00:00", "17T10:01:00", "verified") +
                              // Refused before the device, and cancelled: no board.
                              Record('f', "SN-4", "17T11:00:00", "17T11:00:01", "library_error", false) +
                              Record('g', "SN-5", "17T12:00:00", "17T12:00:30", "cancelled") +
                              // Interrupted: no end, no stage time, a failed board all the same.
                              Record('h', "SN-6", "17T13:00:00", nullptr, "interrupted", false) +
                              Record('i', "SN-7", "17T14:00:00", "17T14:01:00", "transfer_failed") +
                              // Cut by a power cut inside its quoted detail: the next record follows.
                              Id('j') + ",2026-12-17T15:00:00.000Z,,verified,,,,,\"half a sent\r\n" +
                              Record('k', "SN-8", "17T15:00:00", "17T15:02:00", "verified") +
                              // The range's edges: its first moment is in, the next day's first out.
                              Record('l', "SN-9", "17T00:00:00", "17T00:01:00", "verified") +
                              Record('m', "SN-10", "18T00:00:00", "18T00:01:00", "verified") +
                              // A retry in the range that failed after a verified run.
                              Record('n', "SN-9", "17T16:00:00", "17T16:03:00", "transfer_failed");
        // The run 'i' again, in a second journal: its last whole line counts.
        const std::string b = header + Record('i', "SN-7", "17T14:00:00", "17T14:01:00", "verified");
        station.Add(L"a.csv", a);
        station.Add(L"b.csv", b);
        journals = { { station.Folder() + L"a.csv", true }, { station.Folder() + L"b.csv", true } };
        range = { Utc(17, 0), Utc(18, 0) };
    }

    TempStation station;
    std::vector<ShiftJournal> journals;
    ShiftRange range;
};

TEST_F(ShiftFiguresFixture, CountsBoardsAndRunsByTheJournalsRules)
{
    ShiftFigures f;
    std::wstring error;
    ASSERT_EQ(ReadShift(journals, range, f, error), ShiftReadResult::ok) << testing::PrintToString(error);
    // Counted: b, c, e, h, i (verified at last), k, l, n.
    EXPECT_EQ(f.runs, 8);
    EXPECT_EQ(f.boards, 7);
    EXPECT_EQ(f.retries, 1);
    EXPECT_EQ(f.refused, 1);
    EXPECT_EQ(f.interrupted, 1);
    // First runs in the range: c (failed), e, h (failed), i, k, l; SN-1's was the day before.
    EXPECT_EQ(f.firstPassBoards, 6);
    EXPECT_EQ(f.firstPassVerified, 4);
    // Last in the range verified: SN-1, e, SN-7, SN-8; not the hostile one, SN-6 or SN-9.
    EXPECT_EQ(f.finalVerified, 4);
    // h never ended: no cycle time.
    EXPECT_EQ(f.cycleMs.size(), 7u);

    ASSERT_EQ(f.failed.size(), 3u);
    const char* boards[] = { "<b onmouseover=alert(1)>SN-2</b>", "SN-6", "SN-9" };
    const bool later[] = { true, false, false };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.failed[i].boardId, boards[i]) << i;
        EXPECT_EQ(f.failedVerifiedLater[i] != 0, later[i]) << boards[i];
    }
    EXPECT_EQ(f.failed[0].detail, "=cmd|' /C calc'!A0") << "the formula guard is undone";

    // On the page the serial and the detail stay text.
    const std::string html = ShiftReportHtml(f, ReportMeta());
    EXPECT_EQ(html.find("<b onmouseover"), std::string::npos);
    EXPECT_NE(html.find("&lt;b onmouseover=alert(1)&gt;SN-2&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(html.find("=cmd|&#39; /C calc&#39;!A0"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST_F(ShiftFiguresFixture, AJournalNotThere)
{
    ShiftFigures f;
    std::wstring error;
    // Asked for by name: an error that names it.
    journals.push_back({ station.Folder() + L"gone.csv", true });
    EXPECT_EQ(ReadShift(journals, range, f, error), ShiftReadResult::journalUnreadable);
    EXPECT_NE(error.find(L"gone.csv"), std::wstring::npos);
    // The station's own, never written yet: no runs.
    error.clear();
    EXPECT_EQ(ReadShift({ { station.Folder() + L"logs\\runs.csv", false } }, range, f, error), ShiftReadResult::ok);
    EXPECT_EQ(f.runs, 0);
    EXPECT_EQ(f.boards, 0);
    EXPECT_NE(ShiftReportHtml(f, ReportMeta()).find("id=\"no-runs\""), std::string::npos);
}

} // namespace
