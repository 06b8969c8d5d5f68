/*
 * Cuts the bytes of a journal into records for a derived reader. ReadFrom fills a buffer piece by
 * piece, Take finds the header and the whole records in it, and TakeRecord sorts each record's
 * cells by the column tables ReadHeader built before it calls OnRecord. Bytes not taken stay in
 * the buffer and are tried again with the next piece. The offset counts only bytes taken, so it
 * and the remembered header must be kept or reset together.
 */
#include "journal/journalscan.h"
#include <cstring>
#include "journal/csvrow.h"
#include "journal/runrecord.h"

namespace {

constexpr DWORD kReadBytes = 1 << 20;

// ~0u marks a character that is no digit; the two to four digits read here cannot reach that
// value.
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

// Days from 1601-01-01 to the date (proleptic Gregorian).
long long DaysSince1601(unsigned y, unsigned m, unsigned d)
{
    // Days from 0000-03-01, then the difference to 1601-01-01.
    const long long yy = static_cast<long long>(y) - (m <= 2 ? 1 : 0);
    // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
    // days.
    const long long era = yy / 400;
    const long long yoe = yy - era * 400;
    // Days since 1 March: 17 May has month index 2, so (153 * 2 + 2) / 5 = 61, plus 17 - 1, makes
    // 77.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1601-01-01 falls in year 1600, era 4, day 306: 584388 + 306 - 584694 = 0.
    return era * 146097 + doe - 584694;
}

// The size is tested first, so no index goes past the text, which needs no terminating null.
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
    // Second 60, a leap second, is let through and lands on the start of the next minute.
    if (parts[0] < 1601 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31 || parts[3] > 23 ||
        parts[4] > 59 || parts[5] > 60)
        return ft;
    const long long seconds =
        DaysSince1601(parts[0], parts[1], parts[2]) * 86400 + parts[3] * 3600ll + parts[4] * 60ll + parts[5];
    // A FILETIME counts steps of 100 ns, 10,000 to the millisecond: .120 adds 1,200,000.
    const unsigned long long ticks = static_cast<unsigned long long>(seconds) * 10000000ull + parts[6] * 10000ull;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

} // namespace

FILETIME ParseIsoUtc(const std::string& text)
{
    return ParseIso(text.data(), text.size());
}

FILETIME CsvCellTime(const CsvSpan& cell)
{
    if (!cell.begin)
        return FILETIME{};
    // A plain cell is parsed where it stands, with no string made; a quoted one needs its text
    // taken out first.
    if (!cell.quoted)
        return ParseIso(cell.begin, cell.size);
    const std::string text = CsvCellText(cell);
    return ParseIso(text.data(), text.size());
}

std::wstring WideFromUtf8(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

// m_cells takes its size from m_names, not from the moved parameter, so m_names must stay declared
// before it.
JournalScan::JournalScan(std::vector<std::string> names) : m_names(std::move(names)), m_cells(m_names.size())
{
}

void JournalScan::Reset()
{
    m_headerRead = false;
    m_count = 0;
    m_wantedAt.clear();
    m_isStageMs.clear();
}

void JournalScan::ReadHeader(const std::vector<CsvSpan>& header)
{
    m_count = static_cast<int>(header.size());
    // Columns nobody asked for keep -1 and are skipped in each record.
    m_wantedAt.assign(header.size(), -1);
    m_isStageMs.assign(header.size(), 0);
    for (size_t i = 0; i < header.size(); ++i) {
        const std::string name = CsvCellText(header[i]);
        for (size_t w = 0; w < m_names.size(); ++w)
            if (m_names[w] == name)
                m_wantedAt[i] = static_cast<int>(w);
        for (int s = 0; s < STAGE_COUNT; ++s)
            if (name == std::string(StageName(static_cast<RunStage>(s))) + "_ms")
                m_isStageMs[i] = 1;
    }
    m_headerRead = true;
}

size_t JournalScan::Take(const char* data, size_t size, bool atStart)
{
    const char* p = data;
    const char* const end = data + size;
    if (!m_headerRead) {
        if (atStart && size >= sizeof kUtf8Bom && std::memcmp(p, kUtf8Bom, sizeof kUtf8Bom) == 0)
            p += sizeof kUtf8Bom;
        std::vector<CsvSpan> header;
        const size_t n = ParseCsvRecord(p, end, header);
        // The header is not whole yet. Returning 0 leaves the byte order mark untaken as well, so
        // the next call meets both again.
        if (n == 0)
            return 0;
        ReadHeader(header);
        p += n;
    }
    while (p < end) {
        // Negative means the bytes at hand cannot settle it yet, so they wait for more; zero means
        // the line begins with no run id.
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
        // The cut record is dropped, and the walk goes on at the place where it was cut, which is
        // tested for a run id afresh.
        if (extent.cutAt) {
            p = extent.cutAt;
            continue;
        }
        // The record's end has not been seen; it stays untaken until more bytes arrive.
        if (!extent.end)
            break;
        TakeRecord(p, extent.lineEnd);
        p = extent.end;
    }
    return static_cast<size_t>(p - data);
}

void JournalScan::TakeRecord(const char* line, const char* lineEnd)
{
    // Spans of the previous record would otherwise show through, pointing at bytes that may have
    // moved since.
    for (CsvSpan& c : m_cells)
        c = CsvSpan();
    CsvCellCursor cells(line, lineEnd);
    CsvSpan cell;
    // Every column at its header's place; a record with fewer cells than
    // the header was cut, and cells a later version added are left alone.
    bool reached = false;
    for (int col = 0; col < m_count; ++col) {
        if (!cells.Next(cell))
            return;
        const size_t c = static_cast<size_t>(col);
        if (cell.size > 0 && m_isStageMs[c])
            reached = true;
        if (m_wantedAt[c] >= 0)
            m_cells[static_cast<size_t>(m_wantedAt[c])] = cell;
    }
    // The cells point into the caller's buffer, so OnRecord must copy what it wants to keep.
    OnRecord(m_cells.data(), reached);
}

bool JournalScan::ReadFrom(HANDLE file, std::uint64_t& offset)
{
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN))
        return false;
    std::vector<char> buffer(kReadBytes * 2);
    size_t held = 0;   // bytes of buffer not taken yet
    for (;;) {
        // Keeps room for a full read: with 1.5 MiB held of 2 MiB, the buffer grows to 2.5 MiB.
        if (buffer.size() - held < kReadBytes)
            buffer.resize(held + kReadBytes);   // one record longer than what is held
        DWORD got = 0;
        if (!::ReadFile(file, buffer.data() + held, kReadBytes, &got, nullptr))
            return false;
        // End of file. Bytes still held were not added to offset, so the next call reads them
        // again.
        if (got == 0)
            return true;
        held += got;
        // offset stays 0 until the header is taken, so it also tells whether data begins at the
        // file's first byte.
        const size_t taken = Take(buffer.data(), held, offset == 0);
        offset += taken;
        // The two ranges may overlap, which memmove allows and memcpy does not.
        std::memmove(buffer.data(), buffer.data() + taken, held - taken);
        held -= taken;
    }
}
