// Unattended runs end to end: the real executable started with /auto against
// the simulator, as a line's script starts it. Each ending is read back from
// the exit code, the journal's line and the device's call log; no message box
// may ever appear.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include "journal/csvrow.h"
#include "journal_reader.h"
#include "journal_support.h"
#include "station.h"
#include "tests/product_texts.h"
#include "uplink/dbsettings.h"
#include "uplink/sender.h"
#include "uplink_support.h"

using namespace station;
using namespace product_text;
using journal_test::ReadJournal;
using journal_test::Sha256Hex;

namespace {

using Settings = std::vector<std::pair<const wchar_t*, unsigned>>;

const std::string kBoard = "SN 0042, rev \"B\"";
const wchar_t kBoardArg[] = L"\"/board=SN 0042, rev \\\"B\\\"\"";

struct AutoCase {
    const char* name;
    std::function<void(Station&)> arrange;   // what differs from a good station
    Settings settings;
    const wchar_t* args;                     // besides /board
    DWORD exitCode;
    const char* outcome;                     // nullptr: no record at all
    const char* failedStage;
    const char* failedCall;
    bool deviceCalled;
};

std::ostream& operator<<(std::ostream& os, const AutoCase& c) { return os << c.name; }

struct AutoStation {
    Station st;
    std::string loader = PatternBytes(40000, 1), writer = PatternBytes(100000, 2), disk = PatternBytes(100000, 3);
    AutoStation()
    {
        st.InstallProduct();
        st.LayOutImages(loader, writer, disk);
    }
};

// Holds a file open with no sharing, as a spreadsheet holds the journal.
struct HeldOpen {
    HANDLE h;
    explicit HeldOpen(const std::wstring& path)
        : h(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr)) {}
    ~HeldOpen() { if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h); }
};

class UnattendedRun : public testing::TestWithParam<AutoCase> {};

TEST_P(UnattendedRun, ExitCodeJournalAndNoBox)
{
    const AutoCase& c = GetParam();
    AutoStation a;
    a.st.InstallSimulator();
    if (c.arrange)
        c.arrange(a.st);
    for (const auto& s : c.settings)
        a.st.Device().SetSetting(s.first, s.second);

    std::unique_ptr<HeldOpen> held;
    if (std::string(c.name) == "JournalHeldOpen") {
        a.st.MakeDir(L"logs");
        held = std::make_unique<HeldOpen>(a.st.PathOf(L"logs\\runs.csv"));
        ASSERT_NE(held->h, INVALID_HANDLE_VALUE);
    }

    auto proc = a.st.Launch(std::wstring(), std::wstring(L"/auto ") + kBoardArg + L" " + c.args);
    ASSERT_TRUE(proc);
    int boxes = 0;
    ASSERT_TRUE(proc->WaitExitWatchingBoxes(90000, boxes)) << "did not end by itself";
    held.reset();
    EXPECT_EQ(proc->ExitCode(), c.exitCode);
    EXPECT_EQ(boxes, 0) << "a message box appeared";
    EXPECT_EQ(!a.st.Device().ReadLog().empty(), c.deviceCalled) << "device calls: " << a.st.Device().ReadLog().size();

    const auto journal = ReadJournal(a.st.PathOf(L"logs\\runs.csv"));
    if (!c.outcome) {
        EXPECT_TRUE(journal.records.empty());
        return;
    }
    ASSERT_EQ(journal.records.size(), 1u) << journal.raw;
    auto r = journal.records[0];
    EXPECT_EQ(r["outcome"], c.outcome) << "detail: " << r["detail"];
    EXPECT_EQ(r["board_id"], kBoard);
    EXPECT_EQ(r["failed_stage"], c.failedStage);
    EXPECT_EQ(r["failed_call"], c.failedCall);
    EXPECT_EQ(r["run_id"].size(), 36u);
    if (std::string(c.outcome) != "verified") {
        EXPECT_FALSE(r["detail"].empty());
    }
    EXPECT_EQ(journal.raw.find("secret"), std::string::npos) << "a password reached the journal";
}

// Every chunk of it equals the one before: a read-back that broke off would
// find the previous chunk's bytes still in its buffer.
void ZeroDisk(Station& st) { st.WriteFile(L"output\\disk.fsf", std::string(100000, '\0')); }
void SecondDisk(Station& st) { st.WriteFile(L"output\\second.fsf", PatternBytes(100, 4)); }
void EmptyDisk(Station& st) { st.WriteFile(L"output\\disk.fsf", std::string()); }
void NoLibrary(Station& st) { ::DeleteFileW(st.PathOf(L"Kelvane.dll").c_str()); }
void LibraryLackingAnEntry(Station& st) { st.InstallSimulator(devsim::Variant::Missing); }
void PasswordInTheIni(Station& st)
{
    st.AppendFile(L"usbubp.ini", "[DATABASE]\r\nConnection=DSN=factory;PWD=secret\r\n");
}
// The outbox's folder cannot be made: a file stands where its parent should be.
void OutboxBlocked(Station& st)
{
    st.WriteFile(L"blocked", "not a folder");
    st.AppendFile(L"usbubp.ini", "[UPLINK]\r\nOutbox=blocked\\outbox\r\n");
}

