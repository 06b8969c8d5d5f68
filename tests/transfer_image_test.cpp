// TransferImage against the device simulator: the calls it makes (from the
// simulator's call log), what lands on the device, and the percentages and
// texts the progress bar shows, for each kind, pass and fault; and that the
// worker never waits for the bar to be painted.
#include <gtest/gtest.h>
#include "tests/engine_fixture.h"

using namespace engine_test;
using devsim::DeviceFile;
using devsim::Variant;

namespace {


// Set on the bar before each transfer, so a position left alone shows; in the
// range 0..100 it reads as its own percentage.
constexpr int kUntouched = 63;
constexpr unsigned long long kNoFile = ~0ull;
constexpr DWORD kUbpAddress = 0xFFE7A000;

struct Setting {
    const wchar_t* key;
    unsigned value;
};

struct TransferCase {
    const char* name;
    int kind;
    int mode;
    unsigned long long size;   // kNoFile: the path names no file; above 1 MB: a sparse file
    DWORD start;
    DWORD base;
    int runAfterLoad;
    BOOL eraseAll;
    DeviceState state;
    bool diskOnDevice;         // the file is on the user disk from sector 0 before
    Variant variant;
    std::vector<Setting> settings;
    int result;
    std::vector<std::string> calls;
    std::vector<int> percents;
    std::vector<std::wstring> texts;
    ULONGLONG minElapsedMs;
};

std::ostream& operator<<(std::ostream& os, const TransferCase& c) { return os << c.name; }

const TransferCase kCases[] = {
    { "WriterOf40000BytesAtSector384", XFER_WRITER, MODE_DOWNLOAD, 40000, 384, 0, 1, 0,
      DeviceState::LoaderRunning, false, Variant::Cdecl, {}, 1,
      { "TQ38M61PureOpen -> 0",
        "TQ38M61SetUSBUBPMode 0 0x00000180 -> 0",
        "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61Program 0x00000180 16384 -> 0 16384",
        "TQ38M61Program 0x000001A0 16384 -> 0 16384",
        "TQ38M61Program 0x000001C0 7232 -> 0 7232",
        "TQ38M61CloseUSBUBP -> 0" },
      { kUntouched, 0, 40, 81, 100 }, { kWriterStart, kDownloadOk }, 0 },
    { "LoaderByByteAddressThenStarted", XFER_USBUBP, MODE_DOWNLOAD, 40000, kUbpAddress, 0, 1, 0,
      DeviceState::Fresh, false, Variant::Cdecl, {}, 1,
      { "TQ38M61Open -> 0",
        "TQ38M61Program 0xFFE7A000 16384 -> 0 16384",
        "TQ38M61Program 0xFFE7E000 16384 -> 0 16384",
        "TQ38M61Program 0xFFE82000 7232 -> 0 7232",
        "TQ38M61JmpAndRun 0x00000000 0x00000000 0xFFE7A000 -> 0" },
      { kUntouched, 0, 40, 81, 100 }, { kUbpStart, kDownloadOk }, 0 },
    { "LoaderNotToRunIsClosedAfterTwoRefusedOpens", XFER_USBUBP, MODE_DOWNLOAD, 40000, kUbpAddress, 0, 0, 0,
      DeviceState::Fresh, false, Variant::Cdecl, { { L"open_refusals", 2 } }, 1,
      { "TQ38M61Open -> 3",
        "TQ38M61Open -> 3",
        "TQ38M61Open -> 0",
        "TQ38M61Program 0xFFE7A000 16384 -> 0 16384",
        "TQ38M61Program 0xFFE7E000 16384 -> 0 16384",
        "TQ38M61Program 0xFFE82000 7232 -> 0 7232",
        "TQ38M61Close -> 0" },
      { kUntouched, 0, 40, 81, 100 }, { kUbpStart, kDownloadOk }, 1950 },
    { "UserDiskOfOneChunk", XFER_USER_DISK, MODE_DOWNLOAD, 16384, 0, 384, 0, 0,
      DeviceState::StorageOpen, false, Variant::Cdecl, {}, 1,
      { "TQ38M61SetUSBUBPMode 1 0x00000180 -> 0",
        "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61Program 0x00000000 16384 -> 0 16384",
        "TQ38M61CloseUSBUBP -> 0" },
      { kUntouched, 0, 100 }, { kDiskStart, kDownloadOk }, 0 },
    // Nothing sent is nothing written: no device call, the failure shown.
    { "EmptyUserDisk", XFER_USER_DISK, MODE_DOWNLOAD, 0, 0, 384, 0, 0,
      DeviceState::StorageOpen, false, Variant::Cdecl, {}, 0, {}, { kUntouched }, { kDiskFail }, 0 },
    { "EmptyLoader", XFER_USBUBP, MODE_DOWNLOAD, 0, kUbpAddress, 0, 1, 0,
      DeviceState::Fresh, false, Variant::Cdecl, {}, 0, {}, { kUntouched }, { kUbpFail }, 0 },
    { "EraseAllInitialisesTheFlashBeforeTheFirstChunk", XFER_USER_DISK, MODE_DOWNLOAD, 40000, 0, 384, 0, 1,
      DeviceState::StorageOpen, false, Variant::Cdecl, {}, 1,
      { "TQ38M61SetUSBUBPMode 1 0x00000180 -> 0",
        "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61InitFlash -> 0",
        "TQ38M61Program 0x00000000 16384 -> 0 16384",
        "TQ38M61Program 0x00000020 16384 -> 0 16384",
        "TQ38M61Program 0x00000040 7232 -> 0 7232",
        "TQ38M61CloseUSBUBP -> 0" },
      { kUntouched, 0, 40, 81, 100 }, { kDiskStart, kDownloadOk }, 0 },
    { "VerifyReadsBackWithoutInitialisingTheFlash", XFER_USER_DISK, MODE_VERIFY, 40000, 0, 384, 0, 1,
      DeviceState::StorageOpen, true, Variant::Cdecl, {}, 1,
      { "TQ38M61SetUSBUBPMode 1 0x00000180 -> 0",
        "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61Read 0x00000000 16384 -> 0 16384",
        "TQ38M61Read 0x00000020 16384 -> 0 16384",
        "TQ38M61Read 0x00000040 7232 -> 0 7232",
        "TQ38M61CloseUSBUBP -> 0" },
      { kUntouched, 0, 40, 81, 100 }, { kVerifyStart, kVerifyOk }, 0 },
    { "VerifyDifferenceInTheSecondChunk", XFER_USER_DISK, MODE_VERIFY, 40000, 0, 384, 0, 0,
      DeviceState::StorageOpen, true, Variant::Cdecl, { { L"corrupt_read_at", 2 } }, 0,
      { "TQ38M61SetUSBUBPMode 1 0x00000180 -> 0",
        "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61Read 0x00000000 16384 -> 0 16384",
        "TQ38M61Read 0x00000020 16384 -> 0 16384",
        "TQ38M61CloseUSBUBP -> 0" },
      { kUntouched, 0, 40 }, { kVerifyStart, kVerifyFail }, 0 },
    // The system disk reuses the area the user disk set up: no mode setup and
    // no flash initialisation of its own, whatever the base and the flag say.
    { "SysDiskWithoutModeSetup", XFER_SYS_DISK, MODE_DOWNLOAD, 20000, 200, 999, 0, 1,
      DeviceState::StorageOpen, true, Variant::Cdecl, {}, 1,
      { "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61Program 0x000000C8 16384 -> 0 16384",
        "TQ38M61Program 0x000000E8 3616 -> 0 3616",
        "TQ38M61CloseUSBUBP -> 0" },
      { kUntouched, 0, 81, 100 }, { kSysDiskStart, kDownloadOk }, 0 },
    { "SysDiskVerifyDifference", XFER_SYS_DISK, MODE_VERIFY, 20000, 200, 999, 0, 0,
      DeviceState::StorageOpen, true, Variant::Cdecl, {}, 0,
      { "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61Read 0x000000C8 16384 -> 0 16384",
        "TQ38M61CloseUSBUBP -> 0" },
      { kUntouched, 0 }, { kSysVerifyStart, kSysVerifyFail }, 0 },
    // The loader of the set-up is data call 1: the writer's first chunk is call 2.
    { "ShortTransferredCountWritesNoLaterChunk", XFER_WRITER, MODE_DOWNLOAD, 40000, 384, 0, 1, 0,
      DeviceState::LoaderRunning, false, Variant::Cdecl, { { L"short_count_at", 2 } }, 0,
      { "TQ38M61PureOpen -> 0",
        "TQ38M61SetUSBUBPMode 0 0x00000180 -> 0",
        "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61Program 0x00000180 16384 -> 0 16383",
        "TQ38M61CloseUSBUBP -> 0" },
      { kUntouched, 0 }, { kWriterStart, kWriterFail }, 0 },
    { "ProgramErrorClosesTheLoaderInsteadOfStartingIt", XFER_USBUBP, MODE_DOWNLOAD, 40000, kUbpAddress, 0, 1, 0,
      DeviceState::Fresh, false, Variant::Cdecl, { { L"program_fail_at", 2 } }, 0,
      { "TQ38M61Open -> 0",
        "TQ38M61Program 0xFFE7A000 16384 -> 0 16384",
        "TQ38M61Program 0xFFE7E000 16384 -> 3 0",
        "TQ38M61Close -> 0" },
      { kUntouched, 0, 40 }, { kUbpStart, kUbpFail }, 0 },
    { "InitFlashFailureSendsNoChunk", XFER_USER_DISK, MODE_DOWNLOAD, 40000, 0, 384, 0, 1,
      DeviceState::StorageOpen, false, Variant::Cdecl, { { L"initflash_fail", 1 } }, 0,
      { "TQ38M61SetUSBUBPMode 1 0x00000180 -> 0",
        "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61InitFlash -> 3",
        "TQ38M61CloseUSBUBP -> 0" },
      { kUntouched, 0 }, { kDiskStart, kDiskFail }, 0 },
    // Failures before any device call still say so, and leave the position alone.
    { "MissingFile", XFER_WRITER, MODE_DOWNLOAD, kNoFile, 384, 0, 1, 0,
      DeviceState::LoaderRunning, false, Variant::Cdecl, {}, 0,
      {}, { kUntouched }, { kWriterFail }, 0 },
    { "LibraryLackingAnEntryPoint", XFER_USBUBP, MODE_DOWNLOAD, 40000, kUbpAddress, 0, 1, 0,
      DeviceState::Fresh, false, Variant::Missing, {}, 0,
      {}, { kUntouched }, { kUbpFail }, 0 },
    { "FileOf4GiBAndMore", XFER_USBUBP, MODE_DOWNLOAD, 0x100000000ull + 40000, kUbpAddress, 0, 1, 0,
      DeviceState::Fresh, false, Variant::Cdecl, {}, 0,
      {}, { kUntouched }, { kUbpFail }, 0 },
};

class TransferCases : public testing::TestWithParam<TransferCase> {};

TEST_P(TransferCases, CallsDeviceFilesPositionsAndTexts)
{
    const TransferCase& c = GetParam();
    Rig rig(c.variant);
    for (const Setting& s : c.settings)
        rig.sim.Set(s.key, s.value);
    rig.Start(c.state);
    const bool sparse = c.size != kNoFile && c.size > 1000000;
    const std::vector<unsigned char> image = Pattern(c.size == kNoFile || sparse ? 0 : static_cast<size_t>(c.size), 7);
    if (c.diskOnDevice)
        WriteUserDisk(rig.session->m_hDevLib, image);
    const std::wstring path = c.size == kNoFile     ? rig.sim.device.Folder() + L"\\absent.bin"
                              : sparse              ? rig.sim.WriteSparseImage(L"image.bin", c.size)
                                                    : rig.sim.WriteImage(L"image.bin", image);
    const size_t mark = rig.sim.LogSize();
    rig.session->m_nMode = c.mode;
    rig.session->m_bNandEraseAll = c.eraseAll;
    rig.window->log = ProgressLog{};
    rig.window->Bar().SetPos(kUntouched);

    ULONGLONG ms = 0;
    EXPECT_EQ(rig.Transfer(path, c.kind, c.runAfterLoad, c.start, c.base, &ms), c.result);

    EXPECT_EQ(rig.sim.LogLines(mark), c.calls);
    EXPECT_EQ(rig.window->log.percents, c.percents);
    EXPECT_EQ(rig.window->log.Texts(), c.texts);
    EXPECT_GE(ms, c.minElapsedMs);
    if (c.result == 1 && c.mode == MODE_DOWNLOAD) {
        const DeviceFile area = c.kind == XFER_USBUBP ? DeviceFile::Memory
                                : c.kind == XFER_WRITER ? DeviceFile::BootArea : DeviceFile::UserDisk;
        const unsigned long long at = c.kind == XFER_USBUBP ? c.start : c.start * 512ull;
        EXPECT_EQ(rig.sim.device.ReadBytes(area, at, image.size()), image);
    }
}

INSTANTIATE_TEST_SUITE_P(Transfer, TransferCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TransferCase>& i) { return std::string(i.param.name); });

