// How an unattended run ends when something happens to its window: a close
// request (a line controller's taskkill, Alt+F4) before, during and after the
// run; Windows ending the session; the window minimised or hidden. Each must
// end by itself, with no box, with the exit code and the record that tell the
// truth. The real executable against the simulator.
#include <gtest/gtest.h>
#include <string>
#include "journal_reader.h"
#include "station.h"
#include "tests/product_texts.h"

using namespace station;
using namespace product_text;
using journal_test::ReadJournal;

namespace {

constexpr DWORD kEndMs = 60000;

// A station whose user disk takes about a second to write at 2 MB/s, and as
// long to read back, so that a test can act while the run is under way.
struct SlowStation {
    Station st;
    SlowStation()
    {
        st.InstallProduct();
        st.InstallSimulator();
        st.LayOutImages(PatternBytes(40000, 1), PatternBytes(100000, 2), PatternBytes(2000000, 3));
        st.Device().SetSetting(L"throughput_mbps", 2);
    }
    bool DeviceCalled(const char* entry)
    {
        for (const std::string& line : st.Device().ReadLogLines())
            if (line.rfind(entry, 0) == 0)
                return true;
        return false;
    }
    std::map<std::string, std::string> OnlyRecord()
    {
        const auto journal = ReadJournal(st.PathOf(L"logs\\runs.csv"));
        EXPECT_EQ(journal.records.size(), 1u) << journal.raw;
        return journal.records.empty() ? std::map<std::string, std::string>() : journal.records[0];
    }
};

// Holds a file open with no sharing, as a spreadsheet holds the journal.
struct HeldOpen {
    HANDLE h;
    explicit HeldOpen(const std::wstring& path)
        : h(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr)) {}
    ~HeldOpen() { Release(); }
    void Release()
    {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
};

enum class CloseAt { BeforeTheRun, DuringTheRun, DuringTheVerdict };

struct CloseCase {
    const char* name;
    CloseAt at;
    DWORD exitCode;
    const char* outcome;
    bool stageEmpty;      // failed_stage and every stage's time
    bool deviceCalled;
};

std::ostream& operator<<(std::ostream& os, const CloseCase& c) { return os << c.name; }
class UnattendedClose : public testing::TestWithParam<CloseCase> {};

// WM_CLOSE is what taskkill without /F and Alt+F4 send.
TEST_P(UnattendedClose, EndsWithoutABoxAndRecordsWhatHappened)
{
    const CloseCase& c = GetParam();
    SlowStation s;
    // Before the run: the journal is busy, so the run waits for it to be free.
    std::unique_ptr<HeldOpen> held;
    if (c.at == CloseAt::BeforeTheRun) {
        s.st.MakeDir(L"logs");
        held = std::make_unique<HeldOpen>(s.st.PathOf(L"logs\\runs.csv"));
        ASSERT_NE(held->h, INVALID_HANDLE_VALUE);
    }
    auto proc = s.st.Launch(std::wstring(), L"/auto /board=C1");
    ASSERT_TRUE(proc);
    HWND main = proc->WaitWindow(kTitle, 20000);
    ASSERT_NE(main, nullptr);

    switch (c.at) {
    case CloseAt::BeforeTheRun:
        ::PostMessageW(main, WM_CLOSE, 0, 0);
        ::Sleep(500);
        EXPECT_TRUE(proc->Running()) << "it ended without writing its record";
        held->Release();
        break;
    case CloseAt::DuringTheRun:
        ASSERT_TRUE(WaitFor([&] { return s.DeviceCalled("TQ38M61SetUSBUBPMode 1 "); }, 30000));
        ::PostMessageW(main, WM_CLOSE, 0, 0);
        break;
    case CloseAt::DuringTheVerdict: {
        HWND verdict = proc->WaitWindowIf([&](HWND h) { return h != main; }, kEndMs);
        ASSERT_NE(verdict, nullptr) << "no verdict shown";
        ::PostMessageW(main, WM_CLOSE, 0, 0);
        break;
    }
    }
    int boxes = 0;
    ASSERT_TRUE(proc->WaitExitWatchingBoxes(kEndMs, boxes)) << "did not end by itself";
    EXPECT_EQ(boxes, 0) << "a box waited for a person";
    EXPECT_EQ(proc->ExitCode(), c.exitCode);
    EXPECT_EQ(!s.st.Device().ReadLog().empty(), c.deviceCalled);

    auto r = s.OnlyRecord();
    EXPECT_EQ(r["outcome"], c.outcome) << r["detail"];
    EXPECT_EQ(r["board_id"], "C1");
    if (c.stageEmpty) {
        EXPECT_EQ(r["failed_stage"], "");
        for (const char* stage : { "loader", "writer", "disk_write", "disk_verify" })
            EXPECT_EQ(r[std::string(stage) + "_ms"], "") << stage;
    } else if (std::string(c.outcome) == "cancelled") {
        EXPECT_NE(r["failed_stage"], "");
    }
}

const CloseCase kCloses[] = {
    { "BeforeTheRun", CloseAt::BeforeTheRun, 5, "cancelled", true, false },
    { "DuringTheRun", CloseAt::DuringTheRun, 5, "cancelled", false, true },
    { "DuringTheVerdict", CloseAt::DuringTheVerdict, 0, "verified", false, true },
};

INSTANTIATE_TEST_SUITE_P(, UnattendedClose, testing::ValuesIn(kCloses),
                         [](const testing::TestParamInfo<CloseCase>& i) { return std::string(i.param.name); });

// Windows asks before it ends the session: during a run the answer is no,
// interactive or not. If it ends the session anyway, the run is recorded
// as cancelled, saying why, before the process ends.
// Restore pressed (a click, or Enter on the focused button) while the run
// waits for a busy journal: the run still starts only once, from the program,
// with its call timer, which ends a device call that never returns.
TEST(UnattendedRestorePressed, RunKeepsItsCallTimer)
{
    SlowStation s;
    s.st.Device().SetSetting(L"block_at", 3);
    s.st.MakeDir(L"logs");
    HeldOpen held(s.st.PathOf(L"logs\\runs.csv"));
    ASSERT_NE(held.h, INVALID_HANDLE_VALUE);
    auto proc = s.st.Launch(std::wstring(), L"/auto /board=R1 /calltimeout=2");
    ASSERT_TRUE(proc);
    HWND main = proc->WaitWindow(kTitle, 20000);
    ASSERT_NE(main, nullptr);
    HWND restore = ::GetDlgItem(main, 1001);
    ASSERT_NE(restore, nullptr);
    ::SendMessageW(restore, BM_CLICK, 0, 0);
    ::PostMessageW(main, WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED), reinterpret_cast<LPARAM>(restore));
    ::Sleep(500);
    EXPECT_TRUE(s.st.Device().ReadLog().empty()) << "the press started the run before the journal was checked";
    held.Release();

