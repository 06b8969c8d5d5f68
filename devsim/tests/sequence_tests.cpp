// The product's whole download sequence against both calling-convention builds,
// and what a load of the DLL keeps or forgets.
#include "simtest.h"

#include <algorithm>
#include <thread>

namespace devsim_test {
namespace {

using devsim::DeviceFile;
using devsim::Variant;

// Runs the ten entry points in the product's order and checks the answers, the log lines and the
// bytes in the device files. The two build structs pair a DLL variant with the API type of its
// calling convention, so the typed tests run once for each. The remaining tests use the cdecl
// build to look at what lies around a sequence: what a reload keeps, which folder is used when
// none is named, and whether two threads calling at once each get whole calls.
struct CdeclBuild {
    using ApiType = CdeclApi;
    static constexpr Variant kVariant = Variant::Cdecl;
};
struct StdcallBuild {
    using ApiType = StdcallApi;
    static constexpr Variant kVariant = Variant::Stdcall;
};

template <class Build>
class SequenceTest : public SimTest {};
using Builds = ::testing::Types<CdeclBuild, StdcallBuild>;
TYPED_TEST_SUITE(SequenceTest, Builds);

// A multiple of 512, so each chunk of a sector-addressed image starts on a whole sector: 16384 /
// 512 is 32.
constexpr DWORD kChunk = 16384;
constexpr DWORD kLoaderAddress = 0xFFE7A000;
constexpr DWORD kTargetSector = 384;

// The ASSERT macros return from this function alone, so the caller wraps it in
// ASSERT_NO_FATAL_FAILURE. The handle is closed before the result is checked, so a failed write
// does not leave the file locked against the simulator.
void WriteFileBytes(const std::wstring& path, const std::vector<unsigned char>& bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    ASSERT_TRUE(ok);
}

TYPED_TEST(SequenceTest, ProductSequenceFillsEachAreaAndLogsEveryCall)
{
    typename TypeParam::ApiType api{};
    ASSERT_NO_FATAL_FAILURE(this->Load(TypeParam::kVariant, api));
    // Stale user-disk content that InitFlash must erase.
    ASSERT_NO_FATAL_FAILURE(WriteFileBytes(this->device_.PathOf(DeviceFile::UserDisk),
                                           std::vector<unsigned char>(60000, 0xEE)));

    // Each image has its own seed, so bytes that land in the wrong area cannot pass for the right
    // ones.
    const std::vector<unsigned char> loader = Pattern(40000, 1);
    const std::vector<unsigned char> writer = Pattern(40000, 2);
    const std::vector<unsigned char> disk = Pattern(40000, 3);
    const std::vector<unsigned char> sys = Pattern(1024, 4);
    DWORD transferred = 0;

    // Chunks as the product cuts them: 16384, 16384, 7232 bytes.
    auto send = [&](const std::vector<unsigned char>& image, DWORD start, bool bytes) {
        for (DWORD off = 0; off < image.size(); off += kChunk) {
            const DWORD n = std::min<DWORD>(kChunk, static_cast<DWORD>(image.size()) - off);
            // start is a byte address in boot mode and a sector in a session: the second chunk
            // goes to 0xFFE7A000 + 0x4000 = 0xFFE7E000 for the loader, but to 384 + 32 = 416
            // (0x1A0) for the writer.
            EXPECT_EQ(api.Program(start + (bytes ? off : off / 512), image.data() + off, n, &transferred), 0);
            EXPECT_EQ(transferred, n);
        }
    };

    EXPECT_EQ(api.Open(), 0);
    send(loader, kLoaderAddress, true);
    EXPECT_EQ(api.JmpAndRun(0, 0, kLoaderAddress), 0);

    EXPECT_EQ(api.PureOpen(), 0);
    // Mode 0 directs the session to the boot area. Sectors are absolute there: Program is itself
    // given 384, and the data lands at byte 384 * 512 = 196608.
    EXPECT_EQ(api.SetUSBUBPMode(0, kTargetSector), 0);
    EXPECT_EQ(api.OpenUSBUBP(), 0);
    send(writer, kTargetSector, false);
    EXPECT_EQ(api.CloseUSBUBP(), 0);

    EXPECT_EQ(api.SetUSBUBPMode(1, kTargetSector), 0);
    EXPECT_EQ(api.OpenUSBUBP(), 0);
    // InitFlash has to come before the image is sent, since it erases the user disk.
    EXPECT_EQ(api.InitFlash(), 0);
    send(disk, 0, false);
    EXPECT_EQ(api.CloseUSBUBP(), 0);

    EXPECT_EQ(api.SetUSBUBPMode(1, kTargetSector), 0);
    EXPECT_EQ(api.OpenUSBUBP(), 0);
    for (DWORD off = 0; off < disk.size(); off += kChunk) {
        const DWORD n = std::min<DWORD>(kChunk, static_cast<DWORD>(disk.size()) - off);
        // Filled with 0xAA so that a read which reports success without moving data fails the
        // comparison.
        std::vector<unsigned char> back(n, 0xAA);
        EXPECT_EQ(api.Read(off / 512, back.data(), n, &transferred), 0);
        EXPECT_EQ(transferred, n);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), disk.begin() + off)) << "chunk at " << off;
    }
    EXPECT_EQ(api.CloseUSBUBP(), 0);

    // The system disk reopens the session alone, in the mode set before.
    EXPECT_EQ(api.OpenUSBUBP(), 0);
    EXPECT_EQ(api.Program(200, sys.data(), 1024, &transferred), 0);
    // 99 shows whether the 0-byte call really writes its count. Its sector, 202, is the one just
    // after the 1024 bytes at 200.
    transferred = 99;
    EXPECT_EQ(api.Program(202, sys.data(), 0, &transferred), 0);
    EXPECT_EQ(transferred, 0u);
    std::vector<unsigned char> back(1024, 0xAA);
    EXPECT_EQ(api.Read(200, back.data(), 1024, &transferred), 0);
    EXPECT_EQ(back, sys);
    EXPECT_EQ(api.CloseUSBUBP(), 0);
    EXPECT_EQ(api.Close(), 0);

    // Read while the simulator is still loaded: another process may follow the log.
    const std::vector<std::string> expected = {
        "TQ38M61Open -> 0",
        "TQ38M61Program 0xFFE7A000 16384 -> 0 16384",
        "TQ38M61Program 0xFFE7E000 16384 -> 0 16384",
        "TQ38M61Program 0xFFE82000 7232 -> 0 7232",
        "TQ38M61JmpAndRun 0x00000000 0x00000000 0xFFE7A000 -> 0",
        "TQ38M61PureOpen -> 0",
        "TQ38M61SetUSBUBPMode 0 0x00000180 -> 0",
        "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61Program 0x00000180 16384 -> 0 16384",
        "TQ38M61Program 0x000001A0 16384 -> 0 16384",
        "TQ38M61Program 0x000001C0 7232 -> 0 7232",
        "TQ38M61CloseUSBUBP -> 0",
        "TQ38M61SetUSBUBPMode 1 0x00000180 -> 0",
        "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61InitFlash -> 0",
        "TQ38M61Program 0x00000000 16384 -> 0 16384",
        "TQ38M61Program 0x00000020 16384 -> 0 16384",
        "TQ38M61Program 0x00000040 7232 -> 0 7232",
        "TQ38M61CloseUSBUBP -> 0",
        "TQ38M61SetUSBUBPMode 1 0x00000180 -> 0",
        "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61Read 0x00000000 16384 -> 0 16384",
        "TQ38M61Read 0x00000020 16384 -> 0 16384",
        "TQ38M61Read 0x00000040 7232 -> 0 7232",
        "TQ38M61CloseUSBUBP -> 0",
        "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61Program 0x000000C8 1024 -> 0 1024",
        "TQ38M61Program 0x000000CA 0 -> 0 0",
        "TQ38M61Read 0x000000C8 1024 -> 0 1024",
        "TQ38M61CloseUSBUBP -> 0",
        "TQ38M61Close -> 0",
    };
    EXPECT_EQ(this->LogLines(), expected);
    const std::vector<devsim::LoggedCall> log = this->device_.ReadLog();
    ASSERT_EQ(log.size(), expected.size());
    // Index 2 is the loader's second chunk, 4 the jump and 12 the switch to mode 1; the parsed
    // fields must agree with the lines above. JmpAndRun moves no data, so its transferred is
    // empty.
    EXPECT_EQ(log[2].name, "TQ38M61Program");
    EXPECT_EQ(log[2].args, (std::vector<std::uint32_t>{0xFFE7E000, 16384}));
    EXPECT_EQ(log[2].transferred, 16384u);
    EXPECT_EQ(log[4].args, (std::vector<std::uint32_t>{0, 0, kLoaderAddress}));
    EXPECT_EQ(log[4].transferred, std::nullopt);
    EXPECT_EQ(log[12].args, (std::vector<std::uint32_t>{1, kTargetSector}));

    const devsim::SimDevice& dev = this->device_;
    EXPECT_EQ(dev.ReadBytes(DeviceFile::Memory, kLoaderAddress, 40000), loader);
    EXPECT_EQ(dev.ReadBytes(DeviceFile::BootArea, kTargetSector * 512, 40000), writer);
    EXPECT_EQ(dev.ReadBytes(DeviceFile::BootArea, 0, 512), std::vector<unsigned char>(512, 0));
    // User-disk sectors count from 0; the base sector is not added.
    EXPECT_EQ(dev.ReadBytes(DeviceFile::UserDisk, 0, 40000), disk);
    // The stale file held 60000 bytes and the image covers 40000, so the last 20000 show that
    // InitFlash erased the old content rather than the image merely covering it.
    EXPECT_EQ(dev.ReadBytes(DeviceFile::UserDisk, 40000, 20000), std::vector<unsigned char>(20000, 0));
    EXPECT_EQ(dev.ReadBytes(DeviceFile::UserDisk, 200 * 512, 1024), sys);
    EXPECT_EQ(dev.ReadBytes(DeviceFile::UserDisk, kTargetSector * 512, 40000),
              std::vector<unsigned char>(40000, 0));
}

