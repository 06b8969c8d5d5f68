// TransferImage reads its file ahead of the device on a thread of its own.
// What that could break, against the simulator: a read that fails or comes
// short is still reported at its own chunk after the chunks before it reached
// the device; reads run far ahead, but never more than ReadAhead::kAhead
// chunks, and never past the size found at the open, even when the file grows or shrinks under
// the transfer; a stop request is seen while a read is held up, and the file
// is free once the transfer has returned.
#include <gtest/gtest.h>
#include <algorithm>
#include "engine/readahead.h"
#include "tests/engine_fixture.h"

using namespace engine_test;

namespace {

constexpr DWORD kChunk = 16384;
// Four full chunks and a short last piece, as in the fault sweep.
constexpr DWORD kSize = 4 * kChunk + 1000;

bool IsDataCall(const devsim::LoggedCall& c)
{
    return c.name == "TQ38M61Program" || c.name == "TQ38M61Read";
}

long DataCalls(const std::vector<devsim::LoggedCall>& calls)
{
    return static_cast<long>(std::count_if(calls.begin(), calls.end(), IsDataCall));
}

std::vector<devsim::LoggedCall> CallsFrom(const SimLibrary& sim, size_t mark)
{
    std::vector<devsim::LoggedCall> calls = sim.device.ReadLog();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(mark, calls.size())));
    return calls;
}

struct ReadFault {
    const char* name;
    int mode;
    unsigned piece;     // 0, 2 or 4: the first, a middle and the last piece
    bool fails;         // ReadFile fails; otherwise it delivers one byte short
    int barBefore;      // the position of the last good chunk
};

std::ostream& operator<<(std::ostream& os, const ReadFault& f) { return os << f.name; }

const ReadFault kReadFaults[] = {
    { "FailsAtFirstChunk", MODE_DOWNLOAD, 0, true, 0 },
    { "FailsAtMiddleChunk", MODE_DOWNLOAD, 2, true, 49 },
    { "FailsAtLastChunk", MODE_DOWNLOAD, 4, true, 98 },
    { "ShortAtFirstChunk", MODE_DOWNLOAD, 0, false, 0 },
    { "ShortAtMiddleChunk", MODE_DOWNLOAD, 2, false, 49 },
    { "ShortAtLastChunk", MODE_DOWNLOAD, 4, false, 98 },
    { "VerifyFailsAtMiddleChunk", MODE_VERIFY, 2, true, 49 },
    { "VerifyShortAtLastChunk", MODE_VERIFY, 4, false, 98 },
};

class TransferReadFault : public testing::TestWithParam<ReadFault> {};

// The failed piece was read (ahead) long before the device reached it; it is
// still reported there: every chunk before it reached the device, it did not,
// and the connection is closed as after any failure.
TEST_P(TransferReadFault, IsReportedAtItsOwnChunkAfterTheOnesBefore)
{
    const ReadFault& f = GetParam();
    Rig rig;
    rig.Start(DeviceState::StorageOpen);
    const std::vector<unsigned char> image = Pattern(kSize, 21);
    if (f.mode == MODE_VERIFY)
        WriteUserDisk(rig.session->m_hDevLib, image);
    const std::wstring path = rig.sim.WriteImage(L"disk.fsf", image);
    const size_t mark = rig.sim.LogSize();
    rig.session->m_nMode = f.mode;
    FileReadSeam seam([&](unsigned index, HANDLE file, BYTE* buffer, DWORD count, DWORD* got) {
        if (index != f.piece)
            return FileReadSeam::Real(file, buffer, count, got);
        if (f.fails) {
            *got = 0;
            ::SetLastError(ERROR_CRC);
            return FALSE;
        }
        const BOOL ok = FileReadSeam::Real(file, buffer, count - 1, got);
        return ok;
    });

    EXPECT_EQ(rig.Transfer(path, XFER_USER_DISK, 0, 0, 384), 0);

    const std::vector<devsim::LoggedCall> calls = CallsFrom(rig.sim, mark);
    EXPECT_EQ(DataCalls(calls), static_cast<long>(f.piece)) << "not every chunk before the failed read reached the device";
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().line, "TQ38M61CloseUSBUBP -> 0");
    EXPECT_EQ(rig.window->Bar().GetPos(), f.barBefore);
    EXPECT_EQ(rig.window->log.Texts(), (std::vector<std::wstring>{ f.mode == MODE_VERIFY ? kVerifyStart : kDiskStart,
                                                                   f.mode == MODE_VERIFY ? kVerifyFail : kDiskFail }));
    // Nothing was read past the failed piece.
    EXPECT_EQ(seam.Reads(), f.piece + 1);
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, TransferReadFault, testing::ValuesIn(kReadFaults),
                         [](const testing::TestParamInfo<ReadFault>& i) { return std::string(i.param.name); });

