// Helpers for the engine tests: a freshly loaded simulator with its device
// folder, image files, a run session hosted by a window whose progress bar is
// watched (a test host, or the main dialog for the tests of what it shows),
// and a worker run while this thread pumps its messages.
#pragma once
#include <windows.h>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "devsim/testkit/simdevice.h"
#include "controls/textprogressctrl.h"
#include "engine/runsession.h"
#include "engine/readahead.h"
#include "platform/handle.h"
#include "tests/product_texts.h"

class CSmpl_KelvaneDlg;

namespace engine_test {

using namespace product_text;

// One simulator build, loaded after its settings are written and unloaded
// (FreeLibrary) before its device folder goes, so every test gets a new device.
class SimLibrary {
public:
    explicit SimLibrary(devsim::Variant variant = devsim::Variant::Cdecl);
    // Settings are read at the first call after Load.
    void Set(const wchar_t* key, unsigned value) const { device.SetSetting(key, value); }
    HMODULE Load();
    HMODULE Get() const { return m_module.get(); }

    // Writes an image into the device folder (removed with it); its full path.
    std::wstring WriteImage(const wchar_t* name, const std::vector<unsigned char>& bytes) const;
    // A sparse file of the given length, all zero.
    std::wstring WriteSparseImage(const wchar_t* name, unsigned long long length) const;

    // Log lines from index `from` on, as written.
    std::vector<std::string> LogLines(size_t from = 0) const { return device.ReadLogLines(from); }
    size_t LogSize() const { return device.ReadLog().size(); }

    devsim::SimDevice device;

private:
    devsim::Variant m_variant;
    UniqueModule m_module;
};

// Bytes that differ from chunk to chunk and from seed to seed, so a chunk in the
// wrong place or from the wrong file shows.
using devsim::Pattern;

// Brings the simulated device to a state by calling the library directly.
enum class DeviceState {
    Fresh,          // boot ROM, nothing open
    LoaderRunning,  // a loader was written and started; link closed
    StorageOpen,    // ... and opened for storage (TQ38M61PureOpen)
};
void PrepareDevice(HMODULE lib, DeviceState state);
// With the device in StorageOpen: writes bytes to the user-disk area from sector 0.
void WriteUserDisk(HMODULE lib, const std::vector<unsigned char>& bytes);

// What the progress bar showed, in order: every WM_SETTEXT with the position at
// that moment, and every percentage the bar posts to the main window as its
// position changes (NotifyPercentTo, as the dialog's initialisation asks). The
// bar repaints when the UI thread comes to it, so its paints would miss
// positions; the posted percentages are one per change, in order.
struct Shown {
    std::wstring text;
    int pos;       // the bar's position when the text came
    size_t at;     // index of the percentage shown then in ProgressLog::percents
};
struct ProgressLog {
    std::vector<Shown> texts;
    std::vector<int> percents;   // consecutive repeats dropped
    void Percent(int percent)
    {
        if (percents.empty() || percents.back() != percent)
            percents.push_back(percent);
    }
    std::vector<std::wstring> Texts() const;
    // The percentages from text i's arrival to text j's, both included.
    std::vector<int> PercentsBetween(size_t i, size_t j) const;
};

// Subclasses a window of this thread; before sees each message before the
// window does, after once the window has handled it.
class WindowSpy {
public:
    using Hook = std::function<void(UINT msg, WPARAM wp, LPARAM lp)>;
    WindowSpy(HWND hWnd, Hook before, Hook after = nullptr);
    ~WindowSpy();
    WindowSpy(const WindowSpy&) = delete;
    WindowSpy& operator=(const WindowSpy&) = delete;

private:
    static LRESULT CALLBACK Proc(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp);
    HWND m_hWnd;
    Hook m_before;
    Hook m_after;
    WNDPROC m_prev;
};

// Template 102 created on this thread as the main window, hosting session's
// runs: with dialog, the main dialog is attached to it (so its handlers run)
// and its m_progress to the bar; without, the window's own bar shows the
// run (range 0..100, as the dialog sets it) and the verdicts are kept. The
// bar's texts and percentages go to log. The window sits away from the
// top-left corner where the outcome dialog appears, so nothing covers it.
class MainWindow final : public RunHost {
public:
    MainWindow(RunSession& session, CSmpl_KelvaneDlg* dialog);
    ~MainWindow();
    HWND Handle() const { return m_hWnd; }
    CTextProgressCtrl& Bar() { return *m_bar; }
    // The test host's: verdicts shown (true: verified), events, failed appends.
    std::vector<bool> verdicts;
    std::vector<RunEvent> events;
    int journalFailures = 0;
    ProgressLog log;
    // Called after a text or a percentage has been recorded (to raise
    // m_bCancel at a chosen point, for instance).
    std::function<void(const std::wstring&)> onText;
    std::function<void(int)> onPercent;
    // Messages of the main window itself, for the tests that need them.
    std::vector<UINT> mainMessages;

