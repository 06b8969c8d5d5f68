// Cancelling a run with the main dialog's Yes at 30 moments spread over a
// slowed run of the real executable: every time the process ends within a
// bound, the device library is released only after the worker has ended (seen
// as a debugger sees the process), and the device is left with nothing open.
#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include "platform/handle.h"
#include "station.h"
#include "tests/product_texts.h"

using namespace station;
using namespace product_text;

namespace {

const wchar_t* const kPhases[] = { kUbpStart, kWriterStart, kDiskStart, kVerifyStart };
constexpr int kMoments = 30;
constexpr DWORD kExitBoundMs = 2000;
// A chunk lasts 16 ms at 1 MB/s: after Yes, at most the ones under way while
// the answer reaches the worker; a pass has 25 or more.
constexpr std::ptrdiff_t kChunksAfterYes = 8;

// The product under a name of its own. Bare Xvfb has no window manager, and
// Wine waits two seconds for one whenever a window with a caption is hidden
// (the question box, then the dialog); this name alone runs unmanaged, so that
// the bound measures the product and not that wait.
const wchar_t kExeName[] = L"kv_cancel_sweep.exe";

class UnmanagedWindows {
public:
    explicit UnmanagedWindows(const wchar_t* exeName)
        : m_key(std::wstring(L"Software\\Wine\\AppDefaults\\") + exeName)
    {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, (m_key + L"\\X11 Driver").c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr) == ERROR_SUCCESS) {
            const wchar_t no[] = L"N";
            ::RegSetValueExW(key, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(no), sizeof no);
            ::RegCloseKey(key);
        }
    }
    ~UnmanagedWindows() { ::RegDeleteTreeW(HKEY_CURRENT_USER, m_key.c_str()); }

private:
    std::wstring m_key;
};

enum class Seen { ThreadStart, ThreadEnd, LibraryLoad, LibraryUnload, Crash };
struct DebugEvent {
    Seen what;
    DWORD thread;
};

bool IsDeviceLibrary(HANDLE file)
{
    wchar_t path[MAX_PATH * 2] = {};
    const DWORD n = file ? ::GetFinalPathNameByHandleW(file, path, MAX_PATH * 2, 0) : 0;
    const std::wstring name = L"\\kelvane.dll";
    std::wstring p(path, n < MAX_PATH * 2 ? n : 0);
    std::transform(p.begin(), p.end(), p.begin(), ::towlower);
    return p.size() >= name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0;
}

// The executable started under this process as its debugger: threads started
// and ended, the device library loaded and released, crashes, in the order
// they happened. The debug loop runs on a thread of its own, which must be
// the one that starts the process.
class DebuggedProcess {
public:
    DebuggedProcess(std::wstring exe, std::wstring folder)
        : m_exe(std::move(exe)), m_folder(std::move(folder)),
          m_started(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_exited(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        m_loop.reset(::CreateThread(nullptr, 0, &Loop, this, 0, nullptr));
        if (m_loop)
            ::WaitForSingleObject(m_started.get(), INFINITE);
    }
    ~DebuggedProcess()
    {
        if (m_process && !WaitExit(0))
            ::TerminateProcess(m_process.get(), 99);
        if (m_loop)
            ::WaitForSingleObject(m_loop.get(), 10000);
    }
    DebuggedProcess(const DebuggedProcess&) = delete;
    DebuggedProcess& operator=(const DebuggedProcess&) = delete;

    DWORD Pid() const { return m_pid; }
    bool WaitExit(DWORD ms) const { return ::WaitForSingleObject(m_exited.get(), ms) == WAIT_OBJECT_0; }
    HWND WaitWindow(const std::wstring& title, DWORD ms) const
    {
        HWND found = nullptr;
        WaitFor([&] {
            for (HWND h : TopWindows(m_pid))
                if (TextOf(h) == title) { found = h; return true; }
            return false;
        }, ms);
        return found;
    }
    // Once it has exited.
    const std::vector<DebugEvent>& Events() const { return m_events; }
    DWORD ExitCode() const { return m_exitCode; }

private:
    static DWORD WINAPI Loop(LPVOID self)
    {
        static_cast<DebuggedProcess*>(self)->Run();
        return 0;
    }

    void Run()
    {
        std::wstring cmd = L"\"" + m_exe + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(m_exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                              m_folder.c_str(), &si, &pi)) {
            ::SetEvent(m_started.get());
            ::SetEvent(m_exited.get());
            return;
        }
        m_process.reset(pi.hProcess);
        ::CloseHandle(pi.hThread);
        m_pid = pi.dwProcessId;
        ::SetEvent(m_started.get());

        void* library = nullptr;
        for (;;) {
            DEBUG_EVENT ev{};
            if (!::WaitForDebugEvent(&ev, INFINITE))
                break;
            DWORD status = DBG_CONTINUE;
            switch (ev.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                if (ev.u.CreateProcessInfo.hFile)
                    ::CloseHandle(ev.u.CreateProcessInfo.hFile);
                break;
            case CREATE_THREAD_DEBUG_EVENT:
                m_events.push_back({ Seen::ThreadStart, ev.dwThreadId });
                break;
            case EXIT_THREAD_DEBUG_EVENT:
                m_events.push_back({ Seen::ThreadEnd, ev.dwThreadId });
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (IsDeviceLibrary(ev.u.LoadDll.hFile)) {
                    library = ev.u.LoadDll.lpBaseOfDll;
                    m_events.push_back({ Seen::LibraryLoad, ev.dwThreadId });
                }
                if (ev.u.LoadDll.hFile)
                    ::CloseHandle(ev.u.LoadDll.hFile);
                break;
            case UNLOAD_DLL_DEBUG_EVENT:
                if (library && ev.u.UnloadDll.lpBaseOfDll == library)
                    m_events.push_back({ Seen::LibraryUnload, ev.dwThreadId });
                break;
            case EXCEPTION_DEBUG_EVENT:
                // The process's own handlers decide; only an unhandled one is a crash.
                if (ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    status = DBG_EXCEPTION_NOT_HANDLED;
                if (!ev.u.Exception.dwFirstChance)
                    m_events.push_back({ Seen::Crash, ev.dwThreadId });
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                m_exitCode = ev.u.ExitProcess.dwExitCode;
                ::ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, DBG_CONTINUE);
                ::SetEvent(m_exited.get());
                return;
            default:
                break;
            }
            ::ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
        }
        ::SetEvent(m_exited.get());
    }

