// The pinned set end to end: the real executable in a station folder with
// images.sha256 beside it, against the simulator (log_attach=1 shows whether
// the library was ever loaded). Unattended refusals end with 9 and a record
// and make no device call; interactive ones say which file and line in a box;
// /pin writes a manifest the program then accepts; without a manifest the
// device sees exactly what it always saw.
#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <map>
#include <string>
#include "journal_reader.h"
#include "journal_support.h"
#include "station.h"
#include "tests/product_texts.h"

using namespace station;
using namespace product_text;
using journal_test::ReadJournal;
using journal_test::Sha256Hex;
using journaltest::ReadBytes;

namespace {

const wchar_t kChecking[] = L"Checking images...";
constexpr DWORD kWindowMs = 20000;
constexpr DWORD kRunMs = 60000;

// The first 16 of the 64 hex digits, which is how much of each fingerprint the boxes show, widened
// because box texts are wide. The string must hold at least 16 characters, since nothing here
// checks its length.
std::wstring Short(const std::string& hex)
{
    return std::wstring(hex.begin(), hex.begin() + 16);
}

// Every device call of a whole run of these image sizes with the default
// configuration (loader at 0xFFE7A000, SPI0 at sector 384), as the program
// has always made them.
std::vector<std::string> WholeRunCalls(size_t loader, size_t writer, size_t disk)
{
    // The expected log is built from the sizes alone, so it can be compared line for line with
    // what the simulator wrote. The order is part of the expectation: loader, its start,
    // reopening, writer, then the disk written and read back.
    std::vector<std::string> calls;
    char line[96];
    // Adds one log line for each transfer of up to 16384 bytes, the last one carrying the
    // remainder; a size of 0 adds none. A loader of 40000 bytes gives 16384, 16384 and 7232.
    auto chunks = [&](const char* entry, size_t size, unsigned start, bool bytes) {
        for (size_t off = 0; off < size; off += 16384) {
            const unsigned n = static_cast<unsigned>(std::min<size_t>(16384, size - off));
            // The loader is addressed in bytes, the flash in sectors of 512 bytes. The third
            // loader piece is therefore at 0xFFE7A000 + 32768 = 0xFFE82000, while each full flash
            // piece moves the address on by 16384 / 512 = 32 sectors.
            const unsigned at = start + static_cast<unsigned>(bytes ? off : off / 512);
            std::snprintf(line, sizeof line, "%s 0x%08X %u -> 0 %u", entry, at, n, n);
            calls.push_back(line);
        }
    };
    calls.push_back("TQ38M61Open -> 0");
    chunks("TQ38M61Program", loader, 0xFFE7A000u, true);
    calls.push_back("TQ38M61JmpAndRun 0x00000000 0x00000000 0xFFE7A000 -> 0");
    calls.push_back("TQ38M61PureOpen -> 0");
    calls.push_back("TQ38M61SetUSBUBPMode 0 0x00000180 -> 0");
    calls.push_back("TQ38M61OpenUSBUBP -> 0");
    // The writer begins at sector 384, the same number as the 0x00000180 in the mode call above.
    // For 100000 bytes that is six full pieces and a last one of 1696 bytes at sector 576
    // (0x00000240).
    chunks("TQ38M61Program", writer, 384, false);
    calls.push_back("TQ38M61CloseUSBUBP -> 0");
    // Writing the disk and reading it back make the same calls apart from the entry name. Both
    // open the loader again in mode 1 and count sectors from 0, not from 384.
    for (const char* entry : { "TQ38M61Program", "TQ38M61Read" }) {
        calls.push_back("TQ38M61SetUSBUBPMode 1 0x00000180 -> 0");
        calls.push_back("TQ38M61OpenUSBUBP -> 0");
        chunks(entry, disk, 0, false);
        calls.push_back("TQ38M61CloseUSBUBP -> 0");
    }
    return calls;
}

const wchar_t* const kSetFiles[] = { L"Kelvane.dll", L"usbubp.ini", L"USBUBP\\loader.bin", L"ImageWriter\\writer.bin",
                                     L"output\\disk.fsf" };

// A station ready for a whole run; Pin() approves its files as they are.
struct PinStation {
    Station st;
    // None of the sizes is a multiple of 16384, so every transfer ends in a short piece. The
    // members are initialized before the constructor's body runs, which lays these same bytes out
    // as files.
    std::string loader = PatternBytes(40000, 1), writer = PatternBytes(100000, 2), disk = PatternBytes(100000, 3);
    std::map<std::wstring, std::string> approved;   // file -> the fingerprint pinned

