// Section 4: the peak working set of a process that moves one image through
// the utility (download and verify), for a large and a small image, each in a
// fresh process so that neither inherits the other's peak.
#include <windows.h>
#include <psapi.h>
#include <cstdio>
#include <cwchar>
#include "bench/benchhost.h"
#include "bench/sections.h"
#include "devsim/testkit/simdevice.h"
#include "engine/readahead.h"
#include "platform/handle.h"

namespace bench {

namespace {

// Runs this program again with the child's argument; the figure it prints,
// 0 when it gave none.
unsigned long long PeakOfChild(const std::wstring& self, unsigned long long bytes)
{
    SECURITY_ATTRIBUTES inherit{ sizeof inherit, nullptr, TRUE };
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return 0;
    UniqueHandle reader(readEnd), writer(writeEnd);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    std::wstring cmd = L"\"" + self + L"\" --peak-working-set " + std::to_wstring(bytes);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(self.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return 0;
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    writer.reset();   // the child holds the only write end: the pipe ends with it

    std::string out;
    char buf[256];
    DWORD got = 0;
    while (::ReadFile(reader.get(), buf, sizeof buf, &got, nullptr) && got > 0)
        out.append(buf, got);
    ::WaitForSingleObject(process.get(), INFINITE);
    unsigned long long peak = 0;
    const size_t at = out.find("peak=");
    if (at != std::string::npos)
        std::sscanf(out.c_str() + at, "peak=%llu", &peak);
    return peak;
}

} // namespace

int MemoryChild(unsigned long long bytes)
{
    devsim::SimDevice device;
    device.SetSetting(L"log", 0);
    device.UseForThisProcess();
    const std::wstring image = device.Folder() + L"\\disk.fsf";
    if (!WriteSparseFile(image, bytes))
        return 1;
    int result = 0;
    {
        UniqueModule sim(::LoadLibraryW(devsim::SimulatorDllPath(devsim::Variant::Cdecl).c_str()));
        if (!sim || !OpenStorage(sim.get()))
            return 1;
        Host host(sim.get(), 600, 500);
        result = host.Transfer(image, XFER_USER_DISK, MODE_DOWNLOAD, 0, kBaseSector).result +
                 host.Transfer(image, XFER_USER_DISK, MODE_VERIFY, 0, kBaseSector).result;
    }
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (result != 2 || !::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return 1;
    std::printf("peak=%llu\n", static_cast<unsigned long long>(counters.PeakWorkingSetSize));
    return 0;
}

void Memory(const std::wstring& self)
{
    Say("4. Memory: peak working set (GetProcessMemoryInfo) of a fresh process that hosts the dialog and\n"
        "   moves one sparse image through TransferImage, download (fingerprinted) and verify\n");
    const unsigned long long large = 1ull << 30, small = 1ull << 20;
    const unsigned long long peakLarge = PeakOfChild(self, large);
    const unsigned long long peakSmall = PeakOfChild(self, small);
    if (peakLarge == 0 || peakSmall == 0) {
        Say("   a child gave no figure (failed transfer or no counters)\n\n");
        return;
    }
    const double kib = 1024.0;
    const double diff = (static_cast<double>(peakLarge) - static_cast<double>(peakSmall)) / kib;
    Say("   1024 MiB image: %10.0f KiB\n   1 MiB image:    %10.0f KiB\n", static_cast<double>(peakLarge) / kib,
        static_cast<double>(peakSmall) / kib);
    Say("   difference %+.0f KiB, ratio %.3f  (goal: difference within 2048 KiB: %s)\n", diff,
        static_cast<double>(peakLarge) / static_cast<double>(peakSmall), diff <= 2048.0 ? "met" : "MISSED");
    // The small image fills 64 of the ring's slots, the large one all.
    Say("   the read-ahead's ring: %u slots of 16 KiB, %u KiB, taken by every transfer\n\n", ReadAhead::kAhead + 1,
        (ReadAhead::kAhead + 1) * 16);
}

} // namespace bench