const AutoCase kAuto[] = {
    { "Verified", nullptr, {}, L"", 0, "verified", "", "", true },
    { "CorruptedReadBack", nullptr, { { L"corrupt_read_at", 2 } }, L"", 1, "verify_mismatch", "disk_verify",
      "TQ38M61Read", true },
    { "ReadBackBreaksOffMidDisk", ZeroDisk, { { L"read_untouched_at", 4 } }, L"", 3, "transfer_failed",
      "disk_verify", "TQ38M61Read", true },
    { "DeviceRefusesEveryOpen", nullptr, { { L"open_refusals", 1000 } }, L"", 2, "device_not_found", "loader",
      "TQ38M61Open", true },
    { "ProgramCallFails", nullptr, { { L"program_fail_at", 1 } }, L"", 3, "transfer_failed", "loader",
      "TQ38M61Program", true },
    { "TwoUserDiskImages", SecondDisk, {}, L"", 4, "file_error", "", "", false },
    // What a copy that failed leaves: refused before any device call.
    { "EmptyUserDisk", EmptyDisk, {}, L"", 4, "file_error", "", "", false },
    { "NoLibrary", NoLibrary, {}, L"", 7, "library_error", "", "LoadLibraryW", false },
    // Refused at start-up, before discovery could report anything else.
    { "LibraryLacksAnEntryPoint", LibraryLackingAnEntry, {}, L"", 7, "library_error", "", "TQ38M61InitFlash",
      false },
    { "UnknownSwitch", nullptr, {}, L"/fast", 8, nullptr, "", "", false },
    { "StationWindowAsked", nullptr, {}, L"/station", 8, nullptr, "", "", false },
    // Out of reach, the journal no longer stops the board: the record waits on this PC.
    { "JournalHeldOpen", nullptr, {}, L"", 6, nullptr, "", "", true },
    { "OutboxCannotBeWritten", OutboxBlocked, {}, L"", 6, nullptr, "", "", false },
    // A password never stays in usbubp.ini: refused before the device, and never repeated.
    { "PasswordInUsbubpIni", PasswordInTheIni, {}, L"", 4, "file_error", "", "", false },
};

INSTANTIATE_TEST_SUITE_P(, UnattendedRun, testing::ValuesIn(kAuto),
                         [](const testing::TestParamInfo<AutoCase>& i) { return std::string(i.param.name); });

// What a verified unattended run records: the fingerprints of the files as
// they are, their sizes, the target, the stages that ran and the warnings'
// absence; the verdict closed itself.
TEST(UnattendedRecord, VerifiedRunRecordsWhatWasWritten)
{
    AutoStation a;
    a.st.InstallSimulator();
    a.st.Device().SetSetting(L"throughput_mbps", 10);
    auto proc = a.st.Launch(std::wstring(), L"/AUTO -board=A1");
    ASSERT_TRUE(proc);
    HWND main = proc->WaitWindow(kTitle, 20000);
    ASSERT_NE(main, nullptr);
    // The verdict is the other window; its title is set as it paints.
    HWND verdict = proc->WaitWindowIf([&](HWND h) { return h != main; }, 60000);
    ASSERT_NE(verdict, nullptr) << "no verdict shown";
    const DWORD shown = ::GetTickCount();
    std::wstring title;
    while (::IsWindow(verdict) && title != kSuccessful) {
        title = TextOf(verdict);
        ::Sleep(20);
    }
    EXPECT_EQ(title, kSuccessful);
    ASSERT_TRUE(proc->WaitExit(20000));
    EXPECT_GE(::GetTickCount() - shown, 2500u) << "the verdict did not stay up for its 3 seconds";
    EXPECT_EQ(proc->ExitCode(), 0u);

    const auto journal = ReadJournal(a.st.PathOf(L"logs\\runs.csv"));
    EXPECT_TRUE(journal.bom);
    EXPECT_TRUE(journal.crlfOnly);
    ASSERT_EQ(journal.records.size(), 1u);
    auto r = journal.records[0];
    EXPECT_EQ(r["board_id"], "A1");
    EXPECT_EQ(r["loader_file"], "loader.bin");
    EXPECT_EQ(r["writer_file"], "writer.bin");
    EXPECT_EQ(r["disk_file"], "disk.fsf");
    EXPECT_EQ(r["writer_target"], "SPI0");
    EXPECT_EQ(r["loader_bytes"], "40000");
    EXPECT_EQ(r["disk_bytes"], "100000");
    EXPECT_EQ(r["loader_sha256"], Sha256Hex(a.loader));
    EXPECT_EQ(r["writer_sha256"], Sha256Hex(a.writer));
    EXPECT_EQ(r["disk_sha256"], Sha256Hex(a.disk));
    EXPECT_EQ(r["sysdisk_file"], "");
    for (const char* stage : { "loader", "writer", "disk_write", "disk_verify" })
        EXPECT_NE(r[std::string(stage) + "_ms"], "") << stage;
    EXPECT_EQ(r["sysdisk_write_ms"], "");
    // 100,000 bytes at 10 MB/s: 10 ms at least.
    EXPECT_GE(std::stod(r["disk_write_ms"]), 9.0);
    EXPECT_LE(std::stod(r["disk_write_mbps"]), 11.0);
    EXPECT_EQ(r["library_sha256"].size(), 64u);
    EXPECT_FALSE(r["station"].empty());
    EXPECT_EQ(r["tool_version"], KV_VERSION);   // the file version, set by the project version
    EXPECT_LE(r["started_utc"], r["ended_utc"]);
}

