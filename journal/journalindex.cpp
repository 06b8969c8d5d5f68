/*
 * Keeps an in-memory digest of the shared run journal by reading only the bytes added since the
 * last look. Update decides whether the file at the path is still the one already read; the base
 * scan then hands each whole record to OnRecord, which feeds a hash table of verified boards and a
 * list of this station's runs. FindVerified answers from that table without touching the disk.
 * Offset, table, station names and runs describe one file and are dropped together.
 */
#include "journal/journalindex.h"
#include <algorithm>
#include <cstring>
#include <cwctype>
#include "journal/csvread.h"
#include "journal/csvrow.h"
#include "journal/longpath.h"
#include "journal/runclass.h"
#include "platform/handle.h"

namespace {

bool Later(const FILETIME& a, const FILETIME& b)
{
    return ::CompareFileTime(&a, &b) > 0;
}

} // namespace

// The order of these names fixes cells[0] to cells[4] in OnRecord. m_stationUtf8 is made from
// m_station because station has been moved from by then, which needs m_station declared first.
JournalFollower::JournalFollower(std::wstring path, std::wstring station)
    : JournalScan({ "started_utc", "ended_utc", "outcome", "station", "board_id" }),
      m_path(std::move(path)), m_station(std::move(station)), m_stationUtf8(ToUtf8(m_station))
{
}

// Table entries hold indexes into m_stations, so neither may be cleared alone. The volume and file
// index can stay: Update compares them only when m_offset is not 0.
void JournalFollower::Reset()
{
    JournalScan::Reset();
    m_offset = 0;
    m_verified.Clear();
    m_stations.clear();
    m_runs.clear();
}

