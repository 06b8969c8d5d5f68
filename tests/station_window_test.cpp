// The station window end to end: the real executable started with /station
// against the simulator, driven from the keyboard as an operator with a
// barcode scanner drives it (each key's arrival confirmed by the field's
// text before anything is judged), its verdict read from the screen's pixels
// and from its window text, its counts and list, the journal and the
// device's call log.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include "journal/csvrow.h"
#include "journal/journal.h"
#include "journal/outbox.h"
#include "journal/outboxdelivery.h"
#include "journal/runrecord.h"
#include "platform/handle.h"
#include "journal_reader.h"
#include "journal_support.h"
#include "resources/resource.h"
#include "station/verdictpanel.h"
#include "tests/product_texts.h"
#include "tests/station_window_kit.h"
#include "uplink_support.h"

using namespace station;
using namespace product_text;
using journal_test::ReadJournal;

namespace {

const DWORD kWindowMs = 20000;
const DWORD kRunMs = 60000;

std::string Utf8(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

// Serials SN-#### a run of the tests has to itself (the factory's database
// outlives it): the first of a few in a row.
unsigned FreshSerials()
{
    return 1000 + static_cast<unsigned>(::GetTickCount64() / 10 % 8000);
}

std::wstring SerialOf(unsigned first, unsigned n)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"SN-%04u", first + n);
    return text;
}

// One station window per PC, and a prefix is one PC: the cases run one after
// another in one process (CTest's kv_station.window), never beside each other.
class StationWindow : public testing::Test {
protected:
    void SetUp() override
    {
        if (::GetEnvironmentVariableW(L"KV_STATION_TESTS", nullptr, 0) == 0)
            GTEST_SKIP() << "run one after another by CTest's kv_station.window";
    }
};

// Three boards in a row, the second failing its read-back: each verdict on
// the screen and in the window's text, the counts, the list, the journal,
// and the library loaded afresh for every board.
TEST_F(StationWindow, ThreeBoardsTheSecondFailing)
{
    StationOp op;
    ASSERT_TRUE(op.Open());
    EXPECT_TRUE(op.PanelColourIs(CVerdictPanel::Background(CVerdictPanel::State::Ready))) << std::hex << op.PanelColour();

    ASSERT_TRUE(op.Scan(L"SN-0001"));
    ASSERT_TRUE(op.PanelSays(L"PASS")) << Utf8(op.Panel());
    EXPECT_EQ(op.Panel().rfind(L"PASS\nSN-0001 verified in ", 0), 0u) << Utf8(op.Panel());
    EXPECT_TRUE(op.PanelColourIs(CVerdictPanel::Background(CVerdictPanel::State::Pass))) << std::hex << op.PanelColour();
    EXPECT_EQ(TextOf(op.serial), L"") << "the field was not cleared for the next board";

    op.st.Device().SetSetting(L"corrupt_read_at", 2);
    ASSERT_TRUE(op.Scan(L"SN-0002"));
    ASSERT_TRUE(op.PanelSays(L"FAIL")) << Utf8(op.Panel());
    EXPECT_EQ(op.Panel().rfind(L"FAIL\nSN-0002 failed at disk_verify\nThe device's data differ", 0), 0u)
        << Utf8(op.Panel());
    EXPECT_TRUE(op.PanelColourIs(CVerdictPanel::Background(CVerdictPanel::State::Fail))) << std::hex << op.PanelColour();

    op.st.Device().SetSetting(L"corrupt_read_at", 0);
    ASSERT_TRUE(op.Scan(L"SN-0003"));
    ASSERT_TRUE(op.PanelSays(L"PASS")) << Utf8(op.Panel());

    // The day's counts and the list follow once the journal's read (away
    // from the window's thread) has ended.
    EXPECT_TRUE(WaitFor([&] { return TextOf(op.today).rfind(L"Today: 2 verified, 1 failed (yield 66.7 %), median ", 0) == 0; },
                        5000))
        << Utf8(TextOf(op.today));
    EXPECT_EQ(TextOf(op.session).rfind(L"This window: 2 verified, 1 failed (yield 66.7 %)", 0), 0u)
        << Utf8(TextOf(op.session));
    ASSERT_TRUE(WaitFor([&] { return ListRows(op.recent) == 3; }, 5000)) << ListRows(op.recent);
    const std::wstring expected[3][2] = { { L"SN-0003", L"verified" }, { L"SN-0002", L"verify_mismatch" },
                                          { L"SN-0001", L"verified" } };
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(ListText(op.recent, row, 1), expected[row][0]) << "row " << row;
        EXPECT_EQ(ListText(op.recent, row, 2), expected[row][1]) << "row " << row;
    }

    const auto journal = ReadJournal(op.JournalPath());
    ASSERT_EQ(journal.records.size(), 3u) << journal.raw;
    const char* boards[] = { "SN-0001", "SN-0002", "SN-0003" };
    const char* outcomes[] = { "verified", "verify_mismatch", "verified" };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(journal.records[i].at("board_id"), boards[i]);
        EXPECT_EQ(journal.records[i].at("outcome"), outcomes[i]);
        EXPECT_EQ(journal.records[i].at("station"), "LINE-7");
        EXPECT_EQ(journal.records[i].at("library_sha256").size(), 64u);
    }
    // Released after each board, before the next is loaded.
    EXPECT_EQ(op.Unloads(), 3u);
    EXPECT_TRUE(op.Close());
}