    // With logAttach the simulator's log begins with "Attach -> 0" once the library is loaded, so
    // an empty log proves that it was not loaded. Tests that compare the log with a plain run's
    // pass false, or add that line to what they expect.
    explicit PinStation(bool logAttach = true)
    {
        st.InstallProduct();
        st.InstallSimulator();
        st.LayOutImages(loader, writer, disk);
        if (logAttach)
            st.Device().SetSetting(L"log_attach", 1);
    }
    // Hashes the file as it is on disk now. After a change this gives the "found" fingerprint,
    // while approved still holds the one taken by Pin().
    std::string Sha(const std::wstring& relative) const { return Sha256Hex(ReadBytes(st.PathOf(relative))); }
    // images.sha256 as sha256sum writes it: "/" between folders, LF.
    void Pin()
    {
        // Files must be in their final state before this runs, because whatever a test changes
        // afterwards counts as not approved. Calling it again replaces both the manifest and the
        // remembered fingerprints.
        std::string text;
        for (const wchar_t* f : kSetFiles) {
            approved[f] = Sha(f);
            // Copies each wide character into a narrow one, which is correct only while the names
            // in kSetFiles are plain ASCII.
            std::string name(f, f + std::wcslen(f));
            for (char& c : name)
                if (c == '\\')
                    c = '/';
            text += approved[f] + "  " + name + "\n";
        }
        st.WriteFile(L"images.sha256", text);
    }
    void ChangeAByte(const std::wstring& relative) const
    {
        // Flips the lowest bit of the middle byte, for example byte 50000 of the 100000-byte disk.
        // The size stays the same, so only a check of the contents can notice. The file must not
        // be empty, and a second call on the same file undoes the first.
        std::string bytes = ReadBytes(st.PathOf(relative));
        bytes[bytes.size() / 2] ^= 0x01;
        st.WriteFile(relative, bytes);
    }
    std::vector<std::string> Calls() { return st.Device().ReadLogLines(); }
};

// --- unattended: the exit code, the record, no device call ----------------------

struct AutoCase {
    // Becomes part of the test's name, so it must be unique in its table and made of letters and
    // digits only.
    const char* name;
    std::function<void(PinStation&)> arrange;   // after the set was pinned
    // Null where there are no two fingerprints to compare: nothing was changed, the file is gone,
    // or it has no line in the manifest.
    const wchar_t* changed;                     // a file whose fingerprint the detail gives, both of them
    DWORD exitCode;
    const char* outcome;
    // Empty when the refusal concerns the library, usbubp.ini or the manifest itself, since these
    // are settled before any stage of a run; an image's refusal names the stage that would have
    // sent it.
    const char* failedStage;
    // True for image refusals too: the images are checked with the library already loaded, whereas
    // the library and usbubp.ini are checked before it is.
    bool attached;                              // the library was loaded
    const char* detailHas;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const AutoCase& c) { return os << c.name; }
class PinnedAuto : public testing::TestWithParam<AutoCase> {};

TEST_P(PinnedAuto, ExitCodeRecordAndDeviceCalls)
{
    const AutoCase& c = GetParam();
    PinStation s;
    s.Pin();
    if (c.arrange)
        c.arrange(s);

    auto proc = s.st.Launch(std::wstring(), L"/auto /board=P1");
    ASSERT_TRUE(proc);
    int boxes = 0;
    ASSERT_TRUE(proc->WaitExitWatchingBoxes(kRunMs, boxes)) << "did not end by itself";
    EXPECT_EQ(proc->ExitCode(), c.exitCode);
    EXPECT_EQ(boxes, 0);

    // Every case expects its record in the default folder, also where usbubp.ini itself was
    // refused.
    const auto journal = ReadJournal(s.st.PathOf(L"logs\\runs.csv"));
    ASSERT_EQ(journal.records.size(), 1u) << journal.raw;
    auto r = journal.records[0];
    EXPECT_EQ(r["outcome"], c.outcome) << r["detail"];
    EXPECT_EQ(r["failed_stage"], c.failedStage);
    EXPECT_EQ(r["board_id"], "P1");
    EXPECT_NE(r["detail"].find(c.detailHas), std::string::npos) << r["detail"];
    // The detail has to carry both full fingerprints: the one kept by Pin() and the one computed
    // here from the file as the case left it.
    if (c.changed) {
        EXPECT_NE(r["detail"].find("approved " + s.approved[c.changed]), std::string::npos) << r["detail"];
        EXPECT_NE(r["detail"].find("found " + s.Sha(c.changed)), std::string::npos) << r["detail"];
    }

    const std::vector<std::string> calls = s.Calls();
    if (std::string(c.outcome) == "verified") {
        std::vector<std::string> expected = WholeRunCalls(s.loader.size(), s.writer.size(), s.disk.size());
        // PinStation logs the attach by default, and WholeRunCalls leaves it out, so it is added
        // in front before the two lists are compared.
        expected.insert(expected.begin(), "Attach -> 0");
        EXPECT_EQ(calls, expected) << "the pinned run's device calls differ from a plain run's";
        EXPECT_EQ(r["disk_sha256"], s.approved[L"output\\disk.fsf"]);
    } else {
        // The whole log is compared, so one device call of any kind fails the case. At most the
        // attach line may be there.
        EXPECT_EQ(calls, c.attached ? std::vector<std::string>{ "Attach -> 0" } : std::vector<std::string>{})
            << "the library was loaded, or called";
    }
}

// The manifest keeps the old name, so afterwards it lists a file that is gone and lacks a line for
// the one that is there.
void Rename(PinStation& s, const wchar_t* from, const wchar_t* to)
{
    ::MoveFileW(s.st.PathOf(from).c_str(), s.st.PathOf(to).c_str());
}

// Each case starts from a complete, pinned station and spoils one thing, so the refusal can have
// only that cause. The first case spoils nothing and shows that the same station passes.
const AutoCase kAuto[] = {
    { "Verified", nullptr, nullptr, 0, "verified", "", true, "" },
    { "LoaderChanged", [](PinStation& s) { s.ChangeAByte(L"USBUBP\\loader.bin"); }, L"USBUBP\\loader.bin", 9,
      "not_approved", "loader", true, "Image not approved: " },
    { "WriterChanged", [](PinStation& s) { s.ChangeAByte(L"ImageWriter\\writer.bin"); }, L"ImageWriter\\writer.bin", 9,
      "not_approved", "writer", true, "writer.bin" },
    { "DiskChanged", [](PinStation& s) { s.ChangeAByte(L"output\\disk.fsf"); }, L"output\\disk.fsf", 9,
      "not_approved", "disk_write", true, "disk.fsf" },
    { "SettingsChanged", [](PinStation& s) { s.ChangeAByte(L"usbubp.ini"); }, L"usbubp.ini", 9, "not_approved", "",
      false, "usbubp.ini is not the approved file" },
    // It still loads: only the check keeps it out.
    { "LibraryGrewAByte", [](PinStation& s) { s.st.AppendFile(L"Kelvane.dll", std::string(1, '\0')); }, L"Kelvane.dll", 9,
      "not_approved", "", false, "Kelvane.dll is not the approved file" },
    { "ImageRenamed", [](PinStation& s) { Rename(s, L"output\\disk.fsf", L"output\\disk-new.fsf"); }, nullptr, 9,
      "not_approved", "disk_write", true, "disk-new.fsf: images.sha256 has no line for it." },
    { "ListedImageMissing", [](PinStation& s) { ::DeleteFileW(s.st.PathOf(L"USBUBP\\loader.bin").c_str()); },
      nullptr, 9, "not_approved", "loader", true, "USBUBP\\loader.bin: images.sha256 lists it on line 3" },
    { "ManifestMissingWhereRequired",
      [](PinStation& s) {
          ::DeleteFileW(s.st.PathOf(L"images.sha256").c_str());
          // Appending also changes usbubp.ini, but with the manifest deleted there is no
          // fingerprint to hold it against, so the refusal expected is the one for the missing
          // manifest.
          s.st.AppendFile(L"usbubp.ini", "[PIN]\r\nRequired=1\r\n");
      },
      nullptr, 9, "not_approved", "", false, "images.sha256 is missing" },
};

INSTANTIATE_TEST_SUITE_P(, PinnedAuto, testing::ValuesIn(kAuto),
                         [](const testing::TestParamInfo<AutoCase>& i) { return std::string(i.param.name); });

// What people write in a manifest besides sha256sum's own form: a byte-order
// mark, CRLF and LF, upper-case hex, '*', '\', other letter case, comments.
// The usbubp.ini held from its check is read all the same: its loader
// address, target address and journal folder all differ from the defaults.
TEST(PinnedForms, AnEditedManifestIsAcceptedAndTheRunVerifies)
{
    PinStation s(false);
    // Each value shows up in a different place: ADDRESS in the start call, the SPI0 address in the
    // mode call, and Folder in where the journal is found. Had the program fallen back to its
    // defaults, the checks below would fail.
    s.st.WriteFile(L"usbubp.ini", "[USBUBP_DEF]\r\nADDRESS=0x20000\r\n[Writer]\r\nw0=Spi\r\n[Spi]\r\n"
                                  "Description=SPI0\r\nAddress=40000\r\n[LOG]\r\nFolder=journal\r\n");
    s.Pin();
    std::string upper = s.Sha(L"USBUBP\\loader.bin");
    // Digits pass through toupper unchanged. The cast is needed because toupper is undefined for
    // negative char values.
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // One file mixes all the forms: the line ends alternate, the separator is two blanks or a
    // blank and '*', and the last line has no line end at all.
    s.st.WriteFile(L"images.sha256", "\xEF\xBB\xBF# line 7 approved on the 3rd\r\n\r\n" + s.Sha(L"Kelvane.dll") +
                                         " *KELVANE.DLL\r\n" + s.Sha(L"usbubp.ini") + "  usbubp.ini\n" + upper +
                                         "  usbubp\\Loader.BIN\r\n" + s.Sha(L"ImageWriter\\writer.bin") +
                                         " *ImageWriter/writer.bin\n" + s.Sha(L"output\\disk.fsf") + "  OUTPUT/disk.fsf");
    auto proc = s.st.Launch(std::wstring(), L"/auto");
    ASSERT_TRUE(proc);
    ASSERT_TRUE(proc->WaitExit(kRunMs));
    // Read before the exit code is checked, so that a failed run prints its journal with the
    // failure.
    const auto journal = ReadJournal(s.st.PathOf(L"journal\\runs.csv"));
    EXPECT_EQ(proc->ExitCode(), 0u) << journal.raw;
    ASSERT_EQ(journal.records.size(), 1u) << journal.raw;
    const std::vector<std::string> calls = s.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "TQ38M61JmpAndRun 0x00000000 0x00000000 0x00020000 -> 0"),
              calls.end());
    // The address 40000 is read as hexadecimal: 0x40000 / 512 = 0x200 sectors. The default 30000
    // gives 0x180 in the same way.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "TQ38M61SetUSBUBPMode 0 0x00000200 -> 0"), calls.end());
}

