// 6: the run journal at a line's scale, as the station window reads it: a
// journal of 200,000 rows from ten stations, read whole once (the index of
// verified boards and this station's runs) beside a plain sequential read of
// the same file, both after the file was dropped from the cache and both
// again warm; then the checks made before each board and after each append,
// which read only what was appended; then the real window started on it.
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include "bench/clock.h"
#include "bench/evict.h"
#include "bench/sections.h"
#include "journal/csvrow.h"
#include "journal/journal.h"
#include "journal/journalindex.h"
#include "platform/handle.h"
#include "tests/station_window_kit.h"

namespace bench {

namespace {

// Builds a journal file of made-up runs and times its readers on it: a JournalFollower reading
// everything, a plain read as the yardstick, then the same follower catching up after single
// appended rows, and last the real window. The steps share the one file on disk, which grows by
// the appended rows before the window opens it and is deleted at the end. The row maker, the
// median, the plain read and the journal writer have external linkage, so other benchmarks can use
// them too.
constexpr int kRows = 200000;
constexpr int kChecks = 20;

// The same seed gives the same 64 digits, so rows can share a fingerprint as rows from one library
// would.
std::wstring Hex64(unsigned seed)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring hex(64, L'0');
    unsigned x = seed * 2654435761u + 1;
    for (wchar_t& c : hex) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 19: the lowest bits of such a generator repeat after a few steps. The
        // unsigned arithmetic wraps by definition.
        c = digits[(x >> 16) & 15];
    }
    return hex;
}

} // namespace

// Everything but the run id and the clock time follows from i. Row 13 is station LINE-3, board
// SN-100013, with a failed verdict.
void FillLineRun(RunRecord& r, int i)
{
    // New at each call, so two records made with the same i still differ.
    r.runId = NewRunId();
    r.station = L"LINE-" + std::to_wstring(i % 10);
    r.user = L"operator";
    r.toolVersion = L"1.1.0.0";
    r.librarySha256 = Hex64(7);
    r.boardId = L"SN-" + std::to_wstring(100000 + i);
    r.writerTarget = L"SPI0";
    const wchar_t* files[] = { L"loader.bin", L"writer.bin", L"disk.fsf" };
    for (int k = 0; k < 3; ++k) {
        r.images[k].file = files[k];
        r.images[k].opened = true;
        r.images[k].bytes = 40000u + 100000u * static_cast<unsigned>(k);
        r.images[k].sha256 = std::string(64, static_cast<char>('a' + k));
    }
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{};
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    // File times count 100 ns, so 10000000 is one second. Row 0 starts 4,000,000 s ago, about 46
    // days, and each later row 20 s after the one before. For i above kRows the unsigned product
    // wraps and so does the subtraction, which puts row 200001 20 s ahead of now.
    t.QuadPart -= static_cast<ULONGLONG>(kRows - i) * 20 * 10000000;
    r.started = FILETIME{ t.LowPart, t.HighPart };
    // A run lasts 114 s. A station's next row is ten rows on and starts 200 s later, so its runs
    // do not overlap.
    t.QuadPart += 114ull * 10000000;
    r.ended = FILETIME{ t.LowPart, t.HighPart };
    for (int s = 0; s < 4; ++s) {
        r.stages[s].reached = true;
        r.stages[s].micros = 1000000u + static_cast<unsigned>(s) * 1234567u;
        r.stages[s].bytesMoved = 100000;
    }
    r.verdictShown = true;
    // Station and verdict both hang on i % 10, so the failed rows are those of LINE-3, the station
    // the index is asked for.
    r.verdictOk = i % 10 != 3;
    if (!r.verdictOk)
        r.NoteFailure(STAGE_DISK_VERIFY, RunOutcome::verify_mismatch, "TQ38M61Read", true, 0,
                      L"The device's data differ from disk.fsf at byte 24576 (device 0xF4, file 0x0B).");
}

namespace {

std::string Row(int i)
{
    RunRecord r;
    FillLineRun(r, i);
    return CsvRecordLine(r);
}

// A new follower has read nothing yet, so its first Update goes through the whole file.
double Index(const std::wstring& path, size_t* runs)
{
    const Clock clock;
    JournalFollower follower(path, L"LINE-3");
    follower.Update();
    const double s = clock.Seconds();
    *runs = follower.Runs().size();
    return s;
}

} // namespace

// Takes a copy, so the sort leaves the caller's order alone. With an even count the upper middle
// value is returned: 1, 2, 3, 4 give 3.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double PlainRead(const std::wstring& path)
{
    const Clock clock;
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    std::vector<char> buffer(1 << 20);
    DWORD got = 0;
    // The data are thrown away; a read of zero bytes marks the end of the file.
    while (file && ::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
    }
    return clock.Seconds();
}

