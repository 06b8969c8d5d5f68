// kv_bench: throughput, overhead, repaints, memory and start-up of the utility,
// each beside a plain reference, printed as figures and ratios. One run; no
// figure passes or fails anything. kv_bench.exe 1 4 runs sections 1 and 4
// only (3 comes with 1 and 2).
#include <windows.h>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>
#include "bench/clock.h"
#include "bench/sections.h"
#include "platform/modulepath.h"

namespace bench {

// Takes printf's format and arguments. The flush puts each finished line out at once, even into a
// file or pipe, so a long section shows its progress and output already made survives a later
// crash.
void Say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

} // namespace bench

namespace {

std::string ProcessorName()
{
    wchar_t name[128] = {};
    // The size is in bytes and leaves out the last element: at most 127 characters are written
    // into the zeroed array, so the text ends in a null whatever the registry holds.
    DWORD size = sizeof name - sizeof name[0];
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                       L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, name, &size) != ERROR_SUCCESS)
        return "unknown";
    char narrow[256] = {};
    ::WideCharToMultiByte(CP_UTF8, 0, name, -1, narrow, sizeof narrow, nullptr, nullptr);
    return narrow;
}

void PrintMachine()
{
    using WineVersion = const char*(__cdecl*)();
    // Every Windows process has ntdll loaded, so asking for its handle is enough; no reference is
    // taken and none has to be released.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and Windows' own does not, so a null pointer here means
    // Windows.
    const auto wineVersion = ntdll ? reinterpret_cast<WineVersion>(
                                         reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")))
                                   : nullptr;
    MEMORYSTATUSEX memory{};
    // GlobalMemoryStatusEx fails unless the length is set first.
    memory.dwLength = sizeof memory;
    ::GlobalMemoryStatusEx(&memory);
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);

    bench::Say("kv_bench: the utility measured beside plain references\n");
    bench::Say("machine   %lu logical processors (%s), %.1f GiB memory\n",
               static_cast<unsigned long>(info.dwNumberOfProcessors), ProcessorName().c_str(),
               static_cast<double>(memory.ullTotalPhys) / (1024.0 * 1024 * 1024));
    bench::Say("system    %s\n", wineVersion ? (std::string("Wine ") + wineVersion()).c_str() : "Windows (no Wine)");
#ifdef _WIN64
    bench::Say("flavour   x64 test flavour (build-x64): the product's code built for x64, run natively.\n"
               "          On machines where 32-bit code runs emulated, the PE32 build's figures would measure the emulator.\n");
#else
    bench::Say("flavour   PE32 (32-bit x86). Where 32-bit code runs emulated these figures measure the emulator.\n");
#endif
    bench::Say("device    the simulator Kelvane.dll, call log off (log=0) so that it stays out of the figures\n\n");
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // The child modes come before anything is printed: a parent reads the child's output through a
    // pipe, and the exit code is the child function's own. For example, --peak-working-set 1048576
    // measures a 1 MiB image and returns without the machine's lines.
    if (argc == 3 && std::wcscmp(argv[1], L"--peak-working-set") == 0)
        return bench::MemoryChild(std::wcstoull(argv[2], nullptr, 10));
    if (argc >= 3 && std::wcscmp(argv[1], L"--read-and-hash") == 0)
        return bench::ReadAndHashChild(argc - 2, argv + 2);
    if (argc == 3 && std::wcscmp(argv[1], L"--check-images") == 0)
        return bench::CheckImagesChild(argv[2]);
    if (argc == 4 && std::wcscmp(argv[1], L"--load-library") == 0)
        return bench::LoadLibraryChild(static_cast<int>(std::wcstol(argv[2], nullptr, 10)), argv[3]);

    // Section numbers given on the command line run only those sections.
    auto wanted = [&](const wchar_t* section) {
        // Whole arguments are compared, so 1 does not also start section 10.
        for (int i = 1; i < argc; ++i)
            if (std::wcscmp(argv[i], section) == 0)
                return true;
        // With no argument every section runs; with arguments that match no section only the
        // machine's lines and the total time appear.
        return argc == 1;
    };
    PrintMachine();
    // Started after the machine's lines, so the total covers the sections alone.
    const bench::Clock clock;
    // The capped device first: it shows what reading files the system has not
    // cached costs here, before the pipeline's gigabytes have come and gone.
    if (wanted(L"1"))
        bench::RealSpeedOverhead();
    if (wanted(L"2"))
        bench::HostPipeline();
    if (wanted(L"4"))
        bench::Memory(GetModuleFullPath().GetString());
    if (wanted(L"5"))
        bench::StartUp();
    if (wanted(L"6"))
        bench::JournalIndex();
    if (wanted(L"7"))
        bench::StationMemory(GetModuleFullPath().GetString());
    if (wanted(L"8"))
        bench::ShiftReport();
    if (wanted(L"9"))
        bench::Outbox();
    if (wanted(L"10"))
        bench::Database();
    bench::Say("kv_bench took %.0f s\n", clock.Seconds());
    return 0;
}