// --- interactive: the box says which file, which line, which fingerprints ------

struct LineCase {
    const char* name;
    std::string line;            // line 3 of the manifest
    const wchar_t* says;
};

std::ostream& operator<<(std::ostream& os, const LineCase& c) { return os << c.name; }
class PinnedLineRefused : public testing::TestWithParam<LineCase> {};

// The box is the only window; nothing is loaded; OK ends the program with 9,
// and the refusal is in the journal's default place.
TEST_P(PinnedLineRefused, BoxNamesTheLineAndNothingIsLoaded)
{
    const LineCase& c = GetParam();
    PinStation s;
    s.Pin();
    const std::string pinned = ReadBytes(s.st.PathOf(L"images.sha256"));
    const size_t second = pinned.find('\n') + 1;
    s.st.WriteFile(L"images.sha256", pinned.substr(0, second) + "# reviewed\n" + c.line + "\n" + pinned.substr(second));

    auto proc = s.st.Launch();
    ASSERT_TRUE(proc);
    HWND box = proc->WaitWindow(L"Error", kWindowMs);
    ASSERT_NE(box, nullptr);
    const std::wstring text = MessageBoxText(box);
    // rfind with position 0 matches only at the very start, so this asks whether the text begins
    // with the prefix.
    EXPECT_EQ(text.rfind(L"images.sha256 line 3: ", 0), 0u) << testing::PrintToString(text);
    EXPECT_NE(text.find(c.says), std::wstring::npos) << testing::PrintToString(text);
    EXPECT_TRUE(MessageBoxHasIcon(box));
    // One top-level window means the box alone: the main dialog must not have been opened behind
    // it.
    EXPECT_EQ(TopWindows(proc->Pid()).size(), 1u);
    ASSERT_TRUE(PressButton(box, L"OK"));
    ASSERT_TRUE(proc->WaitExit(10000));
    EXPECT_EQ(proc->ExitCode(), 9u);
    EXPECT_TRUE(s.Calls().empty()) << "the library was loaded";
    const auto journal = ReadJournal(s.st.PathOf(L"logs\\runs.csv"));
    ASSERT_EQ(journal.records.size(), 1u) << journal.raw;
    EXPECT_EQ(journal.records[0].at("outcome"), "not_approved");
    EXPECT_EQ(journal.records[0].at("failed_stage"), "");
}

