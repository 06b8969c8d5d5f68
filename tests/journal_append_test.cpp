// Appending to runs.csv: the file as a spreadsheet opens it, lines a crash
// left cut, two processes appending at once, and a journal that another
// program holds open without sharing.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "config_station.h"
#include "journal/csvrow.h"
#include "journal/journal.h"
#include "journal_fixture.h"
#include "journal_support.h"
#include "platform/systemmessage.h"

using namespace journaltest;

namespace {

const std::string kBomHeader = std::string(kUtf8Bom, 3) + CsvHeaderLine();

// The folder of a journal in a fresh station (a missing folder, one level below).
std::wstring JournalFolder(const TempStation& station)
{
    return station.Folder() + L"logs \u00e9t\u00e9\\runs";
}

TEST(JournalAppend, MakesFolderAndWritesHeaderOnce)
{
    TempStation station;
    Journal journal(JournalFolder(station));
    ASSERT_FALSE(journal.Probe().Failed());
    ASSERT_EQ(ReadBytes(journal.FilePath()), kBomHeader) << "the probe leaves the file as the first append would";
    ASSERT_FALSE(journal.Probe().Failed());

    ASSERT_FALSE(AppendSample(journal, 1, 1).Failed());
    Journal second(JournalFolder(station));
    ASSERT_FALSE(AppendSample(second, 1, 2).Failed());
    EXPECT_EQ(ReadBytes(journal.FilePath()), kBomHeader + SampleLine(1, 1) + SampleLine(1, 2));

    Rows rows;
    ASSERT_TRUE(ParseCsv(ReadBytes(journal.FilePath()).substr(3), &rows, nullptr));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], JournalColumns());
    EXPECT_EQ(Cell(rows[0], rows[2], "loader_file"), "'-loader, \"2\".bin");
    EXPECT_TRUE(journal.HasRun(RunIdFor(1, 1)));
    EXPECT_FALSE(journal.HasRun(RunIdFor(1, 3)));
}

// A file a crash left with its last line cut: the next record starts on a
// line of its own, whatever the cut left at the end.
TEST(JournalAppend, EndsCutLine)
{
    struct Cut {
        std::string before, after;
    };
    const std::string line1 = SampleLine(2, 1);
    const std::vector<Cut> cuts = {
        { line1.substr(0, 40), line1.substr(0, 40) + "\r\n" },          // mid-line
        { line1.substr(0, line1.size() - 1), line1 },                   // between CR and LF
        { "\"open quote", "\"open quote\r\n" },                           // inside a quoted cell
    };
    for (const Cut& cut : cuts) {
        TempStation station;
        Journal journal(JournalFolder(station));
        ASSERT_FALSE(journal.Probe().Failed());
        station.Add(L"logs \u00e9t\u00e9\\runs\\runs.csv", kBomHeader + cut.before);
        ASSERT_FALSE(AppendSample(journal, 2, 2).Failed());
        EXPECT_EQ(ReadBytes(journal.FilePath()), kBomHeader + cut.after + SampleLine(2, 2)) << cut.before;
    }
}

// Two processes start on one event and append a few hundred records each:
// the file must hold every one of them exactly once, each byte for byte, and
// nothing else.
TEST(JournalAppend, TwoProcessesAtOnce)
{
    constexpr unsigned kRecords = 300;
    TempStation station;
    const std::wstring folder = JournalFolder(station);
    NamedEvent start, readyA, readyB;
    auto a = StartHelper(L"append \"" + folder + L"\" " + start.Name() + L" " + readyA.Name() + L" 10 " +
                         std::to_wstring(kRecords));
    auto b = StartHelper(L"append \"" + folder + L"\" " + start.Name() + L" " + readyB.Name() + L" 11 " +
                         std::to_wstring(kRecords));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(readyA.Wait(60000) && readyB.Wait(60000));
    start.Set();
    ASSERT_TRUE(a->WaitExit(120000) && b->WaitExit(120000));
    EXPECT_EQ(ExitCodeOf(*a), 0u);
    EXPECT_EQ(ExitCodeOf(*b), 0u);

    std::map<std::string, std::string> expected;   // run_id -> line
    for (unsigned tag : { 10u, 11u })
        for (unsigned i = 0; i < kRecords; ++i)
            expected[ToUtf8(RunIdFor(tag, i))] = SampleLine(tag, i);

    const std::string text = ReadBytes(Journal(folder).FilePath());
    ASSERT_EQ(text.compare(0, kBomHeader.size(), kBomHeader), 0);
    std::set<std::string> seen;
    std::string order;   // the tag of each record, in file order
    size_t at = kBomHeader.size();
    while (at < text.size()) {
        const std::string id = text.substr(at, 36);
        auto it = expected.find(id);
        ASSERT_TRUE(it != expected.end()) << "no record starts at byte " << at << ": " << text.substr(at, 80);
        ASSERT_EQ(text.compare(at, it->second.size(), it->second), 0) << "record " << id << " torn at byte " << at;
        EXPECT_TRUE(seen.insert(id).second) << "record " << id << " twice";
        order += id[7];
        at += it->second.size();
    }
    EXPECT_EQ(seen.size(), expected.size()) << "records lost";
    // Only records that really met prove the lock: the two must alternate.
    size_t switches = 0;
    for (size_t k = 1; k < order.size(); ++k)
        switches += order[k] != order[k - 1];
    EXPECT_GE(switches, 2u) << "the two processes did not append at the same time: " << order;
}

