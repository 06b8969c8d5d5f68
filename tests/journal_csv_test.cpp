// One run record as one line of runs.csv: each case changes a record and
// names the cells it must give, exactly as written (quotes included); every
// other cell must be what an untouched record gives.
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "journal/csvrow.h"

namespace {

// The columns are a contract with every spreadsheet and script that reads the
// file: only ever added at the end, never renamed or reordered.
const char kHeader[] =
    "run_id,started_utc,ended_utc,outcome,failed_stage,failed_call,return_code,mismatch_offset,detail,"
    "station,user,tool_version,library_sha256,loader_file,loader_bytes,loader_sha256,writer_file,writer_bytes,"
    "writer_sha256,writer_target,disk_file,disk_bytes,disk_sha256,sysdisk_file,sysdisk_bytes,sysdisk_sha256,"
    "loader_ms,loader_mbps,writer_ms,writer_mbps,disk_write_ms,disk_write_mbps,disk_verify_ms,disk_verify_mbps,"
    "sysdisk_write_ms,sysdisk_write_mbps,sysdisk_verify_ms,sysdisk_verify_mbps,board_id\r\n";

TEST(JournalCsv, Header)
{
    EXPECT_EQ(CsvHeaderLine(), kHeader);
    // The cases below match cells to columns by position through this list, so it has to stay in
    // step with the header text.
    EXPECT_EQ(JournalColumns().size(), 39u);
    EXPECT_EQ(JournalColumns().back(), "board_id");
}

// Splits a line into its cells as written (quotes kept); false when the line
// is not one RFC 4180 record ending in CRLF.
bool RawCells(const std::string& line, std::vector<std::string>* cells)
{
    // Cells from an earlier call are dropped first. When the result is false, the vector may hold
    // the cells read before the malformed spot.
    cells->clear();
    std::string cell;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (quoted) {
            cell += ch;
            if (ch == '"') {
                // A doubled quote is data: both characters are kept and the index steps over the
                // second, so the cell stays open. The text "a""b" therefore comes out as one cell
                // of six characters.
                if (i + 1 < line.size() && line[i + 1] == '"')
                    cell += line[++i];
                else
                    quoted = false;
            }
        } else if (ch == '"') {
            if (!cell.empty())
                return false;   // a quote inside an unquoted cell
            quoted = true;
            cell += ch;
        } else if (ch == ',') {
            // An empty cell is pushed too, so a,,b gives three cells and the positions still line
            // up with the columns.
            cells->push_back(cell);
            cell.clear();
        } else if (ch == '\r' && i + 2 == line.size() && line[i + 1] == '\n') {
            // The last cell has no comma behind it and is pushed here. CRLF ends the record only
            // as the final two characters of the line.
            cells->push_back(cell);
            return true;
        } else if (ch == '\r' || ch == '\n') {
            // Outside quotes, a lone CR or LF, or a CRLF with text behind it, would split the
            // record in two.
            return false;
        } else {
            cell += ch;
        }
    }
    // Reached when the text runs out before a closing CRLF, also when a quoted cell was never
    // closed.
    return false;
}

void Base(RunRecord& r)
{
    r.runId = L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    // SYSTEMTIME puts the day of the week before the day: 4 is Thursday, 29 the day. The leap day
    // shows the date is carried through correctly, and 7 ms must be padded to .007.
    SYSTEMTIME st{ 2024, 2, 4, 29, 23, 59, 58, 7 };
    ::SystemTimeToFileTime(&st, &r.started);
}

std::map<std::string, std::string> BaseCells()
{
    // Each column gets a key, blank or not, which lets the Cells test tell a misspelled column
    // name from one that is merely empty.
    std::map<std::string, std::string> m;
    for (const std::string& c : JournalColumns())
        m[c] = "";
    m["run_id"] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    m["started_utc"] = "2024-02-29T23:59:58.007Z";
    m["outcome"] = "interrupted";   // a record that has seen nothing yet
    return m;
}

struct CsvCase {
    const char* name;
    std::function<void(RunRecord&)> change;
    std::map<std::string, std::string> cells;   // those that differ from the base
};

// googletest prints a failing case's parameter through this operator; the name is readable where
// the struct's function and map would not be.
std::ostream& operator<<(std::ostream& os, const CsvCase& c) { return os << c.name; }

