// Station tests drive the real executable as an operator would: a fresh
// station folder (the executable, a simulator as Kelvane.dll, usbubp.ini, the
// image folders), the process started from outside, its windows found, read
// and pressed, then the simulator's device files and call log checked.
#pragma once
#include <windows.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "devsim/testkit/simdevice.h"

namespace station {

// Text of a window, read with WM_GETTEXT (works across processes).
std::wstring TextOf(HWND hWnd);
std::wstring ClassOf(HWND hWnd);
// Visible top-level windows of a process.
std::vector<HWND> TopWindows(DWORD pid);
// A top-level window of a process titled title, visible or not; null if none.
HWND FindWindowOf(DWORD pid, const std::wstring& title);
// Children of a window, in Z order.
std::vector<HWND> Children(HWND hWnd);
// A message box's text (its static control 0xFFFF) and whether it shows an icon.
std::wstring MessageBoxText(HWND box);
bool MessageBoxHasIcon(HWND box);
// Presses the button of a dialog whose text is 'text' (e.g. L"OK", L"&Yes").
bool PressButton(HWND dlg, const std::wstring& text);
// Polls until pred() holds or timeoutMs passes; true when it held.
bool WaitFor(const std::function<bool()>& pred, DWORD timeoutMs);

class Process {
public:
    Process(HANDLE process, DWORD pid) : m_process(process), m_pid(pid) {}
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    DWORD Pid() const { return m_pid; }
    bool WaitExit(DWORD timeoutMs);
    bool Running() const;
    // Ends the process at once, as a power cut or Task Manager would.
    void Kill() const { ::TerminateProcess(m_process, 9); }
    // The exit code once the process has ended; STILL_ACTIVE before.
    DWORD ExitCode() const;
    // Waits for the end, watching the process's top-level windows meanwhile:
    // false when it did not end in time; boxes counts the message boxes seen.
    bool WaitExitWatchingBoxes(DWORD timeoutMs, int& boxes);
    // Full paths of the modules the process has loaded now.
    std::vector<std::wstring> Modules() const;
    // The first visible top-level window of the process whose title is 'title'
    // (any title when empty), within timeoutMs; null when none came.
    HWND WaitWindow(const std::wstring& title, DWORD timeoutMs);
    // The same for windows accepted by pred.
    HWND WaitWindowIf(const std::function<bool(HWND)>& pred, DWORD timeoutMs);

private:
    HANDLE m_process;
    DWORD m_pid;
};

class Station {
public:
    // A fresh folder under %TEMP% whose name holds spaces and non-ASCII letters.
    Station();
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    const std::wstring& Folder() const { return m_folder; }
    std::wstring PathOf(const std::wstring& relative) const { return m_folder + L"\\" + relative; }

    void InstallProduct();
    void InstallSimulator(devsim::Variant variant = devsim::Variant::Cdecl);
    void MakeDir(const std::wstring& relative) const;
    void WriteFile(const std::wstring& relative, const std::string& bytes) const;
    void AppendFile(const std::wstring& relative, const std::string& bytes) const;
    // usbubp.ini, USBUBP\loader.bin, ImageWriter\writer.bin, output\disk.fsf
    // with the given contents: a station ready for a whole run.
    void LayOutImages(const std::string& loader, const std::string& writer, const std::string& disk) const;

    // The simulator's device folder of this station ("device" beside the DLL).
    devsim::SimDevice& Device() { return *m_device; }

    // Starts the station's executable with the given arguments (appended to
    // its quoted path); currentDir defaults to the station. show: the window
    // state asked for, as "start /min" asks (SW_...); -1 asks for none.
    // beforeStart, when given, has the id of the process's first thread
    // before that thread runs (to hook it from the very start).
    std::unique_ptr<Process> Launch(const std::wstring& currentDir = std::wstring(),
                                    const std::wstring& args = std::wstring(), int show = -1,
                                    const std::function<void(DWORD thread)>& beforeStart = nullptr) const;

private:
    std::wstring m_folder;
    std::unique_ptr<devsim::SimDevice> m_device;
};

// The outbox a station keeps without [UPLINK] Outbox=: under this program's
// own %ProgramData% (made for it by this kit), which the stations it starts inherit.
std::wstring DefaultOutbox();

// Bytes of a test image: size bytes of a pattern that differs per offset and seed.
std::string PatternBytes(size_t size, unsigned seed);

} // namespace station
