// A pinned run in process, where only the program's own process can make it
// happen: an image that changes between its check and its download (through
// the engine's file-read seam) is caught where its download ends, a loader so
// changed is closed and never started, and nothing follows; a stop request
// during the check; the check's own polling of the request.
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <string>
#include "app/exitcode.h"
#include "engine/runrecording.h"
#include "journal/journal.h"
#include "pin/filefingerprint.h"
#include "pin/imagecheck.h"
#include "pin/pinnedset.h"
#include "tests/engine_fixture.h"
#include "tests/run_rig.h"
#include "tests/journal_reader.h"

using namespace engine_test;
using journal_test::ReadJournal;
using journal_test::Sha256Hex;

namespace {

const wchar_t kChecking[] = L"Checking images...";

std::string Bytes(const std::vector<unsigned char>& v)
{
    return std::string(v.begin(), v.end());
}

using PinnedRig = RunRig;

std::string FileNameOf(HANDLE file)
{
    wchar_t path[MAX_PATH * 2] = {};
    const DWORD n = ::GetFinalPathNameByHandleW(file, path, MAX_PATH * 2, 0);
    std::wstring p(path, n < MAX_PATH * 2 ? n : 0);
    p = p.substr(p.find_last_of(L"\\/") + 1);
    return std::string(p.begin(), p.end());
}

// The pinned run verifies as the plain one does, with the check first on the bar.
TEST(PinnedSequence, ChecksTheImagesFirstThenRunsAsAlways)
{
    PinnedRig p;
    p.Run();
    auto r = p.OnlyRecord();
    EXPECT_EQ(r["outcome"], "verified") << r["detail"];
    EXPECT_EQ(r["disk_sha256"], Sha256Hex(Bytes(p.disk)));
    const ProgressLog& log = p.rig.window->log;
    ASSERT_EQ(log.Texts(), (std::vector<std::wstring>{ kChecking, kUbpStart, kDownloadOk, kWriterStart, kDownloadOk,
                                                       kDiskStart, kDownloadOk, kVerifyStart, kVerifyOk }));
    const std::vector<int> checked = log.PercentsBetween(0, 1);
    EXPECT_EQ(checked.front(), 0);
    EXPECT_EQ(checked[checked.size() - 2], 100) << "the check's bar did not reach its end";
    EXPECT_EQ(p.rig.sim.LogLines().front(), "TQ38M61Open -> 0");
}

struct ChangedCase {
    const char* name;
    const char* file;              // the image whose bytes change after its check
    const char* stage;
    std::wstring lastText;
    std::vector<std::string> tail; // the call log's last lines
    const char* neverCalled;
};

std::ostream& operator<<(std::ostream& os, const ChangedCase& c) { return os << c.name; }
class ChangedAfterCheck : public testing::TestWithParam<ChangedCase> {};

// The download reads bytes other than those checked (one byte of the first
// piece differs): the pass sends them, then finds they are not the approved
// ones; a loader is closed instead of started, and the run ends before the
// next stage, exit 9.
TEST_P(ChangedAfterCheck, EndsWhereTheDownloadEndsBeforeTheNextStage)
{
    const ChangedCase& c = GetParam();
    PinnedRig p;
    std::string changed;
    FileReadSeam seam([&](unsigned, HANDLE file, BYTE* buffer, DWORD count, DWORD* got) {
        const BOOL ok = FileReadSeam::Real(file, buffer, count, got);
        if (ok && FileNameOf(file) == c.file && ::SetFilePointer(file, 0, nullptr, FILE_CURRENT) == *got)
            buffer[0] ^= 0xFF;
        return ok;
    });
    p.Run();

    const std::vector<unsigned char>& image =
        std::string(c.file) == "loader.bin" ? p.loader : std::string(c.file) == "writer.bin" ? p.writer : p.disk;
    std::string sent = Bytes(image);
    sent[0] = static_cast<char>(sent[0] ^ 0xFF);
    auto r = p.OnlyRecord();
    EXPECT_EQ(r["outcome"], "not_approved");
    EXPECT_EQ(p.context.exitCodeOf(p.context), 9);
    EXPECT_EQ(r["failed_stage"], c.stage);
    EXPECT_NE(r["detail"].find(c.file), std::string::npos) << r["detail"];
    EXPECT_NE(r["detail"].find("approved " + Sha256Hex(Bytes(image))), std::string::npos) << r["detail"];
    EXPECT_NE(r["detail"].find("sent " + Sha256Hex(sent)), std::string::npos) << r["detail"];
    EXPECT_NE(r["detail"].find("the bytes sent are on the board"), std::string::npos) << r["detail"];
    EXPECT_EQ(p.rig.window->log.Texts().back(), c.lastText);

    const auto lines = p.rig.sim.LogLines();
    ASSERT_GE(lines.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.tail.size()), lines.end()), c.tail);
    EXPECT_FALSE(p.Called(c.neverCalled)) << c.neverCalled;
}

const ChangedCase kChanged[] = {
    { "Loader", "loader.bin", "loader", kUbpFail,
      { "TQ38M61Program 0xFFE82000 7232 -> 0 7232", "TQ38M61Close -> 0" }, "TQ38M61JmpAndRun" },
    { "Writer", "writer.bin", "writer", kWriterFail,
      { "TQ38M61Program 0x000001A0 3616 -> 0 3616", "TQ38M61CloseUSBUBP -> 0" }, "TQ38M61SetUSBUBPMode 1" },
    { "UserDisk", "disk.fsf", "disk_write", kDiskFail,
      { "TQ38M61Program 0x00000480 10176 -> 0 10176", "TQ38M61CloseUSBUBP -> 0" }, "TQ38M61Read" },
};

INSTANTIATE_TEST_SUITE_P(, ChangedAfterCheck, testing::ValuesIn(kChanged),
                         [](const testing::TestParamInfo<ChangedCase>& i) { return std::string(i.param.name); });

// Asked to stop while the images are hashed: the run ends there, cancelled,
// before any device call.
TEST(PinnedSequence, StopRequestDuringTheCheck)
{
    PinnedRig p;
    p.rig.window->onText = [&](const std::wstring& text) {
        if (text == kChecking)
            p.rig.session->m_bCancel = 1;
    };
    p.Run();
    auto r = p.OnlyRecord();
    EXPECT_EQ(r["outcome"], "cancelled") << r["detail"];
    EXPECT_TRUE(p.rig.sim.LogLines().empty());
}

// The check looks at the stop request between chunks of one image, not only
// between images: asked to stop early in the big image, which holds nearly
// all the bytes, it stops long before that image's end.
TEST(ImageCheckCancel, StopsWithinAnImage)
{
    PinnedRig p;
    const std::wstring big = p.rig.sim.WriteImage(L"output\\disk.fsf", Pattern(64 * kFingerprintChunk, 26));
    std::atomic<LONG> cancel{0};
    std::vector<int> seen;
    ImageCheck check;
    // disk.fsf no longer matches its line: a check that read it whole would refuse it.
    const ImageCheck::Result result =
        check.Check(p.set, { p.rig.session->m_strUbpPath.str(), p.rig.session->m_strSpi0Image.str(), big }, &cancel,
                    [&](int percent) {
                        seen.push_back(percent);
                        // Loader and writer are under 2 % of the bytes, a chunk of the big one under 2 %.
                        if (percent >= 10)
                            cancel = 1;
                    });
    EXPECT_EQ(result, ImageCheck::Result::cancelled);
    ASSERT_FALSE(seen.empty());
    EXPECT_LT(seen.back(), 15) << "not stopped within a chunk or two of the request";
}

} // namespace