// With a slow device the reads run far ahead of it, but never by more than
// kAhead chunks: when piece p is read, the device has finished at least
// p - kAhead chunks.
TEST(TransferReadAhead, RunsAheadOfTheDeviceByAtMostItsDepth)
{
    constexpr unsigned kPieces = ReadAhead::kAhead + 16;
    Rig rig;
    rig.sim.Set(L"latency_ms", 5);
    rig.Start(DeviceState::StorageOpen);
    const std::wstring path = rig.sim.WriteImage(L"disk.fsf", Pattern(kPieces * kChunk, 4));
    const size_t mark = rig.sim.LogSize();
    rig.session->m_nMode = MODE_DOWNLOAD;
    std::vector<long> doneAtRead(kPieces, -1);   // device chunks finished when piece p was read
    FileReadSeam seam([&](unsigned index, HANDLE file, BYTE* buffer, DWORD count, DWORD* got) {
        if (index < kPieces)
            doneAtRead[index] = DataCalls(CallsFrom(rig.sim, mark));
        return FileReadSeam::Real(file, buffer, count, got);
    });

    EXPECT_EQ(rig.Transfer(path, XFER_USER_DISK, 0, 0, 384), 1);

    ASSERT_EQ(seam.Reads(), kPieces);
    long farthest = 0;
    for (unsigned p = 0; p < kPieces; ++p) {
        EXPECT_GE(doneAtRead[p] + static_cast<long>(ReadAhead::kAhead), static_cast<long>(p)) << "piece " << p;
        farthest = std::max(farthest, static_cast<long>(p) - doneAtRead[p]);
    }
    EXPECT_GE(farthest, static_cast<long>(ReadAhead::kAhead / 2)) << "the reads never ran far ahead of the device";
}

// Runs a Linux program (under Wine a non-PE file is started as one); Wine
// hands back no process to wait for, so the caller waits for its effect.
bool StartLinux(const std::wstring& commandLine)
{
    std::wstring cmd = commandLine;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hProcess)
        ::CloseHandle(pi.hProcess);
    if (pi.hThread)
        ::CloseHandle(pi.hThread);
    return true;
}

std::string UnixPath(const std::wstring& path)
{
    using ToUnix = char*(CDECL*)(LPCWSTR);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = toUnix ? toUnix(path.c_str()) : nullptr;
    std::string out = unix ? unix : "";
    if (unix)
        ::HeapFree(::GetProcessHeap(), 0, unix);
    return out;
}

unsigned long long SizeOf(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a))
        return ~0ull;
    return (static_cast<unsigned long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

// Under Wine nothing of Windows can change a file opened without sharing; a
// Linux program can. truncate cuts the file or extends it with zeros.
bool ResizeFromLinux(const std::wstring& path, unsigned long long size)
{
    const std::string unix = UnixPath(path);
    if (unix.empty())
        return false;
    const std::wstring cmd = L"Z:\\usr\\bin\\truncate -s " + std::to_wstring(size) + L" \"" +
                             std::wstring(unix.begin(), unix.end()) + L"\"";
    if (!StartLinux(cmd))
        return false;
    for (int i = 0; i < 1000 && SizeOf(path) != size; ++i)
        ::Sleep(10);
    return SizeOf(path) == size;
}

struct Resize {
    const char* name;
    unsigned atPiece;              // before this piece is read
    unsigned long long newSize;
    int result;
    long dataCalls;                // chunks that reach the device
};

std::ostream& operator<<(std::ostream& os, const Resize& r) { return os << r.name; }

const Resize kResizes[] = {
    // Cut inside the third piece: it comes short and is reported there.
    { "ShortenedInTheMiddle", 1, 2 * kChunk + 100, 0, 2 },
    // Cut to nothing before the first read: the first piece comes empty.
    { "EmptiedBeforeTheFirstRead", 0, 0, 0, 0 },
    // Grown: only the bytes there at the open are read and sent.
    { "Lengthened", 2, kSize + 3 * kChunk, 1, 5 },
};

class TransferResizedFile : public testing::TestWithParam<Resize> {};

TEST_P(TransferResizedFile, ReadsOnlyWhatWasThereAtTheOpen)
{
    const Resize& r = GetParam();
    Rig rig;
    rig.Start(DeviceState::StorageOpen);
    const std::vector<unsigned char> image = Pattern(kSize, 8);
    const std::wstring path = rig.sim.WriteImage(L"disk.fsf", image);
    const size_t mark = rig.sim.LogSize();
    rig.session->m_nMode = MODE_DOWNLOAD;
    bool resized = false;
    FileReadSeam seam([&](unsigned index, HANDLE file, BYTE* buffer, DWORD count, DWORD* got) {
        if (index == r.atPiece)
            resized = ResizeFromLinux(path, r.newSize);
        return FileReadSeam::Real(file, buffer, count, got);
    });

    EXPECT_EQ(rig.Transfer(path, XFER_USER_DISK, 0, 0, 384), r.result);

    ASSERT_TRUE(resized) << "the file could not be resized from Linux";
    const std::vector<devsim::LoggedCall> calls = CallsFrom(rig.sim, mark);
    EXPECT_EQ(DataCalls(calls), r.dataCalls);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().line, "TQ38M61CloseUSBUBP -> 0");
    if (r.result == 1) {
        // The last piece is the one found at the open, and nothing follows it.
        EXPECT_EQ(calls[calls.size() - 2].line, "TQ38M61Program 0x00000080 1000 -> 0 1000");
        EXPECT_EQ(rig.sim.device.ReadBytes(devsim::DeviceFile::UserDisk, 0, kSize), image);
        EXPECT_EQ(rig.sim.device.ReadBytes(devsim::DeviceFile::UserDisk, kSize, kChunk),
                  std::vector<unsigned char>(kChunk, 0));
    }
    EXPECT_EQ(rig.window->log.Texts(), (std::vector<std::wstring>{ kDiskStart, r.result ? kDownloadOk : kDiskFail }));
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, TransferResizedFile, testing::ValuesIn(kResizes),
                         [](const testing::TestParamInfo<Resize>& i) { return std::string(i.param.name); });

