// Reading runs.csv back, as a station reads the line's shared journal: one
// record at a time from a buffer of the file's bytes, RFC 4180 quoting
// undone, and the writer's formula guard undone, so a cell reads as the text
// that was recorded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// One cell as it stands in the buffer.
struct CsvSpan {
    const char* begin = nullptr;
    std::size_t size = 0;
    bool quoted = false;   // between double quotes; "" inside stands for "
};

// Splits the record at p, ending at end (exclusive), into cells. Returns the
// bytes the record takes, its line end (CR LF, or LF alone) included; 0 when
// the buffer holds no whole record (its line end, outside quotes, not yet
// there), and nothing is taken.
std::size_t ParseCsvRecord(const char* p, const char* end, std::vector<CsvSpan>& cells);

// The text of a cell: quotes undone, then the formula guard (a ' the writer
// put before =, +, -, @, a tab, a carriage return or a ') taken off.
std::string CsvCellText(const CsvSpan& cell);

// Whether text guarded by the writer begins with ch; the writer guards these.
bool CsvGuardedFirst(char ch);

// Whether the cell's text is utf8; a plain cell (no quotes, no guard) is
// compared where it stands, without a copy.
bool CsvCellIs(const CsvSpan& cell, const std::string& utf8);

// The first c in [p, end), eight bytes at a time; null when there is none.
inline const char* CsvFindByte(const char* p, const char* end, char c);

// The quote that closes a quoted cell whose text begins at p: the first one
// not doubled; null when [p, end) holds none. A quote in the last byte is
// returned: only the byte after end could say it is doubled.
inline const char* CsvClosingQuote(const char* p, const char* end);

// Whether a journal record begins at p: its run id (8-4-4-4-12 hex digits)
// and a comma. -1, undecided, while fewer bytes than that are there.
int CsvBeginsWithRunId(const char* p, const char* end);

// How far the journal record at p (which begins with a run id) goes: to a
// line end outside quotes, quotes counted over the whole record. A cell cut
// by a power cut stays open: the appender ends the cut line, and the next
// record follows inside the open quote. So a line inside a quoted cell that
// begins with a run id is a record of its own, read by the same rule from
// its start; the record at p was cut there and never counts.
struct CsvExtent {
    const char* lineEnd = nullptr;   // where the whole record's CR LF or LF begins
    const char* end = nullptr;       // just past it
    const char* cutAt = nullptr;     // the record was cut: the next one begins here
};
// Neither end nor cutAt: the buffer does not hold enough to tell yet.
CsvExtent CsvRecordExtent(const char* p, const char* end);

// The cells of one whole record (its line end left off), one after another,
// nothing allocated. A quote never closed runs to the record's end; what
// stands between a closing quote and the next comma is passed over.
class CsvCellCursor {
public:
    CsvCellCursor(const char* record, const char* recordEnd) : m_p(record), m_end(recordEnd) {}
    // The next cell; false after the last.
    bool Next(CsvSpan& cell);

private:
    const char* m_p;
    const char* m_end;
    bool m_done = false;
};

// Defined here so that a scan over every cell of a large journal pays no call
// for each cell.

inline const char* CsvFindByte(const char* p, const char* end, char c)
{
    // Eight bytes at once: a zero byte in v ^ pattern is a c.
    const std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t pattern = ones * static_cast<unsigned char>(c);
    while (end - p >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        v ^= pattern;
        if ((v - ones) & ~v & (ones << 7))
            break;
        p += 8;
    }
    for (; p < end; ++p)
        if (*p == c)
            return p;
    return nullptr;
}

inline const char* CsvClosingQuote(const char* p, const char* end)
{
    for (;;) {
        const char* q = CsvFindByte(p, end, '"');
        if (!q || q + 1 == end || q[1] != '"')
            return q;
        p = q + 2;
    }
}

inline bool CsvCellCursor::Next(CsvSpan& cell)
{
    if (m_done)
        return false;
    cell = CsvSpan();
    if (m_p < m_end && *m_p == '"') {
        cell.quoted = true;
        cell.begin = ++m_p;
        const char* q = CsvClosingQuote(m_p, m_end);
        m_p = q ? q : m_end;
        cell.size = static_cast<std::size_t>(m_p - cell.begin);
        if (m_p < m_end)
            ++m_p;
    } else {
        cell.begin = m_p;
    }
    const char* comma = CsvFindByte(m_p, m_end, ',');
    m_p = comma ? comma : m_end;
    if (!cell.quoted)
        cell.size = static_cast<std::size_t>(m_p - cell.begin);
    if (m_p < m_end)
        ++m_p;
    else
        m_done = true;
    return true;
}
