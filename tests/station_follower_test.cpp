// Reading the line's journal back as a station window follows it: records
// split as the writer wrote them (quoted commas, quotes and line breaks), the
// formula guard taken off, boards verified on any station found without
// regard to case, this station's runs kept; then only what was appended,
// and the whole file again when it shrank or was replaced.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "config_station.h"
#include "journal/csvread.h"
#include "journal/csvrow.h"
#include "journal/journal.h"
#include "station/journalfollower.h"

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

// A run's journal line.
std::string RunLine(const wchar_t* station, const wchar_t* board, bool verified, int minutesAgo)
{
    RunRecord r;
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
    return CsvRecordLine(r);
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

} // namespace
