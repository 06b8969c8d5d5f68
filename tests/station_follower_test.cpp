// Reading the line's journal back as a station window follows it: records
// split as the writer wrote them (quoted commas, quotes and line breaks), the
// formula guard taken off, boards verified on any station found without
// regard to case, this station's runs kept; then only what was appended,
// and the whole file again when it shrank or was replaced.
#include <gtest/gtest.h>
#include <windows.h>
#include <memory>
#include <string>
#include <vector>
#include "config_station.h"
#include "journal/csvread.h"
#include "journal/csvrow.h"
#include "journal/journal.h"
#include "journal/journalindex.h"

namespace {

struct CellCase {
    const char* name;
    std::string bytes;
    size_t taken;                      // 0: no whole record yet
    std::vector<std::string> cells;    // CsvCellText of each
};

std::ostream& operator<<(std::ostream& os, const CellCase& c) { return os << c.name; }

const CellCase kCells[] = {
    { "Plain", "a,b,c\r\nnext", 7, { "a", "b", "c" } },
    { "LoneLf", "a,,c\nnext", 5, { "a", "", "c" } },
    { "QuotedCommaQuoteAndLineBreak", "\"x,y\",\"say \"\"hi\"\"\",\"two\r\nlines\"\r\n", 33,
      { "x,y", "say \"hi\"", "two\r\nlines" } },
    { "GuardTakenOff", "'=1,'-x,''q,'plain,''\r\n", 23, { "=1", "-x", "'q", "'plain", "'" } },
    { "GuardInQuotes", "\"'=HYPERLINK(\"\"x\"\")\"\r\n", 22, { "=HYPERLINK(\"x\")" } },
    { "NoLineEndYet", "a,b", 0, {} },
    { "CrAtTheVeryEnd", "a,b\r", 0, {} },
    { "OpenQuote", "\"a\r\nb", 0, {} },
    { "QuoteAtTheVeryEnd", "\"a\"", 0, {} },
};

class JournalCells : public testing::TestWithParam<CellCase> {};

TEST_P(JournalCells, SplitAndRead)
{
    const CellCase& c = GetParam();
    std::vector<CsvSpan> cells;
    EXPECT_EQ(ParseCsvRecord(c.bytes.data(), c.bytes.data() + c.bytes.size(), cells), c.taken);
    if (c.taken == 0)
        return;
    std::vector<std::string> texts;
    for (const CsvSpan& cell : cells)
        texts.push_back(CsvCellText(cell));
    EXPECT_EQ(texts, c.cells);
}

INSTANTIATE_TEST_SUITE_P(, JournalCells, testing::ValuesIn(kCells),
                         [](const testing::TestParamInfo<CellCase>& i) { return std::string(i.param.name); });

// Whatever the writer writes reads back as it was.
TEST(JournalCellText, WhatTheWriterWritesReadsBack)
{
    for (const char* text : { "=SUM(A1)", "'=1", "''", "a,b", "two\r\nlines", "\ttab", "\rcr", "plain", "" }) {
        const std::string cell = CsvTextCell(text) + "\r\n";
        std::vector<CsvSpan> cells;
        ASSERT_EQ(ParseCsvRecord(cell.data(), cell.data() + cell.size(), cells), cell.size()) << cell;
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_EQ(CsvCellText(cells[0]), text) << cell;
    }
}

// The texts of the cells of [begin, end), one cursor step at a time.
std::vector<std::string> CursorTexts(const char* begin, const char* end)
{
    std::vector<std::string> texts;
    CsvCellCursor cursor(begin, end);
    for (CsvSpan cell; cursor.Next(cell);)
        texts.push_back(CsvCellText(cell));
    return texts;
}

// A record's extent counts quotes over its lines; a line inside an open
// quote that begins with a run id is the next record, and the one before it
// was cut there. Whole records are then read cell by cell.
TEST(JournalRecordExtent, LineEndsQuotedBreaksAndPowerCuts)
{
    const std::string a = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    const std::string b = "A0B1C2D3-E4F5-0617-2839-4a5b6c7d8e9f";
    const struct {
        const char* name;
        std::string bytes;
        long end;     // bytes of the whole record; -1: none
        long cutAt;   // where the next record begins; -1: not cut
        std::vector<std::string> cells;
    } cases[] = {
        { "CrLf", a + ",x,\"y,z\"\r\n" + b + ",n\r\n", 46, -1, { a, "x", "y,z" } },
        { "LoneLfGuardAndEmptyLast", a + ",'=1,\n", 42, -1, { a, "=1", "" } },
        { "QuotedLineBreak", a + ",\"two\r\nlines\"," + b + "\r\n", 88, -1, { a, "two\r\nlines", b } },
        { "CutInAQuotedCell", a + ",\"differs\r\n" + b + ",ok\r\n", -1, 47, {} },
        { "NoLineEndYet", a + ",x", -1, -1, {} },
        { "NextLineTooShortToTell", a + ",\"open\n0f1e", -1, -1, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* const p = c.bytes.data();
        const CsvExtent extent = CsvRecordExtent(p, p + c.bytes.size());
        EXPECT_EQ(extent.end ? extent.end - p : -1, c.end);
        EXPECT_EQ(extent.cutAt ? extent.cutAt - p : -1, c.cutAt);
        if (extent.end) {
            EXPECT_EQ(CursorTexts(p, extent.lineEnd), c.cells);
        }
    }
}

// The cursor over what a cut or hand-edited record holds.
TEST(JournalCellCursor, OddRecords)
{
    const struct {
        const char* name;
        std::string record;   // line end left off
        std::vector<std::string> cells;
    } cases[] = {
        { "Empty", "", { "" } },
        { "QuoteNeverClosed", "a,\"open,b", { "a", "open,b" } },
        { "AfterTheClosingQuote", "\"x\"junk,b", { "x", "b" } },
        { "DoubledQuoteLast", "\"say \"\"hi\"\"\"", { "say \"hi\"" } },
        { "LoneCrInACell", "a\rb,c", { "a\rb", "c" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CursorTexts(c.record.data(), c.record.data() + c.record.size()), c.cells);
    }
}

FILETIME MinutesAgo(int minutes)
{
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{};
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    t.QuadPart -= static_cast<ULONGLONG>(minutes) * 60 * 10000000;
    return FILETIME{ t.LowPart, t.HighPart };
}

// A run's record.
std::unique_ptr<RunRecord> Run(const wchar_t* station, const wchar_t* board, bool verified, int minutesAgo)
{
    auto run = std::make_unique<RunRecord>();
    RunRecord& r = *run;
    r.runId = NewRunId();
    r.station = station;
    r.boardId = board;
    r.started = MinutesAgo(minutesAgo + 2);
    r.ended = MinutesAgo(minutesAgo);
    r.verdictShown = true;
    r.verdictOk = verified;
    if (!verified)
        r.NoteFailure(STAGE_DISK_VERIFY, RunOutcome::verify_mismatch, "TQ38M61Read", true, 0,
                      L"differs,\r\n\"here\"");
    return run;
}

// ... as its journal line.
std::string RunLine(const wchar_t* station, const wchar_t* board, bool verified, int minutesAgo)
{
    return CsvRecordLine(*Run(station, board, verified, minutesAgo));
}

void AppendBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE f = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(f);
}

// Appended as the journal appends a record (the header first, into a new file).
JournalError Append(Journal& journal, const std::string& line)
{
    const JournalError e = journal.Probe();
    if (!e.Failed())
        AppendBytes(journal.FilePath(), line);
    return e;
}

TEST(JournalFollowerIndex, BoardsOfEveryStationAndRunsOfItsOwn)
{
    TempStation folder;
    Journal journal(folder.Folder() + L"logs");
    ASSERT_FALSE(Append(journal, RunLine(L"A", L"sn-1", true, 50)).Failed());
    ASSERT_FALSE(Append(journal, RunLine(L"B", L"SN-2", false, 40)).Failed());
    // A line a crash cut short: passed over, the records after it read.
    AppendBytes(journal.FilePath(), "0123,cut");
    ASSERT_FALSE(Append(journal, RunLine(L"B", L"=SN-3", true, 30)).Failed());
    ASSERT_FALSE(Append(journal, RunLine(L"A", L"SN-2", true, 20)).Failed());

    JournalFollower follower(journal.FilePath(), L"B");
    ASSERT_TRUE(follower.Update());
    VerifiedBoard found;
    ASSERT_TRUE(follower.FindVerified(L"SN-1", found));
    EXPECT_EQ(found.station, L"A");
    ASSERT_TRUE(follower.FindVerified(L"=sn-3", found)) << "the formula guard was not taken off";
    EXPECT_EQ(found.station, L"B");
    EXPECT_FALSE(follower.FindVerified(L"SN-9", found));
    // SN-2 failed on B, then was verified on A.
    ASSERT_TRUE(follower.FindVerified(L"sn-2", found));
    EXPECT_EQ(found.station, L"A");

    ASSERT_EQ(follower.Runs().size(), 2u);
    EXPECT_EQ(follower.Runs()[0].boardId, L"SN-2");
    EXPECT_EQ(follower.Runs()[0].outcome, RunOutcome::verify_mismatch);
    EXPECT_EQ(follower.Runs()[1].boardId, L"=SN-3");
    EXPECT_EQ(follower.Runs()[1].outcome, RunOutcome::verified);
}

ULONGLONG FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return ULONGLONG{ data.nFileSizeHigh } << 32 | data.nFileSizeLow;
}

// Only what was appended is read; a file that shrank or was replaced is read
// again from its start; a journal not made yet is an empty one.
TEST(JournalFollowerIndex, FollowsAppendsAndStartsAgainOnAnotherFile)
{
    TempStation folder;
    Journal journal(folder.Folder() + L"logs");
    JournalFollower follower(journal.FilePath(), L"B");
    ASSERT_TRUE(follower.Update());
    EXPECT_TRUE(follower.Runs().empty());

    ASSERT_FALSE(Append(journal, RunLine(L"B", L"SN-1", true, 9)).Failed());
    ASSERT_TRUE(follower.Update());
    ASSERT_EQ(follower.Runs().size(), 1u);
    const ULONGLONG first = follower.Offset();
    EXPECT_EQ(first, FileSize(journal.FilePath()));

    // Half a record appended: left for the next look.
    const std::string line = RunLine(L"B", L"SN-2", true, 8);
    AppendBytes(journal.FilePath(), line.substr(0, line.size() / 2));
    ASSERT_TRUE(follower.Update());
    EXPECT_EQ(follower.Runs().size(), 1u);
    EXPECT_EQ(follower.Offset(), first);
    AppendBytes(journal.FilePath(), line.substr(line.size() / 2));
    ASSERT_TRUE(follower.Update());
    ASSERT_EQ(follower.Runs().size(), 2u);
    EXPECT_EQ(follower.Runs()[1].boardId, L"SN-2");

    // Replaced by a journal that holds another run.
    ASSERT_TRUE(::DeleteFileW(journal.FilePath().c_str()));
    ASSERT_FALSE(Append(journal, RunLine(L"B", L"SN-7", false, 1)).Failed());
    ASSERT_TRUE(follower.Update());
    ASSERT_EQ(follower.Runs().size(), 1u);
    EXPECT_EQ(follower.Runs()[0].boardId, L"SN-7");
    VerifiedBoard gone;
    EXPECT_FALSE(follower.FindVerified(L"SN-1", gone));
}

// Records as the journal may hold them after a power cut or from a later
// version, each followed by whole ones: a cut record never counts (as in the
// journal's own reading), the records after it are read, every column is read
// at its header's place, and the follower's offset reaches the end.
enum class Kind {
    Verified,
    Failed,            // its detail a quoted cell with a comma, a line break and quotes
    CutInDetail,       // a failed run's record cut inside its detail: the quote stays open
    CutAfterStation,   // a verified run's record cut right after its station cell
    ExtraCell,         // verified, written by a later version with one more column at the end
};

struct Row {
    Kind kind;
    const wchar_t* station;
    const wchar_t* board;
};

struct DamageCase {
    const char* name;
    std::vector<Row> rows;       // in the journal when the follower first reads it
    std::vector<Row> appended;   // appended before it looks again
    std::vector<std::wstring> runs;          // station B's boards, in the journal's order
    std::vector<std::wstring> verified;      // found verified
    std::vector<std::wstring> notVerified;   // not found
};

std::ostream& operator<<(std::ostream& os, const DamageCase& c) { return os << c.name; }

const DamageCase kDamage[] = {
    { "CutInQuotedDetail",
      { { Kind::Verified, L"B", L"SN-1" }, { Kind::CutInDetail, L"B", L"SN-2" }, { Kind::Verified, L"A", L"SN-3" },
        { Kind::Failed, L"B", L"SN-4" }, { Kind::Verified, L"B", L"SN-5" } },
      {},
      { L"SN-1", L"SN-4", L"SN-5" },
      { L"SN-1", L"SN-3", L"SN-5" },
      { L"SN-2", L"SN-4" } },
    { "ThreeCutsInARow",
      { { Kind::CutInDetail, L"B", L"SN-1" }, { Kind::CutInDetail, L"A", L"SN-2" },
        { Kind::CutInDetail, L"B", L"SN-3" }, { Kind::Verified, L"B", L"SN-4" }, { Kind::Verified, L"A", L"SN-5" } },
      {},
      { L"SN-4" },
      { L"SN-4", L"SN-5" },
      { L"SN-1", L"SN-2", L"SN-3" } },
    { "CutLastThenTheNextAppended",
      { { Kind::Verified, L"B", L"SN-1" }, { Kind::CutInDetail, L"B", L"SN-2" } },
      { { Kind::Verified, L"B", L"SN-3" }, { Kind::Failed, L"A", L"SN-4" }, { Kind::Verified, L"A", L"SN-5" } },
      { L"SN-1", L"SN-3" },
      { L"SN-1", L"SN-3", L"SN-5" },
      { L"SN-2", L"SN-4" } },
    { "CutAfterItsStation",
      { { Kind::CutAfterStation, L"B", L"SN-1" }, { Kind::Verified, L"B", L"SN-2" } },
      {},
      { L"SN-2" },
      { L"SN-2" },
      { L"SN-1", L"B" } },
    { "ExtraColumnOfALaterVersion",
      { { Kind::ExtraCell, L"B", L"SN-1" }, { Kind::Verified, L"A", L"SN-2" }, { Kind::ExtraCell, L"A", L"SN-3" } },
      {},
      { L"SN-1" },
      { L"SN-1", L"SN-2", L"SN-3" },
      { L"EXTRA-1" } },
};

// Appends a row as the journal does: a whole record through the journal's
// own appender, a cut or extended one as bytes after the journal's probe;
// both end a line a crash left cut before they write.
void AppendRow(Journal& journal, const Row& row)
{
    const bool verified = row.kind != Kind::Failed && row.kind != Kind::CutInDetail;
    const std::unique_ptr<RunRecord> record = Run(row.station, row.board, verified, 5);
    std::string line = CsvRecordLine(*record);
    switch (row.kind) {
    case Kind::Verified:
    case Kind::Failed:
        ASSERT_FALSE(journal.Append(*record).Failed());
        return;
    case Kind::CutInDetail:
        ASSERT_NE(line.find("\"differs,"), std::string::npos);
        line.resize(line.find("\"differs,") + 5);
        break;
    case Kind::CutAfterStation: {
        size_t at = 0;
        for (int cell = 0; cell < 10; ++cell)
            at = line.find(',', at) + 1;
        line.resize(at - 1);
        ASSERT_EQ(line.substr(line.size() - 2), std::string(",") + ToUtf8(row.station));
        break;
    }
    case Kind::ExtraCell:
        line.insert(line.size() - 2, ",EXTRA-1");
        break;
    }
    ASSERT_FALSE(Append(journal, line).Failed());
}

class JournalFollowerDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(JournalFollowerDamage, CutRecordsNeverCountAndTheRestIsRead)
{
    const DamageCase& c = GetParam();
    TempStation folder;
    Journal journal(folder.Folder() + L"logs");
    for (const Row& row : c.rows)
        ASSERT_NO_FATAL_FAILURE(AppendRow(journal, row));
    JournalFollower follower(journal.FilePath(), L"B");
    ASSERT_TRUE(follower.Update());
    for (const Row& row : c.appended)
        ASSERT_NO_FATAL_FAILURE(AppendRow(journal, row));
    ASSERT_TRUE(follower.Update());

    std::vector<std::wstring> runs;
    for (const StationRun& run : follower.Runs())
        runs.push_back(run.boardId);
    EXPECT_EQ(runs, c.runs);
    VerifiedBoard found;
    for (const std::wstring& board : c.verified)
        EXPECT_TRUE(follower.FindVerified(board, found)) << ToUtf8(board);
    for (const std::wstring& board : c.notVerified)
        EXPECT_FALSE(follower.FindVerified(board, found)) << ToUtf8(board);
    EXPECT_EQ(follower.Offset(), FileSize(journal.FilePath()));
}

INSTANTIATE_TEST_SUITE_P(, JournalFollowerDamage, testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

} // namespace
