// Every fault the simulator injects at a chosen call, at the first, a middle
// and the last chunk of an image, for each kind and pass that can meet it:
// the result, the texts, the bar left at the last good chunk, no device call
// after the fault but the closing one, and the device left with nothing open.
#include <gtest/gtest.h>
#include <algorithm>
#include "engine/devlib.h"
#include "tests/engine_fixture.h"

using namespace engine_test;

namespace {

enum class Fault { ProgramError, ShortCount, CorruptReadBack };
enum class Chunk { First, Middle, Last };

struct FaultKind {
    const char* name;
    int kind;
    int mode;
    Fault fault;
    const wchar_t* startText;
    const wchar_t* failText;
};

const FaultKind kFaults[] = {
    { "LoaderProgramError", XFER_USBUBP, MODE_DOWNLOAD, Fault::ProgramError,
      kUbpStart, kUbpFail },
    { "LoaderShortCount", XFER_USBUBP, MODE_DOWNLOAD, Fault::ShortCount,
      kUbpStart, kUbpFail },
    { "WriterProgramError", XFER_WRITER, MODE_DOWNLOAD, Fault::ProgramError,
      kWriterStart, kWriterFail },
    { "WriterShortCount", XFER_WRITER, MODE_DOWNLOAD, Fault::ShortCount,
      kWriterStart, kWriterFail },
    { "DiskProgramError", XFER_USER_DISK, MODE_DOWNLOAD, Fault::ProgramError,
      kDiskStart, kDiskFail },
    { "DiskShortCount", XFER_USER_DISK, MODE_DOWNLOAD, Fault::ShortCount,
      kDiskStart, kDiskFail },
    { "VerifyShortCount", XFER_USER_DISK, MODE_VERIFY, Fault::ShortCount,
      kVerifyStart, kVerifyFail },
    { "VerifyCorruptReadBack", XFER_USER_DISK, MODE_VERIFY, Fault::CorruptReadBack,
      kVerifyStart, kVerifyFail },
};

std::ostream& operator<<(std::ostream& os, const FaultKind& f) { return os << f.name; }
const char* ChunkName(Chunk at)
{
    return at == Chunk::First ? "First" : at == Chunk::Middle ? "Middle" : "Last";
}
std::ostream& operator<<(std::ostream& os, Chunk at) { return os << ChunkName(at); }

// Four full chunks and a short last piece: chunks 0 to 3 go through the loop,
// chunk 4 through the last-piece step.
constexpr DWORD kChunk = 16384;
constexpr DWORD kSize = 4 * kChunk + 1000;
constexpr DWORD kUbpAddress = 0xFFE7A000;
constexpr DWORD kSector = 384;

unsigned ChunkIndex(Chunk at)
{
    return at == Chunk::First ? 0 : at == Chunk::Middle ? 2 : 4;
}

// The bar before the faulted chunk: 0, 32,768 or 65,536 of the 66,536 bytes sent.
int BarBefore(Chunk at)
{
    return at == Chunk::First ? 0 : at == Chunk::Middle ? 49 : 98;
}

DeviceState StateFor(int kind)
{
    return kind == XFER_USBUBP ? DeviceState::Fresh : kind == XFER_WRITER ? DeviceState::LoaderRunning
                                                                          : DeviceState::StorageOpen;
}

bool IsDataCall(const devsim::LoggedCall& c)
{
    return c.name == "TQ38M61Program" || c.name == "TQ38M61Read";
}

// The fault counters run over the whole load, preparation included: the calls
// of the preparation that count for this fault, from a dry run on a device of
// its own.
unsigned CountedByPreparation(int kind, int mode, Fault fault, const std::vector<unsigned char>& image)
{
    SimLibrary dry;
    HMODULE lib = dry.Load();
    PrepareDevice(lib, StateFor(kind));
    if (mode == MODE_VERIFY)
        WriteUserDisk(lib, image);
    const std::vector<devsim::LoggedCall> calls = dry.device.ReadLog();
    return static_cast<unsigned>(std::count_if(calls.begin(), calls.end(), [fault](const devsim::LoggedCall& c) {
        return fault == Fault::ProgramError ? c.name == "TQ38M61Program"
               : fault == Fault::CorruptReadBack ? c.name == "TQ38M61Read"
                                                 : IsDataCall(c);
    }));
}

class FaultSweepFaults : public testing::TestWithParam<std::tuple<FaultKind, Chunk>> {};

TEST_P(FaultSweepFaults, FailsThereSendsNothingMoreAndClosesTheDevice)
{
    const FaultKind& f = std::get<0>(GetParam());
    const unsigned index = ChunkIndex(std::get<1>(GetParam()));
    const std::vector<unsigned char> image = Pattern(kSize, 11);
    const unsigned prepared = CountedByPreparation(f.kind, f.mode, f.fault, image);

    Rig rig;
    rig.sim.Set(f.fault == Fault::ProgramError ? L"program_fail_at"
                : f.fault == Fault::ShortCount ? L"short_count_at"
                                               : L"corrupt_read_at",
                prepared + index + 1);
    rig.Start(StateFor(f.kind));
    if (f.mode == MODE_VERIFY)
        WriteUserDisk(rig.session->m_hDevLib, image);
    const std::wstring path = rig.sim.WriteImage(L"image.bin", image);
    const size_t mark = rig.sim.LogSize();
    rig.session->m_nMode = f.mode;

    const DWORD start = f.kind == XFER_USBUBP ? kUbpAddress : f.kind == XFER_WRITER ? kSector : 0;
    EXPECT_EQ(rig.Transfer(path, f.kind, 1, start, kSector), 0);

    EXPECT_EQ(rig.window->log.Texts(), (std::vector<std::wstring>{ f.startText, f.failText }));
    // The failed chunk does not advance the bar.
    EXPECT_EQ(rig.window->Bar().GetPos(), BarBefore(std::get<1>(GetParam())));

    std::vector<devsim::LoggedCall> calls = rig.sim.device.ReadLog();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(mark));
    const auto last = std::find_if(calls.rbegin(), calls.rend(), IsDataCall);
    ASSERT_NE(last, calls.rend()) << "no chunk reached the device";
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), IsDataCall), static_cast<std::ptrdiff_t>(index + 1))
        << "the faulted chunk is not the last one sent";
    const DWORD length = index == 4 ? kSize - 4 * kChunk : kChunk;
    switch (f.fault) {
    case Fault::ProgramError: EXPECT_EQ(last->answer, 3) << last->line; break;
    case Fault::ShortCount: EXPECT_EQ(last->transferred, length - 1) << last->line; break;
    case Fault::CorruptReadBack: EXPECT_EQ(last->transferred, length) << last->line; break;
    }
    std::vector<std::string> after;
    for (auto it = last.base(); it != calls.end(); ++it)
        after.push_back(it->line);
    EXPECT_EQ(after, (std::vector<std::string>{ f.kind == XFER_USBUBP ? "TQ38M61Close -> 0" : "TQ38M61CloseUSBUBP -> 0" }));

    // The device agrees: a closed boot link opens again; outside a storage
    // session a mode may be set.
    DeviceLibrary lib;
    ASSERT_TRUE(lib.Bind(rig.session->m_hDevLib));
    if (f.kind == XFER_USBUBP)
        EXPECT_EQ(lib.Open(), 0) << "the boot link was left open";
    else
        EXPECT_EQ(lib.SetUSBUBPMode(1, kSector), 0) << "the storage session was left open";
}

std::string CaseName(const testing::TestParamInfo<FaultSweepFaults::ParamType>& i)
{
    return std::string(std::get<0>(i.param).name) + "At" + ChunkName(std::get<1>(i.param)) + "Chunk";
}

INSTANTIATE_TEST_SUITE_P(FaultSweep, FaultSweepFaults,
                         testing::Combine(testing::ValuesIn(kFaults),
                                          testing::Values(Chunk::First, Chunk::Middle, Chunk::Last)),
                         CaseName);

} // namespace
