// DeviceLibrary bound to each build of the simulator: every entry point is
// reached with its arguments in order, and answers and out-values come back,
// whichever calling convention the library uses.
#include <gtest/gtest.h>
#include "engine/devlib.h"
#include "tests/engine_fixture.h"

using namespace engine_test;
using devsim::DeviceFile;
using devsim::Variant;

namespace {

// The parameter is the simulator build, so the same calls and the same expected log are checked
// once for each calling convention.
class DevLibCalls : public testing::TestWithParam<Variant> {};

TEST_P(DevLibCalls, EveryEntryPointWithItsArgumentsAndAnswers)
{
    SimLibrary sim(GetParam());
    DeviceLibrary lib;
    ASSERT_TRUE(lib.Bind(sim.Load()));
    EXPECT_EQ(lib.MissingEntry(), nullptr);

    // The two seeds make the loader and disk contents differ, so data that landed in the wrong
    // area would fail the comparisons at the end. 1536 bytes is three 512-byte sectors.
    const std::vector<unsigned char> loader = Pattern(1000, 1);
    const std::vector<unsigned char> disk = Pattern(1536, 2);
    std::vector<unsigned char> back(disk.size());
    DWORD done = 0;
    EXPECT_EQ(lib.Close(), 1);   // nothing open yet: refused
    EXPECT_EQ(lib.Open(), 0);
    EXPECT_EQ(lib.Program(0xFFE7A000, loader.data(), 1000, &done), 0);
    EXPECT_EQ(done, 1000u);
    EXPECT_EQ(lib.JmpAndRun(0, 7, 0xFFE7A000), 2);   // a reserved word set: bad argument
    EXPECT_EQ(lib.JmpAndRun(0, 0, 0xFFE7A000), 0);
    EXPECT_EQ(lib.PureOpen(), 0);
    EXPECT_EQ(lib.SetUSBUBPMode(1, 384), 0);
    EXPECT_EQ(lib.OpenUSBUBP(), 0);
    EXPECT_EQ(lib.InitFlash(), 0);
    EXPECT_EQ(lib.Program(2, disk.data(), 1536, &done), 0);
    EXPECT_EQ(done, 1536u);
    // Cleared because Program has just left 1536 here; without this the next check would pass even
    // if Read never wrote its out-value.
    done = 0;
    EXPECT_EQ(lib.Read(2, back.data(), 1536, &done), 0);
    EXPECT_EQ(done, 1536u);
    EXPECT_EQ(back, disk);
    EXPECT_EQ(lib.CloseUSBUBP(), 0);
    EXPECT_EQ(lib.Close(), 0);

    // The whole log is compared, so an extra, missing or reordered call fails too. The mode's
    // second argument, 384, appears as 0x00000180.
    EXPECT_EQ(sim.LogLines(), (std::vector<std::string>{
        "TQ38M61Close -> 1",
        "TQ38M61Open -> 0",
        "TQ38M61Program 0xFFE7A000 1000 -> 0 1000",
        "TQ38M61JmpAndRun 0x00000000 0x00000007 0xFFE7A000 -> 2",
        "TQ38M61JmpAndRun 0x00000000 0x00000000 0xFFE7A000 -> 0",
        "TQ38M61PureOpen -> 0",
        "TQ38M61SetUSBUBPMode 1 0x00000180 -> 0",
        "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61InitFlash -> 0",
        "TQ38M61Program 0x00000002 1536 -> 0 1536",
        "TQ38M61Read 0x00000002 1536 -> 0 1536",
        "TQ38M61CloseUSBUBP -> 0",
        "TQ38M61Close -> 0" }));
    EXPECT_EQ(sim.device.ReadBytes(DeviceFile::Memory, 0xFFE7A000, loader.size()), loader);
    // After OpenUSBUBP the first argument of Program counts sectors, so sector 2 is byte offset 2
    // * 512 = 1024.
    EXPECT_EQ(sim.device.ReadBytes(DeviceFile::UserDisk, 1024, disk.size()), disk);
}

INSTANTIATE_TEST_SUITE_P(DevLib, DevLibCalls, testing::Values(Variant::Cdecl, Variant::Stdcall),
                         [](const testing::TestParamInfo<Variant>& i) {
                             return std::string(i.param == Variant::Cdecl ? "Cdecl" : "Stdcall");
                         });

TEST(DevLibMissing, BindNamesTheMissingEntryAndNeverCallsIt)
{
    SimLibrary sim(Variant::Missing);
    DeviceLibrary lib;
    EXPECT_FALSE(lib.Bind(sim.Load()));
    EXPECT_STREQ(lib.MissingEntry(), "TQ38M61InitFlash");
    // The wrapper answers nonzero by itself for an unbound entry; the log below, holding only the
    // Open line, shows that nothing reached the simulator.
    EXPECT_NE(lib.InitFlash(), 0);
    EXPECT_EQ(lib.Open(), 0);   // the entries that exist are still bound
    EXPECT_EQ(sim.LogLines(), std::vector<std::string>{ "TQ38M61Open -> 0" });

    // With no module at all, the name reported is TQ38M61Open rather than the one entry the
    // Missing build lacks.
    DeviceLibrary none;
    EXPECT_FALSE(none.Bind(nullptr));
    EXPECT_STREQ(none.MissingEntry(), "TQ38M61Open");
}

} // namespace
