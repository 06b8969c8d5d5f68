/*
 * Finds records and cells in a buffer of journal bytes and turns cells back into the recorded
 * text. ParseCsvRecord yields spans that point into the buffer, so the buffer must outlive them;
 * CsvCellText makes a copy. CsvRecordExtent looks only for a record's end, and relies on
 * CsvBeginsWithRunId to spot a new record inside a quote left open.
 */
#include "journal/csvread.h"
#include <cstring>

namespace {

constexpr std::size_t kRunIdChars = 36;

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::size_t ParseCsvRecord(const char* p, const char* end, std::vector<CsvSpan>& cells)
{
    cells.clear();
    const char* const start = p;
    for (;;) {
        CsvSpan cell;
        if (p < end && *p == '"') {
            cell.quoted = true;
            cell.begin = ++p;
            p = CsvClosingQuote(p, end);
            // A quote in the buffer's last byte may be the first of a doubled pair, so it cannot
            // be taken as closing yet.
            if (!p || p + 1 == end)
                return 0;   // not closed yet, or the next byte decides
            cell.size = static_cast<std::size_t>(p - cell.begin);
            ++p;
            // Anything between the closing quote and the cell's end is not
            // the writer's: passed over.
            while (p < end && *p != ',' && *p != '\r' && *p != '\n')
                ++p;
        } else {
            cell.begin = p;
            while (p < end && *p != ',' && *p != '\r' && *p != '\n')
                ++p;
            cell.size = static_cast<std::size_t>(p - cell.begin);
        }
        // The cells found so far stay in the vector, so a caller must look at the returned 0
        // before using them.
        if (p >= end)
            return 0;
        cells.push_back(cell);
        if (*p == ',') {
            ++p;
            continue;
        }
        // The line ends here: CR LF, or a lone LF; a lone CR is taken as an end too.
        if (*p == '\r') {
            // A CR in the last byte may still be followed by its LF; ending here would leave that
            // LF to start the next record.
            if (p + 1 >= end)
                return 0;
            p += p[1] == '\n' ? 2 : 1;
        } else {
            ++p;
        }
        return static_cast<std::size_t>(p - start);
    }
}

bool CsvGuardedFirst(char ch)
{
    // strchr also matches the string's terminator, so a zero byte has to be ruled out first.
    return ch != '\0' && std::strchr("=+-@\t\r'", ch) != nullptr;
}

std::string CsvCellText(const CsvSpan& cell)
{
    std::string text;
    if (cell.quoted) {
        text.reserve(cell.size);
        for (std::size_t i = 0; i < cell.size; ++i) {
            text += cell.begin[i];
            // Skips the second quote of a pair: a""b reads as a"b.
            if (cell.begin[i] == '"' && i + 1 < cell.size && cell.begin[i + 1] == '"')
                ++i;
        }
    } else {
        text.assign(cell.begin, cell.size);
    }
    // The guard goes only when a guarded character follows: '=1 becomes =1 and ''x becomes 'x, but
    // 'abc stays whole.
    if (text.size() >= 2 && text[0] == '\'' && CsvGuardedFirst(text[1]))
        text.erase(0, 1);
    return text;
}

bool CsvCellIs(const CsvSpan& cell, const std::string& utf8)
{
    if (!cell.quoted && (cell.size == 0 || cell.begin[0] != '\''))
        return cell.size == utf8.size() && std::memcmp(cell.begin, utf8.data(), cell.size) == 0;
    return CsvCellText(cell) == utf8;
}

int CsvBeginsWithRunId(const char* p, const char* end)
{
    if (static_cast<std::size_t>(end - p) < kRunIdChars + 1)
        return -1;
    for (std::size_t i = 0; i < kRunIdChars; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? p[i] != '-' : !IsHex(p[i]))
            return 0;
    }
    return p[kRunIdChars] == ',' ? 1 : 0;
}

CsvExtent CsvRecordExtent(const char* p, const char* end)
{
    CsvExtent extent;
    const char* cut = nullptr;
    bool quoted = false;
    for (const char* q = p;;) {
        const char* nl = CsvFindByte(q, end, '\n');
        if (!nl)
            return extent;
        // A doubled quote flips the state twice and so leaves it unchanged, which spares looking
        // for pairs.
        for (const char* dq = CsvFindByte(q, nl, '"'); dq; dq = CsvFindByte(dq + 1, nl, '"'))
            quoted = !quoted;
        if (!quoted) {
            if (cut) {
                extent.cutAt = cut;
            } else {
                extent.end = nl + 1;
                // The test against p keeps an empty first line from reading the byte before the
                // record.
                extent.lineEnd = nl > p && nl[-1] == '\r' ? nl - 1 : nl;
            }
            return extent;
        }
        q = nl + 1;
        const int runId = CsvBeginsWithRunId(q, end);
        if (runId < 0)
            return extent;
        if (runId == 1) {
            // Only the first such line is kept as the cut. Quote counting restarts at each one,
            // and the cut is reported once a line end outside quotes follows.
            if (!cut)
                cut = q;
            quoted = false;
        }
    }
}
