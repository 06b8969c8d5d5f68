// The main dialog end to end, as an operator meets it: the real executable in a
// station folder with the simulator as its device, driven from outside.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include "station.h"
#include "tests/product_texts.h"
#include "tests/progress_support.h"

using namespace station;
using namespace product_text;
using devsim::DeviceFile;

namespace {

const DWORD kWindowMs = 20000;
const DWORD kRunMs = 60000;
const unsigned kBootSector = 0x30000 / 512;   // SPI0's default start address

using Settings = std::vector<std::pair<const wchar_t*, unsigned>>;

// A station laid out for a whole run, its process started and its dialog found.
struct Operator {
    Station st;
    std::string loader, writer, disk;
    std::unique_ptr<Process> proc;
    HWND dlg = nullptr;
    HWND bar = nullptr;

    Operator(size_t loaderSize, size_t writerSize, size_t diskSize, const Settings& settings = {})
        : loader(PatternBytes(loaderSize, 1)), writer(PatternBytes(writerSize, 2)), disk(PatternBytes(diskSize, 3))
    {
        st.InstallProduct();
        st.InstallSimulator();
        st.LayOutImages(loader, writer, disk);
        for (const auto& s : settings)
            st.Device().SetSetting(s.first, s.second);
    }

    // False (with a test failure) when the dialog did not come.
    bool Start()
    {
        proc = st.Launch();
        if (!proc) {
            ADD_FAILURE() << "the executable did not start";
            return false;
        }
        dlg = proc->WaitWindow(kTitle, kWindowMs);
        bar = dlg ? ::GetDlgItem(dlg, 1000) : nullptr;
        if (!bar)
            ADD_FAILURE() << "the main dialog did not open";
        return bar != nullptr;
    }

    std::wstring BarText() const { return TextOf(bar); }
    bool BarShows(const std::wstring& text, DWORD ms = kRunMs) const
    {
        return WaitFor([&] { return BarText() == text; }, ms);
    }
    void PressRestore() const { ::PostMessageW(::GetDlgItem(dlg, 1001), BM_CLICK, 0, 0); }
    // Returns once the dialog has handled the press, however busy the machine:
    // a worker it started exists by then.
    void PressRestoreAndWait() const
    {
        DWORD_PTR result = 0;
        ::SendMessageTimeoutW(::GetDlgItem(dlg, 1001), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 30000, &result);
    }
    // The key goes to the button, which has the focus; the dialog turns it into its cancel command.
    void PressEsc() const { ::PostMessageW(::GetDlgItem(dlg, 1001), WM_KEYDOWN, VK_ESCAPE, 0); }

    HWND Question(DWORD ms = kWindowMs) const { return proc->WaitWindow(kQuestionCaption, ms); }

    size_t Count(const std::string& name)
    {
        const auto log = st.Device().ReadLog();
        return static_cast<size_t>(std::count_if(log.begin(), log.end(),
                                                 [&](const devsim::LoggedCall& c) { return c.name == name; }));
    }