    void ShowProgress(int percent) override { m_bar->SetPos(percent); }
    void ShowStatus(const CString& text) override { m_bar->SetWindowText(text); }
    void OnRunEvent(RunEvent event) override { events.push_back(event); }
    void ShowVerdict(bool verified) override { verdicts.push_back(verified); }
    void OnJournalFailed() override { ++journalFailures; }

private:
    CTextProgressCtrl m_ownBar;
    CTextProgressCtrl* m_bar = &m_ownBar;
    HWND m_hWnd = nullptr;
    std::unique_ptr<WindowSpy> m_barSpy;
    std::unique_ptr<WindowSpy> m_mainSpy;
};

// Who hosts the rig's session: a window of the test's own, or the main dialog
// (the session is then the dialog itself).
enum class RigHost { Test, MainDialog };

// A fresh simulator, a session bound to it, and its window. Members go in
// reverse: the window, the session, then the simulator.
struct Rig {
    explicit Rig(devsim::Variant variant = devsim::Variant::Cdecl, RigHost host = RigHost::Test);
    ~Rig();
    // Loads the simulator (write settings before), brings the device to state
    // and opens the window.
    void Start(DeviceState state = DeviceState::Fresh);
    // TransferImage on a worker while this thread pumps its messages; the time
    // it took in *elapsedMs.
    int Transfer(const std::wstring& file, int kind, int bRunAfterLoad, DWORD dwStart, DWORD dwBaseSector,
                 ULONGLONG* elapsedMs = nullptr);

    SimLibrary sim;
    std::unique_ptr<RunSession> session;
    CSmpl_KelvaneDlg* dlg = nullptr;   // the session, with RigHost::MainDialog
    std::unique_ptr<MainWindow> window;
};

// Puts a read function of the test's own between the engine and its image
// files for one scope (to fail, shorten or hold up a read). index counts the
// reads of a transfer from 0: one per piece.
class FileReadSeam {
public:
    using Hook = std::function<BOOL(unsigned index, HANDLE file, BYTE* buffer, DWORD count, DWORD* got)>;
    explicit FileReadSeam(Hook hook);
    ~FileReadSeam() { SetFileReadForTests(nullptr); }
    FileReadSeam(const FileReadSeam&) = delete;
    FileReadSeam& operator=(const FileReadSeam&) = delete;
    unsigned Reads() const { return m_reads.load(); }
    // What the engine would have done.
    static BOOL Real(HANDLE file, BYTE* buffer, DWORD count, DWORD* got)
    {
        return ::ReadFile(file, buffer, count, got, nullptr);
    }

private:
    Hook m_hook;
    std::atomic<unsigned> m_reads{0};
};

// Starts body on a new thread.
UniqueHandle StartThread(std::function<void()> body);
// Pumps this thread's messages until thread ends, calling onTurn (if any)
// after each turn, at least every 10 ms; false on timeout.
bool PumpUntilEnded(HANDLE thread, DWORD timeoutMs, const std::function<void()>& onTurn = nullptr);

// The dialogs (class #32770) that a thread shows, visible or not.
std::vector<HWND> DialogsOfThread(DWORD threadId);
std::wstring WindowText(HWND hWnd);

} // namespace engine_test
