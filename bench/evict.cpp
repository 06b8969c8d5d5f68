#include "bench/evict.h"
#include <windows.h>
#include <string>

namespace bench {

namespace {

// The Linux path of a Windows one, as Wine maps it; empty outside Wine.
std::string UnixPath(const std::wstring& path)
{
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return std::string();
    char* unix = toUnix(path.c_str());
    if (!unix)
        return std::string();
    std::string out = unix;
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return out;
}

} // namespace

bool EvictFromCache(const std::wstring& path)
{
    const std::string unix = UnixPath(path);
    if (unix.empty())
        return false;
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, unix.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, unix.c_str(), -1, &wide[0], n);
    wide.resize(wide.size() - 1);
    // Started without a shell: the arguments are split at blanks outside
    // double quotes. Wine hands back no handle of a Linux process to wait
    // on, so the script leaves a file when it is done.
    if (wide.find(L'"') != std::wstring::npos)
        return false;
    const std::wstring done = path + L".evicted";
    ::DeleteFileW(done.c_str());
    std::wstring cmd = L"/usr/bin/python3 -c \"import os,sys; f=os.open(sys.argv[1], os.O_RDONLY); os.fsync(f); "
                       L"os.posix_fadvise(f, 0, 0, os.POSIX_FADV_DONTNEED); open(sys.argv[1] + '.evicted', 'w')\" \"" +
                       wide + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hThread)
        ::CloseHandle(pi.hThread);
    if (pi.hProcess)
        ::CloseHandle(pi.hProcess);
    for (int i = 0; i < 6000; ++i) {
        if (::DeleteFileW(done.c_str()))
            return true;
        ::Sleep(10);
    }
    return false;
}

} // namespace bench