// The artefact that ships, driven whole in the 32-bit flavour (emulated on
// some machines: its start alone may take minutes).
TEST(UnattendedShipped, VerifiesUnattended)
{
#ifdef _WIN64
    GTEST_SKIP() << "the 32-bit flavour runs the shipped executable";
#endif
    AutoStation a;
    a.st.InstallSimulator();
    // Its record goes to the factory's database through the :i386 ODBC stack.
    a.st.WriteFile(L"usbubp.ini", journaltest::ReadBytes(a.st.PathOf(L"usbubp.ini")) +
                                      "\r\n[UPLINK]\r\nOutbox=outbox\r\n[DATABASE]\r\nConnection=" +
                                      ToUtf8(uplink_test::Connection()) + "\r\n");
    auto proc = a.st.Launch(std::wstring(), L"/auto /board=PE32");
    ASSERT_TRUE(proc);
    int boxes = 0;
    ASSERT_TRUE(proc->WaitExitWatchingBoxes(600000, boxes)) << "did not end by itself";
    EXPECT_EQ(proc->ExitCode(), 0u);
    EXPECT_EQ(boxes, 0);
    const auto journal = ReadJournal(a.st.PathOf(L"logs\\runs.csv"));
    ASSERT_EQ(journal.records.size(), 1u) << journal.raw;
    EXPECT_EQ(journal.records[0].at("outcome"), "verified");
    EXPECT_EQ(journal.records[0].at("board_id"), "PE32");
    EXPECT_EQ(journal.records[0].at("disk_sha256"), Sha256Hex(a.disk));
    // Sent within the run's 2 s, or from here now (an emulated driver may be slower).
    const DatabaseSettings settings = ReadDatabaseSettings(a.st.PathOf(L"usbubp.ini"));
    EXPECT_EQ(SendToDatabase(a.st.PathOf(L"outbox"), settings).problem, L"");
    EXPECT_EQ(uplink_test::CheckRows(uplink_test::Port(), a.st.PathOf(L"logs\\runs.csv"), 1), "check_rows: 1 runs equal");
}

// Interactive: /? and an unknown switch answer in a box, and nothing else runs.
struct BoxCase {
    const char* name;
    const wchar_t* args;
    const wchar_t* caption;
    std::wstring textStart;
    DWORD exitCode;
};

std::ostream& operator<<(std::ostream& os, const BoxCase& c) { return os << c.name; }
class SwitchBox : public testing::TestWithParam<BoxCase> {};

TEST_P(SwitchBox, ShowsItsBoxThenEnds)
{
    const BoxCase& c = GetParam();
    AutoStation a;
    a.st.InstallSimulator();
    auto proc = a.st.Launch(std::wstring(), c.args);
    ASSERT_TRUE(proc);
    HWND box = proc->WaitWindow(c.caption, 20000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box).compare(0, c.textStart.size(), c.textStart), 0)
        << testing::PrintToString(MessageBoxText(box));
    EXPECT_EQ(TopWindows(proc->Pid()), std::vector<HWND>{ box }) << "the dialog opened too";
    ASSERT_TRUE(PressButton(box, L"OK"));
    ASSERT_TRUE(proc->WaitExit(10000));
    EXPECT_EQ(proc->ExitCode(), c.exitCode);
    EXPECT_TRUE(a.st.Device().ReadLog().empty());
}

const BoxCase kBoxes[] = {
    { "Help", L"/auto /? /bogus", kTitle, L"Smpl_Kelvane [/auto]", 0 },
    { "UnknownSwitch", L"dropped.fsf -Fast", L"Error", L"Unknown switch: -Fast\nUse /? for the list.", 8 },
    { "StationWithABoard", L"/station /board=SN1", L"Error", L"Switches that cannot be combined:\n/station /board=SN1", 8 },
};

INSTANTIATE_TEST_SUITE_P(, SwitchBox, testing::ValuesIn(kBoxes),
                         [](const testing::TestParamInfo<BoxCase>& i) { return std::string(i.param.name); });

} // namespace