// Bytes of a file, empty when it cannot be read.
std::string FileBytes(const std::wstring& path)
{
    std::string bytes;
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

// The shift report from the window: its button rests while a board runs;
// pressed, today's report is made beside the journal, named for the station,
// and handed to the browser (here the seam's file takes the path).
TEST_F(StationWindow, ShiftReportBesideTheJournalThenOpened)
{
    StationOp op;
    const std::wstring opened = op.st.PathOf(L"opened.txt");
    ::SetEnvironmentVariableW(L"KV_STATION_OPENED", opened.c_str());
    op.st.Device().SetSetting(L"throughput_mbps", 1);
    const bool open = op.Open();
    ::SetEnvironmentVariableW(L"KV_STATION_OPENED", nullptr);
    ASSERT_TRUE(open);
    HWND report = ::GetDlgItem(op.wnd, IDC_STATION_REPORT);
    ASSERT_TRUE(op.Scan(L"SN-0001"));
    ASSERT_TRUE(op.PanelSays(L"RUNNING")) << Utf8(op.Panel());
    EXPECT_FALSE(::IsWindowEnabled(report)) << "the report's button while a board runs";
    ASSERT_TRUE(op.PanelSays(L"PASS")) << Utf8(op.Panel());
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowEnabled(report) != 0; }, 5000));

    ::PostMessageW(report, BM_CLICK, 0, 0);
    std::string said;
    ASSERT_TRUE(WaitFor([&] { return (said = FileBytes(opened)).size() > 2; }, 20000)) << "nothing was opened";
    std::wstring path(reinterpret_cast<const wchar_t*>(said.data()), said.size() / sizeof(wchar_t));
    while (!path.empty() && (path.back() == L'\n' || path.back() == L'\r'))
        path.pop_back();
    const std::wstring beside = op.st.PathOf(L"logs\\report_LINE-7_");
    EXPECT_EQ(::CompareStringOrdinal(path.c_str(), static_cast<int>(beside.size()), beside.c_str(),
                                     static_cast<int>(beside.size()), TRUE),
              CSTR_EQUAL)
        << Utf8(path);
    EXPECT_EQ(path.size(), beside.size() + 18) << "yyyymmdd-hhmm.html: " << Utf8(path);
    const std::string html = FileBytes(path);
    EXPECT_NE(html.find("id=\"boards\" data-value=\"1\""), std::string::npos) << html.substr(0, 2000);
    EXPECT_NE(html.find("id=\"final-yield\" data-value=\"100.0\""), std::string::npos);
    EXPECT_TRUE(::IsWindowEnabled(report));
    EXPECT_TRUE(op.Close());
}

// A serial that is empty or does not match the pattern starts nothing; the
// field's text stays selected for the next scan, and Esc clears it.
TEST_F(StationWindow, SerialsThatStartNothing)
{
    StationOp op;
    ASSERT_TRUE(op.Open());
    const struct {
        const wchar_t* typed;
        const wchar_t* why;
    } cases[] = {
        { L"", L"CHECK SERIAL\nNo serial number" },
        { L"   ", L"CHECK SERIAL\nNo serial number" },
        { L"SN-12A4", L"CHECK SERIAL\nSN-12A4 does not match the pattern SN-####." },
        { L"XSN-1234", L"CHECK SERIAL\nXSN-1234 does not match the pattern SN-####." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.typed));
        ASSERT_TRUE(op.Type(c.typed));
        op.Key(VK_RETURN);
        ASSERT_TRUE(WaitFor([&] { return op.Panel().rfind(c.why, 0) == 0; }, 5000)) << Utf8(op.Panel());
        EXPECT_TRUE(op.PanelColourIs(CVerdictPanel::Background(CVerdictPanel::State::CheckSerial))) << std::hex << op.PanelColour();
        DWORD from = 0, to = 0;
        ::SendMessageW(op.serial, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
        EXPECT_EQ(from, 0u);
        EXPECT_EQ(to, static_cast<DWORD>(TextOf(op.serial).size()));
    }
    op.Key(VK_ESCAPE);
    EXPECT_TRUE(WaitFor([&] { return TextOf(op.serial).empty(); }, 5000));
    EXPECT_EQ(op.Calls(), 0u) << "a device call";
    EXPECT_EQ(ReadJournal(op.JournalPath()).records.size(), 0u);
    EXPECT_TRUE(op.Close());
}

// A journal as a line's share holds it: this station's and another's runs,
// of today and of an earlier day.
void SeedJournal(const std::wstring& folder)
{
    Journal journal(folder);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    auto at = [&](long long minutesAgo) {
        ULARGE_INTEGER t{};
        t.LowPart = now.dwLowDateTime;
        t.HighPart = now.dwHighDateTime;
        t.QuadPart -= static_cast<ULONGLONG>(minutesAgo) * 60 * 10000000;
        return FILETIME{ t.LowPart, t.HighPart };
    };
    struct Row {
        const wchar_t* station;
        const wchar_t* board;
        RunOutcome outcome;
        long long ago;   // minutes; the run took one
    };
    const Row rows[] = {
        { L"LINE-9", L"SN-0007", RunOutcome::verified, 3 },
        { kStationName, L"SN-0101", RunOutcome::verified, 4 },
        { kStationName, L"SN-0102", RunOutcome::transfer_failed, 3 },
        { kStationName, L"SN-0103", RunOutcome::verified, 2 },
        { kStationName, L"SN-0099", RunOutcome::verified, 60 * 24 * 3 },
    };
    for (const Row& row : rows) {
        RunRecord r;
        r.runId = NewRunId();
        r.station = row.station;
        r.boardId = row.board;
        r.started = at(row.ago + 1);
        r.ended = at(row.ago);
        r.verdictShown = true;
        r.verdictOk = row.outcome == RunOutcome::verified;
        // Every seeded run reached the device.
        r.stages[STAGE_LOADER].reached = true;
        r.stages[STAGE_LOADER].micros = 1500000;
        if (!r.verdictOk)
            r.NoteFailure(STAGE_WRITER, row.outcome, "TQ38M61Program", true, 3, L"failed");
        ASSERT_FALSE(journal.Append(r).Failed());
    }
}