// Well formed as a fingerprint, so the lines built from it are refused for their path or their
// leading backslash. It has to stay above kLines, which copies it while the file's globals are
// initialized in order.
const std::string kHex(64, '0');
const LineCase kLines[] = {
    { "DoesNotParse", "0123  output/disk.fsf", L"expected 64 hex digits, a blank, a blank or '*', then the file's path" },
    { "Escaped", "\\" + kHex + "  output/disk\\\\x.fsf", L"escaped line" },
    { "Absolute", kHex + "  /output/disk.fsf", L"absolute path" },
    { "DriveLetter", kHex + "  C:/output/disk.fsf", L"drive letter" },
    { "ParentFolder", kHex + "  ../output/disk.fsf", L"'..'" },
    { "AlternateStream", kHex + "  output/disk.fsf:x", L"':'" },
    { "ListedTwice", kHex + " *kelvane.dll", L"listed twice (also on line 1)" },
};

INSTANTIATE_TEST_SUITE_P(, PinnedLineRefused, testing::ValuesIn(kLines),
                         [](const testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// The library changed: its box, with both fingerprints, before any window.
TEST(PinnedInteractive, LibraryNotApprovedShowsBothFingerprints)
{
    PinStation s;
    s.Pin();
    // Done after Pin(), so approved keeps the old fingerprint while Sha() below gives the new one.
    s.st.AppendFile(L"Kelvane.dll", std::string(1, '\0'));
    auto proc = s.st.Launch();
    ASSERT_TRUE(proc);
    HWND box = proc->WaitWindow(L"Error", kWindowMs);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), L"Kelvane.dll is not the approved file\nApproved: " +
                                       Short(s.approved[L"Kelvane.dll"]) + L"\nFound: " + Short(s.Sha(L"Kelvane.dll")));
    EXPECT_EQ(TopWindows(proc->Pid()).size(), 1u);
    ASSERT_TRUE(PressButton(box, L"OK"));
    ASSERT_TRUE(proc->WaitExit(10000));
    EXPECT_EQ(proc->ExitCode(), 9u);
    EXPECT_TRUE(s.Calls().empty()) << "the library was loaded";
}