    std::wstring m_exe, m_folder;
    UniqueHandle m_started, m_exited, m_loop, m_process;
    DWORD m_pid = 0;
    DWORD m_exitCode = 0;
    std::vector<DebugEvent> m_events;   // the loop's until m_exited is set
};

// What is wrong with the order of the events, empty when nothing: the library
// loaded and released once, every thread started while it was loaded (the
// worker among them) ended before its release, no crash.
std::string OrderFault(const std::vector<DebugEvent>& events)
{
    auto at = [&](Seen what) {
        return std::find_if(events.begin(), events.end(), [what](const DebugEvent& e) { return e.what == what; });
    };
    const auto load = at(Seen::LibraryLoad), unload = at(Seen::LibraryUnload);
    if (at(Seen::Crash) != events.end())
        return "the process crashed";
    if (load == events.end() || unload == events.end() || unload < load)
        return "the library was not loaded and released";
    std::set<DWORD> running;
    for (auto e = load; e != unload; ++e) {
        if (e->what == Seen::ThreadStart)
            running.insert(e->thread);
        else if (e->what == Seen::ThreadEnd)
            running.erase(e->thread);
    }
    if (std::none_of(load, unload, [](const DebugEvent& e) { return e.what == Seen::ThreadStart; }))
        return "no worker was started";
    if (!running.empty())
        return "the library was released while a thread started after its load still ran";
    return {};
}

// What the device was left with open, from the calls it accepted; empty when nothing.
std::string LeftOpen(const std::vector<devsim::LoggedCall>& calls)
{
    bool boot = false, session = false;
    for (const devsim::LoggedCall& c : calls) {
        if (c.answer != 0)
            continue;
        if (c.name == "TQ38M61Open")
            boot = true;
        else if (c.name == "TQ38M61JmpAndRun")
            boot = false;
        else if (c.name == "TQ38M61Close")
            boot = session = false;
        else if (c.name == "TQ38M61OpenUSBUBP")
            session = true;
        else if (c.name == "TQ38M61CloseUSBUBP")
            session = false;
    }
    return boot ? "the boot link" : session ? "a storage session" : "";
}

struct OperatorRun {
    std::unique_ptr<DebuggedProcess> proc;
    HWND dlg = nullptr;
    HWND bar = nullptr;
    ULONGLONG pressed = 0;   // GetTickCount64 at the press of the start button

    ULONGLONG Since() const { return ::GetTickCount64() - pressed; }
    // Polls the bar closely; false when the text did not come in time.
    bool WaitText(const wchar_t* text, DWORD ms) const
    {
        const ULONGLONG end = ::GetTickCount64() + ms;
        while (TextOf(bar) != text) {
            if (::GetTickCount64() > end)
                return false;
            ::Sleep(1);
        }
        return true;
    }
};

OperatorRun StartRun(const Station& st)
{
    OperatorRun r;
    r.proc = std::make_unique<DebuggedProcess>(st.PathOf(kExeName), st.Folder());
    r.dlg = r.proc->WaitWindow(kTitle, 20000);
    r.bar = r.dlg ? ::GetDlgItem(r.dlg, 1000) : nullptr;
    if (r.bar) {
        ::PostMessageW(::GetDlgItem(r.dlg, 1001), BM_CLICK, 0, 0);
        r.pressed = ::GetTickCount64();
    }
    return r;
}

