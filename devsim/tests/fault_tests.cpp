// Faults and timing asked for in sim.ini.
#include "simtest.h"

#include <algorithm>
#include <functional>

namespace devsim_test {
namespace {

using devsim::DeviceFile;

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(f.QuadPart);
}

LARGE_INTEGER Now()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t;
}

TEST_F(SimTest, OpenRefusalsCountOpenAndPureOpenTogether)
{
    Set(L"open_refusals", 3);
    CdeclApi api{};
    ASSERT_NO_FATAL_FAILURE(Load(api));
    // 3 is the injected refusal; an order fault would answer 1.
    EXPECT_EQ(api.PureOpen(), 3);
    EXPECT_EQ(api.Open(), 3);
    EXPECT_EQ(api.Open(), 3);
    EXPECT_EQ(api.Open(), 0);
    const std::vector<unsigned char> loader = Pattern(512, 1);
    DWORD transferred = 0;
    ASSERT_EQ(api.Program(0x1000, loader.data(), 512, &transferred), 0);
    ASSERT_EQ(api.JmpAndRun(0, 0, 0x1000), 0);
    EXPECT_EQ(api.PureOpen(), 0);
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{ "TQ38M61PureOpen -> 3", "TQ38M61Open -> 3", "TQ38M61Open -> 3", "TQ38M61Open -> 0" }));
}

TEST_F(SimTest, ProgramFailAtFailsOnlyThatCallAndWritesNothing)
{
    Set(L"program_fail_at", 3); // the loader is Program call 1
    CdeclApi api{};
    ASSERT_NO_FATAL_FAILURE(Load(api));
    ASSERT_NO_FATAL_FAILURE(OpenUserDisk(api));
    const std::vector<unsigned char> data = Pattern(1024, 1);
    DWORD transferred = 0;
    EXPECT_EQ(api.Program(0, data.data(), 1024, &transferred), 0);
    transferred = 5;
    EXPECT_NE(api.Program(2, data.data(), 1024, &transferred), 0);
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(api.Program(4, data.data(), 1024, &transferred), 0);

    EXPECT_EQ(device_.ReadBytes(DeviceFile::UserDisk, 0, 1024), data);
    EXPECT_EQ(device_.ReadBytes(DeviceFile::UserDisk, 1024, 1024), std::vector<unsigned char>(1024, 0));
    EXPECT_EQ(device_.ReadBytes(DeviceFile::UserDisk, 2048, 1024), data);
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "TQ38M61Program 0x00000002 1024 -> 3 0");
}

// Program and Read count together towards short_count_at; the loader's
// Program is call 1, the user-disk Program call 2, the Read call 3.
TEST(Faults, ShortCountReportsOneByteLessButMovesEverything)
{
    struct Row {
        unsigned at;
        DWORD count;
        DWORD reported;
        const char* line;
    };
    const Row rows[] = {
        {3, 1024, 1023, "TQ38M61Read 0x00000000 1024 -> 0 1023"},
        {4, 1024, 1024, "TQ38M61Read 0x00000000 1024 -> 0 1024"},
        {3, 0, 0xFFFFFFFF, "TQ38M61Read 0x00000000 0 -> 0 4294967295"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        devsim::SimDevice device;
        device.SetSetting(L"short_count_at", row.at);
        Library library(devsim::SimulatorDllPath(devsim::Variant::Cdecl));
        ASSERT_NE(library.Get(), nullptr);
        device.UseForThisProcess();
        CdeclApi api = library.BindAll<CdeclApi>();
        ASSERT_NO_FATAL_FAILURE(OpenUserDisk(api));

        const std::vector<unsigned char> data = Pattern(1024, 5);
        DWORD transferred = 0;
        ASSERT_EQ(api.Program(0, data.data(), 1024, &transferred), 0);
        EXPECT_EQ(transferred, 1024u);
        std::vector<unsigned char> back(1024, 0xAA);
        EXPECT_EQ(api.Read(0, back.data(), row.count, &transferred), 0);
        EXPECT_EQ(transferred, row.reported);
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + row.count, data.begin()));
        const std::vector<devsim::LoggedCall> log = device.ReadLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().line, row.line);
    }
}

TEST_F(SimTest, CorruptReadFlipsOneByteOfThatReadOnly)
{
    Set(L"corrupt_read_at", 2);
    CdeclApi api{};
    ASSERT_NO_FATAL_FAILURE(Load(api));
    ASSERT_NO_FATAL_FAILURE(OpenUserDisk(api));
    const std::vector<unsigned char> data = Pattern(1024, 3);
    DWORD transferred = 0;
    ASSERT_EQ(api.Program(0, data.data(), 1024, &transferred), 0);

    std::vector<unsigned char> reads[3];
    for (auto& back : reads) {
        back.assign(1024, 0);
        EXPECT_EQ(api.Read(0, back.data(), 1024, &transferred), 0);
        EXPECT_EQ(transferred, 1024u);
    }
    EXPECT_EQ(reads[0], data);
    EXPECT_EQ(reads[2], data);
    std::vector<unsigned char> expected = data;
    expected[512] ^= 0xFF;
    EXPECT_EQ(reads[1], expected);
    EXPECT_EQ(device_.ReadBytes(DeviceFile::UserDisk, 0, 1024), data);
}

