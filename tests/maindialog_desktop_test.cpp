// What the main dialog asks of the desktop over a run: the bar's percentage on
// the taskbar button, its error state, the flash, the sounds. The real dialog
// runs modally in this process with the simulator as its device library, an
// operator thread presses its buttons, and a recorder stands in for the Win32
// calls (Wine's taskbar methods are stubs, Xvfb has no sound).
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "dialog/smpl_kelvanedlg.h"
#include "station.h"
#include "tests/engine_fixture.h"

using namespace engine_test;
using station::PressButton;
using station::TextOf;
using station::WaitFor;

namespace {

// Every call asked of the desktop, and the threads that asked.
struct SignalLog {
    std::mutex lock;
    std::vector<std::string> calls;
    std::set<DWORD> threads;

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    bool Has(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(lock);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

class RecordedSignals : public DesktopSignals {
public:
    explicit RecordedSignals(SignalLog& log) : m_log(log) {}
    void ButtonCreated() override { Add("button"); }
    void Progress(int percent) override { Add("progress " + std::to_string(percent)); }
    void ProgressError() override { Add("error"); }
    void ProgressClear() override { Add("clear"); }
    void FlashUntilForeground() override { Add("flash"); }
    void Beep(Sound sound) override { Add(sound == Sound::Error ? "beep error" : "beep information"); }

private:
    void Add(std::string call)
    {
        std::lock_guard<std::mutex> hold(m_log.lock);
        m_log.calls.push_back(std::move(call));
        m_log.threads.insert(::GetCurrentThreadId());
    }
    SignalLog& m_log;
};

// The main dialog as start-up runs it, given this test's images once its own
// set-up has looked for them (beside the test program there are none).
class RunDialog : public CSmpl_KelvaneDlg {
public:
    std::function<void(CSmpl_KelvaneDlg&)> configure;

protected:
    BOOL OnInitDialog() override
    {
        const BOOL focus = CSmpl_KelvaneDlg::OnInitDialog();
        configure(*this);
        return focus;
    }
};

// A visible top-level window of this process titled title, or null.
HWND OwnWindow(const std::wstring& title)
{
    for (HWND h : station::TopWindows(::GetCurrentProcessId()))
        if (TextOf(h) == title)
            return h;
    return nullptr;
}

// Another program's window, to stand in front of the utility.
class OtherProgram {
public:
    OtherProgram()
    {
        wchar_t cmd[] = L"notepad.exe";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return;
        ::CloseHandle(pi.hThread);
        m_process = pi.hProcess;
        WaitFor([&] { return !(window = station::TopWindows(pi.dwProcessId)).empty(); }, 20000);
    }
    ~OtherProgram()
    {
        if (m_process) {
            ::TerminateProcess(m_process, 0);
            ::WaitForSingleObject(m_process, 5000);
            ::CloseHandle(m_process);
        }
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    std::vector<HWND> window;

private:
    HANDLE m_process = nullptr;
};

// --- the decisions, input by input ---------------------------------------------

// One input of RunIndicator: a percentage the bar posted (event unset), or an
// event with whether this program was in front.
struct Input {
    int percent;
    std::optional<RunEvent> event;
    bool inFront;
};
Input Pct(int percent) { return Input{ percent, std::nullopt, false }; }
Input Ev(RunEvent event, bool inFront = true) { return Input{ 0, event, inFront }; }
const RunEvent kStageFailed = RunEvent::StageFailed, kVerified = RunEvent::Verified,
               kVerifyFailed = RunEvent::VerifyFailed, kEndedEarly = RunEvent::EndedEarly;

TEST(RunIndicatorCalls, WhatEachInputAsksOfTheDesktop)
{
    struct Case {
        const char* name;
        std::vector<Input> inputs;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        { "verdict in front", { Pct(0), Pct(50), Ev(kVerified) }, { "progress 0", "progress 50", "clear", "beep information" } },
        { "verdict behind", { Ev(kVerified, false) }, { "clear", "flash", "beep information" } },
        { "failed verdict in front", { Pct(40), Ev(kVerifyFailed) }, { "progress 40", "error", "beep error" } },
        { "error kept to the end", { Pct(10), Ev(kStageFailed), Pct(20), Ev(kStageFailed), Ev(kVerified), Pct(30) },
          { "progress 10", "error", "beep information" } },
        { "early end", { Pct(10), Ev(kEndedEarly, false) }, { "progress 10", "error", "beep error" } },
        { "outside the range held to it", { Pct(-5), Pct(150) }, { "progress 0", "progress 100" } },
    };
    for (const Case& c : cases) {
        SignalLog log;
        RunIndicator indicator;
        indicator.SetSignals(std::make_unique<RecordedSignals>(log));
        for (const Input& in : c.inputs) {
            if (in.event)
                indicator.Event(*in.event, in.inFront);
            else
                indicator.Percent(in.percent);
        }
        EXPECT_EQ(log.Calls(), c.calls) << c.name;
    }
}

// --- a whole run in the dialog ---------------------------------------------------

std::vector<std::string> Progress(std::initializer_list<int> percents)
{
    std::vector<std::string> out;
    for (int p : percents)
        out.push_back("progress " + std::to_string(p));
    return out;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Loader 40,000 bytes, writer 20,000, user disk 40,000: the bar's percentages
// of each transfer, chunk by chunk.
const std::vector<std::string> kLoader = Progress({ 0, 40, 81, 100 });
const std::vector<std::string> kWriter = Progress({ 0, 81, 100 });
const std::vector<std::string> kDisk = Progress({ 0, 40, 81, 100 });
const std::vector<std::string> kVerify = Progress({ 0, 40, 81, 100 });

// A verdict opens behind another program, so the flash is due whatever other
// tests bring to the front meanwhile (whether it is left out in front is
// RunIndicator's test). The other endings have the utility in front.
enum class Ending { Verdict, EarlyEnd, CancelYes };

struct DesktopCase {
    const char* name;
    std::vector<std::pair<const wchar_t*, unsigned>> settings;
    Ending ending;
    std::vector<std::string> expected;   // after "button"; empty: progress calls only, whatever they are
};

std::ostream& operator<<(std::ostream& os, const DesktopCase& c) { return os << c.name; }

class MainDialogDesktop : public testing::TestWithParam<DesktopCase> {};

// The whole sequence asked of the desktop, every call on the UI thread: the
// percentage only when it changes, the error state kept once a stage failed,
// cleared when the run verifies, a flash when the verdict opens behind another
// program, a sound with the verdict and with an early end, nothing after Yes.
TEST_P(MainDialogDesktop, AsksTheDesktopInOrderFromTheUiThread)
{
    const DesktopCase& c = GetParam();
    INITCOMMONCONTROLSEX icc{ sizeof icc, ICC_WIN95_CLASSES };
    ::InitCommonControlsEx(&icc);

    SimLibrary sim;
    for (const auto& s : c.settings)
        sim.Set(s.first, s.second);
    const std::wstring ubp = sim.WriteImage(L"usbubp.bin", Pattern(40000, 21));
    const std::wstring writer = sim.WriteImage(L"writer.bin", Pattern(20000, 22));
    const std::wstring disk = sim.WriteImage(L"disk.fsf", Pattern(40000, 23));

    SignalLog log;
    RunDialog dlg;
    dlg.m_hDevLib = sim.Load();
    dlg.m_runIndicator.SetSignals(std::make_unique<RecordedSignals>(log));
    dlg.configure = [&](CSmpl_KelvaneDlg& d) {
        d.m_strUbpPath = ubp.c_str();
        d.m_strSpi0Image = writer.c_str();
        d.m_strFsfPath = disk.c_str();
        d.m_bSpi0 = 1;
    };

    const DWORD ui = ::GetCurrentThreadId();
    bool inFrontAsAsked = false, ended = false;
    std::string failure;
    std::thread op([&] {
        HWND main = nullptr;
        WaitFor([&] {
            if (HWND box = OwnWindow(L"Error"))   // no images beside the test program
                PressButton(box, L"OK");
            return (main = OwnWindow(product_text::kTitle)) != nullptr;
        }, 20000);
        std::unique_ptr<OtherProgram> other;
        if (!main) {
            failure = "the dialog did not show";
        } else if (c.ending == Ending::Verdict) {
            // Other tests' windows may come and go in front meanwhile: ask again until it holds.
            other = std::make_unique<OtherProgram>();
            inFrontAsAsked = !other->window.empty() && WaitFor([&] {
                ::SetForegroundWindow(other->window.front());
                return !ProcessInForeground();
            }, 10000);
        } else {
            inFrontAsAsked = WaitFor([&] {
                ::SetForegroundWindow(main);
                return ProcessInForeground();
            }, 10000);
        }
        if (main) {
            // As the shell tells the dialog its taskbar button exists (Wine's never does).
            ::PostMessageW(main, Win32DesktopSignals::ButtonCreatedMessage(), 0, 0);
            HWND bar = ::GetDlgItem(main, IDC_PROGRESS);
            ::PostMessageW(::GetDlgItem(main, IDC_RESTORE), BM_CLICK, 0, 0);
            if (c.ending == Ending::Verdict) {
                HWND outcome = nullptr;
                WaitFor([&] { return (outcome = OwnWindow(kSuccessful)) || (outcome = OwnWindow(kFailed)); }, 60000);
                if (outcome)
                    PressButton(outcome, L"&Done");
                else
                    failure = "no verdict";
            } else {
                // An early end is told once the worker has given up; a stop
                // request is made in the middle of the user disk.
                const bool reached = c.ending == Ending::EarlyEnd
                    ? WaitFor([&] { return log.Has("beep error"); }, 60000)
                    : WaitFor([&] { return TextOf(bar) == kDiskStart; }, 60000);
                if (!reached)
                    failure = "the run did not get where the case needs it";
                ::PostMessageW(main, WM_CLOSE, 0, 0);
                HWND box = nullptr;
                WaitFor([&] { return (box = OwnWindow(kQuestionCaption)) != nullptr; }, 10000);
                if (box)
                    PressButton(box, L"&Yes");
                else
                    failure = "closing did not ask";
            }
            ended = WaitFor([&] { return !::IsWindow(main); }, 20000);
        }
        if (!ended)
            ::PostThreadMessageW(ui, WM_QUIT, 0, 0);   // ends DoModal: the test fails instead of hanging
    });
    dlg.DoModal();
    dlg.WaitForWorker();
    op.join();

    ASSERT_EQ(failure, "");
    ASSERT_TRUE(ended) << "the dialog did not end";
    EXPECT_TRUE(inFrontAsAsked) << (c.ending == Ending::Verdict ? "the other program" : "the utility")
                                << " could not be brought to the foreground";
    const std::vector<std::string> calls = log.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "button") << "the taskbar button's message did not reach the signals first";
    if (c.expected.empty()) {
        EXPECT_GT(calls.size(), 1u);
        for (size_t i = 1; i < calls.size(); ++i)
            EXPECT_EQ(calls[i].rfind("progress ", 0), 0u) << calls[i] << " after a stop request";
    } else {
        EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), c.expected);
    }
    EXPECT_EQ(log.threads, std::set<DWORD>{ ui }) << "called from another thread than the UI thread";
}

const DesktopCase kDesktopCases[] = {
    { "Verified", {}, Ending::Verdict,
      Join({ kLoader, kWriter, kDisk, kVerify, { "clear", "flash", "beep information" } }) },
    // The second chunk read back differs: the bar stops at 40 %.
    { "VerifyFails", { { L"corrupt_read_at", 2 } }, Ending::Verdict,
      Join({ kLoader, kWriter, kDisk, Progress({ 0, 40 }), { "error", "flash", "beep error" } }) },
    // The user disk's second chunk fails; the verify pass still runs and moves
    // the bar (0, 40), but the button keeps its error.
    { "DownloadFailsTheErrorIsKept", { { L"program_fail_at", 7 } }, Ending::Verdict,
      Join({ kLoader, kWriter, Progress({ 0, 40 }), { "error", "flash", "beep error" } }) },
    // The user disk's last chunk is all written but reported short: the stage
    // failed, the verify pass passes, and the button keeps its error.
    { "VerifiedAfterAFailedStage", { { L"short_count_at", 8 } }, Ending::Verdict,
      Join({ kLoader, kWriter, Progress({ 0, 40, 81 }), { "error", "flash", "beep information" } }) },
    // The writer's first chunk fails: the run ends without a verdict.
    { "EndsEarly", { { L"program_fail_at", 4 } }, Ending::EarlyEnd,
      Join({ kLoader, Progress({ 0 }), { "error", "beep error" } }) },
    { "CancelledWithYes", { { L"latency_ms", 300 } }, Ending::CancelYes, {} },
};

INSTANTIATE_TEST_SUITE_P(, MainDialogDesktop, testing::ValuesIn(kDesktopCases),
                         [](const testing::TestParamInfo<DesktopCase>& i) { return std::string(i.param.name); });

} // namespace