// An image changed: the dialog opens as always; the press checks the images
// ("Checking images..." on the bar), the box names the image with both
// fingerprints, and OK ends the program with 9, the device untouched.
TEST(PinnedInteractive, ImageNotApprovedAfterThePress)
{
    PinStation s;
    s.Pin();
    s.ChangeAByte(L"output\\disk.fsf");
    auto proc = s.st.Launch();
    ASSERT_TRUE(proc);
    HWND dlg = proc->WaitWindow(kTitle, kWindowMs);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(TopWindows(proc->Pid()).size(), 1u) << "a box came before the press";
    ::PostMessageW(::GetDlgItem(dlg, 1001), BM_CLICK, 0, 0);
    // The click was posted, not sent, so this thread is free to wait here while the program works.
    // The longer limit is used because the images are hashed before the box appears.
    HWND box = proc->WaitWindow(L"Error", kRunMs);
    ASSERT_NE(box, nullptr);
    const std::wstring text = MessageBoxText(box);
    EXPECT_EQ(text.rfind(L"Image not approved:\n", 0), 0u) << testing::PrintToString(text);
    // The box gives a longer path, which depends on where the station folder is, so the comparison
    // starts at the part known here.
    EXPECT_NE(text.find(L"\\output\\disk.fsf\nApproved: " + Short(s.approved[L"output\\disk.fsf"]) + L"\nFound: " +
                        Short(s.Sha(L"output\\disk.fsf"))),
              std::wstring::npos)
        << testing::PrintToString(text);
    // Must be read while the box is still open, since pressing OK ends the program and its dialog
    // with it.
    EXPECT_EQ(TextOf(::GetDlgItem(dlg, 1000)), kChecking);
    ASSERT_TRUE(PressButton(box, L"OK"));
    ASSERT_TRUE(proc->WaitExit(10000));
    EXPECT_EQ(proc->ExitCode(), 9u);
    // The library was loaded at the start to open the dialog, so the attach line is expected and
    // nothing may follow it.
    EXPECT_EQ(s.Calls(), std::vector<std::string>{ "Attach -> 0" });
}

