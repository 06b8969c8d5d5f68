/*
 * Keeps an index of the journal that grows with the file. Update reads on from m_offset and hands
 * the bytes to Take, which cuts them into records for TakeRecord. Out of these come the verified
 * boards of every station, keyed by upper-cased serial, and this station's own runs in file order.
 * m_offset moves only past bytes that Take has finished with, so a record still being written is
 * read again at the next Update. A replaced or shortened file empties the index, which is then
 * built anew from the first byte.
 */
#include "station/journalfollower.h"
#include <cstring>
#include <cwctype>
#include "journal/csvread.h"
#include "journal/csvrow.h"
#include "platform/handle.h"

namespace {

constexpr size_t kRunIdChars = 36;
constexpr DWORD kReadBytes = 1 << 20;

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A record begins with its run id: 8-4-4-4-12 hex digits and a comma.
// Undecided (-1) while fewer bytes than that are there.
int BeginsWithRunId(const char* p, const char* end)
{
    if (static_cast<size_t>(end - p) < kRunIdChars + 1)
        return -1;
    for (size_t i = 0; i < kRunIdChars; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? p[i] != '-' : !IsHex(p[i]))
            return 0;
    }
    return p[kRunIdChars] == ',' ? 1 : 0;
}

std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    // The first call only measures. Where it fails, n is 0 and the result is an empty text.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

// Serials are compared without regard to case, as Windows compares names.
std::wstring CaseKey(const std::wstring& text)
{
    std::wstring key = text;
    if (!key.empty())
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), static_cast<int>(text.size()), &key[0],
                        static_cast<int>(key.size()), nullptr, nullptr, 0);
    return key;
}

// A cell that holds exactly utf8 (common case without quotes or guard: no copy).
bool CellIs(const CsvSpan& cell, const std::string& utf8)
{
    if (!cell.quoted && (cell.size == 0 || cell.begin[0] != '\''))
        return cell.size == utf8.size() && std::memcmp(cell.begin, utf8.data(), cell.size) == 0;
    return CsvCellText(cell) == utf8;
}

unsigned Digits(const char* p, int n)
{
    unsigned v = 0;
    for (int i = 0; i < n; ++i) {
        // ~0u cannot be mistaken for a number: the callers ask for four digits at most, so the
        // largest real value is 9999.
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

FILETIME ParseIso(const char* p, size_t size)
{
    FILETIME ft{};
    // 2024-05-17T09:03:04.120Z
    if (size != 24 || p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':' || p[19] != '.' ||
        p[23] != 'Z')
        return ft;
    SYSTEMTIME st{};
    // The offsets skip the separators checked above: in 2024-05-17T09:03:04.120Z the hour 09
    // starts at 11 and the milliseconds 120 at 20.
    const unsigned parts[] = { Digits(p, 4), Digits(p + 5, 2), Digits(p + 8, 2), Digits(p + 11, 2),
                               Digits(p + 14, 2), Digits(p + 17, 2), Digits(p + 20, 3) };
    for (unsigned v : parts)
        if (v == ~0u)
            return ft;
    st.wYear = static_cast<WORD>(parts[0]);
    st.wMonth = static_cast<WORD>(parts[1]);
    st.wDay = static_cast<WORD>(parts[2]);
    st.wHour = static_cast<WORD>(parts[3]);
    st.wMinute = static_cast<WORD>(parts[4]);
    st.wSecond = static_cast<WORD>(parts[5]);
    st.wMilliseconds = static_cast<WORD>(parts[6]);
    // Well-formed digits can still name an impossible moment, such as 30 February. The time is
    // then zero, as for any other text that cannot be read.
    if (!::SystemTimeToFileTime(&st, &ft))
        ft = FILETIME{};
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
    m_verified.clear();
    m_runs.clear();
}

// True when the index matches the file as it was just read. False leaves the index as far as it
// got, and the next call goes on from m_offset.
bool JournalFollower::Update()
{
    UniqueFile file(::CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        const DWORD e = ::GetLastError();
        // A missing journal is an empty one, not an error. Other failures, such as a share out of
        // reach, keep what is already known.
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)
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
    // The identity is noted even when nothing new is read, as the next call compares against it
    // before it trusts m_offset.
    m_fileIndex = index;
    m_volume = info.dwVolumeSerialNumber;
    if (size == m_offset)
        return true;

    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(m_offset);
    if (!::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN))
        return false;
    // Room for one read plus as much left over from the read before. Only when more than 1 MiB is
    // left over, because a single record is that long, does the buffer grow.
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
        // The third argument is true until something has been taken, which is the only time a byte
        // order mark may stand in front.
        const size_t taken = Take(buffer.data(), held, m_offset == 0);
        m_offset += taken;
        // The unfinished record moves to the front and the next read is appended to it. TakeRecord
        // has copied what it keeps, so the old bytes may be overwritten.
        std::memmove(buffer.data(), buffer.data() + taken, held - taken);
        held -= taken;
    }
    return true;
}

