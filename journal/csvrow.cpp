/*
 * Formats a RunRecord as one CSV line of the journal, and builds the header line to match. Cells
 * are told apart by position alone, so MakeColumns and CsvRecordLine must list the same cells in
 * the same order. Text passes through CsvTextCell, whose guard and quotes CsvCellText takes off
 * again. The run id has to stay the first cell, because the reader recognises a record by it.
 */
#include "journal/csvrow.h"
#include "journal/csvread.h"
#include <cinttypes>
#include <cstdio>

namespace {

// Indexed by image number, so the order must follow the RunImage constants. A missing entry would
// be null, and building a string from it in MakeColumns is undefined.
const char* const kImagePrefix[IMAGE_COUNT] = { "loader", "writer", "disk", "sysdisk" };

std::vector<std::string> MakeColumns()
{
    std::vector<std::string> c = {
        "run_id", "started_utc", "ended_utc", "outcome", "failed_stage", "failed_call", "return_code",
        "mismatch_offset", "detail", "station", "user", "tool_version", "library_sha256",
    };
    for (int i = 0; i < IMAGE_COUNT; ++i) {
        const std::string p = kImagePrefix[i];
        c.push_back(p + "_file");
        c.push_back(p + "_bytes");
        c.push_back(p + "_sha256");
        // This extra column follows the writer's own three; CsvRecordLine has the same test at the
        // same place.
        if (i == IMAGE_WRITER)
            c.push_back("writer_target");
    }
    for (int s = 0; s < STAGE_COUNT; ++s) {
        const std::string p = StageName(static_cast<RunStage>(s));
        c.push_back(p + "_ms");
        c.push_back(p + "_mbps");
    }
    c.push_back("board_id");
    return c;
}

// Cells joined by commas. Text cells go through CsvTextCell; numbers and
// times this program formats itself never need guarding or quoting.
class LineBuilder {
public:
    void Text(const std::wstring& text) { Raw(CsvTextCell(ToUtf8(text))); }
    void Text(const std::string& utf8) { Raw(CsvTextCell(utf8)); }
    void Raw(const std::string& cell)
    {
        // Counts cells instead of testing for an empty line, because a blank first cell still
        // needs a comma after it.
        if (m_cells++)
            m_line += ',';
        m_line += cell;
    }
    std::string Finish() { return m_line + "\r\n"; }

private:
    std::string m_line;
    size_t m_cells = 0;
};

}  // namespace

// Three bytes with no terminating zero, so it must be written by size and not as a C string.
const char kUtf8Bom[3] = { '\xEF', '\xBB', '\xBF' };

const std::vector<std::string>& JournalColumns()
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const std::vector<std::string> columns = MakeColumns();
    return columns;
}

std::string CsvHeaderLine()
{
    LineBuilder b;
    for (const std::string& name : JournalColumns())
        b.Raw(name);
    return b.Finish();
}

std::string ToUtf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int wlen = static_cast<int>(text.size());
    // The first call only measures. The length is passed explicitly, so no terminator is counted,
    // and an empty text has to return earlier because the function fails on a length of 0.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wlen, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wlen, &out[0], n, nullptr, nullptr);
    return out;
}

std::string CsvTextCell(const std::string& utf8)
{
    std::string cell = utf8;
    // Text from outside (file names above all) must never become a formula;
    // spreadsheets skip a leading tab or carriage return before looking. A
    // leading ' is guarded too, so that a reader can always take the guard
    // off again (CsvCellText).
    if (!cell.empty() && CsvGuardedFirst(cell[0]))
        cell.insert(cell.begin(), '\'');
    // The guard is already in place here, so it ends up inside the quotes: =a,b becomes "'=a,b".
    // The reader undoes the two in the opposite order.
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    std::string quoted = "\"";
    for (char ch : cell) {
        if (ch == '"')
            quoted += '"';
        quoted += ch;
    }
    return quoted + '"';
}

std::string IsoUtc(const FILETIME& utc)
{
    SYSTEMTIME st{};
    // A zero time means not set and gives a blank cell; converted, it would read as a date in
    // 1601.
    if ((utc.dwLowDateTime == 0 && utc.dwHighDateTime == 0) || !::FileTimeToSystemTime(&utc, &st))
        return std::string();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond, st.wMilliseconds);
    return buf;
}

std::string Milliseconds(std::uint64_t micros)
{
    char buf[32];
    // The remainder is padded to three digits: 1234567 gives 1234.567, and 5 gives 0.005.
    std::snprintf(buf, sizeof buf, "%" PRIu64 ".%03u", micros / 1000, static_cast<unsigned>(micros % 1000));
    return buf;
}

std::string MegabytesPerSecond(std::uint64_t bytes, std::uint64_t micros)
{
    // No rate can be worked out for a time of 0, so the cell stays blank and the division is
    // avoided.
    if (micros == 0)
        return std::string();
    // bytes / 10^6 / (micros / 10^6) is bytes per microsecond, rounded to 1/100.
    const std::uint64_t hundredths = (bytes * 100 + micros / 2) / micros;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRIu64 ".%02u", hundredths / 100, static_cast<unsigned>(hundredths % 100));
    return buf;
}

std::string CsvRecordLine(const RunRecord& r)
{
    LineBuilder b;
    b.Text(r.runId);
    b.Raw(IsoUtc(r.started));
    b.Raw(IsoUtc(r.ended));
    b.Text(std::string(OutcomeName(r.Outcome())));
    b.Text(std::string(StageName(r.FailedStage())));
    b.Text(r.first.call);
    // A negative answer is a number, not a formula: written as it is.
    b.Raw(r.first.hasCode ? std::to_string(r.first.code) : std::string());
    // Offset 0 is a real mismatch position, so a separate flag decides whether the cell is blank.
    b.Raw(r.hasMismatch ? std::to_string(r.mismatchOffset) : std::string());
    b.Text(r.Detail());
    b.Text(r.station);
    b.Text(r.user);
    b.Text(r.toolVersion);
    b.Text(r.librarySha256);
    for (int i = 0; i < IMAGE_COUNT; ++i) {
        const ImageRecord& img = r.images[i];
        b.Text(img.file);
        // An image that was opened and found empty shows 0, while one that was not opened shows a
        // blank.
        b.Raw(img.opened ? std::to_string(img.bytes) : std::string());
        b.Text(img.sha256);
        if (i == IMAGE_WRITER)
            b.Text(r.writerTarget);
    }
    for (const StageRecord& s : r.stages) {
        // A stage not reached still adds its two blank cells; leaving them out would shift the
        // later columns.
        b.Raw(s.reached ? Milliseconds(s.micros) : std::string());
        b.Raw(s.reached ? MegabytesPerSecond(s.bytesMoved, s.micros) : std::string());
    }
    b.Text(r.boardId);
    return b.Finish();
}