// Started without switches and without a manifest: every device call exactly
// as the program has always made them, byte for byte.
TEST(Unpinned, DeviceCallsByteForByteAsAlways)
{
    // No attach line is logged and Pin() is not called, so the log can be compared with
    // WholeRunCalls as it stands.
    PinStation s(false);
    auto proc = s.st.Launch();
    ASSERT_TRUE(proc);
    HWND dlg = proc->WaitWindow(kTitle, kWindowMs);
    ASSERT_NE(dlg, nullptr);
    ::PostMessageW(::GetDlgItem(dlg, 1001), BM_CLICK, 0, 0);
    HWND outcome = nullptr;
    // The lambda stores the window it finds, so outcome is still null if the time runs out, and
    // the next line reports that.
    WaitFor([&] { return (outcome = FindWindowOf(proc->Pid(), kSuccessful)) != nullptr; }, kRunMs);
    ASSERT_NE(outcome, nullptr) << "no verdict";
    // The label is matched with its '&', the mark for the button's access key.
    ASSERT_TRUE(PressButton(outcome, L"&Done"));
    ASSERT_TRUE(proc->WaitExit(10000));
    EXPECT_EQ(proc->ExitCode(), 0u);
    EXPECT_EQ(s.Calls(), WholeRunCalls(s.loader.size(), s.writer.size(), s.disk.size()));
    EXPECT_EQ(::GetFileAttributesW(s.st.PathOf(L"logs").c_str()), INVALID_FILE_ATTRIBUTES) << "a journal was kept";
}

// --- /pin -------------------------------------------------------------------------

struct PinCase {
    const char* name;
    std::function<void(PinStation&)> arrange;
    const wchar_t* args;
    DWORD exitCode;
    const wchar_t* boxCaption;   // null: no box
    const wchar_t* boxStart;
    const wchar_t* written;      // where a manifest is expected, relative to the station; null: none new
    const char* bak;             // what images.sha256.bak holds afterwards; null: there is none
};

std::ostream& operator<<(std::ostream& os, const PinCase& c) { return os << c.name; }
class PinSwitch : public testing::TestWithParam<PinCase> {};