// Started again, the window shows the day's counts and the last runs from
// the journal; a board verified before, on any station, asks first: No
// starts nothing, Yes restores it again.
TEST_F(StationWindow, RestartShowsTheDayAndBoardsDoneBeforeAsk)
{
    StationOp op;
    SeedJournal(op.st.PathOf(L"logs"));
    ASSERT_TRUE(op.Open());
    // Midnight may lie within the seeded minutes: then the counts say so.
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    if (now.wHour * 60 + now.wMinute > 10) {
        EXPECT_EQ(TextOf(op.today).rfind(L"Today: 2 verified, 1 failed (yield 66.7 %), median 1 min 0 s per board", 0), 0u)
            << Utf8(TextOf(op.today));
    }
    ASSERT_EQ(ListRows(op.recent), 4);
    EXPECT_EQ(ListText(op.recent, 0, 1), L"SN-0103");
    EXPECT_EQ(ListText(op.recent, 1, 2), L"transfer_failed");
    EXPECT_EQ(ListText(op.recent, 3, 1), L"SN-0099");

    ASSERT_TRUE(op.Scan(L"sn-0007"));
    const std::wstring asked = op.Answer(kStationTitle, L"&No");
    EXPECT_EQ(asked.rfind(L"Board sn-0007 was verified on LINE-9 at ", 0), 0u) << Utf8(asked);
    EXPECT_NE(asked.find(L". Restore it again?"), std::wstring::npos) << Utf8(asked);
    EXPECT_EQ(op.Calls(), 0u) << "No started a run";

    ASSERT_TRUE(op.Scan(L"SN-0007"));
    EXPECT_NE(op.Answer(kStationTitle, L"&Yes"), L"(no box)");
    ASSERT_TRUE(op.PanelSays(L"PASS")) << Utf8(op.Panel());
    EXPECT_GT(op.Calls(), 0u);
    EXPECT_EQ(ReadJournal(op.JournalPath()).records.size(), 6u);
    EXPECT_TRUE(op.Close());
}

// One station window per PC; a second start says so and ends with 8.
TEST_F(StationWindow, SecondWindowOnThePcRefused)
{
    StationOp op;
    ASSERT_TRUE(op.Open());
    auto second = op.st.Launch(std::wstring(), L"/station");
    ASSERT_TRUE(second);
    HWND box = second->WaitWindow(kStationTitle, kWindowMs);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), L"A station window is already open on this PC.");
    PressButton(box, L"OK");
    ASSERT_TRUE(second->WaitExit(10000));
    EXPECT_EQ(second->ExitCode(), 8u);
    EXPECT_TRUE(op.Close());
}

// Cancel during a run: the question, Yes, the run recorded cancelled, and
// the window back at READY for the next board.
TEST_F(StationWindow, CancelDuringARunReturnsToReady)
{
    StationOp op;
    op.st.Device().SetSetting(L"throughput_mbps", 1);
    ASSERT_TRUE(op.Open());
    ASSERT_TRUE(op.Scan(L"SN-0001"));
    ASSERT_TRUE(op.PanelSays(L"RUNNING")) << Utf8(op.Panel());
    ASSERT_TRUE(WaitFor([&] { return op.Calls() > 3; }, kRunMs));
    ::PostMessageW(op.wnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(op.Answer(kQuestionCaption, L"&Yes"), kQuestion);
    ASSERT_TRUE(op.PanelSays(L"READY")) << Utf8(op.Panel());
    EXPECT_TRUE(op.proc->Running());
    const auto journal = ReadJournal(op.JournalPath());
    ASSERT_EQ(journal.records.size(), 1u) << journal.raw;
    EXPECT_EQ(journal.records[0].at("outcome"), "cancelled");
    EXPECT_EQ(journal.records[0].at("board_id"), "SN-0001");
    EXPECT_TRUE(::IsWindowEnabled(op.start));
    EXPECT_TRUE(op.Close());
}

// The journal's index and the images' fingerprints come back in either
// order: a disk that takes longest to fingerprint, and the window still ends
// its start at READY with nothing more to say.
TEST_F(StationWindow, StartEndsAtReadyWhenTheFingerprintsComeLast)
{
    StationOp op;
    {
        // Large and sparse: hashing it takes far longer than reading an empty journal.
        UniqueHandle disk(::CreateFileW(op.st.PathOf(L"output\\disk.fsf").c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(disk);
        LARGE_INTEGER size;
        size.QuadPart = 768LL << 20;
        ASSERT_TRUE(::SetFilePointerEx(disk.get(), size, nullptr, FILE_BEGIN));
        ASSERT_TRUE(::SetEndOfFile(disk.get()));
    }
    ASSERT_TRUE(op.Open());
    EXPECT_EQ(op.Panel(), L"READY");
    EXPECT_TRUE(op.Close());
}

// The journal held open by another program: the operator is told once that
// the records wait on this PC, the board runs, and its record follows into
// the journal once the program lets go, between boards.
TEST_F(StationWindow, HeldJournalRunsTheBoardAndItsRecordFollows)
{
    StationOp op;
    op.st.MakeDir(L"logs");
    ASSERT_TRUE(op.Open());
    HWND waiting = ::GetDlgItem(op.wnd, IDC_STATION_WAITING);
    HANDLE held = ::CreateFileW(op.JournalPath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0,
                                nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(op.Scan(L"SN-0001"));
    const std::wstring box = op.Answer(L"Error", L"OK");
    EXPECT_EQ(box.rfind(L"Cannot write the run journal:", 0), 0u) << Utf8(box);
    EXPECT_NE(box.find(L"Records are kept on this PC and will be written to the journal when it is back."),
              std::wstring::npos) << Utf8(box);
    EXPECT_EQ(TextOf(op.banner), L"Journal not written: records are kept on this PC until it is back");
    // Held without sharing, it cannot be read either: the earlier runs are not checked unasked.
    const std::wstring asked = op.Answer(kStationTitle, L"&Yes");
    EXPECT_EQ(asked.rfind(L"The run journal cannot be read: ", 0), 0u) << Utf8(asked);
    ASSERT_TRUE(op.PanelSays(L"PASS")) << Utf8(op.Panel());
    EXPECT_TRUE(::IsWindowVisible(op.banner));
    EXPECT_EQ(TextOf(waiting), L"Records waiting on this PC: 1");
    ::CloseHandle(held);

    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(waiting) && !::IsWindowVisible(op.banner); }, 40000))
        << Utf8(TextOf(waiting));
    const auto journal = ReadJournal(op.JournalPath());
    ASSERT_EQ(journal.records.size(), 1u) << journal.raw;
    EXPECT_EQ(journal.records[0].at("board_id"), "SN-0001");
    EXPECT_TRUE(op.Close());
}

// A shift whose journal share goes away after the second board and comes
// back after the fifth: boards 3 to 5 run, the count of records waiting on
// this PC grows to 3, closing would say so, and once the share is back the
// window writes them between boards: every board once, in order.
TEST_F(StationWindow, ShareAwayForThreeBoardsThenEveryRecordInOrder)
{
    StationOp op("[STATION]\r\nBoardPattern=SN-####\r\n[LOG]\r\nFolder=share\\line 3\r\n");
    ASSERT_TRUE(op.Open());
    HWND waiting = ::GetDlgItem(op.wnd, IDC_STATION_WAITING);
    for (int board = 1; board <= 5; ++board) {
        if (board == 3) {
            ASSERT_TRUE(::MoveFileW(op.st.PathOf(L"share").c_str(), op.st.PathOf(L"share.away").c_str()));
            op.st.WriteFile(L"share", "away");
        }
        const std::wstring serial = L"SN-000" + std::to_wstring(board);
        ASSERT_TRUE(op.Scan(serial)) << board;
        if (board == 3) {
            const std::wstring box = op.Answer(L"Error", L"OK");
            EXPECT_NE(box.find(L"Records are kept on this PC"), std::wstring::npos) << Utf8(box);
        }
        if (board >= 3) {
            EXPECT_EQ(op.Answer(kStationTitle, L"&Yes").rfind(L"The run journal cannot be read: ", 0), 0u);
        }
        // The last board's PASS stands until this one's run begins.
        ASSERT_TRUE(WaitFor([&] { return op.Panel().rfind(L"PASS\n" + serial + L" verified", 0) == 0; }, kRunMs))
            << board << ": " << Utf8(op.Panel());
        if (board >= 3) {
            EXPECT_EQ(TextOf(waiting), L"Records waiting on this PC: " + std::to_wstring(board - 2));
        } else {
            EXPECT_FALSE(::IsWindowVisible(waiting));
        }
    }
    ::PostMessageW(op.wnd, WM_CLOSE, 0, 0);
    const std::wstring question = op.Answer(kStationTitle, L"&No");
    EXPECT_EQ(question.rfind(L"Records waiting on this PC: 3. ", 0), 0u) << Utf8(question);

    ASSERT_TRUE(::DeleteFileW(op.st.PathOf(L"share").c_str()));
    ASSERT_TRUE(::MoveFileW(op.st.PathOf(L"share.away").c_str(), op.st.PathOf(L"share").c_str()));
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(waiting) && !::IsWindowVisible(op.banner); }, 40000));
    const auto journal = ReadJournal(op.st.PathOf(L"share\\line 3\\runs.csv"));
    ASSERT_EQ(journal.records.size(), 5u) << journal.raw;
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(journal.records[i].at("board_id"), "SN-000" + std::to_string(i + 1));
        EXPECT_EQ(journal.records[i].at("outcome"), "verified");
    }
    EXPECT_TRUE(op.Close()) << "records still wait";
}

