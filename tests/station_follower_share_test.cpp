// The station's follower when the journal's share goes away and comes back:
// what was read stays (no board done before is forgotten, no count drops),
// and the next read goes on from where it stood; and each run read says
// whether it reached the device, from its stages' times.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "config_station.h"
#include "journal/csvrow.h"
#include "journal/journal.h"
#include "journal/journalindex.h"

namespace {

// One run of station B, as its line in the journal.
std::string RunLine(const wchar_t* board, bool verified, bool reached)
{
    RunRecord r;
    r.runId = NewRunId();
    r.station = L"B";
    r.boardId = board;
    ::GetSystemTimeAsFileTime(&r.started);
    r.ended = r.started;
    r.verdictShown = reached;
    r.verdictOk = verified;
    r.stages[STAGE_LOADER].reached = reached;
    r.stages[STAGE_LOADER].micros = 2000;
    if (!verified)
        r.NoteFailure(STAGE_NONE, reached ? RunOutcome::verify_mismatch : RunOutcome::library_error, "", false, 0,
                      L"failed");
    return CsvRecordLine(r);
}

void AppendLine(const Journal& journal, const std::string& line)
{
    HANDLE f = ::CreateFileW(journal.FilePath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(f);
}

TEST(JournalFollowerShare, LostShareKeepsTheIndexAndGoesOnFromWhereItStood)
{
    TempStation station;
    const std::wstring folder = station.Folder() + L"share";
    Journal journal(folder);
    ASSERT_FALSE(journal.Probe().Failed());
    AppendLine(journal, RunLine(L"SN-1", true, true));
    AppendLine(journal, RunLine(L"SN-2", false, false));
    JournalFollower follower(journal.FilePath(), L"B");
    ASSERT_TRUE(follower.Update());
    ASSERT_EQ(follower.Runs().size(), 2u);
    EXPECT_TRUE(follower.Runs()[0].reachedDevice);
    EXPECT_FALSE(follower.Runs()[1].reachedDevice) << "a run refused before the device";
    const std::uint64_t offset = follower.Offset();

    // The share goes away: its folder is not there.
    const std::wstring away = station.Folder() + L"away";
    ASSERT_TRUE(::MoveFileW(folder.c_str(), away.c_str()));
    EXPECT_FALSE(follower.Update());
    VerifiedBoard found;
    EXPECT_TRUE(follower.FindVerified(L"SN-1", found)) << "the index was thrown away";
    EXPECT_EQ(follower.Runs().size(), 2u);
    EXPECT_EQ(follower.Offset(), offset);

    // Back, with one more run: read from where it stood.
    ASSERT_TRUE(::MoveFileW(away.c_str(), folder.c_str()));
    AppendLine(journal, RunLine(L"SN-3", true, true));
    ASSERT_TRUE(follower.Update());
    ASSERT_EQ(follower.Runs().size(), 3u);
    EXPECT_EQ(follower.Runs()[2].boardId, L"SN-3");
    EXPECT_TRUE(follower.FindVerified(L"SN-1", found));
}

} // namespace
