/*
 * Asks Windows for whole paths, growing the buffer by retry for modules and measuring first for
 * other paths.
 */
#include "platform/modulepath.h"
#include <vector>

CString GetModuleFullPath(HMODULE hModule)
{
    // Long-path names can reach 32,767 characters.
    for (DWORD size = MAX_PATH; size <= 65536; size *= 2) {
        std::vector<wchar_t> buf(size);
        DWORD n = ::GetModuleFileNameW(hModule, buf.data(), size);
        if (n == 0)
            return CString();
        if (n < size)   // a cut path comes back as exactly size characters
            return CString(buf.data(), n);
    }
    return CString();
}

CString GetExecutableFolder()
{
    CString path = GetModuleFullPath();
    int cut = path.ReverseFind(L'\\');
    return (cut < 0 ? CString() : path.Left(cut)) + L'\\';
}

std::wstring FullPathName(const std::wstring& path)
{
    // With no buffer the call returns the size needed, terminator included; the second call
    // returns the length without it.
    const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return path;
    std::wstring full(n, L'\0');
    const DWORD got = ::GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    // A result that no longer fits, as after a change of current folder, is dropped and the given
    // path returned.
    full.resize(got < n ? got : 0);
    return full.empty() ? path : full;
}