const std::vector<CsvCase> kCases = {
    { "Untouched", [](RunRecord&) {}, {} },
    { "VerifiedKeepsFirstFailure",
      [](RunRecord& r) {
          // Again the day of the week comes third: Friday, 1 March. The 999 ms must be written in
          // full, not rounded up to the next second.
          SYSTEMTIME st{ 2024, 3, 5, 1, 0, 0, 1, 999 };
          ::SystemTimeToFileTime(&st, &r.ended);
          r.station = L"vm";
          r.user = L"root";
          r.toolVersion = L"1.2.3.4";
          r.librarySha256 = std::wstring(64, L'c');
          r.writerTarget = L"SPI0";
          r.images[IMAGE_DISK].file = L"disk.fsf";
          r.images[IMAGE_DISK].opened = true;
          // The largest value of 32 unsigned bits; a signed conversion on the way to the cell
          // would show it as -1.
          r.images[IMAGE_DISK].bytes = 4294967295u;
          r.images[IMAGE_DISK].sha256 = std::string(64, 'e');
          r.stages[STAGE_DISK_WRITE].reached = true;
          // Bytes per microsecond equal decimal megabytes per second: 40000000 / 1000000 gives
          // 40.00, and the time is shown as 1000.000 ms.
          r.stages[STAGE_DISK_WRITE].micros = 1000000;
          r.stages[STAGE_DISK_WRITE].bytesMoved = 40000000;
          // The good verdict set below decides the outcome cell, yet the stage, call, code and
          // detail noted here must remain in the row.
          r.NoteFailure(STAGE_DISK_WRITE, RunOutcome::transfer_failed, "TQ38M61Program", true, 3,
                        L"The device refused the write.");
          r.verdictShown = true;
          r.verdictOk = true;
      },
      { { "ended_utc", "2024-03-01T00:00:01.999Z" }, { "outcome", "verified" }, { "failed_stage", "disk_write" },
        { "failed_call", "TQ38M61Program" }, { "return_code", "3" }, { "detail", "The device refused the write." },
        { "station", "vm" }, { "user", "root" }, { "tool_version", "1.2.3.4" },
        { "library_sha256", std::string(64, 'c') }, { "writer_target", "SPI0" }, { "disk_file", "disk.fsf" },
        { "disk_bytes", "4294967295" }, { "disk_sha256", std::string(64, 'e') }, { "disk_write_ms", "1000.000" },
        { "disk_write_mbps", "40.00" } } },
    { "MismatchAtOffsetZero",
      [](RunRecord& r) {
          // With no call name and the flag false, failed_call and return_code stay blank; the 0
          // passed as code must not appear.
          r.NoteFailure(STAGE_DISK_VERIFY, RunOutcome::verify_mismatch, "", false, 0, L"");
          // Offset 0 is a real position and must be written as 0, not left blank. The later 77
          // must not replace it, as the first mismatch counts.
          r.NoteMismatch(0);
          r.NoteMismatch(77);
          r.verdictShown = true;
      },
      { { "outcome", "verify_mismatch" }, { "failed_stage", "disk_verify" }, { "mismatch_offset", "0" } } },
    { "CancelledNamesStageUnderWay",
      [](RunRecord& r) {
          // No failure is noted here, so failed_stage must come from cancelledStage and detail
          // from endDetail.
          r.cancelled = true;
          r.cancelledStage = STAGE_WRITER;
          r.endDetail = L"Cancelled by the operator.";
      },
      { { "outcome", "cancelled" }, { "failed_stage", "writer" }, { "detail", "Cancelled by the operator." } } },
    { "StageTimes",
      [](RunRecord& r) {
          r.stages[STAGE_LOADER] = { true, 1234567, 1234567 };        // 1234.567 ms, 1.00 MB/s
          // A time of 0 leaves no speed to divide out, so the mbps cell is blank while the ms cell
          // still reads 0.000.
          r.stages[STAGE_WRITER] = { true, 0, 16384 };                // too quick to time
          // Here the division works, 0 bytes in 3 microseconds, so the speed is 0.00 rather than
          // blank.
          r.stages[STAGE_SYSDISK_VERIFY] = { true, 3, 0 };            // reached, moved nothing
          r.stages[STAGE_DISK_VERIFY] = { true, 1000, 1234567 };      // 1234.567 MB/s rounds to 1234.57
          r.stages[STAGE_SYSDISK_WRITE] = { false, 500, 500 };        // never reached: nothing shown
      },
      { { "loader_ms", "1234.567" }, { "loader_mbps", "1.00" }, { "writer_ms", "0.000" }, { "writer_mbps", "" },
        { "sysdisk_verify_ms", "0.003" }, { "sysdisk_verify_mbps", "0.00" }, { "disk_verify_ms", "1.000" },
        { "disk_verify_mbps", "1234.57" } } },
    { "QuotingCommaQuoteLineBreaks",
      [](RunRecord& r) {
          r.images[IMAGE_LOADER].file = L"a,b.bin";
          r.images[IMAGE_WRITER].file = L"say \"hi\".bin";
          r.endDetail = L"two\r\nlines";
          r.cancelled = true;
          // A lone CR or a lone LF forces quoting just as a CRLF does, since RawCells, like other
          // readers, takes either as a break outside quotes.
          r.user = L"cr\ronly";
          r.station = L"lf\nonly";
          // One quote becomes four: the character doubled, then the enclosing pair.
          r.boardId = L"\"";
      },
      { { "loader_file", "\"a,b.bin\"" }, { "writer_file", "\"say \"\"hi\"\".bin\"" },
        { "detail", "\"two\r\nlines\"" }, { "outcome", "cancelled" }, { "user", "\"cr\ronly\"" },
        { "station", "\"lf\nonly\"" }, { "board_id", "\"\"\"\"" } } },
    { "FormulaGuard",
      [](RunRecord& r) {
          r.images[IMAGE_LOADER].file = L"-rf.bin";
          r.images[IMAGE_WRITER].file = L"=HYPERLINK(\"x\").bin";
          r.images[IMAGE_DISK].file = L"+1.fsf";
          r.images[IMAGE_SYSDISK].file = L"@SUM(A1).fsf";
          // The apostrophe is put in before quoting, so it lands inside the quotes: =1,2 becomes
          // "'=1,2".
          r.boardId = L"=1,2";
          r.user = L"a=b";   // only the first character counts
          // A leading tab or CR is guarded like a formula sign. Only the CR also needs quotes.
          r.station = L"\t=1+1";
          r.toolVersion = L"\r=1";
          // The guard is for text: the number -5 stays as it is, while the detail, which also
          // starts with a minus sign, gets the apostrophe.
          r.NoteFailure(STAGE_LOADER, RunOutcome::device_not_found, "TQ38M61Open", true, -5, L"-no device");
      },
      { { "loader_file", "'-rf.bin" }, { "writer_file", "\"'=HYPERLINK(\"\"x\"\").bin\"" },
        { "disk_file", "'+1.fsf" }, { "sysdisk_file", "'@SUM(A1).fsf" }, { "board_id", "\"'=1,2\"" },
        { "user", "a=b" }, { "station", "'\t=1+1" }, { "tool_version", "\"'\r=1\"" },
        { "outcome", "device_not_found" }, { "failed_stage", "loader" },
        { "failed_call", "TQ38M61Open" }, { "return_code", "-5" }, { "detail", "'-no device" } } },
    { "NonAsciiAsUtf8",
      [](RunRecord& r) {
          // The last character lies outside the 16-bit range, so on Windows it is a surrogate pair
          // that must become one four-byte sequence. The expected literal is split after \xbc
          // because the f of the next word would be read as another hex digit.
          r.images[IMAGE_DISK].file = L"Pr\u00fcfung \u20ac \U0001F600.fsf";
          r.user = L"\u00e9t\u00e9";
      },
      { { "disk_file", "Pr\xc3\xbc" "fung \xe2\x82\xac \xf0\x9f\x98\x80.fsf" }, { "user", "\xc3\xa9t\xc3\xa9" } } },
    { "OpenedEmptyFileAndUnopenedFile",
      [](RunRecord& r) {
          r.images[IMAGE_LOADER].file = L"empty.bin";
          // Opened with no bytes gives a size of 0; the writer image below was not opened, so its
          // size is blank although bytes is set.
          r.images[IMAGE_LOADER].opened = true;
          r.images[IMAGE_WRITER].file = L"locked.bin";
          r.images[IMAGE_WRITER].bytes = 99;   // never opened: the size is not known
          r.NoteFailure(STAGE_WRITER, RunOutcome::file_error, "CreateFileW", true, 32, L"The file is in use.");
      },
      { { "loader_file", "empty.bin" }, { "loader_bytes", "0" }, { "writer_file", "locked.bin" },
        { "outcome", "file_error" }, { "failed_stage", "writer" }, { "failed_call", "CreateFileW" },
        { "return_code", "32" }, { "detail", "The file is in use." } } },
};

class JournalCsvLine : public ::testing::TestWithParam<CsvCase> {};

TEST_P(JournalCsvLine, Cells)
{
    RunRecord r;
    Base(r);
    GetParam().change(r);
    const std::string line = CsvRecordLine(r);

    std::vector<std::string> cells;
    ASSERT_TRUE(RawCells(line, &cells)) << line;
    const std::vector<std::string>& columns = JournalColumns();
    ASSERT_EQ(cells.size(), columns.size()) << line;

    std::map<std::string, std::string> expected = BaseCells();
    for (const auto& kv : GetParam().cells) {
        // Without this check, a misspelled column would add a key that the loop over the columns
        // never looks at, and the case would pass untested.
        ASSERT_TRUE(expected.count(kv.first)) << "no column " << kv.first;
        expected[kv.first] = kv.second;
    }
    // The position in the line picks the column name, so a cell written in the wrong place fails
    // even when its value is right.
    for (size_t i = 0; i < columns.size(); ++i)
        EXPECT_EQ(cells[i], expected[columns[i]]) << "column " << columns[i];
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Journal, JournalCsvLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CsvCase>& p) { return std::string(p.param.name); });

}  // namespace