TEST_P(PinSwitch, WritesOrSaysWhyNot)
{
    const PinCase& c = GetParam();
    PinStation s;
    if (c.arrange)
        c.arrange(s);
    // Taken after arrange, which may have put an old manifest there; that is the state a refusal
    // has to leave untouched.
    const std::string before = ReadBytes(s.st.PathOf(L"images.sha256"));

    auto proc = s.st.Launch(std::wstring(), c.args);
    ASSERT_TRUE(proc);
    // The box has to be closed here before the wait for the exit below, as the program stays open
    // until it is answered.
    if (c.boxCaption) {
        HWND box = proc->WaitWindow(c.boxCaption, kWindowMs);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(MessageBoxText(box).rfind(c.boxStart, 0), 0u) << testing::PrintToString(MessageBoxText(box));
        ASSERT_TRUE(PressButton(box, L"OK"));
    }
    int boxes = 0;
    ASSERT_TRUE(proc->WaitExitWatchingBoxes(kRunMs, boxes));
    EXPECT_EQ(proc->ExitCode(), c.exitCode);
    // The attach would be logged here, so an empty log shows that the library was hashed as a file
    // and not loaded.
    EXPECT_TRUE(s.Calls().empty()) << "pinning loaded the library";

    if (c.written) {
        const std::string text = ReadBytes(s.st.PathOf(c.written));
        std::string expected;
        // The expected text is built from the files as they are now, including anything arrange
        // appended to usbubp.ini, and compared whole: order, separators and line ends all count.
        for (const wchar_t* f : kSetFiles) {
            std::string name(f, f + std::wcslen(f));
            for (char& ch : name)
                if (ch == '\\')
                    ch = '/';
            expected += s.Sha(f) + "  " + name + "\n";
        }
        EXPECT_EQ(text, expected);
    }
    // Covers both the refusals and the case that writes to another name: in neither may the
    // manifest in force change.
    if (!c.written || std::wstring(c.written) != L"images.sha256") {
        EXPECT_EQ(ReadBytes(s.st.PathOf(L"images.sha256")), before) << "images.sha256 was changed";
    }
    if (c.bak) {
        EXPECT_EQ(ReadBytes(s.st.PathOf(L"images.sha256.bak")), c.bak);
    } else {
        EXPECT_EQ(::GetFileAttributesW(s.st.PathOf(L"images.sha256.bak").c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// Holds a comment and no file lines, so it approves nothing, yet /pin must still be able to
// replace it. Its exact text is what the .bak file is compared with.
void OldManifest(PinStation& s) { s.st.WriteFile(L"images.sha256", "# last week's set\n"); }
void Required(PinStation& s)
{
    OldManifest(s);
    s.st.AppendFile(L"usbubp.ini", "[PIN]\r\nRequired=1\r\n");
}

// With /auto no box is expected and the exit code alone tells the result. In the review case the
// quotes enclose the whole switch, because the file name contains a blank and would otherwise be
// split into two arguments.
const PinCase kPins[] = {
    { "Pin", nullptr, L"/pin", 0, kTitle, L"Pinned in ", L"images.sha256", nullptr },
    { "PinAgainKeepsTheReplaced", OldManifest, L"/pin /auto", 0, nullptr, nullptr, L"images.sha256",
      "# last week's set\n" },
    { "RequiredRefusesToReplace", Required, L"/pin", 4, L"Error",
      L"The set was not pinned.\nusbubp.ini has [PIN] Required=1", nullptr, nullptr },
    { "RequiredWritesElsewhereForReview", Required, L"\"/pin=for review.sha256\"", 0, kTitle, L"Pinned in ",
      L"for review.sha256", nullptr },
    { "DiscoveryWarning", [](PinStation& s) { s.st.WriteFile(L"output\\second.fsf", "x"); }, L"/pin /auto", 4,
      nullptr, nullptr, nullptr, nullptr },
    { "NoLibrary", [](PinStation& s) { ::DeleteFileW(s.st.PathOf(L"Kelvane.dll").c_str()); }, L"/pin", 7, L"Error",
      L"The set was not pinned.\nKelvane.dll is not beside the executable.", nullptr, nullptr },
};

INSTANTIATE_TEST_SUITE_P(, PinSwitch, testing::ValuesIn(kPins),
                         [](const testing::TestParamInfo<PinCase>& i) { return std::string(i.param.name); });

} // namespace
