#include "report/shiftfigures.h"
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include "journal/csvread.h"
#include "journal/journalscan.h"
#include "journal/longpath.h"
#include "platform/handle.h"
#include "platform/localtime.h"
#include "platform/systemmessage.h"

namespace {

constexpr ULONGLONG kHour = 36000000000ull;   // FILETIME ticks
constexpr size_t kMostHourColumns = 48;        // longer ranges are shown by day

std::string Text(const CsvSpan& cell)
{
    return cell.begin ? CsvCellText(cell) : std::string();
}

// A run id's 32 hex digits as two numbers: a key that costs no allocation.
struct RunKey {
    std::uint64_t high = 0, low = 0;
    bool operator==(const RunKey& o) const { return high == o.high && low == o.low; }
};
struct RunKeyHash {
    size_t operator()(const RunKey& k) const { return static_cast<size_t>(k.high * 0x9e3779b97f4a7c15ull ^ k.low); }
};

// The scan hands over only records that begin with a well-formed run id.
RunKey KeyOf(const CsvSpan& cell)
{
    RunKey key;
    int digits = 0;
    for (size_t i = 0; i < cell.size; ++i) {
        const char c = cell.begin[i];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0)
            continue;
        std::uint64_t& half = digits++ < 16 ? key.high : key.low;
        half = half << 4 | static_cast<std::uint64_t>(v);
    }
    return key;
}

// A run without a serial is a board of its own: a key no serial can have.
std::string BoardOf(const std::string& boardId, const CsvSpan& runId)
{
    return boardId.empty() ? "\n" + Text(runId) : BoardKey(boardId);
}

// A number cell where it stands ("12.34": the program writes them unquoted,
// digits and a point); -1 when empty or not such a number.
float NumberOf(const CsvSpan& cell)
{
    if (!cell.begin || cell.size == 0)
        return -1.0f;
    double whole = 0, scale = 0;
    for (size_t i = 0; i < cell.size; ++i) {
        const char c = cell.begin[i];
        if (c == '.' && scale == 0) {
            scale = 1;
        } else if (c >= '0' && c <= '9') {
            whole = whole * 10 + (c - '0');
            scale *= 10;
        } else {
            return -1.0f;
        }
    }
    return static_cast<float>(scale > 0 ? whole / scale : whole);
}

// Names interned while reading, sorted once read.
class NameList {
public:
    // The cell's text; the same as the last cell's costs a comparison only
    // (a journal holds long runs of one station, version, image set).
    int Index(const CsvSpan& cell)
    {
        if (m_last >= 0 && CsvCellIs(cell, m_names[static_cast<size_t>(m_last)]))
            return m_last;
        return m_last = Index(Text(cell));
    }
    int Index(const std::string& name)
    {
        auto it = m_index.find(name);
        if (it != m_index.end())
            return it->second;
        const int i = static_cast<int>(m_names.size());
        m_names.push_back(name);
        m_index.emplace(name, i);
        return i;
    }
    // The names sorted; remap[old index] is the new one.
    std::vector<std::string> Sorted(std::vector<int>& remap) const
    {
        std::vector<std::string> sorted = m_names;
        std::sort(sorted.begin(), sorted.end());
        remap.assign(m_names.size(), -1);
        for (size_t i = 0; i < m_names.size(); ++i)
            remap[i] = static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), m_names[i]) - sorted.begin());
        return sorted;
    }

private:
    std::vector<std::string> m_names;
    std::unordered_map<std::string, int> m_index;
    int m_last = -1;
};

// The first pass: the runs that started in the range, the last whole line of each.
class RangeScan : public JournalScan {
public:
    enum Col {
        kRunId, kStarted, kEnded, kOutcome, kStage, kCall, kDetail, kStation, kVersion,
        kLoaderSha, kWriterSha, kDiskSha, kBoard, kMbps0
    };
    explicit RangeScan(const ShiftRange& range) : JournalScan(Names()), m_range(range) {}

    std::vector<ShiftRun> runs;
    std::unordered_map<RunKey, size_t, RunKeyHash> byId;
    NameList stations, versions, sets;

private:
    static std::vector<std::string> Names()
    {
        std::vector<std::string> n = { "run_id", "started_utc", "ended_utc", "outcome", "failed_stage", "failed_call",
                                       "detail", "station", "tool_version", "loader_sha256", "writer_sha256",
                                       "disk_sha256", "board_id" };
        for (int s = 0; s < STAGE_COUNT; ++s)
            n.push_back(std::string(StageName(static_cast<RunStage>(s))) + "_mbps");
        return n;
    }