TEST_F(SimTest, InitFlashFailKeepsTheUserDisk)
{
    Set(L"initflash_fail", 1);
    CdeclApi api{};
    ASSERT_NO_FATAL_FAILURE(Load(api));
    ASSERT_NO_FATAL_FAILURE(OpenUserDisk(api));
    const std::vector<unsigned char> data = Pattern(512, 9);
    DWORD transferred = 0;
    ASSERT_EQ(api.Program(0, data.data(), 512, &transferred), 0);
    EXPECT_EQ(api.InitFlash(), 3);
    EXPECT_EQ(device_.ReadBytes(DeviceFile::UserDisk, 0, 512), data);
}

TEST_F(SimTest, LogZeroWritesNoLog)
{
    Set(L"log", 0);
    CdeclApi api{};
    ASSERT_NO_FATAL_FAILURE(Load(api));
    EXPECT_EQ(api.Open(), 0);
    EXPECT_EQ(api.Close(), 0);
    EXPECT_EQ(GetFileAttributesW((device_.Folder() + L"\\calls.log").c_str()), INVALID_FILE_ATTRIBUTES);
}

INT_PTR CALLBACK EmptyDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

// The unload line counts the dialogs this process still has when FreeLibrary
// runs; a load without calls and without the setting leaves no trace.
TEST_F(SimTest, LogUnloadTellsTheDialogsStillOpen)
{
    struct {
        unsigned logUnload;
        bool callFirst;
        int dialogs;
        std::vector<std::string> lines;
    } const cases[] = {
        {0, false, 0, {}},
        {1, false, 0, {"Unload 0 -> 0"}},
        {1, true, 2, {"TQ38M61Open -> 0", "Unload 2 -> 0"}},
    };
    // An empty dialog: style, no items, 10 x 10 dialog units.
    alignas(4) static const WORD kTemplate[] = {LOWORD(WS_POPUP), HIWORD(WS_POPUP), 0, 0, 0, 0, 0, 10, 10, 0, 0, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "log_unload=" << c.logUnload << " dialogs=" << c.dialogs);
        Set(L"log_unload", c.logUnload);
        CdeclApi api{};
        ASSERT_NO_FATAL_FAILURE(Load(api));
        if (c.callFirst) {
            EXPECT_EQ(api.Open(), 0);
        }
        std::vector<HWND> open;
        for (int i = 0; i < c.dialogs; ++i)
            open.push_back(CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(kTemplate), nullptr,
                                                      EmptyDialogProc, 0));
        Unload();
        for (HWND w : open)
            EXPECT_TRUE(DestroyWindow(w));
        EXPECT_EQ(LogLines(), c.lines);
        DeleteFileW((device_.Folder() + L"\\calls.log").c_str());
    }
}

// A load is logged before any call when asked for; without the setting a
// load leaves no trace.
TEST_F(SimTest, LogAttachTellsTheLoad)
{
    for (unsigned logAttach : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "log_attach=" << logAttach);
        Set(L"log_attach", logAttach);
        // At the load the folder must already be known.
        device_.UseForThisProcess();
        CdeclApi api{};
        ASSERT_NO_FATAL_FAILURE(Load(api));
        EXPECT_EQ(api.Open(), 0);
        Unload();
        const std::vector<std::string> expected =
            logAttach ? std::vector<std::string>{"Attach -> 0", "TQ38M61Open -> 0"}
                      : std::vector<std::string>{"TQ38M61Open -> 0"};
        EXPECT_EQ(LogLines(), expected);
        DeleteFileW((device_.Folder() + L"\\calls.log").c_str());
    }
}

TEST_F(SimTest, LatencyDelaysEveryCall)
{
    Set(L"latency_ms", 40);
    CdeclApi api{};
    ASSERT_NO_FATAL_FAILURE(Load(api));
    for (int i = 0; i < 3; ++i) {
        const LARGE_INTEGER start = Now();
        api.Close();
        EXPECT_GE(Seconds(start, Now()), 0.040) << "call " << i;
    }
}