// The device never opens: 20 attempts with a second's wait after each, then
// the failure is shown at position 0 and nothing else is called.
TEST(TransferOpen, GivesUpAfterTwentyRefusalsAndAboutTwentySeconds)
{
    Rig rig;
    rig.sim.Set(L"open_refusals", 25);
    rig.Start();
    const std::wstring path = rig.sim.WriteImage(L"usbubp.bin", Pattern(40000, 1));
    rig.session->m_nMode = MODE_DOWNLOAD;

    ULONGLONG ms = 0;
    EXPECT_EQ(rig.Transfer(path, XFER_USBUBP, 1, kUbpAddress, 0, &ms), 0);

    EXPECT_EQ(rig.sim.LogLines(), std::vector<std::string>(20, "TQ38M61Open -> 3"));
    EXPECT_GE(ms, 19900u);
    EXPECT_LT(ms, 30000u);
    EXPECT_EQ(rig.window->log.Texts(), (std::vector<std::wstring>{ kUbpStart, kUbpFail }));
    EXPECT_EQ(rig.window->Bar().GetPos(), 0);
}

// 100,000,000 bytes: position times 100 passes 32 bits halfway, yet the bar
// goes through every position from 0 to 100 in turn, none falling.
TEST(TransferLargeFile, PositionsRiseThroughEveryPercent)
{
    Rig rig;
    rig.sim.Set(L"log", 0);
    rig.Start(DeviceState::LoaderRunning);
    const std::wstring path = rig.sim.WriteSparseImage(L"writer.bin", 100000000);
    rig.session->m_nMode = MODE_DOWNLOAD;

    EXPECT_EQ(rig.Transfer(path, XFER_WRITER, 1, 384, 0), 1);

    // The bar truncates: positions 29, 57 and 58 read 28 %, 56 % and 57 %, so
    // 29 % and 58 % are the two it never shows.
    std::vector<int> percents;
    for (int i = 0; i <= 100; ++i) {
        if (i != 29 && i != 58)
            percents.push_back(i);
    }
    EXPECT_EQ(rig.window->log.percents, percents);
    EXPECT_EQ(rig.window->Bar().GetPos(), 100);
    EXPECT_EQ(rig.window->log.Texts(), (std::vector<std::wstring>{ kWriterStart, kDownloadOk }));
}