    void OnRecord(const CsvSpan* cells, bool reachedDevice) override
    {
        const ULONGLONG started = FileTimeTicks(CsvCellTime(cells[kStarted]));
        if (started == 0 || started < m_range.from || started >= m_range.to)
            return;
        ShiftRun run;
        run.started = started;
        run.ended = FileTimeTicks(CsvCellTime(cells[kEnded]));
        run.outcome = OutcomeFromName(Text(cells[kOutcome]));
        run.cls = ClassOfRun(run.outcome, reachedDevice);
        run.station = stations.Index(cells[kStation]);
        versions.Index(cells[kVersion]);
        run.boardId = Text(cells[kBoard]);
        run.board = BoardOf(run.boardId, cells[kRunId]);
        // The sets that served boards: a refused press may name files never sent.
        if (run.cls == RunClass::verified || run.cls == RunClass::failed)
            run.imageSet = SetOf(cells);
        if (run.cls == RunClass::failed) {
            run.failedStage = Text(cells[kStage]);
            run.failedCall = Text(cells[kCall]);
            run.detail = Text(cells[kDetail]);
        }
        for (int s = 0; s < STAGE_COUNT; ++s)
            run.mbps[s] = NumberOf(cells[kMbps0 + s]);
        // A run present twice (another journal, a line written again): its last whole line.
        const auto known = byId.emplace(KeyOf(cells[kRunId]), runs.size());
        if (known.second)
            runs.push_back(std::move(run));
        else
            runs[known.first->second] = std::move(run);
    }

    // The three fingerprints' first 16 digits; -1 when the run names none.
    int SetOf(const CsvSpan* cells)
    {
        char text[3 * 17];
        char* p = text;
        bool any = false;
        for (int c : { kLoaderSha, kWriterSha, kDiskSha }) {
            const CsvSpan& sha = cells[c];
            if (p != text)
                *p++ = ' ';
            if (sha.begin && sha.size >= 16 && !sha.quoted) {
                std::memcpy(p, sha.begin, 16);
                p += 16;
                any = true;
            } else {
                *p++ = '-';
            }
        }
        if (!any)
            return -1;
        const CsvSpan span{ text, static_cast<size_t>(p - text), false };
        return sets.Index(span);
    }

    ShiftRange m_range;
};

// What is known of a board of the range over the whole journals.
struct BoardState {
    ULONGLONG firstStart = ~0ull;   // its first counted run
    int firstRun = -1;              // that run, when it is one of the range
    ULONGLONG lastVerified = 0;     // its last verified run's start
    int lastInRange = -1;           // its last counted run of the range
    std::vector<int> sets;          // the image sets its runs of the range used
};

// The second pass: the boards' runs outside the range.
class BoardScan : public JournalScan {
public:
    BoardScan(std::unordered_map<std::string, BoardState>& boards,
              const std::unordered_map<RunKey, size_t, RunKeyHash>& inRange)
        : JournalScan({ "run_id", "started_utc", "outcome", "board_id" }), m_boards(boards), m_inRange(inRange)
    {
    }

private:
    void OnRecord(const CsvSpan* cells, bool reachedDevice) override
    {
        const RunClass cls = ClassOfRun(OutcomeFromName(Text(cells[2])), reachedDevice);
        if (cls != RunClass::verified && cls != RunClass::failed)
            return;
        if (m_inRange.count(KeyOf(cells[0])))
            return;   // the range's runs are taken as their last line has them
        auto board = m_boards.find(BoardOf(Text(cells[3]), cells[0]));
        if (board == m_boards.end())
            return;
        const ULONGLONG started = FileTimeTicks(CsvCellTime(cells[1]));
        if (started == 0)
            return;
        BoardState& b = board->second;
        if (started < b.firstStart) {
            b.firstStart = started;
            b.firstRun = -1;
        }
        if (cls == RunClass::verified)
            b.lastVerified = std::max(b.lastVerified, started);
    }

    std::unordered_map<std::string, BoardState>& m_boards;
    const std::unordered_map<RunKey, size_t, RunKeyHash>& m_inRange;
};

