#include "bench/evict.h"
#include <windows.h>
#include <cstdio>
#include <string>
#include "platform/handle.h"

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

bool EvictFromCache(const std::wstring& path, long long* resident)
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
    // The count is written beside and then renamed, so that the file, once
    // there, holds it whole.
    const std::wstring done = path + L".evicted";
    ::DeleteFileW(done.c_str());
    std::wstring cmd =
        L"/usr/bin/python3 -c \"import os,sys,shutil,subprocess; p=sys.argv[1]; f=os.open(p, os.O_RDONLY); "
        L"os.fsync(f); os.posix_fadvise(f, 0, 0, os.POSIX_FADV_DONTNEED); "
        L"r=subprocess.run(['fincore','-b','-n','-o','RES',p],capture_output=True,text=True).stdout.strip() "
        L"if shutil.which('fincore') else ''; "
        L"open(p + '.evicted.part', 'w').write(r or '-1'); os.replace(p + '.evicted.part', p + '.evicted')\" \"" +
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
        UniqueFile file(::CreateFileW(done.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            char text[32] = {};
            DWORD got = 0;
            ::ReadFile(file.get(), text, sizeof text - 1, &got, nullptr);
            file.reset();
            ::DeleteFileW(done.c_str());
            if (resident && std::sscanf(text, "%lld", resident) != 1)
                *resident = -1;
            return true;
        }
        ::Sleep(10);
    }
    return false;
}

} // namespace bench
