// The outbox end to end with unattended runs: the real executable, a journal
// on a "share" that goes away and comes back, and processes that end between
// the outbox's write and the journal's append, or between the append and the
// record's removal. Every run's row reaches runs.csv once, in order.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "journal_reader.h"
#include "station.h"

using namespace station;
using journal_test::ReadJournal;

namespace {

size_t Files(const std::wstring& pattern)
{
    size_t n = 0;
    WIN32_FIND_DATAW fd{};
    HANDLE find = ::FindFirstFileW(pattern.c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do
        ++n;
    while (::FindNextFileW(find, &fd));
    ::FindClose(find);
    return n;
}

struct ShareStation {
    Station st;
    ShareStation()
    {
        st.InstallProduct();
        st.InstallSimulator();
        st.LayOutImages(PatternBytes(40000, 1), PatternBytes(100000, 2), PatternBytes(100000, 3));
        st.AppendFile(L"usbubp.ini", "[LOG]\r\nFolder=share\\line 3\r\n");
    }
    std::wstring JournalPath() const { return st.PathOf(L"share\\line 3\\runs.csv"); }
    // A file stands where the share's folder was, so nothing can be made there.
    void TakeAway() const
    {
        ASSERT_TRUE(::MoveFileW(st.PathOf(L"share").c_str(), st.PathOf(L"share.away").c_str()));
        st.WriteFile(L"share", "away");
    }
    void GiveBack() const
    {
        ASSERT_TRUE(::DeleteFileW(st.PathOf(L"share").c_str()));
        ASSERT_TRUE(::MoveFileW(st.PathOf(L"share.away").c_str(), st.PathOf(L"share").c_str()));
    }
    DWORD Auto(const std::wstring& board)
    {
        auto proc = st.Launch(std::wstring(), L"/auto /board=" + board);
        int boxes = 0;
        if (!proc || !proc->WaitExitWatchingBoxes(90000, boxes))
            return STILL_ACTIVE;
        EXPECT_EQ(boxes, 0) << board;
        return proc->ExitCode();
    }
    std::vector<std::string> Boards()
    {
        std::vector<std::string> boards;
        for (auto& r : ReadJournal(JournalPath()).records)
            boards.push_back(r["board_id"] + " " + r["outcome"]);
        return boards;
    }
};

// Boards go on while the share is away (exit 6 tells the line), their
// records wait on this PC, and the first run with the share back writes them
// all, in order, once.
TEST(OutboxStation, AutoRunsWhileTheJournalIsAwayAndItsRowsFollow)
{
    ShareStation s;
    EXPECT_EQ(s.Auto(L"A1"), 0u);
    s.TakeAway();
    EXPECT_EQ(s.Auto(L"A2"), 6u);
    EXPECT_EQ(s.Auto(L"A3"), 6u);
    EXPECT_EQ(Files(DefaultOutbox() + L"\\*.rec"), 2u);
    s.GiveBack();
    EXPECT_EQ(s.Auto(L"A4"), 0u);
    EXPECT_EQ(s.Boards(), (std::vector<std::string>{ "A1 verified", "A2 verified", "A3 verified", "A4 verified" }));
    EXPECT_EQ(Files(DefaultOutbox() + L"\\*.rec"), 0u);
    EXPECT_EQ(Files(DefaultOutbox() + L"\\*.run"), 0u);
}

// A process that ends (a power cut) right after the outbox's write, or right
// after the journal's append: the next start writes the run once, with its
// real outcome, never as interrupted.
TEST(OutboxStation, EndedBetweenTheStepsEachRunOnce)
{
    for (const wchar_t* point : { L"outbox", L"journal" }) {
        SCOPED_TRACE(std::string(point, point + std::wcslen(point)));
        ShareStation s;
        ::SetEnvironmentVariableW(L"KV_END_AFTER", point);
        EXPECT_EQ(s.Auto(L"K1"), 99u) << "the seam did not end it";
        ::SetEnvironmentVariableW(L"KV_END_AFTER", nullptr);
        EXPECT_EQ(s.Auto(L"K2"), 0u);
        EXPECT_EQ(s.Boards(), (std::vector<std::string>{ "K1 verified", "K2 verified" }));
        EXPECT_EQ(Files(DefaultOutbox() + L"\\*.rec"), 0u);
        EXPECT_EQ(Files(DefaultOutbox() + L"\\*.run"), 0u);
    }
}

}  // namespace