// With the factory's database configured, each board's record reaches it
// from the window (in the background), and the window says how many wait
// and when it last sent; and, in amber, how many it refused (another record
// under a run_id it has, as from a copied outbox).
TEST_F(StationWindow, BoardsReachTheFactoryDatabase)
{
    StationOp op("[STATION]\r\nBoardPattern=SN-####\r\n[UPLINK]\r\nOutbox=outbox\r\n[DATABASE]\r\nConnection=" +
                 ToUtf8(uplink_test::Connection()) + "\r\n");
    ASSERT_TRUE(op.Open());
    HWND database = ::GetDlgItem(op.wnd, IDC_STATION_DATABASE);
    EXPECT_EQ(TextOf(database), L"Database: 0 waiting, last sent never");
    const unsigned base = FreshSerials();
    for (unsigned n = 0; n < 3; ++n) {
        const std::wstring serial = SerialOf(base, n);
        ASSERT_TRUE(op.Scan(serial));
        ASSERT_TRUE(WaitFor([&] { return op.Panel().rfind(L"PASS\n" + serial, 0) == 0; }, kRunMs));
    }
    EXPECT_TRUE(WaitFor([&] {
        const std::wstring text = TextOf(database);
        return text.rfind(L"Database: 0 waiting, last sent ", 0) == 0 && text.find(L"never") == std::wstring::npos;
    }, 10000)) << Utf8(TextOf(database));
    EXPECT_EQ(uplink_test::CheckRows(uplink_test::Port(), op.JournalPath(), 3), "check_rows: 3 runs equal");

    std::string line = journaltest::ReadBytes(op.JournalPath());
    line = line.substr(line.find('\n') + 1);
    line = line.substr(0, line.find('\n') + 1);   // the first board's record
    const std::string first = Utf8(SerialOf(base, 0));
    ASSERT_NE(line.find(first), std::string::npos) << line;
    line.replace(line.find(first), first.size(), "SN-0000");
    ASSERT_FALSE(Outbox(op.st.PathOf(L"outbox"), Destinations(true)).Put(line).Failed());
    ASSERT_TRUE(op.Scan(SerialOf(base, 3)));
    EXPECT_TRUE(WaitFor([&] {
        const std::wstring text = TextOf(database);
        return text.rfind(L"Database: 0 waiting, last sent ", 0) == 0 &&
               text.find(L"; 1 refused by it, kept in outbox\\rejected") != std::wstring::npos;
    }, 10000)) << Utf8(TextOf(database));
    EXPECT_TRUE(op.Close());
}

