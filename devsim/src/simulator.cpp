/*
 * Wraps each device call in the same steps: block if asked, take the lock, start on first use,
 * wait out the latency, let the device answer or inject a fault, then log the result. Program and
 * Read also hold the call back to the throughput cap. The call counters that decide when a fault
 * strikes, the settings and the device state are shared by the entry points and are touched under
 * the lock. Loading and unloading come in by their own methods and can write a log line too.
 */
#include "simulator.h"

#include "layout.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace devsim {
namespace {

// Looks the module up by an address within it, so the result is the DLL's own folder and not that
// of the executable that loaded it. Falls back to the current directory when a lookup fails.
std::wstring ModuleFolder()
{
    static const int anchor = 0; // any address inside this DLL
    HMODULE self = nullptr;
    // With the reference count left unchanged, this lookup does not keep the DLL loaded after the
    // host's FreeLibrary.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&anchor), &self))
        return L".";
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0)
            return L".";
        // A path that does not fit is cut and the buffer size is returned, so a result equal to
        // the size means try again with double the room: 260, then 520.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::wstring::size_type slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring EnvironmentFolder()
{
    const wchar_t* name = kFolderVariable;
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    // The size includes the terminator: 0 means the variable is unset and 1 that it is empty. Both
    // make Folder fall back to the folder beside the DLL.
    if (size <= 1)
        return {};
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, &value[0], size);
    // On success the second call returns the length without the terminator, which is below size.
    // If the variable grew between the two calls, the result is not below size and the value is
    // treated as unset.
    value.resize(n < size ? n : 0);
    return value;
}

// Makes the path absolute, so that once Start has stored it, a later change of current directory
// cannot move the device files. If the system cannot resolve the path, it is returned unchanged.
std::wstring FullPath(const std::wstring& path)
{
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    if (n == 0 || n >= size)
        return path;
    full.resize(n);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/'))
        full.pop_back();
    return full;
}

// Dialog windows of this process that still exist. Looked up in user32 only
// if the process has loaded it: the simulator imports kernel32 alone, and a
// process without user32 has no windows.
unsigned DialogsOfThisProcess()
{
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32)
        return 0;
    using FindWindowExFn = HWND(WINAPI*)(HWND, HWND, LPCWSTR, LPCWSTR);
    using ThreadProcessIdFn = DWORD(WINAPI*)(HWND, LPDWORD);
    const auto findWindowEx = reinterpret_cast<FindWindowExFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "FindWindowExW")));
    const auto threadProcessId = reinterpret_cast<ThreadProcessIdFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetWindowThreadProcessId")));
    if (!findWindowEx || !threadProcessId)
        return 0;
    unsigned count = 0;
    // With no parent given, the search runs over top-level windows of every process, each step
    // continuing after the window found last; the process id then picks out our own.
    for (HWND w = findWindowEx(nullptr, nullptr, L"#32770", nullptr); w;
         w = findWindowEx(nullptr, w, L"#32770", nullptr)) {
        DWORD pid = 0;
        threadProcessId(w, &pid);
        count += pid == GetCurrentProcessId();
    }
    return count;
}

} // namespace

std::wstring Simulator::Folder()
{
    const std::wstring folder = EnvironmentFolder();
    return FullPath(folder.empty() ? ModuleFolder() + L"\\device" : folder);
}

void Simulator::Start()
{
    // Set before the work, so if a later step throws, the following calls go on with what was set
    // up instead of running Start again. The caller must hold the lock.
    started_ = true;
    const std::wstring folder = Folder();
    CreateFolders(folder);
    device_.SetFolder(folder);
    // The settings come before the log, since they decide whether it is opened.
    settings_ = Settings::Load(folder + kSettingsFile);
    if (settings_.log)
        log_.Open(folder + kLogFile);
}

void Simulator::Unloading()
{
    Lock hold(lock_);
    // A load without a call leaves no trace unless the line is asked for.
    if (!started_ && !Settings::Load(Folder() + kSettingsFile).logUnload)
        return;
    // Start has to run even this late, because it is what opens the log and fills settings_.
    if (!started_)
        Start();
    if (settings_.logUnload)
        log_.Write("Unload %u -> 0", DialogsOfThisProcess());
}

