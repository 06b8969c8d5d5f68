// A device call that never returns (a wedged device or driver): the program
// must still end, in bounded time, with the run recorded, never leaving an
// invisible process behind that holds the device.
#include <gtest/gtest.h>
#include <algorithm>
#include <cwchar>
#include <string>
#include "journal_reader.h"
#include "station.h"
#include "tests/product_texts.h"

using namespace station;
using namespace product_text;
using journal_test::ReadJournal;

namespace {

struct WedgedStation {
    Station st;
    std::unique_ptr<Process> proc;
    WedgedStation(const wchar_t* entry, unsigned n)
    {
        st.InstallProduct();
        st.InstallSimulator();
        st.LayOutImages(PatternBytes(40000, 1), PatternBytes(100000, 2), PatternBytes(100000, 3));
        st.AppendFile(L"usbubp.ini", "[LOG]\r\n");
        // The entry point's name goes in as text.
        std::string ini = "[sim]\r\nblock_at=" + std::to_string(n) + "\r\nblock_entry=";
        for (const wchar_t* p = entry; *p; ++p)
            ini += static_cast<char>(*p);
        st.WriteFile(L"device\\sim.ini", ini + "\r\n");
    }
    bool Blocked()
    {
        for (const std::string& line : st.Device().ReadLogLines())
            if (line.find("BLOCKED") != std::string::npos)
                return true;
        return false;
    }
};

struct WedgeCase {
    const char* name;
    const wchar_t* entry;
    unsigned n;
    const char* stage;
};

std::ostream& operator<<(std::ostream& os, const WedgeCase& c) { return os << c.name; }
class WedgedCallCancelled : public testing::TestWithParam<WedgeCase> {};

// Yes closes the window at once; the wedged call keeps the worker, so after
// its grace the program records the run and ends itself, exit code 5.
TEST_P(WedgedCallCancelled, YesEndsTheProcessWithTheRunRecorded)
{
    const WedgeCase& c = GetParam();
    WedgedStation w(c.entry, c.n);
    w.proc = w.st.Launch();
    ASSERT_TRUE(w.proc);
    HWND dlg = w.proc->WaitWindow(kTitle, 20000);
    ASSERT_NE(dlg, nullptr);
    ::PostMessageW(::GetDlgItem(dlg, 1001), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return w.Blocked(); }, 20000)) << "the call did not block";

    ::PostMessageW(dlg, WM_CLOSE, 0, 0);
    HWND box = w.proc->WaitWindow(kQuestionCaption, 10000);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(PressButton(box, L"&Yes"));
    const DWORD yes = ::GetTickCount();
    // At once: before the grace is over, whatever else the machine is doing.
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(dlg) || !w.proc->Running(); }, 15000));
    EXPECT_TRUE(w.proc->Running()) << "the window stayed until the process ended";
    ::Sleep(4000 - std::min<DWORD>(4000, ::GetTickCount() - yes));
    EXPECT_TRUE(w.proc->Running()) << "ended before its grace was over";
    ASSERT_TRUE(w.proc->WaitExit(15000 - std::min<DWORD>(15000, ::GetTickCount() - yes))) << "still alive 15 s after Yes";
    EXPECT_EQ(w.proc->ExitCode(), 5u);

    const auto journal = ReadJournal(w.st.PathOf(L"logs\\runs.csv"));
    ASSERT_EQ(journal.records.size(), 1u) << journal.raw;
    auto r = journal.records[0];
    EXPECT_EQ(r["outcome"], "cancelled");
    EXPECT_EQ(r["failed_stage"], c.stage);
    EXPECT_EQ(r["failed_call"], std::string(c.entry, c.entry + wcslen(c.entry)));
    EXPECT_NE(r["detail"].find("did not return"), std::string::npos) << r["detail"];
}

const WedgeCase kWedges[] = {
    { "Open", L"TQ38M61Open", 1, "loader" },
    { "Program", L"TQ38M61Program", 5, "writer" },
    { "Read", L"TQ38M61Read", 2, "disk_verify" },
};

INSTANTIATE_TEST_SUITE_P(, WedgedCallCancelled, testing::ValuesIn(kWedges),
                         [](const testing::TestParamInfo<WedgeCase>& i) { return std::string(i.param.name); });

// Unattended, nobody presses Yes: the call's time limit ends the run as a
// failed transfer.
TEST(WedgedCallUnattended, TimeLimitEndsTheRunAsAFailedTransfer)
{
    WedgedStation w(L"TQ38M61Program", 5);
    w.proc = w.st.Launch(std::wstring(), L"/auto /calltimeout=2 /board=W1");
    ASSERT_TRUE(w.proc);
    int boxes = 0;
    ASSERT_TRUE(w.proc->WaitExitWatchingBoxes(30000, boxes));
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(w.proc->ExitCode(), 3u);
    EXPECT_TRUE(w.Blocked());
    const auto journal = ReadJournal(w.st.PathOf(L"logs\\runs.csv"));
    ASSERT_EQ(journal.records.size(), 1u) << journal.raw;
    auto r = journal.records[0];
    EXPECT_EQ(r["outcome"], "transfer_failed");
    EXPECT_EQ(r["failed_call"], "TQ38M61Program");
    EXPECT_EQ(r["failed_stage"], "writer");
    EXPECT_EQ(r["board_id"], "W1");
    EXPECT_NE(r["detail"].find("within 2 s"), std::string::npos) << r["detail"];
}

} // namespace