// The two polls of a stop request: after a refused open, before its wait, and
// before each chunk. The call ends with the cancel text.
TEST(TransferCancel, PendingStopEndsTheOpenAttemptsAtOnce)
{
    Rig rig;
    rig.sim.Set(L"open_refusals", 5);
    rig.Start();
    const std::wstring path = rig.sim.WriteImage(L"usbubp.bin", Pattern(40000, 1));
    rig.session->m_nMode = MODE_DOWNLOAD;
    rig.session->m_bCancel = 1;

    ULONGLONG ms = 0;
    EXPECT_EQ(rig.Transfer(path, XFER_USBUBP, 1, kUbpAddress, 0, &ms), 0);

    EXPECT_EQ(rig.sim.LogLines(), std::vector<std::string>{ "TQ38M61Open -> 3" });
    EXPECT_LT(ms, 900u);
    EXPECT_EQ(rig.window->log.Texts(), (std::vector<std::wstring>{ kUbpStart, kCancel }));
}

TEST(TransferCancel, StopBeforeTheFirstChunkSendsNothing)
{
    Rig rig;
    rig.Start(DeviceState::LoaderRunning);
    const std::wstring path = rig.sim.WriteImage(L"writer.bin", Pattern(40000, 2));
    const size_t mark = rig.sim.LogSize();
    rig.session->m_nMode = MODE_DOWNLOAD;
    rig.window->onText = [&](const std::wstring& text) {
        if (text == kWriterStart)
            rig.session->m_bCancel = 1;
    };

    EXPECT_EQ(rig.Transfer(path, XFER_WRITER, 1, 384, 0), 0);

    EXPECT_EQ(rig.sim.LogLines(mark), (std::vector<std::string>{ "TQ38M61PureOpen -> 0",
                                                                 "TQ38M61SetUSBUBPMode 0 0x00000180 -> 0",
                                                                 "TQ38M61OpenUSBUBP -> 0",
                                                                 "TQ38M61CloseUSBUBP -> 0" }));
    EXPECT_EQ(rig.window->log.Texts(), (std::vector<std::wstring>{ kWriterStart, kCancel }));
    EXPECT_EQ(rig.window->Bar().GetPos(), 0);
}