TYPED_TEST(SequenceTest, CallsLeaveTheStackPointerWhereTheCallerExpects)
{
    typename TypeParam::ApiType api{};
    ASSERT_NO_FATAL_FAILURE(this->Load(TypeParam::kVariant, api));
    unsigned char buffer[16] = {};
    DWORD transferred = 0;
    // A callee of the wrong convention shifts the stack pointer by its argument
    // bytes on every call; over a loop the shift cannot hide.
    const std::uintptr_t before = StackMark();
    // The answers are ignored, since many of these calls come out of order and are refused; the
    // stack must balance either way. In 32-bit stdcall the four arguments of Program are 16 bytes,
    // which 64 rounds would add up to 1024.
    for (int i = 0; i < 64; ++i) {
        api.Open();
        api.PureOpen();
        api.Close();
        api.Program(1, buffer, 0, &transferred);
        api.Read(2, buffer, 0, &transferred);
        api.JmpAndRun(3, 4, 5);
        api.InitFlash();
        api.SetUSBUBPMode(6, 7);
        api.OpenUSBUBP();
        api.CloseUSBUBP();
    }
    EXPECT_EQ(StackMark(), before);
}

TEST_F(SimTest, ReloadStartsAFreshDeviceOverTheSameFiles)
{
    CdeclApi api{};
    ASSERT_NO_FATAL_FAILURE(Load(api));
    ASSERT_NO_FATAL_FAILURE(OpenUserDisk(api));
    const std::vector<unsigned char> data = Pattern(512, 7);
    DWORD transferred = 0;
    ASSERT_EQ(api.Program(5, data.data(), 512, &transferred), 0);
    Unload();

    // The DLL closed its files when it was unloaded.
    for (DeviceFile file : {DeviceFile::Memory, DeviceFile::UserDisk}) {
        // Share mode 0 asks for sole access, so this open fails while another handle still has the
        // file open for reading or writing.
        HANDLE h = CreateFileW(device_.PathOf(file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << "still open: " << static_cast<int>(file);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }

    ASSERT_NO_FATAL_FAILURE(Load(api));
    // Must come before OpenUserDisk, which boots a loader again and would hide one that had
    // survived.
    EXPECT_NE(api.PureOpen(), 0) << "the loader must not survive a reload";
    ASSERT_NO_FATAL_FAILURE(OpenUserDisk(api));
    std::vector<unsigned char> back(512, 0xAA);
    EXPECT_EQ(api.Read(5, back.data(), 512, &transferred), 0);
    EXPECT_EQ(back, data);
}

TEST(DeviceFolder, DefaultsToDeviceBesideTheDll)
{
    {
        // Sets the variable and lets the destructor clear it; if it stayed set, the DLL below
        // would not fall back to its default folder.
        devsim::SimDevice earlier;
        earlier.UseForThisProcess();
    }
    ASSERT_EQ(GetEnvironmentVariableW(L"KELVANE_SIM_DIR", nullptr, 0), 0u)
        << "a removed device folder must not stay in the environment";

    devsim::SimDevice station;
    const std::wstring dll = station.Folder() + L"\\Kelvane.dll";
    ASSERT_TRUE(CopyFileW(devsim::SimulatorDllPath(Variant::Cdecl).c_str(), dll.c_str(), FALSE));
    {
        // The block ends the life of library before the log is read and before station removes its
        // folder, which holds the DLL itself.
        Library library(dll);
        ASSERT_NE(library.Get(), nullptr);
        const CdeclApi api = library.BindAll<CdeclApi>();
        EXPECT_EQ(api.Open(), 0);
        EXPECT_EQ(api.Close(), 0);
    }
    EXPECT_EQ(devsim::ReadCallLogLines(station.Folder() + L"\\device\\calls.log"),
              (std::vector<std::string>{"TQ38M61Open -> 0", "TQ38M61Close -> 0"}));
}

TEST_F(SimTest, ConcurrentCallersAreServedOneWholeCallAtATime)
{
    // Program call 101 is thus the 100th that the two threads make together; which thread makes it
    // is left to chance.
    Set(L"program_fail_at", 101); // the loader is Program call 1
    CdeclApi api{};
    ASSERT_NO_FATAL_FAILURE(Load(api));
    ASSERT_NO_FATAL_FAILURE(OpenUserDisk(api));
    const size_t logBefore = device_.ReadLog().size();

    // Two callers: 32-bit Wine under a user-mode emulator does not survive more
    // threads, and two are enough to interleave. They start together, so both
    // reach the first use of the user-disk file at once.
    constexpr DWORD kThreads = 2;
    constexpr DWORD kPerThread = 1000;
    // Manual reset, so a single SetEvent releases both threads, and one that arrives late still
    // finds it set.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(go, nullptr);
    std::vector<std::thread> threads;
    // One list per thread, so no lock is needed to record a refusal.
    std::vector<std::vector<DWORD>> refused(kThreads);
    for (DWORD t = 0; t < kThreads; ++t) {
        threads.emplace_back([&api, &refused, go, t] {
            WaitForSingleObject(go, INFINITE);
            for (DWORD i = 0; i < kPerThread; ++i) {
                // Thread 0 takes the even sectors up to 1998 and thread 1 the odd ones up to 1999,
                // so each of the 2000 sectors is written by one call, and its seed tells where the
                // data belongs.
                const DWORD sector = i * kThreads + t; // interleaved with the other thread
                const std::vector<unsigned char> data = Pattern(512, sector);
                DWORD transferred = 0;
                const int answer = api.Program(sector, data.data(), 512, &transferred);
                if (answer != 0 || transferred != 512)
                    refused[t].push_back(sector);
            }
        });
    }
    SetEvent(go);
    for (std::thread& th : threads)
        th.join();
    CloseHandle(go);

    // Exactly the one injected failure: the call count was kept whole.
    std::vector<DWORD> failed;
    for (const auto& list : refused)
        failed.insert(failed.end(), list.begin(), list.end());
    // ASSERT rather than EXPECT, because failed[0] is read below.
    ASSERT_EQ(failed.size(), 1u);
    for (DWORD sector = 0; sector < kThreads * kPerThread; ++sector) {
        const std::vector<unsigned char> expected =
            sector == failed[0] ? std::vector<unsigned char>(512, 0) : Pattern(512, sector);
        ASSERT_EQ(device_.ReadBytes(DeviceFile::UserDisk, sector * 512, 512), expected) << "sector " << sector;
    }
    const std::vector<devsim::LoggedCall> log = device_.ReadLog();
    ASSERT_EQ(log.size(), logBefore + kThreads * kPerThread);
    for (size_t i = logBefore; i < log.size(); ++i) {
        EXPECT_EQ(log[i].name, "TQ38M61Program") << log[i].line;
        EXPECT_EQ(log[i].args.size(), 2u) << log[i].line;
        // The one failed call logs a count of 0, the others 512; a line mixed from two calls would
        // break the name, argument or count check.
        EXPECT_EQ(log[i].transferred, log[i].answer == 0 ? 512u : 0u) << log[i].line;
    }
}

} // namespace
} // namespace devsim_test