// Reads one journal through scan. A journal not there is empty unless it was named.
ShiftReadResult ReadJournal(const ShiftJournal& journal, JournalScan& scan, std::wstring& error)
{
    scan.Reset();
    UniqueFile file(longpath::Create(journal.path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
    DWORD e = ERROR_SUCCESS;
    if (!file) {
        e = ::GetLastError();
        if (!journal.named && (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND))
            return ShiftReadResult::ok;
    } else {
        std::uint64_t offset = 0;
        if (scan.ReadFrom(file.get(), offset))
            return ShiftReadResult::ok;
        e = ::GetLastError();
    }
    error = journal.path + L": " + SystemMessage(e);
    return ShiftReadResult::journalUnreadable;
}

std::wstring HourLabel(ULONGLONG utc)
{
    SYSTEMTIME l{};
    wchar_t text[16] = L"?";
    if (UtcToLocal(utc, l))
        std::swprintf(text, 16, L"%02u:%02u", l.wHour, l.wMinute);
    return text;
}

// The local day of a moment as a number that sorts (yyyymmdd); 0 when unknown.
unsigned LocalDay(LocalTimes& clock, ULONGLONG utc)
{
    SYSTEMTIME l{};
    return clock.ToLocal(utc, l) ? l.wYear * 10000u + l.wMonth * 100u + l.wDay : 0;
}

// The chart columns: each UTC hour from the first counted run to the last,
// or each local day when that is more than two days of hours.
void MakeBuckets(const std::vector<ShiftRun>& runs, size_t stations, ShiftFigures& f, std::vector<int>& bucketOf)
{
    ULONGLONG first = ~0ull, last = 0;
    for (const ShiftRun& r : runs)
        if (r.cls == RunClass::verified || r.cls == RunClass::failed) {
            first = std::min(first, r.started);
            last = std::max(last, r.started);
        }
    bucketOf.assign(runs.size(), -1);
    if (first > last)
        return;
    const bool byHour = (last / kHour - first / kHour) < kMostHourColumns;
    LocalTimes clock;
    std::vector<ULONGLONG> key(runs.size(), 0);   // each counted run's hour number or local day
    std::map<ULONGLONG, int> index;
    if (byHour)
        for (ULONGLONG h = first / kHour; h <= last / kHour; ++h)
            index.emplace(h, 0);
    for (size_t i = 0; i < runs.size(); ++i)
        if (runs[i].cls == RunClass::verified || runs[i].cls == RunClass::failed) {
            key[i] = byHour ? runs[i].started / kHour : LocalDay(clock, runs[i].started);
            index.emplace(key[i], 0);
        }
    for (auto& entry : index) {
        entry.second = static_cast<int>(f.buckets.size());
        ShiftBucket b;
        if (byHour) {
            b.start = entry.first * kHour;
            b.label = HourLabel(b.start);
        } else {
            wchar_t text[16];
            std::swprintf(text, 16, L"%02u-%02u", static_cast<unsigned>(entry.first / 100 % 100),
                          static_cast<unsigned>(entry.first % 100));
            b.label = text;
        }
        b.verified.assign(stations, 0);
        b.failed.assign(stations, 0);
        b.firstRuns.assign(stations, 0);
        b.firstVerified.assign(stations, 0);
        f.buckets.push_back(std::move(b));
    }
    for (size_t i = 0; i < runs.size(); ++i)
        if (runs[i].cls == RunClass::verified || runs[i].cls == RunClass::failed)
            bucketOf[i] = index[key[i]];
}

} // namespace

ShiftReadResult ReadShift(const std::vector<ShiftJournal>& journals, const ShiftRange& range, ShiftFigures& f,
                          std::wstring& error)
{
    f = ShiftFigures();
    f.range = range;
    RangeScan inRange(range);
    for (const ShiftJournal& j : journals)
        if (ReadJournal(j, inRange, error) != ShiftReadResult::ok)
            return ShiftReadResult::journalUnreadable;
    std::vector<ShiftRun>& runs = inRange.runs;
    // Stations append in time order: a journal is mostly sorted already.
    const auto earlier = [](const ShiftRun& a, const ShiftRun& b) { return a.started < b.started; };
    if (!std::is_sorted(runs.begin(), runs.end(), earlier))
        std::stable_sort(runs.begin(), runs.end(), earlier);
    std::vector<int> stationMap, versionMap, setMap;   // versions are listed, not kept by run
    f.stations = inRange.stations.Sorted(stationMap);
    f.versions = inRange.versions.Sorted(versionMap);
    std::vector<std::string> sets = inRange.sets.Sorted(setMap);
    for (ShiftRun& r : runs) {
        r.station = stationMap[static_cast<size_t>(r.station)];
        if (r.imageSet >= 0)
            r.imageSet = setMap[static_cast<size_t>(r.imageSet)];
    }

    // The range's boards, then their runs outside it.
    std::unordered_map<std::string, BoardState> boards;
    boards.reserve(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        const ShiftRun& r = runs[i];
        if (r.cls != RunClass::verified && r.cls != RunClass::failed)
            continue;
        BoardState& b = boards[r.board];
        if (r.started < b.firstStart) {
            b.firstStart = r.started;
            b.firstRun = static_cast<int>(i);
        }
        b.lastInRange = static_cast<int>(i);   // runs are in time order
        if (r.cls == RunClass::verified)
            b.lastVerified = std::max(b.lastVerified, r.started);
    }
    BoardScan others(boards, inRange.byId);
    for (const ShiftJournal& j : journals)
        if (ReadJournal(j, others, error) != ShiftReadResult::ok)
            return ShiftReadResult::journalUnreadable;

    const size_t stations = f.stations.size();
    std::vector<int> bucketOf;
    MakeBuckets(runs, stations, f, bucketOf);
    std::vector<int> setBoards(sets.size(), 0);
    std::map<std::pair<std::string, std::string>, int> kinds;
    std::vector<std::vector<double>> mbpsSum(stations, std::vector<double>(STAGE_COUNT, 0.0));
    std::vector<std::vector<int>> mbpsRuns(stations, std::vector<int>(STAGE_COUNT, 0));
    ULONGLONG first = ~0ull, last = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const ShiftRun& r = runs[i];
        if (r.outcome == RunOutcome::interrupted)
            ++f.interrupted;
        if (r.cls == RunClass::refused)
            ++f.refused;
        if (r.cls != RunClass::verified && r.cls != RunClass::failed)
            continue;
        const bool verified = r.cls == RunClass::verified;
        const size_t st = static_cast<size_t>(r.station);
        ++f.runs;
        if (r.ended != 0 && r.ended >= r.started)
            f.cycleMs.push_back((r.ended - r.started) / 10000);
        first = std::min(first, r.started);
        last = std::max(last, std::max(r.started, r.ended));
        if (r.imageSet >= 0) {
            std::vector<int>& used = boards[r.board].sets;
            if (std::find(used.begin(), used.end(), r.imageSet) == used.end()) {
                used.push_back(r.imageSet);
                ++setBoards[static_cast<size_t>(r.imageSet)];
            }
        }
        ShiftBucket& bucket = f.buckets[static_cast<size_t>(bucketOf[i])];
        ++(verified ? bucket.verified : bucket.failed)[st];
        for (int s = 0; s < STAGE_COUNT; ++s)
            if (r.mbps[s] >= 0) {
                mbpsSum[st][static_cast<size_t>(s)] += r.mbps[s];
                ++mbpsRuns[st][static_cast<size_t>(s)];
            }
        if (!verified) {
            ++kinds[{ r.failedStage, OutcomeName(r.outcome) }];
            f.failed.push_back(r);
        }
    }
    f.spanTicks = f.runs ? last - first : 0;
    for (const auto& entry : boards) {
        const BoardState& b = entry.second;
        ++f.boards;
        if (b.lastInRange >= 0 && runs[static_cast<size_t>(b.lastInRange)].cls == RunClass::verified)
            ++f.finalVerified;
        if (b.firstRun < 0)
            continue;
        const ShiftRun& r = runs[static_cast<size_t>(b.firstRun)];
        const bool verified = r.cls == RunClass::verified;
        ++f.firstPassBoards;
        f.firstPassVerified += verified;
        ShiftBucket& bucket = f.buckets[static_cast<size_t>(bucketOf[static_cast<size_t>(b.firstRun)])];
        ++bucket.firstRuns[static_cast<size_t>(r.station)];
        bucket.firstVerified[static_cast<size_t>(r.station)] += verified;
    }
    f.retries = f.runs - f.boards;
    for (const ShiftRun& r : f.failed)
        f.failedVerifiedLater.push_back(boards[r.board].lastVerified > r.started);
    for (size_t i = 0; i < sets.size(); ++i)
        f.imageSets.push_back({ sets[i], setBoards[i] });
    for (const auto& k : kinds)
        f.failures.push_back({ k.first.first, k.first.second, k.second });
    std::stable_sort(f.failures.begin(), f.failures.end(),
                     [](const FailureKind& a, const FailureKind& b) { return a.runs > b.runs; });
    f.meanMbps.assign(stations, std::vector<double>(STAGE_COUNT, -1.0));
    for (size_t st = 0; st < stations; ++st)
        for (size_t s = 0; s < STAGE_COUNT; ++s)
            if (mbpsRuns[st][s])
                f.meanMbps[st][s] = mbpsSum[st][s] / mbpsRuns[st][s];
    return ShiftReadResult::ok;
}