// A shift of ten boards while the factory's database stops abruptly and
// comes back, then while its link hangs within a session: each board at its
// usual time (those the database could not be asked about marked so), the window answering within 200 ms throughout, the count of
// records waiting growing while the database is away, and in the end each
// board one row, in the journal's order, equal to its line in every column.
TEST_F(StationWindow, ShiftGoesOnWhileTheDatabaseIsAway)
{
    uplink_test::OwnCluster db("shift");
    ASSERT_TRUE(db.Running());
    uplink_test::FrozenLink link(db.Port());
    StationOp op("[STATION]\r\nBoardPattern=SN-####\r\n[UPLINK]\r\nOutbox=outbox\r\n[DATABASE]\r\nConnection=" +
                 ToUtf8(link.Connection()) + "\r\nTimeout=2\r\n");
    ASSERT_TRUE(op.Open());
    AnswerWatch watch(op.wnd);
    HWND database = ::GetDlgItem(op.wnd, IDC_STATION_DATABASE);
    std::vector<DWORD> took;
    auto board = [&](int n) {
        wchar_t serial[16];
        std::swprintf(serial, 16, L"SN-%04d", n);
        const ULONGLONG start = ::GetTickCount64();
        const bool passed = op.Scan(serial) &&
                            WaitFor([&] { return op.Panel().rfind(std::wstring(L"PASS\n") + serial, 0) == 0; }, kRunMs);
        took.push_back(static_cast<DWORD>(::GetTickCount64() - start));
        return passed;
    };
    auto waiting = [&](int n, DWORD ms) {
        const std::wstring said = L"Database: " + std::to_wstring(n) + L" waiting";
        return WaitFor([&] { return TextOf(database).rfind(said, 0) == 0; }, ms);
    };

    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(board(n)) << n;
    EXPECT_EQ(op.Panel().find(L"Factory check unavailable"), std::wstring::npos) << Utf8(op.Panel());
    EXPECT_TRUE(waiting(0, 10000)) << Utf8(TextOf(database));
    ASSERT_TRUE(db.StopAbruptly());
    for (int n = 4; n <= 6; ++n) {
        ASSERT_TRUE(board(n)) << n;
        EXPECT_TRUE(waiting(n - 3, 10000)) << n << ": " << Utf8(TextOf(database));
        // The press could not ask whether the board was verified elsewhere.
        EXPECT_NE(op.Panel().find(L"\nFactory check unavailable"), std::wstring::npos) << Utf8(op.Panel());
    }
    ASSERT_TRUE(db.Restart());
    ASSERT_TRUE(board(7));
    EXPECT_TRUE(waiting(0, 10000)) << "not sent when the database was back: " << Utf8(TextOf(database));
    link.FreezeOn("INSERT INTO kv_runs");
    for (int n = 8; n <= 9; ++n)
        ASSERT_TRUE(board(n)) << n;
    EXPECT_TRUE(waiting(2, 10000)) << Utf8(TextOf(database));
    link.Thaw();
    ASSERT_TRUE(board(10));
    EXPECT_TRUE(waiting(0, 30000)) << Utf8(TextOf(database));

    // While the link hangs, a press asks the database for 0.6 s at most
    // whether the board was verified elsewhere; nothing else waits on it.
    const DWORD usual = *std::max_element(took.begin(), took.begin() + 3);
    for (size_t i = 3; i < took.size(); ++i)
        EXPECT_LE(took[i], usual + usual / 2 + 1000 + (i == 7 || i == 8 ? 600 : 0))
            << "board " << i + 1 << " waited on the database";
    EXPECT_TRUE(AnsweredThroughout(watch)) << watch.Said();
    EXPECT_EQ(uplink_test::CheckRows(db.Port(), op.JournalPath(), 10), "check_rows: 10 runs equal");
    const auto journal = ReadJournal(op.JournalPath());
    std::wstring before;
    for (const auto& r : journal.records) {
        const std::wstring runId(r.at("run_id").begin(), r.at("run_id").end());
        const std::wstring at = uplink_test::Stored(runId, L"received_at", link.Connection());
        EXPECT_LE(before, at) << r.at("board_id") << ": a row arrived before the board ahead of it";
        before = at;
    }
    EXPECT_TRUE(op.Close());
}