    std::string Stored(DeviceFile area, unsigned long long offset, size_t size)
    {
        const std::vector<unsigned char> bytes = st.Device().ReadBytes(area, offset, size);
        return std::string(bytes.begin(), bytes.end());
    }
};

// --- a whole run ------------------------------------------------------------

struct RunCase {
    const char* name;
    Settings settings;
    const wchar_t* finalText;
    const wchar_t* verdict;
};

std::ostream& operator<<(std::ostream& os, const RunCase& c) { return os << c.name; }

class MainDialogRun : public testing::TestWithParam<RunCase> {};

// Press, watch the bar to its last text, read the verdict, press Done: the main
// dialog closes itself and the process ends. Presses while the run is under way
// and while the outcome is up start nothing.
TEST_P(MainDialogRun, EndsWithTheVerdictAndClosesItselfAfterDone)
{
    const RunCase& c = GetParam();
    Settings settings = c.settings;
    settings.emplace_back(L"throughput_mbps", 2);   // half a second a disk pass: time to press again
    Operator op(40000, 100000, 1000000, settings);
    ASSERT_TRUE(op.Start());

    op.PressRestore();
    ASSERT_TRUE(op.BarShows(kDiskStart)) << "bar: " << testing::PrintToString(op.BarText());
    op.PressRestore();
    ASSERT_TRUE(op.BarShows(c.finalText)) << "bar: " << testing::PrintToString(op.BarText());

    HWND outcome = op.proc->WaitWindow(c.verdict, kWindowMs);
    ASSERT_NE(outcome, nullptr) << "no outcome window titled " << testing::PrintToString(std::wstring(c.verdict));
    EXPECT_EQ(::GetWindow(outcome, GW_OWNER), nullptr);
    EXPECT_TRUE(::IsWindowEnabled(op.dlg)) << "the outcome dialog disabled the main dialog";
    op.PressRestoreAndWait();
    ::Sleep(500);   // a worker's first call
    EXPECT_EQ(op.Count("TQ38M61Open"), 1u) << "a second worker was started";
    EXPECT_EQ(op.Count("TQ38M61PureOpen"), 1u);

    ASSERT_TRUE(PressButton(outcome, L"&Done"));
    EXPECT_TRUE(op.proc->WaitExit(10000)) << "the main dialog did not close itself, or asked first";

    // Both images where they belong, whatever the verdict.
    EXPECT_TRUE(op.Stored(DeviceFile::BootArea, kBootSector * 512ull, op.writer.size()) == op.writer)
        << "the writer image is not in the boot area from sector " << kBootSector;
    EXPECT_TRUE(op.Stored(DeviceFile::UserDisk, 0, op.disk.size()) == op.disk)
        << "the disk image is not in the user-disk area from its start";
}

const RunCase kRuns[] = {
    { "Success", {}, kVerifyOk, kSuccessful },
    { "VerifyFailure", { { L"corrupt_read_at", 2 } }, kVerifyFail, kFailed },
};

INSTANTIATE_TEST_SUITE_P(, MainDialogRun, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// Closing the main dialog while the outcome is up ends both and the process.
TEST(MainDialogOutcome, ClosingTheMainDialogEndsTheOutcomeToo)
{
    Operator op(40000, 40000, 40000);
    ASSERT_TRUE(op.Start());
    op.PressRestore();
    HWND outcome = op.proc->WaitWindow(kSuccessful, kRunMs);
    ASSERT_NE(outcome, nullptr);

    ::PostMessageW(op.dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(op.proc->WaitExit(10000)) << "windows left (a question?): " << TopWindows(op.proc->Pid()).size();
}

// --- a run that ends early ---------------------------------------------------

// The device is slow to answer and then fails the loader (the engine's own
// tests own the twenty refused opens): the failure stays in the bar, no outcome
// comes, the button does nothing more and closing asks first.
TEST(MainDialogEarlyEnd, LoaderFailureLeavesTheTextAndClosingAsks)
{
    Operator op(40000, 40000, 40000, { { L"open_refusals", 2 }, { L"program_fail_at", 1 } });
    ASSERT_TRUE(op.Start());
    op.PressRestore();
    ASSERT_TRUE(op.BarShows(L"Downloading USBUBP FAIL !     ", 15000))
        << "bar: " << testing::PrintToString(op.BarText());

    const std::vector<std::string> expected = { "TQ38M61Open -> 3", "TQ38M61Open -> 3", "TQ38M61Open -> 0",
                                                "TQ38M61Program 0xFFE7A000 16384 -> 3 0", "TQ38M61Close -> 0" };
    EXPECT_EQ(op.st.Device().ReadLogLines(), expected);

    op.PressRestoreAndWait();
    ::Sleep(1500);   // a worker's first open and its retry
    EXPECT_EQ(op.st.Device().ReadLog().size(), expected.size()) << "the second press reached the device";
    EXPECT_EQ(TopWindows(op.proc->Pid()), std::vector<HWND>{ op.dlg }) << "an outcome or another window came";

    ::PostMessageW(op.dlg, WM_CLOSE, 0, 0);
    HWND box = op.Question();
    ASSERT_NE(box, nullptr) << "closing did not ask";
    EXPECT_EQ(MessageBoxText(box), kQuestion);
    ASSERT_TRUE(PressButton(box, L"&Yes"));
    EXPECT_TRUE(op.proc->WaitExit(10000));
}

// --- cancelling ----------------------------------------------------------------

TEST(MainDialogCancel, EscWhileIdleEndsAtOnceWithoutAQuestion)
{
    Operator op(100, 100, 100);
    ASSERT_TRUE(op.Start());
    EXPECT_EQ(TextOf(::GetDlgItem(op.dlg, 1001)), L"Restore/Upgrade system");
    RECT dlg{}, work{};
    ::GetWindowRect(op.dlg, &dlg);
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_NEAR(dlg.left + dlg.right, work.left + work.right, 2) << "not centred across the screen";
    EXPECT_NEAR(dlg.top + dlg.bottom, work.top + work.bottom, 2) << "not centred down the screen";
    for (HWND child : Children(op.dlg))
        EXPECT_FALSE(::IsWindowVisible(child) && TextOf(child) == L"Warning message here.");

    op.PressEsc();
    EXPECT_TRUE(op.proc->WaitExit(5000)) << "still running; question up: " << (op.Question(0) != nullptr);
    EXPECT_TRUE(op.st.Device().ReadLog().empty());
}

// No keeps everything as it was: the worker goes on while the question is up
// and after it, to the verdict.
TEST(MainDialogCancel, EscDuringARunAnsweredNoLetsTheRunComplete)
{
    Operator op(200000, 2000000, 1000000, { { L"throughput_mbps", 1 } });
    ASSERT_TRUE(op.Start());
    op.PressRestore();
    ASSERT_TRUE(op.BarShows(kWriterStart));

    op.PressEsc();
    HWND box = op.Question();
    ASSERT_NE(box, nullptr) << "Esc during a run did not ask";
    EXPECT_EQ(MessageBoxText(box), kQuestion);
    EXPECT_FALSE(MessageBoxHasIcon(box));
    EXPECT_TRUE(op.BarShows(kDiskStart)) << "the run stopped while the question was up";
    ASSERT_TRUE(PressButton(box, L"&No"));

    HWND outcome = op.proc->WaitWindow(kSuccessful, kRunMs);
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(op.BarText(), kVerifyOk);
    ASSERT_TRUE(PressButton(outcome, L"&Done"));
    EXPECT_TRUE(op.proc->WaitExit(10000));
    EXPECT_TRUE(op.Stored(DeviceFile::UserDisk, 0, op.disk.size()) == op.disk);
}

struct YesCase {
    const char* name;
    const wchar_t* phase;     // bar text when Esc is pressed
    const char* lastCall;     // how the session with the device was closed
    size_t loaderStarts;      // the loader is never started once cancelled
};

std::ostream& operator<<(std::ostream& os, const YesCase& c) { return os << c.name; }

class MainDialogCancelYes : public testing::TestWithParam<YesCase> {};

// Yes ends the process well before the run could have ended (more than 15 s
// of transfers are left), and the device is left with its session closed.
// Hiding a window costs Wine about 2 s on a display without a window manager.
TEST_P(MainDialogCancelYes, EndsPromptlyWithTheSessionClosed)
{
    const YesCase& c = GetParam();
    // The loader must fit below 4 GiB from its load address 0xFFE7A000.
    Operator op(1000000, 200000, 4000000, { { L"throughput_mbps", 1 }, { L"latency_ms", 20 } });
    ASSERT_TRUE(op.Start());
    op.PressRestore();
    ASSERT_TRUE(op.BarShows(c.phase));

    op.PressEsc();
    HWND box = op.Question();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(PressButton(box, L"&Yes"));
    EXPECT_TRUE(op.proc->WaitExit(8000)) << "the process did not end promptly";

    const auto log = op.st.Device().ReadLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().name, c.lastCall) << "last call: " << log.back().line;
    EXPECT_EQ(op.Count("TQ38M61Read"), 0u) << "the verify pass ran after Yes";
    EXPECT_EQ(op.Count("TQ38M61JmpAndRun"), c.loaderStarts);
}

const YesCase kYes[] = {
    { "DuringTheLoader", kUbpStart, "TQ38M61Close", 0 },
    { "DuringTheUserDisk", kDiskStart, "TQ38M61CloseUSBUBP", 1 },
};

INSTANTIATE_TEST_SUITE_P(, MainDialogCancelYes, testing::ValuesIn(kYes),
                         [](const testing::TestParamInfo<YesCase>& i) { return std::string(i.param.name); });

// --- start-up warnings ---------------------------------------------------------

// Two user disk images: both warnings, in order, each before the dialog shows.
TEST(MainDialogStartup, TwoDiskImagesWarnTwiceBeforeTheDialogShows)
{
    Operator op(100, 100, 100);
    op.st.WriteFile(L"output\\second.fsf", PatternBytes(100, 4));
    op.proc = op.st.Launch();
    ASSERT_TRUE(op.proc);

    HWND previous = nullptr;
    for (const wchar_t* text : { kMoreFsf, kCheckUser }) {
        HWND box = op.proc->WaitWindowIf(
            [&](HWND h) { return h != previous && TextOf(h) == L"Error" && ::IsWindowVisible(h); }, kWindowMs);
        ASSERT_NE(box, nullptr) << "no box for " << testing::PrintToString(std::wstring(text));
        EXPECT_EQ(MessageBoxText(box), text);
        EXPECT_TRUE(MessageBoxHasIcon(box));
        EXPECT_EQ(TopWindows(op.proc->Pid()), std::vector<HWND>{ box }) << "the dialog showed before the warning";
        ASSERT_TRUE(PressButton(box, L"OK"));
        previous = box;
    }
    HWND dlg = op.proc->WaitWindow(kTitle, kWindowMs);
    ASSERT_NE(dlg, nullptr) << "the dialog did not open after the warnings";
    ::PostMessageW(dlg, WM_CLOSE, 0, 0);
    EXPECT_TRUE(op.proc->WaitExit(10000));
}

// --- what the bar shows ----------------------------------------------------------

// On the running dialog the unfilled bar carries its text in pure blue, centred.
TEST(MainDialogPixels, TextOverTheUnfilledBarIsBlue)
{
    Operator op(100, 100, 100);
    ASSERT_TRUE(op.Start());
    // Above everything and away from the screen's centre, where other programs' windows open.
    ::SetWindowPos(op.dlg, HWND_TOPMOST, 760, 40, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    ::RedrawWindow(op.dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);

    RECT client{};
    ASSERT_TRUE(::GetClientRect(op.bar, &client));
    POINT origin{ 0, 0 };
    ::ClientToScreen(op.bar, &origin);
    ::OffsetRect(&client, origin.x, origin.y);
    const COLORREF background = ::GetSysColor(COLOR_WINDOW);
    const COLORREF blue = 0xFF0000;
    int blues = 0, strays = 0, left = 0, right = -1;
    progress_test::Image shot;
    // The other process paints at its new place when it comes to it (later on
    // a loaded machine): the screen is read until the bar is there, for 5 s.
    const ULONGLONG deadline = ::GetTickCount64() + 5000;
    for (;;) {
        shot = progress_test::CaptureScreen(client);
        ASSERT_FALSE(shot.px.empty());
        blues = 0;
        strays = 0;
        left = shot.width;
        right = -1;
        for (int y = 0; y < shot.height; ++y) {
            for (int x = 0; x < shot.width; ++x) {
                const COLORREF c = shot.at(x, y);
                if (c == blue) {
                    ++blues;
                    left = std::min(left, x);
                    right = std::max(right, x);
                } else if (c != background && !progress_test::IsBlend(c, background, blue)) {
                    ++strays;
                }
            }
        }
        if ((blues > 10 && strays == 0) || ::GetTickCount64() >= deadline)
            break;
        ::Sleep(50);
    }
    EXPECT_GT(blues, 10) << "no blue text on the unfilled bar";
    // Smoothed glyph edges mix the two; a fill or another text colour does not.
    EXPECT_EQ(strays, 0) << "pixels other than the background, blue and their mixtures";
    EXPECT_NEAR((left + right) / 2.0, (shot.width - 1) / 2.0, 3.0) << "the text is not centred";

    ::PostMessageW(op.dlg, WM_CLOSE, 0, 0);
    EXPECT_TRUE(op.proc->WaitExit(10000));
}

} // namespace
