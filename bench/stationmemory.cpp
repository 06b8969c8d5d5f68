// 7: memory over a shift. The real executable's station window runs board
// after board against the simulator, driven from outside as an operator
// drives it (tests/station_window_kit), and the station process's memory is
// read after each verdict. Beside it, in a fresh process of its own, what
// loading and freeing the device library costs under this Wine: a board loads
// it afresh, so that is the least a board may cost.
#include <windows.h>
#include <psapi.h>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>
#include "bench/clock.h"
#include "bench/sections.h"
#include "platform/handle.h"
#include "tests/station_window_kit.h"

namespace bench {

namespace {

constexpr int kBoards = 500;
constexpr int kSettle = 20;   // boards (and loads) before growth is counted

struct Footprint {
    double workingSet = 0;   // bytes resident
    double privateBytes = 0; // bytes of the process's own (not backed by a file)
};

Footprint FootprintOf(HANDLE process)
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    Footprint m;
    if (::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters)) {
        m.workingSet = static_cast<double>(counters.WorkingSetSize);
        m.privateBytes = static_cast<double>(counters.PagefileUsage);
    }
    return m;
}

// Least-squares slope of y over x: growth per step, less moved by one
// sample than the difference of two.
double Slope(const std::vector<double>& x, const std::vector<double>& y)
{
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d > 0 ? (n * sxy - sx * sy) / d : 0;
}

struct Growth {
    double workingSet = 0;   // bytes a step
    double privateBytes = 0;
    Footprint first, last;      // after kSettle steps, after all
    int steps = 0;           // done in all
};

Growth GrowthOf(const std::vector<Footprint>& samples)
{
    Growth g;
    g.steps = static_cast<int>(samples.size());
    if (samples.size() <= static_cast<size_t>(kSettle))
        return g;
    std::vector<double> x, ws, pb;
    for (size_t i = kSettle - 1; i < samples.size(); ++i) {
        x.push_back(static_cast<double>(i + 1));
        ws.push_back(samples[i].workingSet);
        pb.push_back(samples[i].privateBytes);
    }
    g.workingSet = Slope(x, ws);
    g.privateBytes = Slope(x, pb);
    g.first = samples[kSettle - 1];
    g.last = samples.back();
    return g;
}

constexpr double kKiB = 1024.0;
constexpr double kMiB = 1024.0 * 1024.0;

// The library loaded and freed in a fresh process (this program again);
// its growth per load, steps 0 when it gave none.
Growth LibraryLoads(const std::wstring& self, const std::wstring& dll, int loads)
{
    Growth g;
    std::wstring cmd = L"\"" + self + L"\" --load-library " + std::to_wstring(loads) + L" \"" + dll + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(self.c_str(), &cmd[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi))
        return g;
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    // It waits on its own event after each load; the figures are read from here, as the station's are.
    const std::wstring name = L"kv-bench-load-" + std::to_wstring(pi.dwProcessId);
    UniqueHandle loaded(::CreateEventW(nullptr, FALSE, FALSE, (name + L"-loaded").c_str()));
    UniqueHandle next(::CreateEventW(nullptr, FALSE, FALSE, (name + L"-next").c_str()));
    ::ResumeThread(thread.get());
    std::vector<Footprint> samples;
    HANDLE waits[2] = { loaded.get(), process.get() };
    while (::WaitForMultipleObjects(2, waits, FALSE, 60000) == WAIT_OBJECT_0) {
        samples.push_back(FootprintOf(process.get()));
        ::SetEvent(next.get());
    }
    ::WaitForSingleObject(process.get(), 10000);
    DWORD code = 1;
    ::GetExitCodeProcess(process.get(), &code);
    if (code != 0 || samples.size() != static_cast<size_t>(loads))
        return g;
    return GrowthOf(samples);
}

void SayGrowth(const char* what, const Growth& g)
{
    Say("   %-32s %8.1f KiB  %8.1f KiB    %6.1f -> %6.1f MiB  %6.1f -> %6.1f MiB\n", what, g.workingSet / kKiB,
        g.privateBytes / kKiB, g.first.workingSet / kMiB, g.last.workingSet / kMiB, g.first.privateBytes / kMiB,
        g.last.privateBytes / kMiB);
}

} // namespace

int LoadLibraryChild(int loads, const wchar_t* dll)
{
    const std::wstring name = L"kv-bench-load-" + std::to_wstring(::GetCurrentProcessId());
    UniqueHandle loaded(::OpenEventW(EVENT_MODIFY_STATE, FALSE, (name + L"-loaded").c_str()));
    UniqueHandle next(::OpenEventW(SYNCHRONIZE, FALSE, (name + L"-next").c_str()));
    if (!loaded || !next)
        return 1;
    for (int i = 0; i < loads; ++i) {
        HMODULE lib = ::LoadLibraryW(dll);
        if (!lib)
            return 1;
        ::FreeLibrary(lib);
        ::SignalObjectAndWait(loaded.get(), next.get(), 60000, FALSE);
    }
    return 0;
}

void StationMemory(const std::wstring& self)
{
    Say("7. Memory over a shift: %d boards in one station window (the x64 product against the simulator,\n"
        "   images of 40 KB, 100 KB and 300 KB, call log off), the station process read after each verdict;\n"
        "   beside a fresh process that loads and frees the same simulator library %d times\n",
        kBoards, kBoards);
    station::StationOp op;
    op.st.Device().SetSetting(L"log", 0);
    const std::wstring dll = op.st.PathOf(L"Kelvane.dll");

    const Growth library = LibraryLoads(self, dll, kBoards);
    if (library.steps == 0) {
        Say("   the library's process gave no figures\n\n");
        return;
    }

    if (!op.Open()) {
        Say("   the station window did not get ready\n\n");
        return;
    }
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, op.proc->Pid()));
    std::vector<Footprint> samples;
    const Clock clock;
    for (int board = 1; board <= kBoards; ++board) {
        wchar_t serial[16];
        std::swprintf(serial, 16, L"SN-%04d", board);
        const std::wstring passed = L"PASS\n" + std::wstring(serial) + L" verified in ";
        if (!op.Scan(serial) || !station::WaitFor([&] { return op.Panel().rfind(passed, 0) == 0; }, 60000)) {
            Say("   board %d did not verify: %ls\n", board, op.Panel().c_str());
            break;
        }
        samples.push_back(FootprintOf(process.get()));
        if (board == kSettle || board % 100 == 0)
            Say("   board %3d after %5.0f s: working set %6.1f MiB, private %6.1f MiB\n", board, clock.Seconds(),
                samples.back().workingSet / kMiB, samples.back().privateBytes / kMiB);
    }
    const Growth boards = GrowthOf(samples);
    const int rows = station::ListRows(op.recent);
    op.Close();

    Say("   growth a step after the first %d (least-squares slope; private: PagefileUsage)\n", kSettle);
    Say("   %-32s %12s  %12s    %20s  %20s\n", "", "working set", "private", "working set, from/to", "private, from/to");
    SayGrowth("station window, a board", boards);
    SayGrowth("library loaded and freed, a load", library);
    Say("   the window's list of recent runs holds %d rows\n", rows);
    if (boards.steps < kBoards) {
        Say("   (the boards did not all verify: no ratio)\n\n");
        return;
    }
    Say("   a board beside a load of the library: working set %+.1f KiB, ratio %.2f (goal: at most a load's: %s)\n\n",
        (boards.workingSet - library.workingSet) / kKiB,
        library.workingSet > 0 ? boards.workingSet / library.workingSet : 0,
        boards.workingSet <= library.workingSet ? "met" : "MISSED");
}

} // namespace bench