    int boxes = 0;
    ASSERT_TRUE(proc->WaitExitWatchingBoxes(kEndMs, boxes)) << "a hung call held the run for ever";
    EXPECT_EQ(proc->ExitCode(), 3u);
    EXPECT_EQ(boxes, 0);
    auto r = s.OnlyRecord();
    EXPECT_EQ(r["outcome"], "transfer_failed") << r["detail"];
    EXPECT_NE(r["detail"].find("did not return within 2 s"), std::string::npos) << r["detail"];
}

TEST(SessionEnd, RefusedDuringARunAndRecordedWhenItComesAnyway)
{
    for (bool unattended : { false, true }) {
        SCOPED_TRACE(unattended ? "/auto" : "interactive");
        SlowStation s;
        s.st.AppendFile(L"usbubp.ini", "[LOG]\r\n");
        auto proc = s.st.Launch(std::wstring(), unattended ? L"/auto" : L"");
        ASSERT_TRUE(proc);
        HWND main = proc->WaitWindow(kTitle, 20000);
        ASSERT_NE(main, nullptr);
        if (!unattended)
            ::PostMessageW(::GetDlgItem(main, 1001), BM_CLICK, 0, 0);
        ASSERT_TRUE(WaitFor([&] { return s.DeviceCalled("TQ38M61SetUSBUBPMode 1 "); }, 30000));

        DWORD_PTR answer = 1;
        ASSERT_NE(::SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer), 0);
        EXPECT_EQ(answer, 0u) << "the session may end in the middle of a run";

        ::PostMessageW(main, WM_ENDSESSION, TRUE, 0);
        ASSERT_TRUE(proc->WaitExit(kEndMs));
        EXPECT_EQ(proc->ExitCode(), 5u);
        auto r = s.OnlyRecord();
        EXPECT_EQ(r["outcome"], "cancelled");
        EXPECT_NE(r["detail"].find("Windows ended the session"), std::string::npos) << r["detail"];
    }
}

