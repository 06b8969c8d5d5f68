// Order faults: every call the device cannot take in its state is answered
// non-zero, moves no data and changes nothing.
#include "simtest.h"

namespace devsim_test {
namespace {

using devsim::DeviceFile;

// Drives the simulator with short call sequences held as data: Call turns a Step into one API
// call, and RunCase plays the steps of a Case on a new device, makes the refused call, and checks
// answer, log and device files. The step lists build on each other, each adding the calls that
// reach a further state. Two more tests call the API directly, to show that a refusal leaves the
// device usable and how null pointers are answered.
enum class Op { Open, PureOpen, Close, Program, Read, Jmp, InitFlash, SetMode, OpenSession, CloseSession };

// Program: a = address or sector, b = count. Read: a = sector, b = count.
// Jmp: a, b, c. SetMode: a = mode, b = sector.
struct Step {
    Op op;
    DWORD a = 0;
    DWORD b = 0;
    DWORD c = 0;
};

// A byte address in the simulated memory, not a sector; the boot steps load 512 bytes here, so
// 0xFFE7A000 to 0xFFE7A1FF can be jumped to.
constexpr DWORD kLoader = 0xFFE7A000;

// Takes the list by value, so the shared list it extends stays unchanged.
std::vector<Step> Then(std::vector<Step> steps, std::initializer_list<Step> more)
{
    steps.insert(steps.end(), more);
    return steps;
}

// These lists are initialised from one another in order of appearance, so each must stay below the
// one it extends, and kCases below them all.
const std::vector<Step> kBoot = {{Op::Open}, {Op::Program, kLoader, 512}};
const std::vector<Step> kRunning = Then(kBoot, {{Op::Jmp, 0, 0, kLoader}});
const std::vector<Step> kPure = Then(kRunning, {{Op::PureOpen}});
const std::vector<Step> kUserDisk = Then(kPure, {{Op::SetMode, 1, 384}, {Op::OpenSession}});
// Differs from kUserDisk in the mode alone: a mode-0 session writes the boot area and refuses
// InitFlash, a mode-1 session works on the user disk.
const std::vector<Step> kWriter = Then(kPure, {{Op::SetMode, 0, 384}, {Op::OpenSession}});

struct Case {
    const char* what;
    std::vector<Step> before; // each must succeed
    Step refused;
};

// The limits are exact: the boot steps load 512 bytes, so kLoader + 512 is the first address past
// them, and 512 bytes from 0xFFFFFF00 would end 256 bytes beyond 4 GiB.
const Case kCases[] = {
    {"Program before any open", {}, {Op::Program, 0x20, 512}},
    {"Read before any open", {}, {Op::Read, 0x20, 512}},
    {"JmpAndRun before any open", {}, {Op::Jmp, 0, 0, kLoader}},
    {"JmpAndRun past the loaded bytes", kBoot, {Op::Jmp, 0, 0, kLoader + 512}},
    {"JmpAndRun after a 0-byte Program", {{Op::Open}, {Op::Program, kLoader, 0}}, {Op::Jmp, 0, 0, kLoader}},
    {"JmpAndRun with the address first", kBoot, {Op::Jmp, kLoader, 0, 0}},
    {"JmpAndRun into memory of an earlier open", Then(kBoot, {{Op::Close}, {Op::Open}}), {Op::Jmp, 0, 0, kLoader}},
    {"Open twice", {{Op::Open}}, {Op::Open}},
    {"PureOpen with no loader", {}, {Op::PureOpen}},
    {"PureOpen after the loader was closed, not started", Then(kBoot, {{Op::Close}}), {Op::PureOpen}},
    {"PureOpen in boot mode", kBoot, {Op::PureOpen}},
    {"PureOpen twice", kPure, {Op::PureOpen}},
    {"SetUSBUBPMode in boot mode", kBoot, {Op::SetMode, 0, 384}},
    {"SetUSBUBPMode without PureOpen", kRunning, {Op::SetMode, 1, 384}},
    {"SetUSBUBPMode with an unknown mode", kPure, {Op::SetMode, 2, 384}},
    {"SetUSBUBPMode inside a session", kUserDisk, {Op::SetMode, 0, 384}},
    {"OpenUSBUBP before any mode", kPure, {Op::OpenSession}},
    {"OpenUSBUBP without PureOpen", kRunning, {Op::OpenSession}},
    {"OpenUSBUBP twice", kUserDisk, {Op::OpenSession}},
    {"CloseUSBUBP with no session", kPure, {Op::CloseSession}},
    {"Program after PureOpen with no session", kPure, {Op::Program, 0x20, 512}},
    {"Program after JmpAndRun ended boot mode", kRunning, {Op::Program, kLoader + 0x1000, 512}},
    {"Program after CloseUSBUBP", Then(kUserDisk, {{Op::CloseSession}}), {Op::Program, 0x20, 512}},
    {"Program after Close", Then(kUserDisk, {{Op::Close}}), {Op::Program, 0x20, 512}},
    {"Program past the 4 GiB of memory", {{Op::Open}}, {Op::Program, 0xFFFFFF00, 512}},
    {"Read in boot mode", kBoot, {Op::Read, 0x20, 512}},
    {"Read after CloseUSBUBP", Then(kUserDisk, {{Op::CloseSession}}), {Op::Read, 0x20, 512}},
    {"InitFlash with no session", Then(kPure, {{Op::SetMode, 1, 384}}), {Op::InitFlash}},
    {"InitFlash in a mode-0 session", kWriter, {Op::InitFlash}},
    {"Close with nothing open", {}, {Op::Close}},
};

// Only Program and Read are handed transferred; for the other operations it keeps the caller's
// value.
int Call(const CdeclApi& api, const Step& s, DWORD& transferred)
{
    switch (s.op) {
    case Op::Open:
        return api.Open();
    case Op::PureOpen:
        return api.PureOpen();
    case Op::Close:
        return api.Close();
    case Op::Program: {
        const std::vector<unsigned char> data = Pattern(s.b, 77);
        return api.Program(s.a, data.data(), s.b, &transferred);
    }
    case Op::Read: {
        std::vector<unsigned char> buffer(s.b);
        return api.Read(s.a, buffer.data(), s.b, &transferred);
    }
    case Op::Jmp:
        return api.JmpAndRun(s.a, s.b, s.c);
    case Op::InitFlash:
        return api.InitFlash();
    case Op::SetMode:
        return api.SetUSBUBPMode(s.a, s.b);
    case Op::OpenSession:
        return api.OpenUSBUBP();
    case Op::CloseSession:
        return api.CloseUSBUBP();
    }
    return -1;
}

// Sizes of the three device files; -1 for one that does not exist.
std::vector<long long> FileSizes(const devsim::SimDevice& device)
{
    std::vector<long long> sizes;
    for (DeviceFile f : { DeviceFile::Memory, DeviceFile::BootArea, DeviceFile::UserDisk }) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        sizes.push_back(GetFileAttributesExW(device.PathOf(f).c_str(), GetFileExInfoStandard, &data)
                            ? (static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow)
                            : -1);
    }
    return sizes;
}

// Takes a device and a load of the DLL for itself, so no state passes between cases. device is
// declared before library and so destroyed after it, as SimDevice requires.
void RunCase(const Case& c)
{
    devsim::SimDevice device;
    Library library(devsim::SimulatorDllPath(devsim::Variant::Cdecl));
    ASSERT_NE(library.Get(), nullptr);
    device.UseForThisProcess();
    const CdeclApi api = library.BindAll<CdeclApi>();

    DWORD transferred = 0;
    // A failed step would leave the device in another state than the case names, so the case ends
    // there.
    for (const Step& s : c.before)
        ASSERT_EQ(Call(api, s, transferred), 0) << "preparing step " << static_cast<int>(s.op);

    const std::vector<long long> sizesBefore = FileSizes(device);
    // A non-zero marker, so that the check for 0 below shows the refused call wrote the count
    // itself.
    transferred = 0xDEADBEEF;
    const int answer = Call(api, c.refused, transferred);
    EXPECT_NE(answer, 0);
    EXPECT_EQ(FileSizes(device), sizesBefore) << "a device file grew or appeared";

    const std::vector<devsim::LoggedCall> log = device.ReadLog();
    ASSERT_EQ(log.size(), c.before.size() + 1);
    EXPECT_EQ(log.back().answer, answer) << log.back().line;

    if (c.refused.op == Op::Program || c.refused.op == Op::Read) {
        EXPECT_EQ(transferred, 0u);
        EXPECT_EQ(log.back().transferred, 0u) << log.back().line;
    }
    // Within the files, where the refused bytes would have gone in each unit.
    if (c.refused.op == Op::Program) {
        const std::vector<unsigned char> zeros(c.refused.b, 0);
        // Widened before multiplying: sector 0x20 gives byte 16384, but kLoader + 0x1000 taken as
        // a sector would overflow 32 bits.
        const std::uint64_t sectorOffset = std::uint64_t{c.refused.a} * 512;
        // ReadBytes gives 0 past a file's end, so this also holds for short or absent files. A new
        // case must aim at a spot its preparing steps left unwritten.
        EXPECT_EQ(device.ReadBytes(DeviceFile::Memory, c.refused.a, c.refused.b), zeros);
        EXPECT_EQ(device.ReadBytes(DeviceFile::BootArea, sectorOffset, c.refused.b), zeros);
        EXPECT_EQ(device.ReadBytes(DeviceFile::UserDisk, sectorOffset, c.refused.b), zeros);
    }
}

TEST(Refusals, OrderFaultsAreAnsweredNonZeroAndChangeNothing)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        RunCase(c);
    }
}

