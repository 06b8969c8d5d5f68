#include "journal/journalindex.h"
#include <algorithm>
#include <cstring>
#include <cwctype>
#include "journal/csvread.h"
#include "journal/csvrow.h"
#include "journal/longpath.h"
#include "platform/handle.h"

namespace {

constexpr DWORD kReadBytes = 1 << 20;

std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

// Serials are compared without regard to case, as Windows compares names:
// ASCII ones (nearly all) directly, others through the system's table.
std::string CaseKey(const std::string& utf8)
{
    std::string key = utf8;
    bool ascii = true;
    for (char& c : key) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (ascii)
        return key;
    std::wstring wide = Wide(utf8);
    if (!wide.empty())
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), static_cast<int>(wide.size()), &wide[0],
                        static_cast<int>(wide.size()), nullptr, nullptr, 0);
    return ToUtf8(wide);
}

unsigned Digits(const char* p, int n)
{
    unsigned v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return ~0u;
        v = v * 10 + static_cast<unsigned>(p[i] - '0');
    }
    return v;
}

bool Later(const FILETIME& a, const FILETIME& b)
{
    return ::CompareFileTime(&a, &b) > 0;
}

// Days from 1601-01-01 to the date (proleptic Gregorian).
long long DaysSince1601(unsigned y, unsigned m, unsigned d)
{
    // Days from 0000-03-01, then the difference to 1601-01-01.
    const long long yy = static_cast<long long>(y) - (m <= 2 ? 1 : 0);
    const long long era = yy / 400;
    const long long yoe = yy - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 584694;
}

FILETIME ParseIso(const char* p, size_t size)
{
    FILETIME ft{};
    // 2024-05-17T09:03:04.120Z
    if (size != 24 || p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':' || p[19] != '.' ||
        p[23] != 'Z')
        return ft;
    const unsigned parts[] = { Digits(p, 4), Digits(p + 5, 2), Digits(p + 8, 2), Digits(p + 11, 2),
                               Digits(p + 14, 2), Digits(p + 17, 2), Digits(p + 20, 3) };
    for (unsigned v : parts)
        if (v == ~0u)
            return ft;
    if (parts[0] < 1601 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31 || parts[3] > 23 ||
        parts[4] > 59 || parts[5] > 60)
        return ft;
    const long long seconds =
        DaysSince1601(parts[0], parts[1], parts[2]) * 86400 + parts[3] * 3600ll + parts[4] * 60ll + parts[5];
    const unsigned long long ticks = static_cast<unsigned long long>(seconds) * 10000000ull + parts[6] * 10000ull;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

FILETIME CellTime(const CsvSpan& cell)
{
    if (!cell.quoted)
        return ParseIso(cell.begin, cell.size);
    const std::string text = CsvCellText(cell);
    return ParseIso(text.data(), text.size());
}

} // namespace

FILETIME ParseIsoUtc(const std::string& text)
{
    return ParseIso(text.data(), text.size());
}

JournalFollower::JournalFollower(std::wstring path, std::wstring station)
    : m_path(std::move(path)), m_station(std::move(station)), m_stationUtf8(ToUtf8(m_station))
{
}

void JournalFollower::Reset()
{
    m_offset = 0;
    m_headerRead = false;
    m_cols = Columns();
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
    if (size == m_offset)
        return true;

    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(m_offset);
    if (!::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN))
        return false;
    std::vector<char> buffer(kReadBytes * 2);
    size_t held = 0;   // bytes of buffer not taken yet
    for (;;) {
        if (buffer.size() - held < kReadBytes)
            buffer.resize(held + kReadBytes);   // one record longer than what is held
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer.data() + held, kReadBytes, &got, nullptr))
            return false;
        if (got == 0)
            break;
        held += got;
        const size_t taken = Take(buffer.data(), held, m_offset == 0);
        m_offset += taken;
        std::memmove(buffer.data(), buffer.data() + taken, held - taken);
        held -= taken;
    }
    return true;
}

