// Reading runs.csv back, as a station reads the line's shared journal: one
// record at a time from a buffer of the file's bytes, RFC 4180 quoting
// undone, and the writer's formula guard undone, so a cell reads as the text
// that was recorded.
#pragma once
#include <cstddef>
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