TEST_F(SimTest, RefusedCallsLeaveTheStateAsItWas)
{
    CdeclApi api{};
    ASSERT_NO_FATAL_FAILURE(Load(api));
    const std::vector<unsigned char> loader = Pattern(512, 1);
    DWORD transferred = 0;
    ASSERT_EQ(api.Open(), 0);
    ASSERT_EQ(api.Program(kLoader, loader.data(), 512, &transferred), 0);
    // One byte below the loaded 512, then the last of them: the refusal must not end boot mode, or
    // the second jump would fail.
    EXPECT_NE(api.JmpAndRun(0, 0, kLoader - 1), 0);
    EXPECT_EQ(api.JmpAndRun(0, 0, kLoader + 511), 0);
    EXPECT_EQ(api.PureOpen(), 0);
    EXPECT_NE(api.OpenUSBUBP(), 0);
    EXPECT_EQ(api.SetUSBUBPMode(1, 0), 0);
    EXPECT_EQ(api.OpenUSBUBP(), 0);
    // The second open is refused, yet the first session still takes the Program below.
    EXPECT_NE(api.OpenUSBUBP(), 0);
    EXPECT_EQ(api.Program(0, loader.data(), 512, &transferred), 0);
    EXPECT_EQ(transferred, 512u);
}

TEST_F(SimTest, NullPointersAreRefusedUnlessNoByteMoves)
{
    CdeclApi api{};
    ASSERT_NO_FATAL_FAILURE(Load(api));
    ASSERT_NO_FATAL_FAILURE(OpenUserDisk(api));
    const std::vector<unsigned char> data = Pattern(16, 1);
    DWORD transferred = 7;
    EXPECT_NE(api.Program(0, data.data(), 16, nullptr), 0);
    EXPECT_NE(api.Program(0, nullptr, 16, &transferred), 0);
    EXPECT_EQ(transferred, 0u);
    EXPECT_NE(api.Read(0, nullptr, 16, &transferred), 0);
    // With a count of 0 the data pointer is not needed, so null is accepted; the count pointer is
    // still given.
    EXPECT_EQ(api.Program(0, nullptr, 0, &transferred), 0);
    EXPECT_EQ(api.Read(0, nullptr, 0, &transferred), 0);
    EXPECT_EQ(device_.ReadBytes(DeviceFile::UserDisk, 0, 16), std::vector<unsigned char>(16, 0));
}

} // namespace
} // namespace devsim_test