bool JournalFollower::Update()
{
    UniqueFile file(longpath::Create(m_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
    if (!file) {
        const DWORD e = ::GetLastError();
        // A folder gone from a journal already read is a share that went
        // away, not an empty journal: what was read stays, and the next read
        // goes on from there.
        if (e != ERROR_FILE_NOT_FOUND && (e != ERROR_PATH_NOT_FOUND || m_offset != 0))
            return false;
        Reset();
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info))
        return false;
    const std::uint64_t index = std::uint64_t{ info.nFileIndexHigh } << 32 | info.nFileIndexLow;
    const std::uint64_t size = std::uint64_t{ info.nFileSizeHigh } << 32 | info.nFileSizeLow;
    // Another file under the name, or one that lost bytes: nothing known holds.
    if (m_offset != 0 && (index != m_fileIndex || info.dwVolumeSerialNumber != m_volume || size < m_offset))
        Reset();
    m_fileIndex = index;
    m_volume = info.dwVolumeSerialNumber;
    // A half-written record at the end keeps size above m_offset, so it is read again from its
    // start at each call until it is whole.
    if (size == m_offset)
        return true;

    return ReadFrom(file.get(), m_offset);
}

void JournalFollower::OnRecord(const CsvSpan* cells, bool reached)
{
    const CsvSpan& started = cells[0];
    const CsvSpan& ended = cells[1];
    const CsvSpan& outcome = cells[2];
    const CsvSpan& station = cells[3];
    const CsvSpan& board = cells[4];
    if (!outcome.begin || !station.begin)
        return;
    const RunOutcome result = OutcomeFromName(CsvCellText(outcome));
    const bool ours = CsvCellIs(station, m_stationUtf8);
    if (result != RunOutcome::verified && !ours)
        return;
    const FILETIME endedAt = CsvCellTime(ended);
    // An empty board id must not reach At, where an empty key marks a free slot.
    if (result == RunOutcome::verified && board.begin && board.size > 0) {
        BoardIndex::Entry& known = m_verified.At(BoardKey(CsvCellText(board)));
        // Equal times let the row further down the file win. An end time that does not parse is
        // zero, so such a row never displaces a dated one.
        if (!known.used || !Later(known.ended, endedAt)) {
            known.used = true;
            known.station = ours ? -1 : StationIndex(CsvCellText(station));
            known.ended = endedAt;
        }
    }
    if (ours) {
        StationRun run;
        run.started = CsvCellTime(started);
        run.ended = endedAt;
        run.outcome = result;
        run.reachedDevice = reached;
        run.boardId = board.begin ? WideFromUtf8(CsvCellText(board)) : std::wstring();
        m_runs.push_back(std::move(run));
    }
}

int JournalFollower::StationIndex(const std::string& name)
{
    for (size_t i = 0; i < m_stations.size(); ++i)
        if (m_stations[i] == name)
            return static_cast<int>(i);
    m_stations.push_back(name);
    return static_cast<int>(m_stations.size()) - 1;
}

bool JournalFollower::FindVerified(const std::wstring& serial, VerifiedBoard& found) const
{
    const BoardIndex::Entry* known = m_verified.Find(BoardKey(ToUtf8(serial)));
    if (!known)
        return false;
    found.station = known->station < 0 ? m_station : WideFromUtf8(m_stations[static_cast<size_t>(known->station)]);
    found.ended = known->ended;
    return true;
}

bool FindVerifiedInLines(const std::vector<std::string>& lines, const std::wstring& serial, VerifiedBoard& found)
{
    const std::vector<std::string>& columns = JournalColumns();
    // A name absent from JournalColumns would yield columns.size(), one past the last cell, so the
    // four looked up here must stay among its names.
    auto column = [&](const char* name) {
        return static_cast<size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
    };
    const size_t outcome = column("outcome"), board = column("board_id"), ended = column("ended_utc"),
                 station = column("station");
    const std::string key = BoardKey(ToUtf8(serial));
    bool any = false;
    std::vector<CsvSpan> cells;
    for (const std::string& line : lines) {
        if (ParseCsvRecord(line.data(), line.data() + line.size(), cells) != line.size() ||
            cells.size() != columns.size() || OutcomeFromName(CsvCellText(cells[outcome])) != RunOutcome::verified ||
            BoardKey(CsvCellText(cells[board])) != key)
            continue;
        const FILETIME at = CsvCellTime(cells[ended]);
        if (!any || Later(at, found.ended)) {
            found.station = WideFromUtf8(CsvCellText(cells[station]));
            found.ended = at;
            any = true;
        }
    }
    return any;
}

size_t BoardIndex::Home(const std::string& key) const
{
    std::uint64_t h = 1469598103934665603ull;   // FNV-1a
    for (unsigned char c : key)
        h = (h ^ c) * 1099511628211ull;
    // The mask stands in for a modulo only while the slot count is a power of two. With no slots
    // it would be all ones, hence the test for empty in Find.
    return static_cast<size_t>(h) & (m_slots.size() - 1);
}

// The reference holds until the next At or Clear, as growing moves the slots.
BoardIndex::Entry& BoardIndex::At(const std::string& key)
{
    // Keeps a quarter of the slots free, so the probe loops here and in Find end at a free one.
    // With 4096 slots the 3072nd key still fits (12288 > 12288 is false); the 3073rd doubles the
    // table first.
    if ((m_used + 1) * 4 > m_slots.size() * 3)
        Grow();
    for (size_t i = Home(key);; i = (i + 1) & (m_slots.size() - 1)) {
        Entry& e = m_slots[i];
        if (!e.used && e.key.empty()) {
            e.key = key;
            ++m_used;
            return e;
        }
        if (e.key == key)
            return e;
    }
}

const BoardIndex::Entry* BoardIndex::Find(const std::string& key) const
{
    if (m_slots.empty())
        return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & (m_slots.size() - 1)) {
        const Entry& e = m_slots[i];
        if (e.key.empty())
            return nullptr;
        if (e.key == key)
            return e.used ? &e : nullptr;
    }
}

void BoardIndex::Grow()
{
    std::vector<Entry> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 4096 : old.size() * 2, Entry());
    m_used = 0;
    for (Entry& e : old) {
        if (e.key.empty())
            continue;
        // A key's place depends on the mask, so each is placed afresh. At cannot grow again here:
        // m_used restarts at 0 and the table has doubled.
        Entry& moved = At(e.key);
        moved = std::move(e);
    }
}

void BoardIndex::Clear()
{
    m_slots.clear();
    m_used = 0;
}