// With the factory's database, a press asks it too. A board verified on
// another line (another journal) is caught on this one, and No starts
// nothing; the answer is kept, so a link that hangs later changes nothing
// for it. A board the database cannot be asked about runs with "Factory
// check unavailable" on its panel, and a board this station verified is
// still caught from its own journal, the question within a second; with
// RequireCheck=1 and the database stopped, no board runs. The window
// answers within 200 ms throughout.
TEST_F(StationWindow, BoardVerifiedOnAnotherLineIsCaughtThroughTheDatabase)
{
    const unsigned base = FreshSerials();
    auto serialOf = [&](unsigned n) { return SerialOf(base, n); };
    const std::string database = "[UPLINK]\r\nOutbox=outbox\r\n[DATABASE]\r\nConnection=";
    {
        StationOp other("[STATION]\r\nBoardPattern=SN-####\r\n" + database + ToUtf8(uplink_test::Connection()) + "\r\n");
        ::SetEnvironmentVariableW(L"KV_STATION_NAME", L"LINE3-ST2");
        ASSERT_TRUE(other.Open());
        ASSERT_TRUE(other.Scan(serialOf(0)));
        ASSERT_TRUE(other.PanelSays(L"PASS"));
        ASSERT_TRUE(WaitFor([&] { return TextOf(::GetDlgItem(other.wnd, IDC_STATION_DATABASE)).rfind(L"Database: 0 waiting, last sent ", 0) == 0 &&
                                         TextOf(::GetDlgItem(other.wnd, IDC_STATION_DATABASE)).find(L"never") == std::wstring::npos; },
                            10000));
        EXPECT_TRUE(other.Close());
    }

    uplink_test::FrozenLink link;
    StationOp op("[STATION]\r\nBoardPattern=SN-####\r\n" + database + ToUtf8(link.Connection()) + "\r\n");
    ASSERT_TRUE(op.Open());
    AnswerWatch watch(op.wnd);
    // The press, then the question: its text, and how long it took.
    auto asked = [&](const std::wstring& serial, DWORD& tookMs) {
        if (!op.Type(serial))
            return std::wstring(L"(not typed)");
        const ULONGLONG pressed = ::GetTickCount64();
        op.Key(VK_RETURN);
        ULONGLONG shown = 0;
        const std::wstring text = op.Answer(kStationTitle, L"&No", &shown);
        tookMs = static_cast<DWORD>(shown - pressed);
        return text;
    };
    DWORD took = 0;
    size_t calls = op.Calls();
    const std::wstring theirs = asked(serialOf(0), took);
    EXPECT_EQ(theirs.rfind(L"Board " + serialOf(0) + L" was verified on LINE3-ST2 at ", 0), 0u) << Utf8(theirs);
    EXPECT_TRUE(op.PanelSays(L"READY"));
    EXPECT_EQ(op.Calls(), calls) << "No started the board";

    link.Freeze();
    EXPECT_EQ(asked(serialOf(0), took).rfind(L"Board " + serialOf(0) + L" was verified on LINE3-ST2", 0), 0u)
        << "the database's answer was not kept";
    EXPECT_EQ(op.Panel().find(L"Factory check unavailable"), std::wstring::npos) << Utf8(op.Panel());

    ASSERT_TRUE(op.Scan(serialOf(1)));
    ASSERT_TRUE(op.PanelSays(L"PASS")) << Utf8(op.Panel());
    EXPECT_NE(op.Panel().find(L"\nFactory check unavailable"), std::wstring::npos) << Utf8(op.Panel());
    const std::wstring ours = asked(serialOf(1), took);
    EXPECT_EQ(ours.rfind(L"Board " + serialOf(1) + L" was verified on " + kStationName + L" at ", 0), 0u) << Utf8(ours);
    EXPECT_LT(took, 1000u) << "from the press to the question, the link hanging";
    // The notice is the press's: the next one, refused before any check, shows none.
    EXPECT_NE(op.Panel().find(L"\nFactory check unavailable"), std::wstring::npos) << Utf8(op.Panel());
    ASSERT_TRUE(op.Scan(L"XX-1"));
    ASSERT_TRUE(op.PanelSays(L"CHECK SERIAL")) << Utf8(op.Panel());
    EXPECT_EQ(op.Panel().find(L"Factory check unavailable"), std::wstring::npos) << Utf8(op.Panel());
    EXPECT_TRUE(AnsweredThroughout(watch)) << watch.Said();
    link.Thaw();
    EXPECT_TRUE(op.Close());

    // No board without the database's answer: one that cannot be reached,
    // and settings refused at start (a password in usbubp.ini), which never
    // answer either.
    const std::string unreachable = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=kv;UID=kv_station;";
    const struct {
        std::string connection;
        const wchar_t* startBox;   // the warning the start shows first, if any
        const wchar_t* reason;
    } strictCases[] = {
        { unreachable, nullptr, L"The factory database cannot be reached: " },
        { unreachable + "PWD=secret;", L"[DATABASE] Connection= holds a password (PWD=).",
          L"[DATABASE] Connection= holds a password (PWD=)." },
    };
    for (const auto& c : strictCases) {
        SCOPED_TRACE(c.connection);
        StationOp strict("[STATION]\r\nBoardPattern=SN-####\r\n" + database + c.connection + "\r\nRequireCheck=1\r\n");
        if (c.startBox) {
            strict.proc = strict.st.Launch(std::wstring(), L"/station");
            ASSERT_TRUE(strict.proc);
            EXPECT_EQ(strict.Answer(kStationTitle, L"OK").rfind(c.startBox, 0), 0u);
            ASSERT_TRUE(strict.Attach());
        } else {
            ASSERT_TRUE(strict.Open());
        }
        calls = strict.Calls();
        ASSERT_TRUE(strict.Scan(serialOf(2)));
        ASSERT_TRUE(strict.PanelSays(L"CHECK SERIAL")) << Utf8(strict.Panel());
        EXPECT_EQ(strict.Panel().rfind(L"CHECK SERIAL\nFactory check unavailable\nNo board runs without it ([DATABASE] "
                                       L"RequireCheck=1). " + std::wstring(c.reason), 0), 0u)
            << Utf8(strict.Panel());
        EXPECT_EQ(strict.Calls(), calls) << "a device call without the factory's check";
        EXPECT_TRUE(strict.Close());
    }
}

// The approved set's lines, for the files of the station as they are now;
// usbubp.ini's line as the file would read with `ini` (or as it is).
std::string ManifestOf(StationOp& op, const std::string* ini = nullptr)
{
    std::string manifest;
    for (const wchar_t* f : { L"Kelvane.dll", L"usbubp.ini", L"USBUBP\\loader.bin", L"ImageWriter\\writer.bin",
                              L"output\\disk.fsf" }) {
        std::string name(f, f + std::wcslen(f));
        std::replace(name.begin(), name.end(), '\\', '/');
        const std::string bytes = ini && name == "usbubp.ini" ? *ini : journaltest::ReadBytes(op.st.PathOf(f));
        manifest += journal_test::Sha256Hex(bytes) + "  " + name + "\n";
    }
    return manifest;
}

// A pinned set is checked again for every board, each check afresh: a board
// with a changed image fails (not approved, before any device call) and the
// image put back verifies; so does a library changed, refused and put back
// (held from its check until its load, it is let go after the first board).
TEST_F(StationWindow, PinnedSetCheckedAgainForEveryBoard)
{
    StationOp op;
    op.st.WriteFile(L"images.sha256", ManifestOf(op));
    ASSERT_TRUE(op.Open());
    EXPECT_EQ(TextOf(::GetDlgItem(op.wnd, IDC_STATION_PINNED)), L"Pinned: yes");

    std::string changed = op.disk;
    changed[changed.size() / 2] ^= 0x01;
    op.st.WriteFile(L"output\\disk.fsf", changed);
    size_t before = op.Calls();
    ASSERT_TRUE(op.Scan(L"SN-0001"));
    ASSERT_TRUE(op.PanelSays(L"FAIL")) << Utf8(op.Panel());
    EXPECT_NE(op.Panel().find(L"disk.fsf"), std::wstring::npos) << Utf8(op.Panel());
    EXPECT_EQ(op.Calls(), before) << "a device call for an image not approved";

    op.st.WriteFile(L"output\\disk.fsf", op.disk);
    ASSERT_TRUE(op.Scan(L"SN-0001"));
    ASSERT_TRUE(op.PanelSays(L"PASS")) << Utf8(op.Panel());

    const std::string library = journaltest::ReadBytes(op.st.PathOf(L"Kelvane.dll"));
    op.st.WriteFile(L"Kelvane.dll", library + "changed");
    ASSERT_EQ(journaltest::ReadBytes(op.st.PathOf(L"Kelvane.dll")), library + "changed");
    before = op.Calls();
    ASSERT_TRUE(op.Scan(L"SN-0002"));
    ASSERT_TRUE(op.PanelSays(L"FAIL")) << Utf8(op.Panel());
    EXPECT_NE(op.Panel().find(L"Kelvane.dll"), std::wstring::npos) << Utf8(op.Panel());
    EXPECT_EQ(op.Calls(), before) << "a device call through a library not approved";

    op.st.WriteFile(L"Kelvane.dll", library);
    ASSERT_TRUE(op.Scan(L"SN-0002"));
    ASSERT_TRUE(op.PanelSays(L"PASS")) << Utf8(op.Panel()) << " (the refusal stuck)";
    const auto journal = ReadJournal(op.JournalPath());
    ASSERT_EQ(journal.records.size(), 4u) << journal.raw;
    const char* outcomes[] = { "not_approved", "verified", "not_approved", "verified" };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(journal.records[i].at("outcome"), outcomes[i]) << "record " << i;
    EXPECT_TRUE(op.Close());
}