// Raised once the bar shows the first chunk's percentage. The bar's paint no
// longer holds the worker there, so the second chunk's bytes are held back
// instead, until the device has been closed: the stop comes before they could
// be sent.
TEST(TransferCancel, StopBetweenChunksEndsBeforeTheNextOne)
{
    Rig rig;
    rig.Start(DeviceState::StorageOpen);
    const std::wstring path = rig.sim.WriteImage(L"disk.fsf", Pattern(100000, 3));
    const size_t mark = rig.sim.LogSize();
    rig.session->m_nMode = MODE_DOWNLOAD;
    rig.window->onPercent = [&](int percent) {
        if (percent == 16)
            rig.session->m_bCancel = 1;
    };
    FileReadSeam seam([&](unsigned index, HANDLE file, BYTE* buffer, DWORD count, DWORD* got) {
        for (const ULONGLONG until = ::GetTickCount64() + 10000; index == 1 && ::GetTickCount64() < until;) {
            const std::vector<std::string> lines = rig.sim.LogLines(mark);
            if (!lines.empty() && lines.back() == "TQ38M61CloseUSBUBP -> 0")
                break;
            ::Sleep(5);
        }
        return FileReadSeam::Real(file, buffer, count, got);
    });

    EXPECT_EQ(rig.Transfer(path, XFER_USER_DISK, 0, 0, 384), 0);

    EXPECT_EQ(rig.sim.LogLines(mark), (std::vector<std::string>{ "TQ38M61SetUSBUBPMode 1 0x00000180 -> 0",
                                                                 "TQ38M61OpenUSBUBP -> 0",
                                                                 "TQ38M61Program 0x00000000 16384 -> 0 16384",
                                                                 "TQ38M61CloseUSBUBP -> 0" }));
    EXPECT_EQ(rig.window->log.percents, (std::vector<int>{ 0, 16 }));
    EXPECT_EQ(rig.window->log.Texts(), (std::vector<std::wstring>{ kDiskStart, kCancel }));
}