size_t JournalFollower::Take(const char* data, size_t size, bool atStart)
{
    const char* p = data;
    const char* const end = data + size;
    std::vector<CsvSpan> cells;
    if (!m_headerRead) {
        if (atStart && size >= sizeof kUtf8Bom && std::memcmp(p, kUtf8Bom, sizeof kUtf8Bom) == 0)
            p += sizeof kUtf8Bom;
        // While the header is incomplete nothing is taken, not even the byte order mark, and the
        // next attempt starts at the same place.
        const size_t n = ParseCsvRecord(p, end, cells);
        if (n == 0)
            return 0;
        // Columns are found by name, so their order in the file is free and names not listed here
        // are passed over.
        for (size_t i = 0; i < cells.size(); ++i) {
            const std::string name = CsvCellText(cells[i]);
            const int col = static_cast<int>(i);
            if (name == "started_utc") m_cols.started = col;
            else if (name == "ended_utc") m_cols.ended = col;
            else if (name == "outcome") m_cols.outcome = col;
            else if (name == "station") m_cols.station = col;
            else if (name == "board_id") m_cols.board = col;
        }
        for (int c : { m_cols.started, m_cols.ended, m_cols.outcome, m_cols.station, m_cols.board })
            m_cols.last = c > m_cols.last ? c : m_cols.last;
        m_headerRead = true;
        p += n;
    }
    while (p < end) {
        const int runId = BeginsWithRunId(p, end);
        if (runId < 0)
            break;
        if (runId == 0) {
            // Not a record's beginning (a line a crash cut, say): on to the next line.
            const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
            // The end of the damaged line has not arrived yet: it stays untaken until its newline
            // can be seen.
            if (!nl)
                break;
            p = static_cast<const char*>(nl) + 1;
            continue;
        }
        const size_t n = ParseCsvRecord(p, end, cells);
        if (n == 0)
            break;
        TakeRecord(cells);
        p += n;
    }
    return static_cast<size_t>(p - data);
}

void JournalFollower::TakeRecord(const std::vector<CsvSpan>& cells)
{
    // Without an outcome and a station a row cannot be placed. That holds for a header lacking
    // either column and for a row too short to reach them.
    if (m_cols.outcome < 0 || m_cols.station < 0 || static_cast<int>(cells.size()) <= m_cols.outcome ||
        static_cast<int>(cells.size()) <= m_cols.station)
        return;
    auto cell = [&](int col) {
        return col >= 0 && static_cast<size_t>(col) < cells.size() ? &cells[static_cast<size_t>(col)] : nullptr;
    };
    const RunOutcome outcome = OutcomeFromName(CsvCellText(*cell(m_cols.outcome)));
    const bool ours = CellIs(*cell(m_cols.station), m_stationUtf8);
    // Other stations' runs matter only where they verified a board; their failures go into neither
    // list.
    if (outcome != RunOutcome::verified && !ours)
        return;
    const CsvSpan* board = cell(m_cols.board);
    const std::wstring boardId = board ? Wide(CsvCellText(*board)) : std::wstring();
    const FILETIME ended = cell(m_cols.ended) ? CellTime(*cell(m_cols.ended)) : FILETIME{};
    if (outcome == RunOutcome::verified && !boardId.empty()) {
        VerifiedBoard& known = m_verified[CaseKey(boardId)];
        // The latest verification wins, whatever the order of the rows. With equal end times the
        // row further down replaces the earlier one.
        if (known.serial.empty() || !Later(known.ended, ended)) {
            known.serial = boardId;
            known.station = ours ? m_station : Wide(CsvCellText(*cell(m_cols.station)));
            known.ended = ended;
        }
    }
    if (ours) {
        StationRun run;
        run.started = cell(m_cols.started) ? CellTime(*cell(m_cols.started)) : FILETIME{};
        run.ended = ended;
        run.outcome = outcome;
        run.boardId = boardId;
        m_runs.push_back(std::move(run));
    }
}

const VerifiedBoard* JournalFollower::FindVerified(const std::wstring& serial) const
{
    // The lookup folds case with the same function as the insert in TakeRecord; a different
    // folding on either side would miss boards.
    const auto it = m_verified.find(CaseKey(serial));
    return it == m_verified.end() ? nullptr : &it->second;
}
