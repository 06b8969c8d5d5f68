/*
 * Asks Windows for the host name, the user and the file version of the running executable. Each
 * function returns an empty string when its query fails, so a caller gets no error to handle.
 */
#include "app/stationinfo.h"
#include <windows.h>
#include <lmcons.h>
#include <vector>
#include "platform/modulepath.h"

std::wstring StationName()
{
    // Tests play two stations on one PC under names of their own.
    wchar_t given[256] = {};
    const DWORD g = ::GetEnvironmentVariableW(L"KV_STATION_NAME", given, 256);
    // 0 means unset or empty, and 256 or more is the size needed for a value that did not fit;
    // both fall through to the host name.
    if (g > 0 && g < 256)
        return given;
    DWORD n = 0;
    ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &n);
    std::vector<wchar_t> name(n + 1, L'\0');
    if (n == 0 || !::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &n))
        return std::wstring();
    return name.data();
}

std::wstring UserName()
{
    wchar_t name[UNLEN + 1] = {};
    DWORD n = UNLEN + 1;
    return ::GetUserNameW(name, &n) ? name : L"";
}

std::wstring ToolVersion()
{
    const CString path = GetModuleFullPath(nullptr);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0)
        return std::wstring();
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!::GetFileVersionInfoW(path, 0, size, data.data()) ||
        !::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || len < sizeof *info)
        return std::wstring();
    // info points into data, which must outlive this line. Each DWORD holds two numbers, high word
    // first: 0x00010002 gives 1.2.
    return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
           std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionLS));
}