void Simulator::Attached()
{
    Lock hold(lock_);
    // Reads the file into a temporary instead of calling Start, so a load that logs nothing
    // creates no folder and leaves the choice of folder open until the first call. With the line
    // switched on, the folder is fixed at load time.
    if (!Settings::Load(Folder() + kSettingsFile).logAttach)
        return;
    Start();
    log_.Write("Attach -> 0");
}

void Simulator::BlockIfAsked(const char* name, const char* argsFormat, ...)
{
    {
        Lock hold(lock_);
        if (!started_)
            Start();
        // Hits comes last because it counts: calls to other entry points must not advance the
        // number. With block_at 2 and block_entry TQ38M61Read, the second Read blocks however many
        // Program calls came between.
        if (settings_.blockAt == 0 || (!settings_.blockEntry.empty() && settings_.blockEntry != name) ||
            !Hits(blockable_, settings_.blockAt))
            return;
        char args[96];
        va_list list;
        va_start(list, argsFormat);
        std::vsnprintf(args, sizeof args, argsFormat, list);
        va_end(list);
        log_.Write("%s%s BLOCKED", name, args);
    }
    for (;;)
        Sleep(INFINITE);
}

std::int64_t Simulator::BeginCall()
{
    if (!started_)
        Start();
    // The wait happens with the lock held, so other calls queue behind it. The time returned is
    // taken afterwards, which keeps latency out of the throughput budget.
    if (settings_.latencyMs != 0)
        pacer_.WaitUntil(pacer_.Now() + pacer_.TicksFor(settings_.latencyMs / 1e3));
    return pacer_.Now();
}

void Simulator::PaceData(std::int64_t workStart, DWORD count) const
{
    if (settings_.throughputMBps == 0)
        return;
    // The deadline counts from the start of the work: 65536 bytes at 20 MB/s may take 3.2768 ms,
    // and file access that has already used 3 ms leaves 0.2768 ms to wait. Slower work adds no
    // delay.
    pacer_.WaitUntil(workStart + pacer_.TicksFor(count / (settings_.throughputMBps * 1e6)));
}

int Simulator::Open()
{
    // PureOpen advances the same counter, so with two refusals any mix of the two calls uses them
    // up. A refused call does not reach the device, whose state stays as it was.
    return Plain("TQ38M61Open", [this] { return ++opens_ <= settings_.openRefusals ? kInjected : device_.Open(); });
}

int Simulator::PureOpen()
{
    return Plain("TQ38M61PureOpen", [this] { return ++opens_ <= settings_.openRefusals ? kInjected : device_.PureOpen(); });
}

int Simulator::Close()
{
    return Plain("TQ38M61Close", [this] { return device_.Close(); });
}

int Simulator::Program(DWORD address, const unsigned char* data, DWORD count, DWORD* transferred)
{
    BlockIfAsked("TQ38M61Program", " 0x%08X %u", static_cast<unsigned>(address), static_cast<unsigned>(count));
    Lock hold(lock_);
    const std::int64_t start = BeginCall();
    // Calls are counted before their arguments are looked at, so rejected ones count too. The
    // first call is number 1, which is why a setting of 0 leaves the fault off.
    const bool fail = Hits(programs_, settings_.programFailAt);
    // Read shares this counter: after one Program and one Read, the next call of either kind is
    // number 3.
    const bool shortCount = Hits(dataCalls_, settings_.shortCountAt);
    int answer = kBadArgument;
    DWORD done = 0;
    if (transferred != nullptr) {
        answer = fail ? kInjected : device_.Program(address, data, count);
        // The device was given the whole buffer; the short count is false only in what is
        // reported.
        if (answer == kOk)
            done = shortCount ? count - 1 : count;
    }
    PaceData(start, count);
    if (transferred != nullptr)
        *transferred = done;
    log_.Write("TQ38M61Program 0x%08X %u -> %d %u", static_cast<unsigned>(address),
               static_cast<unsigned>(count), answer, static_cast<unsigned>(done));
    return answer;
}