// A read held up (a slow disk, a network share): Yes to the cancel question
// still ends the transfer at once, the device connection closed while the
// read is still under way; the transfer returns once the read has, and leaves
// the file free.
TEST(TransferReadAhead, StopWhileAReadIsHeldUpClosesTheDeviceWithoutWaitingForIt)
{
    constexpr unsigned kHeld = 2;
    Rig rig;
    rig.Start(DeviceState::StorageOpen);
    const std::wstring path = rig.sim.WriteImage(L"disk.fsf", Pattern(6 * kChunk, 5));
    const size_t mark = rig.sim.LogSize();
    rig.session->m_nMode = MODE_DOWNLOAD;
    UniqueHandle entered(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    FileReadSeam seam([&](unsigned index, HANDLE file, BYTE* buffer, DWORD count, DWORD* got) {
        if (index == kHeld) {
            ::SetEvent(entered.get());
            ::WaitForSingleObject(release.get(), 30000);
        }
        return FileReadSeam::Real(file, buffer, count, got);
    });

    int result = -1;
    RunSession& dlg = *rig.session;
    UniqueHandle worker = StartThread([&] { result = dlg.TransferImage(path.c_str(), XFER_USER_DISK, 0, 0, 384); });
    // Once the chunks before the held one are on the device, the worker waits
    // for that one's bytes; the stop comes a moment later, while it waits.
    bool closedWhileHeld = false;
    ULONGLONG caughtUp = 0;
    const ULONGLONG start = ::GetTickCount64();
    ASSERT_TRUE(PumpUntilEnded(worker.get(), 60000, [&] {
        if (::WaitForSingleObject(release.get(), 0) == WAIT_OBJECT_0)
            return;
        const std::vector<devsim::LoggedCall> calls = CallsFrom(rig.sim, mark);
        const ULONGLONG now = ::GetTickCount64();
        if (caughtUp == 0 && ::WaitForSingleObject(entered.get(), 0) == WAIT_OBJECT_0 && DataCalls(calls) == kHeld)
            caughtUp = now;
        if (caughtUp != 0 && now - caughtUp >= 200)
            dlg.m_bCancel = 1;
        closedWhileHeld = !calls.empty() && calls.back().name == "TQ38M61CloseUSBUBP";
        if (closedWhileHeld || now - start > 10000)
            ::SetEvent(release.get());
    }));

    EXPECT_TRUE(closedWhileHeld) << "the worker waited for the held-up read before closing the device";
    EXPECT_EQ(result, 0);
    // The file is not held by anything once the run that read it has ended
    // (the session holds a disk from its download to the run's end).
    dlg.m_heldImages.Release();
    UniqueFile again(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(again) << "the file is still open, error " << ::GetLastError();
    EXPECT_EQ(DataCalls(CallsFrom(rig.sim, mark)), static_cast<long>(kHeld));
    EXPECT_EQ(seam.Reads(), kHeld + 1) << "reading went on after the stop";
    EXPECT_EQ(rig.window->log.Texts(), (std::vector<std::wstring>{ kDiskStart, kCancel }));
}

} // namespace
