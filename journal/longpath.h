// The journal's file-system calls on paths of its folder, which may be
// longer than MAX_PATH (a deep folder, a share). The manifest does not opt in
// to long paths, so Windows takes such a path only in the \\?\ form: every
// call here gives its path in that form when it is long, and no call of the
// journal takes a path any other way.
#pragma once
#include <windows.h>
#include <string>

// The path as given when it is short enough for every call (a folder's path
// must stay under MAX_PATH - 12); otherwise made full, in the form that lifts
// the limit: \\?\C:\... or \\?\UNC\server\share\...
std::wstring LongForm(const std::wstring& path);

namespace longpath {

HANDLE Create(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
BOOL MakeDirectory(const std::wstring& path);
DWORD Attributes(const std::wstring& path);
HANDLE FindFirst(const std::wstring& pattern, WIN32_FIND_DATAW* found);
BOOL Remove(const std::wstring& path);

// The Win32 calls the functions above end in. A test puts its own in to see
// the path each receives; null puts Win32's back.
struct Calls {
    HANDLE(WINAPI* createFile)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI* createDirectory)(LPCWSTR, LPSECURITY_ATTRIBUTES);
    DWORD(WINAPI* getFileAttributes)(LPCWSTR);
    HANDLE(WINAPI* findFirstFile)(LPCWSTR, LPWIN32_FIND_DATAW);
    BOOL(WINAPI* deleteFile)(LPCWSTR);
};
void SetCallsForTests(const Calls* calls);

}  // namespace longpath