int Simulator::Read(DWORD sector, unsigned char* buffer, DWORD count, DWORD* transferred)
{
    BlockIfAsked("TQ38M61Read", " 0x%08X %u", static_cast<unsigned>(sector), static_cast<unsigned>(count));
    Lock hold(lock_);
    const std::int64_t start = BeginCall();
    // Has to run before the two failure checks below, because it advances reads_ and they compare
    // reads_ directly.
    const bool corrupt = Hits(reads_, settings_.corruptReadAt);
    const bool shortCount = Hits(dataCalls_, settings_.shortCountAt);
    // A dropped link: the call fails and leaves the caller's buffer and count as they were.
    if (reads_ == settings_.readUntouchedAt) {
        // A count of 0 puts the deadline at the start of the work, so the failed call is not
        // slowed by the throughput cap.
        PaceData(start, 0);
        log_.Write("TQ38M61Read 0x%08X %u -> %d", static_cast<unsigned>(sector), static_cast<unsigned>(count),
                   kInjected);
        return kInjected;
    }
    // A library that fails the call yet reports the whole count done.
    if (reads_ == settings_.readFailCountAt) {
        PaceData(start, 0);
        if (transferred != nullptr)
            *transferred = count;
        log_.Write("TQ38M61Read 0x%08X %u -> %d %u", static_cast<unsigned>(sector), static_cast<unsigned>(count),
                   kInjected, static_cast<unsigned>(count));
        return kInjected;
    }
    int answer = kBadArgument;
    DWORD done = 0;
    if (transferred != nullptr) {
        answer = device_.Read(sector, buffer, count);
        if (answer == kOk) {
            done = shortCount ? count - 1 : count;
            // Inverting all eight bits guarantees a changed byte; in a 512-byte read it is the one
            // at index 256. An empty read is left out because the device accepts a null buffer for
            // it.
            if (corrupt && count != 0)
                buffer[count / 2] ^= 0xFF;
        }
    }
    PaceData(start, count);
    if (transferred != nullptr)
        *transferred = done;
    log_.Write("TQ38M61Read 0x%08X %u -> %d %u", static_cast<unsigned>(sector),
               static_cast<unsigned>(count), answer, static_cast<unsigned>(done));
    return answer;
}

int Simulator::JmpAndRun(DWORD reserved1, DWORD reserved2, DWORD loadAddress)
{
    BlockIfAsked("TQ38M61JmpAndRun", " 0x%08X 0x%08X 0x%08X", static_cast<unsigned>(reserved1),
                 static_cast<unsigned>(reserved2), static_cast<unsigned>(loadAddress));
    Lock hold(lock_);
    BeginCall();
    // A configured answer replaces the device call, so the boot link stays open and the loaded
    // ranges remain.
    const int answer = settings_.jmpAndRunAnswer != 0 ? static_cast<int>(settings_.jmpAndRunAnswer)
                                                      : device_.JmpAndRun(reserved1, reserved2, loadAddress);
    log_.Write("TQ38M61JmpAndRun 0x%08X 0x%08X 0x%08X -> %d", static_cast<unsigned>(reserved1),
               static_cast<unsigned>(reserved2), static_cast<unsigned>(loadAddress), answer);
    return answer;
}

int Simulator::InitFlash()
{
    return Plain("TQ38M61InitFlash", [this] { return settings_.initFlashFail ? kInjected : device_.InitFlash(); });
}

int Simulator::SetMode(DWORD mode, DWORD sector)
{
    BlockIfAsked("TQ38M61SetUSBUBPMode", " %u 0x%08X", static_cast<unsigned>(mode), static_cast<unsigned>(sector));
    Lock hold(lock_);
    BeginCall();
    const int answer = device_.SetMode(mode);
    log_.Write("TQ38M61SetUSBUBPMode %u 0x%08X -> %d", static_cast<unsigned>(mode),
               static_cast<unsigned>(sector), answer);
    return answer;
}

int Simulator::OpenSession()
{
    return Plain("TQ38M61OpenUSBUBP", [this] { return device_.OpenSession(); });
}

int Simulator::CloseSession()
{
    return Plain("TQ38M61CloseUSBUBP", [this] { return device_.CloseSession(); });
}

} // namespace devsim
