// Nothing passes that was not sent and read back: whole runs in process whose
// images are empty, whose disk is replaced or cut between the download pass
// and the verify pass (pinned and not, the download whole or failed part-way),
// whose read-back fails yet reports its count, or whose loader was not
// started. Each ends with its outcome, exit code and record, none verified.
#include <gtest/gtest.h>
#include <functional>
#include "tests/run_rig.h"

using namespace engine_test;

namespace {

enum class Between { Nothing, Replace, Cut };

struct TrustCase {
    const char* name;
    bool pinned;
    std::function<void(RunRig&)> arrange;
    std::vector<std::pair<const wchar_t*, unsigned>> settings;
    Between between;   // what happens to the disk once its download pass has ended
    const char* outcome;
    int exitCode;
    const char* failedStage;
    const char* failedCall;
    const char* detailHas;
    const char* neverCalled;   // a call the device must not see; "" for none
};

std::ostream& operator<<(std::ostream& os, const TrustCase& c) { return os << c.name; }

// A file put in the disk's place the way a copy from elsewhere does it, which
// no hold on the old file can refuse under Wine: its folder moved aside and
// a new one made.
void PutInItsPlace(RunRig& r, const std::vector<unsigned char>& bytes)
{
    const std::wstring aside = r.DiskFolder() + L".old";
    ASSERT_TRUE(::MoveFileW(r.DiskFolder().c_str(), aside.c_str())) << "error " << ::GetLastError();
    ASSERT_TRUE(::CreateDirectoryW(r.DiskFolder().c_str(), nullptr));
    r.rig.sim.WriteImage(L"output\\disk.fsf", bytes);
}

const std::vector<unsigned char> kNothing;

const TrustCase kCases[] = {
    { "EmptyLoader", false, [](RunRig& r) { r.rig.sim.WriteImage(L"loader.bin", kNothing); }, {}, Between::Nothing,
      "file_error", 4, "loader", "", "loader.bin is empty.", "TQ38M61" },
    { "EmptyWriter", false, [](RunRig& r) { r.rig.sim.WriteImage(L"writer.bin", kNothing); }, {}, Between::Nothing,
      "file_error", 4, "writer", "", "writer.bin is empty.", "TQ38M61PureOpen" },
    { "EmptyDisk", false, [](RunRig& r) { r.rig.sim.WriteImage(L"output\\disk.fsf", kNothing); }, {},
      Between::Nothing, "file_error", 4, "disk_write", "", "disk.fsf is empty.", "TQ38M61SetUSBUBPMode 1" },
    { "DiskReplacedAfterItsDownload", false, nullptr, {}, Between::Replace, "file_error", 4, "disk_verify", "",
      "disk.fsf changed during the run.", "TQ38M61Read" },
    { "DiskReplacedAfterItsDownloadPinned", true, nullptr, {}, Between::Replace, "not_approved", 9, "disk_verify", "",
      "changed during the run", "TQ38M61Read" },
    // The disk's second chunk fails (Program calls: the loader's 3, the
    // writer's 2, then the disk's); the board holds its first chunk, which
    // is all the cut file still has.
    { "DiskCutAfterAFailedDownload", false, nullptr, { { L"program_fail_at", 7 } }, Between::Cut, "file_error", 4,
      "disk_write", "TQ38M61Program", "disk.fsf changed during the run.", "TQ38M61Read" },
    { "DiskCutAfterAFailedDownloadPinned", true, nullptr, { { L"program_fail_at", 7 } }, Between::Cut,
      "not_approved", 9, "disk_write", "TQ38M61Program", "changed during the run", "TQ38M61Read" },
    { "ReadFailsWritingItsCount", false, nullptr, { { L"read_fail_count_at", 2 } }, Between::Nothing,
      "transfer_failed", 3, "disk_verify", "TQ38M61Read", "TQ38M61Read answered 3 for 16384 bytes at byte 16384", "" },
    // The loader is sent but not started: the storage never opens, as
    // before, and the record says why.
    { "LoaderNotStarted", false, nullptr, { { L"jmpandrun_answer", 5 } }, Between::Nothing, "device_not_found", 2,
      "writer", "TQ38M61PureOpen", "TQ38M61JmpAndRun answered 5.", "TQ38M61SetUSBUBPMode" },
};

class SequenceTrust : public testing::TestWithParam<TrustCase> {};

TEST_P(SequenceTrust, NeverVerified)
{
    const TrustCase& c = GetParam();
    RunRig r(c.pinned);
    for (const auto& s : c.settings)
        r.rig.sim.Set(s.first, s.second);
    if (c.arrange)
        c.arrange(r);
    // The worker waits while this thread takes the text, so the disk changes
    // before the verify pass opens it.
    bool diskStarted = false, changed = false;
    r.rig.window->onText = [&](const std::wstring& text) {
        diskStarted = diskStarted || text == kDiskStart;
        if (diskStarted && !changed && (text == kDownloadOk || text == kDiskFail) && c.between != Between::Nothing) {
            changed = true;
            PutInItsPlace(r, c.between == Between::Replace ? Pattern(r.disk.size(), 99)
                                                           : std::vector<unsigned char>(r.disk.begin(), r.disk.begin() + 16384));
        }
    };
    r.Run();

    EXPECT_EQ(changed, c.between != Between::Nothing);
    auto record = r.OnlyRecord();
    EXPECT_EQ(record["outcome"], c.outcome) << record["detail"];
    EXPECT_EQ(r.context.exitCodeOf(r.context), c.exitCode);
    EXPECT_EQ(record["failed_stage"], c.failedStage);
    EXPECT_EQ(record["failed_call"], c.failedCall);
    EXPECT_NE(record["detail"].find(c.detailHas), std::string::npos) << record["detail"];
    if (*c.neverCalled) {
        EXPECT_FALSE(r.Called(c.neverCalled)) << c.neverCalled;
    }
    // Nothing of the run holds the disk once it has ended.
    UniqueFile again(::CreateFileW(r.DiskPath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(again) << "error " << ::GetLastError();
}

INSTANTIATE_TEST_SUITE_P(, SequenceTrust, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TrustCase>& i) { return std::string(i.param.name); });

// Between the passes, when only the run's hold keeps it, no program can
// write, replace or delete the disk; reading it stays possible. Afterwards
// the run verifies.
TEST(SequenceTrustHold, OthersMayReadTheDiskButNotChangeIt)
{
    RunRig r(false);
    bool diskStarted = false, tried = false;
    r.rig.window->onText = [&](const std::wstring& text) {
        diskStarted = diskStarted || text == kDiskStart;
        if (!diskStarted || text != kDownloadOk || tried)
            return;
        tried = true;
        const std::wstring path = r.DiskPath(), elsewhere = r.DiskFolder() + L"\\moved.fsf";
        UniqueFile reader(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(reader) << "a reader was refused, error " << ::GetLastError();
        UniqueFile writer(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(writer) << "a writer got the disk during the run";
        EXPECT_FALSE(::DeleteFileW(path.c_str())) << "the disk was deleted during the run";
        EXPECT_FALSE(::MoveFileW(path.c_str(), elsewhere.c_str())) << "the disk was moved during the run";
    };
    r.Run();
    EXPECT_TRUE(tried);
    EXPECT_EQ(r.OnlyRecord()["outcome"], "verified");
}

} // namespace