std::wstring WriteLineJournal(const std::wstring& name, int rows)
{
    wchar_t tmp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, tmp);
    const std::wstring folder = std::wstring(tmp) + name;
    Journal journal(folder);
    ::DeleteFileW(journal.FilePath().c_str());
    // Must come between the deletion and the open below: OPEN_EXISTING needs the file to be there
    // again.
    journal.Probe(L"bench");
    UniqueFile out(::CreateFileW(journal.FilePath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 0, nullptr));
    std::string block;
    for (int i = 0; i < rows; ++i) {
        block += Row(i);
        // Rows are gathered into blocks of a little over 4 MiB, which spares a write per row; the
        // second condition writes out the remainder.
        if (block.size() > (4u << 20) || i + 1 == rows) {
            DWORD written = 0;
            ::WriteFile(out.get(), block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
            block.clear();
        }
    }
    ::FlushFileBuffers(out.get());
    return folder;
}

void JournalIndex()
{
    Say("6. The run journal at a line's scale: %d rows from 10 stations\n", kRows);
    const std::wstring folder = WriteLineJournal(L"kv-bench-journal", kRows);
    Journal journal(folder);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ::GetFileAttributesExW(journal.FilePath().c_str(), GetFileExInfoStandard, &data);
    const double mib = static_cast<double>(ULONGLONG{ data.nFileSizeHigh } << 32 | data.nFileSizeLow) / (1 << 20);
    Say("   runs.csv %.1f MiB, %.0f bytes a row\n", mib, mib * (1 << 20) / kRows);

    // Cold: each reader after the file was dropped from the cache; alternated.
    std::vector<double> plainCold, indexCold, plainWarm, indexWarm;
    size_t runs = 0;
    bool evicted = true;
    for (int round = 0; round < 3; ++round) {
        // The call stands before && so that eviction is tried each time, even after a failure; one
        // failure keeps the flag false.
        evicted = EvictFromCache(journal.FilePath()) && evicted;
        plainCold.push_back(PlainRead(journal.FilePath()));
        evicted = EvictFromCache(journal.FilePath()) && evicted;
        indexCold.push_back(Index(journal.FilePath(), &runs));
        // The reads above have just brought the file back into the cache, so no preparation is
        // needed for the warm figures.
        plainWarm.push_back(PlainRead(journal.FilePath()));
        indexWarm.push_back(Index(journal.FilePath(), &runs));
    }
    if (!evicted)
        Say("   (the file could not be dropped from the cache: the cold figures are warm ones)\n");
    const double ratio = Median(indexCold) / Median(plainCold);
    Say("   medians of 3 rounds     plain read      index (%zu runs of LINE-3 found)\n", runs);
    Say("   dropped from the cache  %7.3f s      %7.3f s   ratio %.2f (goal <= 1.2: %s)\n", Median(plainCold),
        Median(indexCold), ratio, ratio <= 1.2 ? "met" : "MISSED");
    Say("   warm                    %7.3f s      %7.3f s   ratio %.2f\n", Median(plainWarm), Median(indexWarm),
        Median(indexWarm) / Median(plainWarm));
    // The factor turns MiB into MB of a million bytes: 100 MiB are 104.8576 MB.
    Say("   reading: %.0f MB/s from the disk, %.0f MB/s cached; the index takes %.0f MB/s cached\n",
        mib * 1.048576 / Median(plainCold), mib * 1.048576 / Median(plainWarm), mib * 1.048576 / Median(indexWarm));

    // Before each board and after each append: what was appended since.
    JournalFollower follower(journal.FilePath(), L"LINE-3");
    // Takes in the whole file outside the timing, so that each check below meets just one new row.
    follower.Update();
    std::vector<double> checks;
    for (int i = 0; i < kChecks; ++i) {
        const std::string line = Row(kRows + i);
        UniqueFile out(::CreateFileW(journal.FilePath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
        DWORD written = 0;
        ::WriteFile(out.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        // Closed before the clock starts: the append is no part of the check's time.
        out.reset();
        const Clock clock;
        follower.Update();
        checks.push_back(clock.Seconds());
    }
    // The goal is held against the longest check, not the median, so a single slow one misses it.
    const double worst = *std::max_element(checks.begin(), checks.end());
    Say("   later checks (%d, one row appended before each): median %.2f ms, longest %.2f ms (goal < 50 ms: %s)\n",
        kChecks, Median(checks) * 1000, worst * 1000, worst < 0.05 ? "met" : "MISSED");

    // The real window on this journal: usable at once, the start waiting only for the index.
    station::StationOp op("[LOG]\r\nFolder=" + std::string(folder.begin(), folder.end()) + "\r\n");
    // Started before the launch, so both figures include the start of the process.
    const Clock started;
    op.proc = op.st.Launch(std::wstring(), L"/station");
    HWND wnd = op.proc ? op.proc->WaitWindow(station::kStationTitle, 60000) : nullptr;
    const double shown = started.Seconds();
    HWND start = wnd ? ::GetDlgItem(wnd, 1001) : nullptr;
    station::WaitFor([&] { return start && ::IsWindowEnabled(start); }, 120000);
    // Same clock as above: shown after 0.4 s and ready after 1.9 s means 1.5 s between the two.
    const double ready = started.Seconds();
    Say("   the station window on it: shown after %.2f s, the start ready after %.2f s (the index read meanwhile)\n\n",
        shown, ready);
    if (wnd)
        ::PostMessageW(wnd, WM_COMMAND, IDOK, 0);
    op.proc->Kill();
    ::DeleteFileW(journal.FilePath().c_str());
}

} // namespace bench