// Started while usbubp.ini is not the approved one, the window takes nothing
// from it; once the set is approved, its journal folder and its serial
// pattern are the ones the next board runs under.
TEST_F(StationWindow, SettingsOfARefusedSetTakenOnceApproved)
{
    StationOp op("[STATION]\r\nBoardPattern=QX-##\r\n[LOG]\r\nFolder=shift\r\n");
    const std::string ini = journaltest::ReadBytes(op.st.PathOf(L"usbubp.ini"));
    const std::string other = ini + "; edited\r\n";
    op.st.WriteFile(L"images.sha256", ManifestOf(op, &other));
    ASSERT_TRUE(op.Open());
    // Refused: the default pattern would take SN-0001, and the press fails.
    ASSERT_TRUE(op.Scan(L"SN-0001"));
    ASSERT_TRUE(op.PanelSays(L"FAIL")) << Utf8(op.Panel());
    EXPECT_EQ(op.Calls(), 0u);

    op.st.WriteFile(L"images.sha256", ManifestOf(op));
    ASSERT_TRUE(WaitFor([&] { return TextOf(::GetDlgItem(op.wnd, IDC_STATION_PINNED)) == L"Pinned: yes"; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowEnabled(op.start) != 0; }, 10000));
    ASSERT_TRUE(op.Scan(L"SN-0001"));
    ASSERT_TRUE(op.PanelSays(L"CHECK SERIAL")) << Utf8(op.Panel());
    ASSERT_TRUE(op.Scan(L"QX-12"));
    ASSERT_TRUE(op.PanelSays(L"PASS")) << Utf8(op.Panel());
    const auto shift = ReadJournal(op.st.PathOf(L"shift\\runs.csv"));
    ASSERT_EQ(shift.records.size(), 1u) << shift.raw;
    EXPECT_EQ(shift.records[0].at("board_id"), "QX-12");
    EXPECT_EQ(shift.records[0].at("outcome"), "verified");
    const auto defaults = ReadJournal(op.JournalPath());
    ASSERT_EQ(defaults.records.size(), 1u) << defaults.raw;
    EXPECT_EQ(defaults.records[0].at("outcome"), "not_approved");
    EXPECT_TRUE(WaitFor([&] { return TextOf(op.today).rfind(L"Today: 1 verified, 0 failed", 0) == 0; }, 5000))
        << Utf8(TextOf(op.today));
    EXPECT_TRUE(op.Close());
}

// Presses that never reached the device are no failed boards: the counts
// and the yield stay, the refusals are shown on their own line, and every
// one of them is in the journal.
TEST_F(StationWindow, PressesRefusedBeforeTheDeviceAreCountedApart)
{
    StationOp op;
    ASSERT_TRUE(op.Open());
    ASSERT_TRUE(op.Scan(L"SN-0001"));
    ASSERT_TRUE(op.PanelSays(L"PASS")) << Utf8(op.Panel());
    ASSERT_TRUE(::DeleteFileW(op.st.PathOf(L"Kelvane.dll").c_str()));
    for (const wchar_t* board : { L"SN-0002", L"SN-0003", L"SN-0004" }) {
        ASSERT_TRUE(op.Scan(board));
        ASSERT_TRUE(op.PanelSays(L"FAIL")) << Utf8(op.Panel());
        ASSERT_TRUE(WaitFor([&] { return TextOf(op.serial).empty(); }, 5000));
    }
    const HWND refused = ::GetDlgItem(op.wnd, IDC_STATION_REFUSED);
    ASSERT_TRUE(WaitFor([&] { return TextOf(refused).rfind(L"3 refused before start today, 3 in this window", 0) == 0; },
                        5000))
        << Utf8(TextOf(refused));
    EXPECT_EQ(TextOf(op.today).rfind(L"Today: 1 verified, 0 failed (yield 100.0 %)", 0), 0u) << Utf8(TextOf(op.today));
    EXPECT_EQ(TextOf(op.session).rfind(L"This window: 1 verified, 0 failed (yield 100.0 %)", 0), 0u)
        << Utf8(TextOf(op.session));
    const auto journal = ReadJournal(op.JournalPath());
    ASSERT_EQ(journal.records.size(), 4u) << journal.raw;
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(journal.records[i].at("outcome"), "library_error");
    EXPECT_TRUE(op.Close());
}