TEST_F(SimTest, ThroughputCapHoldsForLargeAndSmallChunks)
{
    Set(L"throughput_mbps", 80);
    CdeclApi api{};
    ASSERT_NO_FATAL_FAILURE(Load(api));
    ASSERT_NO_FATAL_FAILURE(OpenUserDisk(api));
    const std::vector<unsigned char> big = Pattern(8000000, 1);
    DWORD transferred = 0;

    LARGE_INTEGER start = Now();
    ASSERT_EQ(api.Program(0, big.data(), 8000000, &transferred), 0);
    const double one = Seconds(start, Now());
    EXPECT_GE(one, 0.100);
    EXPECT_LT(one, 0.900); // far below a tenfold error in the units

    // Chunks of 8000 bytes: 100 us each, below Sleep's grain. Every call must
    // last that long, and some no longer than a fraction of a millisecond: a
    // wait in whole milliseconds would make even the fastest call last 1 ms
    // or more. A loaded machine preempts many calls (their median was seen
    // at 2 ms under CI's load), but it only ever lengthens a call, so the
    // fastest one tells the pacer's own wait.
    std::vector<unsigned char> chunk(8000);
    std::vector<double> took;
    for (DWORD i = 0; i < 200; ++i) {
        start = Now();
        ASSERT_EQ(api.Read(i * 16, chunk.data(), 8000, &transferred), 0);
        took.push_back(Seconds(start, Now()));
    }
    std::sort(took.begin(), took.end());
    EXPECT_GE(took.front(), 100e-6);
    EXPECT_LT(took.front(), 700e-6);
}

DWORD WINAPI RunCall(LPVOID call)
{
    (*static_cast<std::function<void()>*>(call))();
    return 0;
}

// block_at: the N-th call is logged as it starts, as blocked, and never
// returns, while later calls from another thread are served; block_entry
// counts one entry point's calls only. Two threads, so the 32-bit flavour
// (emulated) leaves it to the 64-bit one.
TEST(Faults, ConcurrentBlockAtHoldsOneCallForever)
{
    struct Row {
        unsigned at;
        const wchar_t* entry;   // null: every entry point counts
        std::function<void(CdeclApi&)> before;
        std::function<void(CdeclApi&)> blocked;   // made on a thread of its own
        std::function<void(CdeclApi&)> after;
        std::vector<std::string> lastLines;
    };
    static const std::vector<unsigned char> data = Pattern(512, 4);
    static DWORD transferred = 0;
    static std::vector<unsigned char> back(512);
    const Row rows[] = {
        { 2, nullptr, [](CdeclApi& api) { EXPECT_EQ(api.Open(), 0); },
          [](CdeclApi& api) { api.Program(0x1000, data.data(), 512, &transferred); },
          [](CdeclApi& api) { EXPECT_EQ(api.Close(), 0); },
          { "TQ38M61Open -> 0", "TQ38M61Program 0x00001000 512 BLOCKED", "TQ38M61Close -> 0" } },
        { 2, L"TQ38M61Read",
          [](CdeclApi& api) {
              ASSERT_NO_FATAL_FAILURE(OpenUserDisk(api));
              EXPECT_EQ(api.Read(0, back.data(), 512, &transferred), 0);
          },
          [](CdeclApi& api) { api.Read(4, back.data(), 512, &transferred); },
          [](CdeclApi& api) { EXPECT_EQ(api.Read(8, back.data(), 512, &transferred), 0); },
          { "TQ38M61Read 0x00000000 512 -> 0 512", "TQ38M61Read 0x00000004 512 BLOCKED",
            "TQ38M61Read 0x00000008 512 -> 0 512" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lastLines[1]);
        devsim::SimDevice device;
        device.SetSetting(L"block_at", row.at);
        if (row.entry)
            device.SetSetting(L"block_entry", row.entry);
        Library library(devsim::SimulatorDllPath(devsim::Variant::Cdecl));
        ASSERT_NE(library.Get(), nullptr);
        device.UseForThisProcess();
        CdeclApi api = library.BindAll<CdeclApi>();

        row.before(api);
        std::function<void()> call = [&] { row.blocked(api); };
        HANDLE thread = CreateThread(nullptr, 0, &RunCall, &call, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(WaitForSingleObject(thread, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "the call returned";
        row.after(api);
        EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the call returned";

        const std::vector<devsim::LoggedCall> log = device.ReadLog();
        ASSERT_GE(log.size(), 3u);
        std::vector<std::string> last;
        for (size_t i = log.size() - 3; i < log.size(); ++i)
            last.push_back(log[i].line);
        EXPECT_EQ(last, row.lastLines);
        EXPECT_TRUE(log[log.size() - 2].blocked);
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const devsim::LoggedCall& c) { return c.blocked; }), 1);
        // Nothing else can end the blocked call; the device is unloaded after.
        TerminateThread(thread, 0);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

} // namespace
} // namespace devsim_test
