/*
 * Gives a test its own device folder and reads back what the simulator left there. A test makes a
 * SimDevice, points the environment variable at it and writes settings, then loads and calls the
 * DLL; the simulator takes up folder and settings at its first call, or at load when the attach
 * line is asked for, so later changes wait for the next load. Log lines are parsed into calls, and
 * area files are read while the simulator may still have them open. The destructor removes the
 * folder again.
 */
#include "devsim/testkit/simdevice.h"

#include "devsim/src/layout.h"
#include "devsim/src/winhandle.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace devsim {
namespace {

// Search handles must be closed with FindClose, not CloseHandle, so FileHandle cannot own them.
class FindHandle {
public:
    explicit FindHandle(HANDLE h) : h_(h) {}
    ~FindHandle()
    {
        if (h_ != INVALID_HANDLE_VALUE)
            FindClose(h_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE Get() const { return h_; }

private:
    HANDLE h_;
};

// Empties the folder but leaves it standing; a missing folder is simply nothing to do. Failures to
// delete are passed over.
void RemoveContents(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    FindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (find.Get() == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = folder + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The contents go first, because RemoveDirectoryW removes only empty directories.
            RemoveContents(path);
            RemoveDirectoryW(path.c_str());
        } else {
            // DeleteFileW refuses a read-only file, so the attributes are reset first.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    } while (FindNextFileW(find.Get(), &found));
}

std::wstring NewTempFolder()
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring base(temp, n);
    // GetTempPathW ends its result with a backslash and the folder name below adds its own.
    if (!base.empty() && base.back() == L'\\')
        base.pop_back();
    static LONG serial = 0;
    for (;;) {
        // The process id separates test processes running side by side, the serial number the
        // devices within one. If an earlier process with the same id left devsim-1234-1 behind,
        // the loop moves on to devsim-1234-2.
        const std::wstring folder = base + L"\\devsim-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(InterlockedIncrement(&serial));
        if (CreateDirectoryW(folder.c_str(), nullptr))
            return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return folder; // reported by the first test that needs a file in it
    }
}

// Sharing for write is needed because the simulator may still hold the file open for writing;
// without it this open would fail with a sharing violation.
FileHandle OpenShared(const std::wstring& path)
{
    return FileHandle(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The log mixes both notations: 0x0000001F and 31 give the same value. Text that is no number
// gives 0.
std::uint32_t ParseNumber(const std::string& token)
{
    if (token.compare(0, 2, "0x") == 0)
        return static_cast<std::uint32_t>(std::strtoul(token.c_str() + 2, nullptr, 16));
    return static_cast<std::uint32_t>(std::strtoul(token.c_str(), nullptr, 10));
}

// The line "TQ38M61Program 0x00001000 512 -> 0 512" gives that name, the arguments 4096 and 512,
// answer 0 and transferred 512. Parts a line lacks keep the defaults of LoggedCall.
LoggedCall ParseLine(const std::string& line)
{
    LoggedCall call;
    call.line = line;
    std::vector<std::string> tokens;
    for (std::string::size_type pos = 0; pos < line.size();) {
        const std::string::size_type end = line.find(' ', pos);
        const std::string::size_type stop = end == std::string::npos ? line.size() : end;
        // Repeated spaces produce no empty tokens, so the positions after the arrow stay reliable.
        if (stop > pos)
            tokens.push_back(line.substr(pos, stop - pos));
        pos = stop + 1;
    }
    if (tokens.empty())
        return call;
    call.name = tokens[0];
    std::size_t i = 1;
    for (; i < tokens.size() && tokens[i] != "->" && tokens[i] != "BLOCKED"; ++i)
        call.args.push_back(ParseNumber(tokens[i]));
    // A blocked call is logged before it would have been answered, so its line has no arrow; -1
    // stands in for the answer.
    if (i < tokens.size() && tokens[i] == "BLOCKED") {
        call.blocked = true;
        call.answer = -1;
        return call;
    }
    if (i + 1 < tokens.size())
        call.answer = static_cast<std::int32_t>(std::strtol(tokens[i + 1].c_str(), nullptr, 10));
    if (i + 2 < tokens.size())
        call.transferred = ParseNumber(tokens[i + 2]);
    return call;
}

} // namespace

std::wstring SimulatorDllPath(Variant variant)
{
    const std::wstring root = DEVSIM_DLL_ROOT;
    switch (variant) {
    case Variant::Cdecl:
        return root + L"\\cdecl\\Kelvane.dll";
    case Variant::Stdcall:
        return root + L"\\stdcall\\Kelvane.dll";
    case Variant::Missing:
        break;
    }
    return root + L"\\missing\\Kelvane.dll";
}

SimDevice::SimDevice() : folder_(NewTempFolder()) {}

SimDevice::SimDevice(std::wstring folder) : folder_(std::move(folder))
{
    // Whatever the given folder held before is deleted, so a fixed path starts each test empty.
    RemoveContents(folder_);
    CreateFolders(folder_);
}

SimDevice::~SimDevice()
{
    // A variable left pointing at a removed folder would steer a later
    // simulator, or a child process, into nowhere.
    wchar_t current[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(kFolderVariable, current, MAX_PATH);
    // The variable is cleared only while it still names this folder; another SimDevice may have
    // taken it over since. A value too long for the buffer is left alone.
    if (n > 0 && n < MAX_PATH && folder_ == current)
        SetEnvironmentVariableW(kFolderVariable, nullptr);
    RemoveContents(folder_);
    RemoveDirectoryW(folder_.c_str());
}

std::wstring SimDevice::PathOf(DeviceFile file) const
{
    switch (file) {
    case DeviceFile::Memory:
        return folder_ + kMemoryFile;
    case DeviceFile::BootArea:
        return folder_ + kBootFile;
    case DeviceFile::UserDisk:
        break;
    }
    return folder_ + kUserDiskFile;
}

void SimDevice::UseForThisProcess() const
{
    SetEnvironmentVariableW(kFolderVariable, folder_.c_str());
}

void SimDevice::SetSetting(const std::wstring& key, unsigned value) const
{
    WritePrivateProfileStringW(L"sim", key.c_str(), std::to_wstring(value).c_str(),
                               (folder_ + kSettingsFile).c_str());
}

void SimDevice::SetSetting(const std::wstring& key, const std::wstring& value) const
{
    WritePrivateProfileStringW(L"sim", key.c_str(), value.c_str(), (folder_ + kSettingsFile).c_str());
}

std::vector<LoggedCall> ReadCallLog(const std::wstring& path)
{
    std::vector<LoggedCall> calls;
    FileHandle file = OpenShared(path);
    if (!file.Valid())
        return calls;
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, so both tests are needed to end the
    // loop.
    while (ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr) && got != 0)
        text.append(chunk, got);
    for (std::string::size_type pos = 0; pos < text.size();) {
        std::string::size_type end = text.find('\n', pos);
        // A last line without a line feed is still parsed.
        if (end == std::string::npos)
            end = text.size();
        // An empty line also yields an entry, so indexes in the result match lines in the file.
        calls.push_back(ParseLine(text.substr(pos, end - pos)));
        pos = end + 1;
    }
    return calls;
}

// The same size and seed give the same bytes, and a shorter pattern is the beginning of a longer
// one with that seed. Seed 0 starts with 0xC6.
std::vector<unsigned char> Pattern(std::size_t size, std::uint32_t seed)
{
    std::vector<unsigned char> bytes(size, 0);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after a few steps, the lowest one
        // alternating, so the byte is taken from bits 16 to 23.
        b = static_cast<unsigned char>(x >> 16);
    }
    return bytes;
}

// Passing the number of lines seen so far as from returns just the new ones; a value past the end
// returns none.
std::vector<std::string> ReadCallLogLines(const std::wstring& path, std::size_t from)
{
    std::vector<std::string> lines;
    const std::vector<LoggedCall> calls = ReadCallLog(path);
    for (std::size_t i = from; i < calls.size(); ++i)
        lines.push_back(calls[i].line);
    return lines;
}

std::vector<LoggedCall> SimDevice::ReadLog() const
{
    return ReadCallLog(folder_ + kLogFile);
}

std::vector<std::string> SimDevice::ReadLogLines(std::size_t from) const
{
    return ReadCallLogLines(folder_ + kLogFile, from);
}

// The result has exactly count bytes. Those that could not be read, because the file is missing or
// ends early, are zero, so a caller cannot tell them from stored zeros.
std::vector<unsigned char> SimDevice::ReadBytes(DeviceFile which, std::uint64_t offset, std::size_t count) const
{
    std::vector<unsigned char> bytes(count, 0);
    FileHandle file = OpenShared(PathOf(which));
    if (!file.Valid())
        return bytes;
    std::size_t total = 0;
    while (total < count) {
        // On a handle opened without overlapped mode this structure just sets the read position,
        // split into halves: offset 0x100000200 becomes Offset 0x200 and OffsetHigh 1.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + total);
        at.OffsetHigh = static_cast<DWORD>((offset + total) >> 32);
        DWORD got = 0;
        if (!ReadFile(file.Get(), bytes.data() + total, static_cast<DWORD>(count - total), &got, &at) || got == 0)
            break;
        total += got;
    }
    return bytes;
}

} // namespace devsim