// A journal whose read hangs (a share that stops answering; held here by a
// file the window waits on while it exists): the verdict still shows as the
// worker ends, and a press waits 3 s at most, then asks, and No starts nothing.
TEST_F(StationWindow, HangingJournalReadNeverHoldsTheWindow)
{
    StationOp op;
    const std::wstring hold = op.st.PathOf(L"hold-reads");
    ::SetEnvironmentVariableW(L"KV_STATION_READ_HOLD", hold.c_str());
    ASSERT_TRUE(op.Open());
    ::SetEnvironmentVariableW(L"KV_STATION_READ_HOLD", nullptr);

    ASSERT_TRUE(op.Scan(L"SN-0001"));
    ASSERT_TRUE(op.PanelSays(L"RUNNING", 20000)) << Utf8(op.Panel());
    op.st.WriteFile(L"hold-reads", "");
    // The worker's end (the library let go after it), then the verdict within a second.
    ASSERT_TRUE(WaitFor([&] { return op.Unloads() == 1; }, 60000)) << "the library was not let go after the run";
    const ULONGLONG ended = ::GetTickCount64();
    ASSERT_TRUE(op.PanelSays(L"PASS", 1000)) << Utf8(op.Panel());
    EXPECT_LT(::GetTickCount64() - ended, 1000u);
    EXPECT_EQ(TextOf(op.today).rfind(L"Today: 0 verified", 0), 0u) << "the day's counts came before the read";

    const size_t calls = op.Calls();
    const ULONGLONG pressed = ::GetTickCount64();
    ASSERT_TRUE(op.Scan(L"SN-0002"));
    const std::wstring asked = op.Answer(kStationTitle, L"&No");
    const ULONGLONG waited = ::GetTickCount64() - pressed;
    EXPECT_EQ(asked.rfind(L"The run journal cannot be read: ", 0), 0u) << Utf8(asked);
    EXPECT_NE(asked.find(L"The board's earlier runs cannot be checked. Restore it anyway?"), std::wstring::npos);
    EXPECT_GE(waited, 2900u);
    EXPECT_LT(waited, 8000u);
    EXPECT_EQ(op.Calls(), calls) << "No started a run";

    ::DeleteFileW(hold.c_str());
    ASSERT_TRUE(WaitFor([&] { return TextOf(op.today).rfind(L"Today: 1 verified", 0) == 0; }, 10000))
        << Utf8(TextOf(op.today));
    EXPECT_TRUE(op.Close());
}

// Closed while the start's read of the journal still runs: the window ends
// as always, with 0, and nothing it left behind faults.
TEST_F(StationWindow, ClosedDuringTheStartsJournalRead)
{
    StationOp op;
    const std::wstring hold = op.st.PathOf(L"hold-reads");
    op.st.WriteFile(L"hold-reads", "");
    ::SetEnvironmentVariableW(L"KV_STATION_READ_HOLD", hold.c_str());
    op.proc = op.st.Launch(std::wstring(), L"/station");
    ::SetEnvironmentVariableW(L"KV_STATION_READ_HOLD", nullptr);
    ASSERT_TRUE(op.proc);
    HWND wnd = op.proc->WaitWindow(kStationTitle, 20000);
    ASSERT_NE(wnd, nullptr);
    ::PostMessageW(wnd, WM_CLOSE, 0, 0);
    op.wnd = wnd;
    EXPECT_EQ(op.Answer(kStationTitle, L"&Yes"), L"Close the station window?");
    ASSERT_TRUE(op.proc->WaitExit(10000));
    EXPECT_EQ(op.proc->ExitCode(), 0u);
    ::DeleteFileW(hold.c_str());
}

// A window that cannot be made (its template missing, through a seam) ends
// the process with 3: no board was run.
TEST_F(StationWindow, WindowThatCannotBeMadeExitsThree)
{
    StationOp op;
    ::SetEnvironmentVariableW(L"KV_STATION_TEMPLATE", L"9999");
    op.proc = op.st.Launch(std::wstring(), L"/station");
    ::SetEnvironmentVariableW(L"KV_STATION_TEMPLATE", nullptr);
    ASSERT_TRUE(op.proc);
    ASSERT_TRUE(op.proc->WaitExit(20000));
    EXPECT_EQ(op.proc->ExitCode(), 3u);
}

// One of two operators at two stations on two PCs that write one journal
// (tests/station_pair.sh plays both): A verifies SN-1001, B then finds it
// done on LINE-A and verifies SN-2002, which A then finds done on LINE-B.
TEST(StationPair, Operator)
{
    wchar_t role[8] = {}, meet[MAX_PATH] = {};
    if (!::GetEnvironmentVariableW(L"KV_PAIR_ROLE", role, 8) || !::GetEnvironmentVariableW(L"KV_PAIR_DIR", meet, MAX_PATH))
        GTEST_SKIP() << "played by tests/station_pair.sh";
    const bool a = std::wstring(role) == L"A";
    const std::wstring dir = meet;
    auto signal = [&](const wchar_t* name) {
        HANDLE f = ::CreateFileW((dir + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ::CloseHandle(f);
    };
    auto await = [&](const wchar_t* name) {
        return WaitFor([&] { return ::GetFileAttributesW((dir + L"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES; },
                       180000);
    };
    const std::wstring logs = dir + L"\\logs";
    std::string folder(logs.begin(), logs.end());
    StationOp op("[STATION]\r\nBoardPattern=SN-####\r\n[LOG]\r\nFolder=" + folder + "\r\n");
    ::SetEnvironmentVariableW(L"KV_STATION_NAME", a ? L"LINE-A" : L"LINE-B");
    ASSERT_TRUE(op.Open());
    // A board the other station verified: asked about, and No starts nothing.
    auto catchTheirs = [&](const std::wstring& theirs, const wchar_t* where) {
        const size_t before = op.Calls();
        ASSERT_TRUE(op.Scan(theirs));
        const std::wstring asked = op.Answer(kStationTitle, L"&No");
        EXPECT_EQ(asked.rfind(L"Board " + theirs + L" was verified on " + where + L" at ", 0), 0u) << Utf8(asked);
        EXPECT_EQ(op.Calls(), before) << "No started a run";
    };
    auto verifyMine = [&](const std::wstring& mine) {
        ASSERT_TRUE(op.Scan(mine));
        ASSERT_TRUE(op.PanelSays(L"PASS")) << Utf8(op.Panel());
    };
    if (a) {
        verifyMine(L"SN-1001");
        signal(L"A-verified");
        ASSERT_TRUE(await(L"B-verified"));
        catchTheirs(L"SN-2002", L"LINE-B");
    } else {
        ASSERT_TRUE(await(L"A-verified"));
        catchTheirs(L"SN-1001", L"LINE-A");
        verifyMine(L"SN-2002");
        signal(L"B-verified");
    }
    EXPECT_TRUE(op.Close());
}

} // namespace
