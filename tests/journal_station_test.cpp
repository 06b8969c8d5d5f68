// The run journal end to end, with an operator at the station: the real
// executable, usbubp.ini asking for a journal, runs that end in different ways,
// a run killed half-way, and a journal held open by another program.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include "journal_reader.h"
#include "station.h"
#include "tests/product_texts.h"

using namespace station;
using namespace product_text;
using journal_test::ReadJournal;

namespace {

struct JournalStation {
    Station st;
    std::unique_ptr<Process> proc;
    HWND dlg = nullptr;

    // Loader 3 chunks, writer 7, disk 7 unless said.
    explicit JournalStation(const char* logSection = "[LOG]\r\nFolder=station log\r\n", size_t diskSize = 100000)
    {
        st.InstallProduct();
        st.InstallSimulator();
        st.LayOutImages(PatternBytes(40000, 1), PatternBytes(100000, 2), PatternBytes(diskSize, 3));
        st.AppendFile(L"usbubp.ini", logSection);
    }
    std::wstring JournalPath() const { return st.PathOf(L"station log\\runs.csv"); }
    bool Start()
    {
        proc = st.Launch();
        dlg = proc ? proc->WaitWindow(kTitle, 20000) : nullptr;
        return dlg != nullptr;
    }
    void Press() const { ::PostMessageW(::GetDlgItem(dlg, 1001), BM_CLICK, 0, 0); }
    bool Done(const wchar_t* verdict)
    {
        HWND outcome = proc->WaitWindow(verdict, 60000);
        return outcome && PressButton(outcome, L"&Done") && proc->WaitExit(10000);
    }
};

// Names every marker file in the journal's folder.
std::vector<std::wstring> Markers(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((folder + L"\\*.run").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do
        names.emplace_back(fd.cFileName);
    while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    return names;
}

// The last disk chunk is reported short but written whole: the download pass
// fails, the verify pass finds every byte and decides. The record keeps both.
TEST(JournalStation, VerifiedRunKeepsItsFirstFailure)
{
    JournalStation j;
    j.st.Device().SetSetting(L"short_count_at", 3 + 7 + 7);
    ASSERT_TRUE(j.Start());
    j.Press();
    ASSERT_TRUE(j.Done(kSuccessful));
    EXPECT_EQ(j.proc->ExitCode(), 0u);

    const auto journal = ReadJournal(j.JournalPath());
    ASSERT_EQ(journal.records.size(), 1u) << journal.raw;
    auto r = journal.records[0];
    EXPECT_EQ(r["outcome"], "verified");
    EXPECT_EQ(r["failed_stage"], "disk_write");
    EXPECT_EQ(r["failed_call"], "TQ38M61Program");
    EXPECT_EQ(r["return_code"], "0");
    EXPECT_FALSE(r["detail"].empty());
    EXPECT_EQ(r["board_id"], "");
    EXPECT_TRUE(Markers(DefaultOutbox()).empty()) << "the run's marker was left";
}

// Without [LOG] nothing is written anywhere; the exit code still tells.
TEST(JournalStation, NoLogSectionKeepsNoJournal)
{
    JournalStation j("");
    j.st.Device().SetSetting(L"corrupt_read_at", 1);
    ASSERT_TRUE(j.Start());
    j.Press();
    ASSERT_TRUE(j.Done(kFailed));
    EXPECT_EQ(j.proc->ExitCode(), 1u);
    EXPECT_EQ(::GetFileAttributesW(j.st.PathOf(L"logs").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(::GetFileAttributesW(j.st.PathOf(L"station log").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A run killed half-way leaves its marker; a second instance started while
// another run is live claims nothing; the next start after the kill records
// the killed run as interrupted, once.
TEST(JournalStation, KilledRunIsInterruptedAtTheNextStartAndALiveRunNeverClaimed)
{
    JournalStation j("[LOG]\r\nFolder=station log\r\n", 8000000);   // 16 s at 1 MB/s
    j.st.Device().SetSetting(L"throughput_mbps", 1);
    ASSERT_TRUE(j.Start());
    j.Press();
    // The run under way is marked in the station's own outbox.
    ASSERT_TRUE(WaitFor([&] { return Markers(DefaultOutbox()).size() == 1; }, 10000));

    // A second instance beside the live run: it must leave the live marker alone.
    {
        auto second = j.st.Launch();
        ASSERT_TRUE(second);
        HWND dlg2 = second->WaitWindowIf([&](HWND h) { return h != j.dlg && TextOf(h) == kTitle; }, 20000);
        ASSERT_NE(dlg2, nullptr);
        ::PostMessageW(dlg2, WM_CLOSE, 0, 0);
        ASSERT_TRUE(second->WaitExit(10000));
    }
    EXPECT_TRUE(ReadJournal(j.JournalPath()).records.empty()) << "a live run was claimed";
    const std::vector<std::wstring> marker = Markers(DefaultOutbox());
    ASSERT_EQ(marker.size(), 1u);

    j.proc->Kill();
    ASSERT_TRUE(j.proc->WaitExit(10000));

    for (int start = 0; start < 2; ++start) {
        ASSERT_TRUE(j.Start());
        ::PostMessageW(j.dlg, WM_CLOSE, 0, 0);
        ASSERT_TRUE(j.proc->WaitExit(10000));
    }
    const auto journal = ReadJournal(j.JournalPath());
    ASSERT_EQ(journal.records.size(), 1u) << journal.raw;
    auto r = journal.records[0];
    EXPECT_EQ(r["outcome"], "interrupted");
    EXPECT_NE(marker[0].find(std::wstring(r["run_id"].begin(), r["run_id"].end())), std::wstring::npos)
        << "the record is not the killed run's";
    EXPECT_EQ(r["loader_file"], "loader.bin");
    EXPECT_TRUE(Markers(DefaultOutbox()).empty());
}

// A journal another program holds open: the operator is told, the run goes on
// to its verdict regardless, and is told again when its record cannot go in.
TEST(JournalStation, HeldOpenJournalIsReportedAndTheRunCompletes)
{
    JournalStation j;
    j.st.MakeDir(L"station log");
    HANDLE held = ::CreateFileW(j.JournalPath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0,
                                nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(j.Start());
    j.Press();

    HWND verdict = nullptr;
    int journalBoxes = 0;
    std::vector<HWND> seen;
    ASSERT_TRUE(WaitFor([&] {
        for (HWND h : TopWindows(j.proc->Pid())) {
            if (TextOf(h) == kSuccessful)
                verdict = h;
            const std::wstring text = MessageBoxText(h);
            if (!text.empty() && std::find(seen.begin(), seen.end(), h) == seen.end()) {
                seen.push_back(h);
                EXPECT_EQ(TextOf(h), L"Error");
                EXPECT_EQ(text.rfind(L"Cannot write the run journal:\n" + j.JournalPath() + L"\n", 0), 0u)
                    << testing::PrintToString(text);
                ++journalBoxes;
                PressButton(h, L"OK");
            }
        }
        return verdict && journalBoxes == 2;
    }, 90000)) << "boxes: " << journalBoxes << ", verdict: " << (verdict != nullptr);
    ::CloseHandle(held);
    ASSERT_TRUE(PressButton(verdict, L"&Done"));
    ASSERT_TRUE(j.proc->WaitExit(10000));
    EXPECT_EQ(j.proc->ExitCode(), 0u) << "interactive runs keep their outcome's code";
}

} // namespace
