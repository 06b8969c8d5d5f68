// JournalFollower: what a station window needs from the line's shared run
// journal, kept up to date cheaply: which boards were verified (on any
// station writing there), and this station's own runs. One forward scan
// builds it (rows are in no time order across stations, and cells may hold
// quoted line breaks, so the file is never read backwards); later only the
// bytes appended since are read, resuming at a line that begins with a run
// id. Records are walked as every reader walks them (journalscan.h): a
// record cut short (a power cut while it was written) never counts. A file that shrank or was replaced is scanned again
// from its start.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>
#include "journal/csvread.h"
#include "journal/journalscan.h"
#include "journal/runrecord.h"

// One run of this station as the journal holds it.
struct StationRun {
    FILETIME started{};       // UTC
    FILETIME ended{};         // UTC; zero when the run never ended (interrupted)
    RunOutcome outcome = RunOutcome::none;
    bool reachedDevice = false;   // a stage's time is recorded
    std::wstring boardId;
};

// Where a board was last verified.
struct VerifiedBoard {
    std::wstring station;
    FILETIME ended{};         // UTC
};

// The latest verified run of the serial among whole journal lines (such as
// the outbox's records, which the journal may not have yet), by the
// follower's rules; false if none.
bool FindVerifiedInLines(const std::vector<std::string>& lines, const std::wstring& serial, VerifiedBoard& found);

// The boards verified, by upper-case serial (UTF-8): open addressing, so that
// the hundreds of thousands of boards of a line's journal cost no allocation
// each (short serials live in the slot itself).
class BoardIndex {
public:
    struct Entry {
        std::string key;
        int station = -1;     // the follower's list of stations; -1: its own
        FILETIME ended{};
        bool used = false;
    };
    // The entry of key, made (unused until filled) when there is none.
    Entry& At(const std::string& key);
    const Entry* Find(const std::string& key) const;
    void Clear();

private:
    size_t Home(const std::string& key) const;
    void Grow();
    std::vector<Entry> m_slots;   // a power of two of them
    size_t m_used = 0;
};

class JournalFollower : private JournalScan {
public:
    // path: runs.csv; station: this station's name, as its records carry it.
    JournalFollower(std::wstring path, std::wstring station);

    // Reads what was appended since the last call (all of it the first time,
    // or when the file shrank or is another file now). False, keeping what
    // was known, when the file cannot be read now; a journal not made yet is
    // an empty one.
    bool Update();

    // The board verified under this serial, case ignored; false if none.
    bool FindVerified(const std::wstring& serial, VerifiedBoard& found) const;
    // This station's runs, in the order the journal holds them.
    const std::vector<StationRun>& Runs() const { return m_runs; }
    // Bytes of the file taken so far.
    std::uint64_t Offset() const { return m_offset; }

private:
    void Reset();
    void OnRecord(const CsvSpan* cells, bool reachedDevice) override;
    int StationIndex(const std::string& name);

    std::wstring m_path;
    std::wstring m_station;
    std::string m_stationUtf8;
    std::uint64_t m_offset = 0;         // the end of the last whole record taken
    DWORD m_volume = 0;
    std::uint64_t m_fileIndex = 0;
    BoardIndex m_verified;
    std::vector<std::string> m_stations;                   // the other stations' names (UTF-8)
    std::vector<StationRun> m_runs;
};
