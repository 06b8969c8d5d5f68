/*
 * Runs a copy of the product in a throwaway folder and watches it from outside, through its
 * process handle and its windows. A Station makes the folder, fills it with the executable,
 * simulator and images, and its Launch hands back a Process that owns the new process's handle.
 * Process finds windows by polling TopWindows, and the free functions then read those windows or
 * press their buttons. Install the product before launching, and let a Process go before its
 * Station, because Windows will not delete an executable that is still running. A static object
 * gives the whole test program its own %ProgramData%, which launched processes inherit.
 */
#include "station.h"
#include <psapi.h>
#include <shellapi.h>
#include <algorithm>
#include <cstdio>
#include <fstream>

#ifndef KV_PRODUCT_EXE
#error "the build passes the product's path"
#endif

namespace station {

std::wstring TextOf(HWND hWnd)
{
    wchar_t buf[1024] = {};
    DWORD_PTR got = 0;
    // The text belongs to another process, so a hung window would block a plain SendMessage; after
    // a failure or five seconds the caller gets an empty string, the same as for an untitled
    // window. The reply is the number of characters copied, without the terminator, so longer
    // texts are cut to 1023.
    if (!::SendMessageTimeoutW(hWnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, &got))
        return std::wstring();
    return std::wstring(buf, got);
}

std::wstring ClassOf(HWND hWnd)
{
    wchar_t buf[256] = {};
    int n = ::GetClassNameW(hWnd, buf, 256);
    return std::wstring(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

namespace {
struct WindowsOfProcess { DWORD pid; bool hiddenToo; std::vector<HWND> found; };

BOOL CALLBACK CollectWindowOfProcess(HWND h, LPARAM lp)
{
    // lp points at a struct on the caller's stack, which is sound because EnumWindows returns only
    // after the last callback.
    auto* c = reinterpret_cast<WindowsOfProcess*>(lp);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(h, &owner);
    if (owner == c->pid && (c->hiddenToo || ::IsWindowVisible(h)))
        c->found.push_back(h);
    // FALSE would end the enumeration at this window.
    return TRUE;
}
}

std::vector<HWND> TopWindows(DWORD pid)
{
    WindowsOfProcess ctx{pid, false, {}};
    ::EnumWindows(&CollectWindowOfProcess, reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

HWND FindWindowOf(DWORD pid, const std::wstring& title)
{
    WindowsOfProcess ctx{pid, true, {}};
    ::EnumWindows(&CollectWindowOfProcess, reinterpret_cast<LPARAM>(&ctx));
    for (HWND h : ctx.found)
        if (TextOf(h) == title)
            return h;
    return nullptr;
}

std::vector<HWND> Children(HWND hWnd)
{
    std::vector<HWND> out;
    // Walks direct children only; controls nested deeper are not reached.
    for (HWND c = ::GetWindow(hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
        out.push_back(c);
    return out;
}

std::wstring MessageBoxText(HWND box)
{
    // A window without this control yields an empty string, which is how WaitExitWatchingBoxes
    // tells message boxes from other windows.
    HWND text = ::GetDlgItem(box, 0xFFFF);
    return text ? TextOf(text) : std::wstring();
}

bool MessageBoxHasIcon(HWND box)
{
    // SS_TYPEMASK drops the other style bits, so a flag such as SS_NOTIFY does not hide an icon
    // control.
    for (HWND c : Children(box)) {
        // A box without an icon still has its icon control, visible but empty.
        if (ClassOf(c) == L"Static" && (::GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON
            && ::IsWindowVisible(c) && ::SendMessageW(c, STM_GETICON, 0, 0) != 0)
            return true;
    }
    return false;
}

// The command is posted, not sent, so true means the button was found, not that the dialog has
// acted on it. Wait for the effect afterwards, for example with WaitFor.
bool PressButton(HWND dlg, const std::wstring& text)
{
    for (HWND c : Children(dlg)) {
        if (ClassOf(c) == L"Button" && TextOf(c) == text) {
            // A command from the button, as a click delivers it.
            ::PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(c), BN_CLICKED), reinterpret_cast<LPARAM>(c));
            return true;
        }
    }
    return false;
}

// The condition is tested before the clock, so a timeout of 0 still tests it once, and the last
// sleep is followed by one more test. Time spent inside pred is not interrupted and can overrun
// the limit.
bool WaitFor(const std::function<bool()>& pred, DWORD timeoutMs)
{
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;) {
        if (pred())
            return true;
        if (::GetTickCount64() >= end)
            return false;
        ::Sleep(20);
    }
}

Process::~Process()
{
    // TerminateProcess returns before the process is gone; the wait gives it up to five seconds to
    // let go of its files. Exit code 99 tells this ending from Kill's 9.
    if (Running()) {
        ::TerminateProcess(m_process, 99);
        ::WaitForSingleObject(m_process, 5000);
    }
    ::CloseHandle(m_process);
}

bool Process::WaitExit(DWORD timeoutMs)
{
    return ::WaitForSingleObject(m_process, timeoutMs) == WAIT_OBJECT_0;
}

bool Process::Running() const
{
    return ::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

DWORD Process::ExitCode() const
{
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(m_process, &code);
    return code;
}

// Adds to boxes without resetting it, so the caller sets the starting value. The 20 ms wait on the
// process also paces the polling.
bool Process::WaitExitWatchingBoxes(DWORD timeoutMs, int& boxes)
{
    std::vector<HWND> seen;
    const DWORD start = ::GetTickCount();
    while (::WaitForSingleObject(m_process, 20) == WAIT_TIMEOUT) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 0x20, that is 32 ms.
        if (::GetTickCount() - start > timeoutMs)
            return false;
        for (HWND h : TopWindows(m_pid)) {
            // A window enters seen only once it has text, so a box caught before its text is set
            // is looked at again next round, and each handle counts once.
            if (std::find(seen.begin(), seen.end(), h) == seen.end() && !MessageBoxText(h).empty()) {
                seen.push_back(h);
                ++boxes;
            }
        }
    }
    return true;
}

std::vector<std::wstring> Process::Modules() const
{
    std::vector<HMODULE> modules(256);
    DWORD bytes = 0;
    // The call succeeds even when the array is too small and reports the bytes needed. With 8-byte
    // handles, 300 modules need 2400 bytes against the 2048 of 256 entries, so the array grows to
    // 300 and the list is read again.
    while (::K32EnumProcessModules(m_process, modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &bytes) &&
           bytes > modules.size() * sizeof(HMODULE))
        modules.resize(bytes / sizeof(HMODULE));
    modules.resize(bytes / sizeof(HMODULE));
    std::vector<std::wstring> paths;
    for (HMODULE m : modules) {
        wchar_t path[MAX_PATH * 4];
        const DWORD n = ::K32GetModuleFileNameExW(m_process, m, path, ARRAYSIZE(path));
        if (n != 0)
            paths.emplace_back(path, n);
    }
    return paths;
}

// Lists the windows afresh on each poll, so pred may see the same window many times and must bear
// being repeated.
HWND Process::WaitWindowIf(const std::function<bool(HWND)>& pred, DWORD timeoutMs)
{
    HWND found = nullptr;
    WaitFor([&] {
        for (HWND h : TopWindows(m_pid))
            if (pred(h)) { found = h; return true; }
        return false;
    }, timeoutMs);
    return found;
}

HWND Process::WaitWindow(const std::wstring& title, DWORD timeoutMs)
{
    return WaitWindowIf([&](HWND h) { return title.empty() || TextOf(h) == title; }, timeoutMs);
}

namespace {
std::wstring UniqueTempFolder()
{
    wchar_t tmp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, tmp);
    wchar_t name[128];
    std::swprintf(name, 128, L"kv station \u00e9t\u00e9 %lu-%lu", ::GetCurrentProcessId(), ::GetTickCount());
    return std::wstring(tmp) + name;
}

void RemoveTree(const std::wstring& folder)
{
    // The added null and the one c_str() supplies end the list; with one alone the shell would
    // read on past the path.
    std::wstring from = folder + L'\0';   // double-terminated list
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    // No prompt or error box may appear, since nobody is there to answer it. Without FOF_ALLOWUNDO
    // the files are deleted outright, not moved to the recycle bin.
    op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    ::SHFileOperationW(&op);
}

// Every program with the station kit has a %ProgramData% of its own, and so
// have the stations it starts, which inherit it: the product keeps its outbox
// there, and test programs that run at once under one Wine prefix must never
// send each other's records.
struct OwnProgramData {
    // Empty when no folder was made, so the destructor removes only what the constructor created.
    std::wstring folder;
    OwnProgramData()
    {
        wchar_t temp[MAX_PATH] = {};
        const DWORD n = ::GetTempPathW(MAX_PATH, temp);
        // A result of MAX_PATH or more is the size needed, not a length written.
        if (n == 0 || n >= MAX_PATH)
            return;
        folder = std::wstring(temp) + L"kv-programdata-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(::GetTickCount64());
        if (::CreateDirectoryW(folder.c_str(), nullptr))
            ::SetEnvironmentVariableW(L"ProgramData", folder.c_str());
        else
            folder.clear();
    }
    ~OwnProgramData()
    {
        if (!folder.empty())
            RemoveTree(folder);
    }
};

// Built during static initialisation, so the variable is set before tests launch anything, and
// removed at program exit.
const OwnProgramData g_programData;
}

Station::Station() : m_folder(UniqueTempFolder())
{
    ::CreateDirectoryW(m_folder.c_str(), nullptr);
    m_device = std::make_unique<devsim::SimDevice>(m_folder + L"\\device");
    m_device->UseForThisProcess();
}

Station::~Station()
{
    // Left to itself the member would be destroyed after this body, when its folder had already
    // been deleted.
    m_device.reset();
    RemoveTree(m_folder);
}

namespace {
// A station that could not be laid out fails later, far from the cause: say it here.
void CopyOrSay(const std::wstring& from, const std::wstring& to)
{
    // FALSE lets the copy replace an existing file, so a second InstallSimulator can swap the
    // variant.
    if (!::CopyFileW(from.c_str(), to.c_str(), FALSE))
        std::fprintf(stderr, "station: copying %ls to %ls failed, error %lu\n", from.c_str(), to.c_str(),
                     ::GetLastError());
}
}

void Station::InstallProduct()
{
    // KV_PRODUCT_EXE must be a wide string literal to convert to std::wstring.
    CopyOrSay(KV_PRODUCT_EXE, PathOf(L"Smpl_Kelvane.exe"));
}

void Station::InstallSimulator(devsim::Variant variant)
{
    CopyOrSay(devsim::SimulatorDllPath(variant), PathOf(L"Kelvane.dll"));
}

void Station::MakeDir(const std::wstring& relative) const
{
    ::CreateDirectoryW(PathOf(relative).c_str(), nullptr);
}

namespace {
void PutBytes(const std::wstring& path, const std::string& bytes, bool append)
{
    // FILE_APPEND_DATA without general write access puts the bytes at the file's end, while
    // CREATE_ALWAYS empties an existing file first. Neither creates folders, so call MakeDir
    // beforehand.
    HANDLE h = ::CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, 0, nullptr,
                             append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(h);
}
}

void Station::WriteFile(const std::wstring& relative, const std::string& bytes) const
{
    PutBytes(PathOf(relative), bytes, false);
}

void Station::AppendFile(const std::wstring& relative, const std::string& bytes) const
{
    PutBytes(PathOf(relative), bytes, true);
}

void Station::LayOutImages(const std::string& loader, const std::string& writer, const std::string& disk) const
{
    // The File_name entries must match the names written below; the ini does not name the folders
    // or disk.fsf.
    WriteFile(L"usbubp.ini",
              "[USBUBP_DEF]\r\nADDRESS=0xFFE7A000\r\n"
              "[USB_UBP]\r\nentry=Loader\r\n[Loader]\r\nDescription=USB loader\r\nFile_name=loader.bin\r\n"
              "[Writer]\r\nw0=SpiWriter\r\n"
              "[SpiWriter]\r\nDescription=SPI0 writer\r\nFile_name=writer.bin\r\nProperty=1\r\nAddress=30000\r\n");
    MakeDir(L"USBUBP");
    MakeDir(L"ImageWriter");
    MakeDir(L"output");
    WriteFile(L"USBUBP\\loader.bin", loader);
    WriteFile(L"ImageWriter\\writer.bin", writer);
    WriteFile(L"output\\disk.fsf", disk);
}

std::unique_ptr<Process> Station::Launch(const std::wstring& currentDir, const std::wstring& args, int show,
                                        const std::function<void(DWORD thread)>& beforeStart) const
{
    std::wstring exe = PathOf(L"Smpl_Kelvane.exe");
    // The station's path holds spaces, hence the quotes. args goes in as given, so callers quote
    // their own.
    std::wstring cmd = L"\"" + exe + L"\"";
    if (!args.empty())
        cmd += L" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // 0 is SW_HIDE, a real request, so only a negative value means none; without the flag
    // wShowWindow is ignored.
    if (show >= 0) {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = static_cast<WORD>(show);
    }
    PROCESS_INFORMATION pi{};
    const std::wstring& cwd = currentDir.empty() ? m_folder : currentDir;
    const DWORD flags = beforeStart ? CREATE_SUSPENDED : 0;
    // Wine now and then refuses a start under load with an internal error,
    // before any of the program runs: that start is made again, and said.
    BOOL started = FALSE;
    for (int attempt = 1; attempt <= 3 && !started; ++attempt) {
        // CreateProcessW may write into the command line, so it needs a modifiable buffer. The
        // null environment passes on this program's own, including its %ProgramData%.
        started = ::CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, flags, nullptr, cwd.c_str(), &si, &pi);
        // Read at once, because the printing below could change the last error.
        const DWORD error = started ? 0 : ::GetLastError();
        if (!started) {
            std::fprintf(stderr, "station: starting %ls in %ls failed, error %lu\n", cmd.c_str(), cwd.c_str(), error);
            // Other errors, such as a missing executable, would only repeat, so they end the loop
            // on the first attempt.
            if (error != ERROR_INTERNAL_ERROR)
                break;
            ::Sleep(500);
        }
    }
    if (!started)
        return nullptr;
    if (beforeStart) {
        // The first thread is still suspended here and runs only after the callback returns.
        beforeStart(pi.dwThreadId);
        ::ResumeThread(pi.hThread);
    }
    ::CloseHandle(pi.hThread);
    // Process takes over the process handle and closes it; the thread handle is no longer needed.
    return std::make_unique<Process>(pi.hProcess, pi.dwProcessId);
}

std::wstring DefaultOutbox()
{
    wchar_t folder[MAX_PATH] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"ProgramData", folder, MAX_PATH);
    // An unset variable gives 0 and an overlong one gives the size needed, say 300 against 260;
    // both leave the prefix empty.
    return std::wstring(folder, n < MAX_PATH ? n : 0) + L"\\Smpl_Kelvane\\outbox";
}

std::string PatternBytes(size_t size, unsigned seed)
{
    // Built from a range rather than a C string, so zero bytes in the pattern do not cut it short.
    const std::vector<unsigned char> bytes = devsim::Pattern(size, seed);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace station