long ProgramCalls(const SimLibrary& sim, size_t from)
{
    long n = 0;
    for (const std::string& line : sim.LogLines(from))
        n += line.rfind("TQ38M61Program ", 0) == 0;
    return n;
}

// The bar's repaint is the UI thread's business: with the UI thread held once
// the user disk's start text is on screen, the worker goes on sending chunks
// (the fill changes its width many times meanwhile), and the bar catches up
// when the UI thread is let go, before the last chunk.
TEST(TransferPaint, WorkerNeverWaitsForTheBarToBePainted)
{
    constexpr long kChunks = 512;      // 8 MiB
    constexpr long kWhileHeld = 80;    // let go after this many chunks, if they come
    Rig rig;
    rig.sim.Set(L"latency_ms", 2);     // a second or more for the whole image
    rig.Start(DeviceState::StorageOpen);
    const std::wstring path = rig.sim.WriteImage(L"disk.fsf", Pattern(kChunks * 16384, 6));
    const size_t mark = rig.sim.LogSize();
    rig.session->m_nMode = MODE_DOWNLOAD;
    bool startShown = false;
    rig.window->onText = [&](const std::wstring& text) { startShown = startShown || text == kDiskStart; };

    UniqueHandle held(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    long atHold = -1, atRelease = -1;
    // Counts the chunks on the device from the hold on, and lets go.
    UniqueHandle watcher = StartThread([&] {
        if (::WaitForSingleObject(held.get(), 60000) != WAIT_OBJECT_0)
            return;
        atHold = ProgramCalls(rig.sim, mark);
        const ULONGLONG until = ::GetTickCount64() + 10000;
        long now = atHold;
        while (now - atHold < kWhileHeld && ::GetTickCount64() < until) {
            ::Sleep(2);
            now = ProgramCalls(rig.sim, mark);
        }
        atRelease = now;
        ::SetEvent(release.get());
    });
    ASSERT_TRUE(watcher);

    int result = -1;
    RunSession& session = *rig.session;
    UniqueHandle worker = StartThread([&] { result = session.TransferImage(path.c_str(), XFER_USER_DISK, 0, 0, 384); });
    bool wasHeld = false;
    ASSERT_TRUE(PumpUntilEnded(worker.get(), 90000, [&] {
        if (!startShown || wasHeld)
            return;
        // The start text's paint is done: the text is on screen.
        ::UpdateWindow(rig.window->Bar().GetSafeHwnd());
        wasHeld = true;
        ::SetEvent(held.get());
        ::WaitForSingleObject(release.get(), 60000);
    }));
    ::WaitForSingleObject(watcher.get(), INFINITE);

    ASSERT_TRUE(wasHeld);
    EXPECT_GE(atRelease - atHold, 50) << "chunks sent while the UI thread was held: " << atRelease - atHold;
    EXPECT_LT(atRelease, kChunks) << "let go only after the last chunk";
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ProgramCalls(rig.sim, mark), kChunks);
    EXPECT_EQ(rig.window->log.Texts(), (std::vector<std::wstring>{ kDiskStart, kDownloadOk }));
    ASSERT_FALSE(rig.window->log.percents.empty());
    EXPECT_EQ(rig.window->log.percents.back(), 100);
}

} // namespace
