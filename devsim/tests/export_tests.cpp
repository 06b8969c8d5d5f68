// Each build exports the plain names the product binds, and nothing else.
#include "simtest.h"

#include <algorithm>

namespace devsim_test {
namespace {

// Loads each of the three builds, compares its sorted export table with a hand-kept list, and then
// looks up each of the ten names through GetProcAddress. The list must stay in alphabetical order,
// because it is compared element by element with a sorted vector.
const std::vector<std::string> kAllTen = {
    "TQ38M61Close",     "TQ38M61CloseUSBUBP", "TQ38M61InitFlash",     "TQ38M61JmpAndRun",  "TQ38M61Open",
    "TQ38M61OpenUSBUBP", "TQ38M61Program",    "TQ38M61PureOpen",      "TQ38M61Read",       "TQ38M61SetUSBUBPMode",
};

TEST(Exports, EachBuildExportsExactlyItsEntryPoints)
{
    std::vector<std::string> withoutInitFlash = kAllTen;
    // find must hit here, since erasing end() is undefined; removing one element leaves the rest
    // sorted.
    withoutInitFlash.erase(std::find(withoutInitFlash.begin(), withoutInitFlash.end(), "TQ38M61InitFlash"));
    const struct {
        devsim::Variant variant;
        const std::vector<std::string>& names;
    } rows[] = {
        {devsim::Variant::Cdecl, kAllTen},
        {devsim::Variant::Stdcall, kAllTen},
        {devsim::Variant::Missing, withoutInitFlash},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.variant));
        Library library(devsim::SimulatorDllPath(row.variant));
        ASSERT_NE(library.Get(), nullptr);
        std::vector<std::string> names = ExportedNames(library.Get());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, row.names);
        // All ten names are tried against each build, so the Missing one is also seen to answer
        // null for TQ38M61InitFlash.
        for (const std::string& name : kAllTen) {
            const bool present = std::find(row.names.begin(), row.names.end(), name) != row.names.end();
            EXPECT_EQ(GetProcAddress(library.Get(), name.c_str()) != nullptr, present) << name;
        }
    }
}

} // namespace
} // namespace devsim_test
