// The journal's columns and the writing of one run record as one line of
// runs.csv: UTF-8, CRLF, RFC 4180 quoting, and a leading ' on any text cell
// that a spreadsheet would otherwise take for a formula.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>
#include "journal/runrecord.h"

// The column names in file order. Columns are only ever added at the end.
const std::vector<std::string>& JournalColumns();

// The UTF-8 byte-order mark written when the file is created.
extern const char kUtf8Bom[3];

// The header line, CRLF included.
std::string CsvHeaderLine();

// One record as one line, CRLF included. Empty cells stand for what is not
// known: stages never reached, images never opened, values never set.
std::string CsvRecordLine(const RunRecord& record);

// The pieces the line is made of.
std::string ToUtf8(const std::wstring& text);
// A text cell: guarded against formulas, then quoted where RFC 4180 needs it.
std::string CsvTextCell(const std::string& utf8);
// "2024-05-17T09:03:04.120Z"; empty for a zero FILETIME (never set).
std::string IsoUtc(const FILETIME& utc);
// Milliseconds with three decimals ("1234.567"), from microseconds.
std::string Milliseconds(std::uint64_t micros);
// Bytes / 10^6 / seconds with two decimals; empty when no time passed.
std::string MegabytesPerSecond(std::uint64_t bytes, std::uint64_t micros);