// A window that is never painted: started minimised or hidden ("start /min",
// Start-Process -WindowStyle), or minimised during the run. Needs a window
// manager that minimises, so it runs in a Wine virtual desktop
// (tests/desktop_run.sh sets KV_DESKTOP_TESTS); elsewhere it is skipped.
enum class State { StartedMinimised, StartedHidden, MinimisedDuringTheRun };

struct StateCase {
    const char* name;
    State state;
    int show;      // what the starter asks for
};

std::ostream& operator<<(std::ostream& os, const StateCase& c) { return os << c.name; }
class UnattendedWindowState : public testing::TestWithParam<StateCase> {};

TEST_P(UnattendedWindowState, EndsWithItsCodeThoughNeverPainted)
{
    if (::GetEnvironmentVariableW(L"KV_DESKTOP_TESTS", nullptr, 0) == 0)
        GTEST_SKIP() << "runs in a Wine virtual desktop (tests/desktop_run.sh)";
    const StateCase& c = GetParam();
    SlowStation s;
    auto proc = s.st.Launch(std::wstring(), L"/auto", c.show);
    ASSERT_TRUE(proc);
    HWND main = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (main = FindWindowOf(proc->Pid(), kTitle)) != nullptr; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return s.DeviceCalled("TQ38M61Open"); }, 30000));

    // Where the system did not apply the starter's request, it is applied
    // from outside, as an operator would, before the verdict.
    const bool hidden = c.state == State::StartedHidden;
    const bool applied = hidden ? !::IsWindowVisible(main) : ::IsIconic(main) != 0;
    if (!applied)
        ::ShowWindow(main, hidden ? SW_HIDE : SW_MINIMIZE);
    std::printf("%s: the state was %s\n", c.name, applied ? "applied at the start" : "set from outside");
    ASSERT_TRUE(WaitFor([&] { return hidden ? !::IsWindowVisible(main) : ::IsIconic(main) != 0; }, 5000));
    EXPECT_FALSE(s.DeviceCalled("TQ38M61Read")) << "the verdict came before the window was in its state";

    ASSERT_TRUE(proc->WaitExit(kEndMs)) << "the run never ended";
    EXPECT_EQ(proc->ExitCode(), 0u);
    EXPECT_EQ(s.OnlyRecord()["outcome"], "verified");
}

const StateCase kStates[] = {
    { "StartedMinimised", State::StartedMinimised, SW_SHOWMINNOACTIVE },
    { "StartedHidden", State::StartedHidden, SW_HIDE },
    { "MinimisedDuringTheRun", State::MinimisedDuringTheRun, -1 },
};

INSTANTIATE_TEST_SUITE_P(, UnattendedWindowState, testing::ValuesIn(kStates),
                         [](const testing::TestParamInfo<StateCase>& i) { return std::string(i.param.name); });

} // namespace