// A spreadsheet holding runs.csv without sharing: the append waits for it
// for the time given, and succeeds as soon as it lets go.
TEST(JournalAppend, WaitsForAHolderThatLetsGo)
{
    TempStation station;
    Journal journal(JournalFolder(station));
    ASSERT_FALSE(journal.Probe().Failed());
    auto holder = HoldWithoutSharing(journal.FilePath(), 1500);
    ASSERT_TRUE(holder);

    const ULONGLONG t0 = ::GetTickCount64();
    const JournalError e = AppendSample(journal, 3, 1);
    const ULONGLONG waited = ::GetTickCount64() - t0;
    EXPECT_FALSE(e.Failed()) << ToUtf8(e.text);
    EXPECT_GE(waited, 500u) << "the file was not held at the time";
    EXPECT_EQ(ReadBytes(journal.FilePath()), kBomHeader + SampleLine(3, 1));
}

// Held for good: after the ten seconds the error names the file and the
// system's reason, in the box's words.
TEST(JournalAppend, HolderThatKeepsItGivesTheError)
{
    TempStation station;
    Journal journal(JournalFolder(station));
    ASSERT_FALSE(journal.Probe().Failed());
    auto holder = HoldWithoutSharing(journal.FilePath(), 0);
    ASSERT_TRUE(holder);

    const ULONGLONG t0 = ::GetTickCount64();
    const JournalError e = AppendSample(journal, 4, 1);
    const ULONGLONG waited = ::GetTickCount64() - t0;
    EXPECT_EQ(e.code, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_GE(waited, 10000u);
    EXPECT_LT(waited, 20000u);
    const std::wstring reason = SystemMessage(ERROR_SHARING_VIOLATION);
    EXPECT_EQ(reason.find(L"Error "), std::wstring::npos) << "the system gave no sentence";
    EXPECT_EQ(e.text, L"Cannot write the run journal:\n" + journal.FilePath() + L"\n" + reason);

    // The probe answers the same, within the time it is given.
    const JournalError p = Journal(journal.Folder(), 300).Probe();
    EXPECT_EQ(p.code, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(p.text, e.text);
    holder.reset();
    EXPECT_EQ(ReadBytes(journal.FilePath()), kBomHeader) << "nothing written while it was held";
}

// A handle of this process that does not share is refused the same way: the
// lead's in-process checks can rely on it.
TEST(JournalAppend, HolderInThisProcess)
{
    TempStation station;
    Journal journal(JournalFolder(station), 200);
    ASSERT_FALSE(journal.Probe().Failed());
    HANDLE h = ::CreateFileW(journal.FilePath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(AppendSample(journal, 5, 1).code, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    ::CloseHandle(h);
    EXPECT_FALSE(AppendSample(journal, 5, 1).Failed());
}

// A folder that cannot be made: the error says so at once, with its path.
TEST(JournalAppend, FolderThatCannotBeMade)
{
    TempStation station;
    station.Add(L"afile", "x");
    Journal journal(station.Folder() + L"afile\\logs", 5000);
    const ULONGLONG t0 = ::GetTickCount64();
    const JournalError e = AppendSample(journal, 6, 1);
    EXPECT_TRUE(e.Failed());
    EXPECT_LT(::GetTickCount64() - t0, 2000u) << "only a busy file is waited for";
    EXPECT_EQ(e.text.rfind(L"Cannot write the run journal:\n" + journal.FilePath() + L"\n", 0), 0u);
}

// A share reached by a UNC path. Wine maps \\HOST\SHARE to the folder
// dosdevices\unc\HOST\SHARE of its prefix, so a share can be made here and
// checked through its local path.
TEST(JournalAppend, UncPath)
{
    wchar_t prefix[MAX_PATH] = {};
    ASSERT_GT(::GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH), 0u) << "runs under Wine";
    std::wstring local = L"Z:" + std::wstring(prefix);
    for (wchar_t& ch : local)
        ch = ch == L'/' ? L'\\' : ch;
    const std::wstring host = L"kvhost" + std::to_wstring(::GetCurrentProcessId());
    local += L"\\dosdevices\\unc";
    ::CreateDirectoryW(local.c_str(), nullptr);
    local += L"\\" + host;
    ::CreateDirectoryW(local.c_str(), nullptr);
    ASSERT_TRUE(::CreateDirectoryW((local + L"\\share").c_str(), nullptr));
    struct Cleanup {
        std::wstring folder;
        ~Cleanup()
        {
            std::wstring from = folder + L'\0';
            SHFILEOPSTRUCTW op{};
            op.wFunc = FO_DELETE;
            op.pFrom = from.c_str();
            op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
            ::SHFileOperationW(&op);
        }
    } cleanup{ local };

    Journal journal(L"\\\\" + host + L"\\share\\station logs\\line \u00e9");
    ASSERT_FALSE(journal.Probe().Failed()) << ToUtf8(journal.FilePath());
    RunRecord r;
    FillBeginning(r, 7, 1);
    ASSERT_FALSE(journal.BeginRun(r).Failed());
    const std::wstring marker = local + L"\\share\\station logs\\line \u00e9\\station-7_" + r.runId + L".run";
    EXPECT_TRUE(Exists(marker));
    EXPECT_FALSE(journal.EndRun(r).Failed());
    EXPECT_FALSE(Exists(marker));
    EXPECT_EQ(ReadBytes(local + L"\\share\\station logs\\line \u00e9\\runs.csv"), kBomHeader + CsvRecordLine(r));
}

}  // namespace