size_t JournalFollower::Take(const char* data, size_t size, bool atStart)
{
    const char* p = data;
    const char* const end = data + size;
    if (!m_headerRead) {
        if (atStart && size >= sizeof kUtf8Bom && std::memcmp(p, kUtf8Bom, sizeof kUtf8Bom) == 0)
            p += sizeof kUtf8Bom;
        std::vector<CsvSpan> cells;
        const size_t n = ParseCsvRecord(p, end, cells);
        if (n == 0)
            return 0;
        for (size_t i = 0; i < cells.size(); ++i) {
            const std::string name = CsvCellText(cells[i]);
            const int col = static_cast<int>(i);
            if (name == "started_utc") m_cols.started = col;
            else if (name == "ended_utc") m_cols.ended = col;
            else if (name == "outcome") m_cols.outcome = col;
            else if (name == "station") m_cols.station = col;
            else if (name == "board_id") m_cols.board = col;
            m_cols.isStageMs.push_back(0);
            for (int s = 0; s < STAGE_COUNT; ++s)
                if (name == std::string(StageName(static_cast<RunStage>(s))) + "_ms")
                    m_cols.isStageMs.back() = 1;
        }
        m_cols.count = static_cast<int>(cells.size());
        m_headerRead = true;
        p += n;
    }
    while (p < end) {
        const int runId = CsvBeginsWithRunId(p, end);
        if (runId < 0)
            break;
        if (runId == 0) {
            // Not a record's beginning (a line a crash cut, say): on to the next line.
            const char* nl = CsvFindByte(p, end, '\n');
            if (!nl)
                break;
            p = nl + 1;
            continue;
        }
        const CsvExtent extent = CsvRecordExtent(p, end);
        if (extent.cutAt) {
            p = extent.cutAt;
            continue;
        }
        if (!extent.end)
            break;
        TakeRecord(p, extent.lineEnd);
        p = extent.end;
    }
    return static_cast<size_t>(p - data);
}

void JournalFollower::TakeRecord(const char* line, const char* lineEnd)
{
    CsvSpan started, ended, outcome, station, board;
    CsvCellCursor cells(line, lineEnd);
    CsvSpan cell;
    // Every column at its header's place; a record with fewer cells than
    // the header was cut, and cells a later version added are left alone.
    // A stage with a time was reached: the run got as far as the device.
    bool reached = false;
    for (int col = 0; col < m_cols.count; ++col) {
        if (!cells.Next(cell))
            return;
        if (cell.size > 0 && m_cols.isStageMs[static_cast<size_t>(col)])
            reached = true;
        if (col == m_cols.started) started = cell;
        else if (col == m_cols.ended) ended = cell;
        else if (col == m_cols.outcome) outcome = cell;
        else if (col == m_cols.station) station = cell;
        else if (col == m_cols.board) board = cell;
    }
    if (!outcome.begin || !station.begin)
        return;
    const RunOutcome result = OutcomeFromName(CsvCellText(outcome));
    const bool ours = CsvCellIs(station, m_stationUtf8);
    if (result != RunOutcome::verified && !ours)
        return;
    const FILETIME endedAt = ended.begin ? CellTime(ended) : FILETIME{};
    if (result == RunOutcome::verified && board.begin && board.size > 0) {
        BoardIndex::Entry& known = m_verified.At(CaseKey(CsvCellText(board)));
        if (!known.used || !Later(known.ended, endedAt)) {
            known.used = true;
            known.station = ours ? -1 : StationIndex(CsvCellText(station));
            known.ended = endedAt;
        }
    }
    if (ours) {
        StationRun run;
        run.started = started.begin ? CellTime(started) : FILETIME{};
        run.ended = endedAt;
        run.outcome = result;
        run.reachedDevice = reached;
        run.boardId = board.begin ? Wide(CsvCellText(board)) : std::wstring();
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
    const BoardIndex::Entry* known = m_verified.Find(CaseKey(ToUtf8(serial)));
    if (!known)
        return false;
    found.station = known->station < 0 ? m_station : Wide(m_stations[static_cast<size_t>(known->station)]);
    found.ended = known->ended;
    return true;
}

size_t BoardIndex::Home(const std::string& key) const
{
    std::uint64_t h = 1469598103934665603ull;   // FNV-1a
    for (unsigned char c : key)
        h = (h ^ c) * 1099511628211ull;
    return static_cast<size_t>(h) & (m_slots.size() - 1);
}

BoardIndex::Entry& BoardIndex::At(const std::string& key)
{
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
        Entry& moved = At(e.key);
        moved = std::move(e);
    }
}

void BoardIndex::Clear()
{
    m_slots.clear();
    m_used = 0;
}