TEST(FaultSweepCancel, YesAtThirtyMomentsEndsPromptlyAfterTheWorkerWithTheDeviceClosed)
{
    Station st;
    st.InstallSimulator();
    // About 2 s at 1 MB/s: loader, writer and both disk passes of similar length.
    st.LayOutImages(PatternBytes(400000, 1), PatternBytes(400000, 2), PatternBytes(500000, 3));
    st.Device().SetSetting(L"throughput_mbps", 1);
    ASSERT_TRUE(::CopyFileW(KV_PRODUCT_EXE, st.PathOf(kExeName).c_str(), FALSE));
    const UnmanagedWindows unmanaged(kExeName);

    // An uncancelled run gives when each pass starts and how long the run
    // lasts; its end releases the library after the worker too.
    ULONGLONG phaseStart[4] = {};
    ULONGLONG runMs = 0;
    {
        OperatorRun r = StartRun(st);
        ASSERT_NE(r.bar, nullptr) << "the main dialog did not open";
        for (int p = 1; p < 4; ++p) {
            ASSERT_TRUE(r.WaitText(kPhases[p], 60000)) << "bar: " << testing::PrintToString(TextOf(r.bar));
            phaseStart[p] = r.Since();
        }
        ASSERT_TRUE(r.WaitText(kVerifyOk, 60000)) << "the run did not complete";
        runMs = r.Since();
        HWND outcome = r.proc->WaitWindow(kSuccessful, 20000);
        ASSERT_NE(outcome, nullptr);
        ASSERT_TRUE(PressButton(outcome, L"&Done"));
        ASSERT_TRUE(r.proc->WaitExit(10000));
        EXPECT_EQ(OrderFault(r.proc->Events()), "");
    }

    std::set<std::wstring> phases;
    for (int i = 0; i < kMoments; ++i) {
        // Spread from the start to 90% of the run, where the verify pass is
        // well under way; each moment is taken from the start of its pass, so
        // that a run a little faster or slower than the first meets it alike.
        const ULONGLONG moment = runMs * 90 * static_cast<ULONGLONG>(i) / (100 * (kMoments - 1));
        int pass = 3;
        while (phaseStart[pass] > moment)
            --pass;
        SCOPED_TRACE(testing::Message() << "cancel " << i << " at " << moment << " ms of " << runMs);
        const size_t logFrom = st.Device().ReadLog().size();
        OperatorRun r = StartRun(st);
        ASSERT_NE(r.bar, nullptr) << "the main dialog did not open";
        ASSERT_TRUE(pass == 0 || r.WaitText(kPhases[pass], 60000)) << "the pass did not come";
        const ULONGLONG at = r.Since() + (moment - phaseStart[pass]);
        while (r.Since() < at)
            ::Sleep(1);
        ::PostMessageW(::GetDlgItem(r.dlg, 1001), WM_KEYDOWN, VK_ESCAPE, 0);
        HWND box = r.proc->WaitWindow(kQuestionCaption, 10000);
        ASSERT_NE(box, nullptr) << "no question; bar: " << testing::PrintToString(TextOf(r.bar));
        phases.insert(TextOf(r.bar));
        ASSERT_TRUE(PressButton(box, L"&Yes"));
        const ULONGLONG yes = ::GetTickCount64();
        const size_t logAtYes = st.Device().ReadLog().size();

        ASSERT_TRUE(r.proc->WaitExit(kExitBoundMs + 10000)) << "the process did not end";
        EXPECT_LE(::GetTickCount64() - yes, kExitBoundMs) << "the process did not end promptly";
        EXPECT_EQ(r.proc->ExitCode(), 5u) << "not the code of a run cancelled by the operator";
        EXPECT_EQ(OrderFault(r.proc->Events()), "");
        std::vector<devsim::LoggedCall> calls = st.Device().ReadLog();
        const auto from = [&](size_t i) { return calls.begin() + static_cast<std::ptrdiff_t>(std::min(i, calls.size())); };
        EXPECT_LE(std::count_if(from(logAtYes), calls.end(),
                                [](const devsim::LoggedCall& c) { return c.name == "TQ38M61Program" || c.name == "TQ38M61Read"; }),
                  kChunksAfterYes) << "the worker went on after Yes";
        calls.erase(calls.begin(), from(logFrom));
        EXPECT_EQ(LeftOpen(calls), "") << "left open; last call: " << (calls.empty() ? "none" : calls.back().line);
    }
    // The moments met every pass of the run.
    for (const wchar_t* phase : kPhases)
        EXPECT_EQ(phases.count(phase), 1u) << "no cancel during " << testing::PrintToString(std::wstring(phase));
}

} // namespace
