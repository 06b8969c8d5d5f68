// JournalScan: the forward walk over runs.csv that every reader of the
// journal shares (the station's follower, the shift report): the header's
// columns found by name, then each whole record handed over as the cells of
// the columns the reader asked for. A record cut short (a power cut while it
// was written) and a line that begins with no run id never count. The file
// is read in pieces, so memory does not grow with its size.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>
#include "journal/csvread.h"

class JournalScan {
public:
    // names: the columns wanted, as the header names them.
    explicit JournalScan(std::vector<std::string> names);
    virtual ~JournalScan() = default;
    JournalScan(const JournalScan&) = delete;
    JournalScan& operator=(const JournalScan&) = delete;

    // Takes the whole records of data, which follows the last byte taken
    // (atStart: the file's first byte). Returns the bytes taken; the rest is
    // handed again, with what follows it, to the next call.
    size_t Take(const char* data, size_t size, bool atStart);
    // Forgets the header: the next Take reads a file from its start.
    void Reset();

    // Reads file from offset to its end; offset ends past the last whole
    // record. False when a read fails (what was taken stays taken).
    bool ReadFrom(HANDLE file, std::uint64_t& offset);

protected:
    // One whole record: cells[i] is the cell of names[i] (begin null when the
    // header lacks that column). reachedDevice: a stage's time is recorded.
    virtual void OnRecord(const CsvSpan* cells, bool reachedDevice) = 0;

private:
    void ReadHeader(const std::vector<CsvSpan>& header);
    void TakeRecord(const char* line, const char* lineEnd);

    std::vector<std::string> m_names;
    bool m_headerRead = false;
    int m_count = 0;                   // the header's cells
    std::vector<int> m_wantedAt;       // by column: the index in m_names, or -1
    std::vector<char> m_isStageMs;     // by column: a stage's time
    std::vector<CsvSpan> m_cells;      // by wanted name, for the record at hand
};

// "2024-05-17T09:03:04.120Z" as a FILETIME; zero when it is not one.
FILETIME ParseIsoUtc(const std::string& text);
// The same for a cell where it stands.
FILETIME CsvCellTime(const CsvSpan& cell);
// UTF-8 to UTF-16.
std::wstring WideFromUtf8(const std::string& utf8);
