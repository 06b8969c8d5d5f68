/*
 * Finds the shared data folder from the environment, falls back on the shell, and trims the
 * result.
 */
#include "platform/knownfolder.h"
#include <windows.h>
#include <shlobj.h>

std::wstring ProgramDataFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = ::GetEnvironmentVariableW(L"ProgramData", &path[0], static_cast<DWORD>(path.size()));
    // A value that does not fit comes back as the size needed, terminator included.
    if (n >= path.size()) {
        path.resize(n);
        n = ::GetEnvironmentVariableW(L"ProgramData", &path[0], n);
    }
    if (n > 0 && n < path.size()) {
        path.resize(n);
    } else {
        path.assign(MAX_PATH, L'\0');
        if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, &path[0])))
            return std::wstring();
        path.resize(wcslen(path.c_str()));
    }
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}
