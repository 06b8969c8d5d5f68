#include "journal/longpath.h"
#include "platform/modulepath.h"

namespace {

const longpath::Calls kWin32 = { ::CreateFileW, ::CreateDirectoryW, ::GetFileAttributesW, ::FindFirstFileW,
                                 ::DeleteFileW };
const longpath::Calls* g_calls = &kWin32;

bool IsSlash(wchar_t ch)
{
    return ch == L'\\' || ch == L'/';
}

}  // namespace

std::wstring LongForm(const std::wstring& path)
{
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return path;
    // The length that counts is the full path's ("." and ".." resolved,
    // slashes made backslashes), which is also the only form \\?\ takes.
    const std::wstring full = FullPathName(path);
    // 260 - 12 is 248: a full path of 247 characters stays plain, one of 248 gets the prefix. A
    // long spelling full of ".." parts is replaced by its short full form.
    if (full.size() < MAX_PATH - 12)
        return path.size() < MAX_PATH - 12 ? path : full;
    // \\server\share\a becomes \\?\UNC\server\share\a, without its two leading slashes.
    if (full.size() > 2 && IsSlash(full[0]) && IsSlash(full[1]))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

namespace longpath {

HANDLE Create(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    return g_calls->createFile(LongForm(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

BOOL MakeDirectory(const std::wstring& path)
{
    return g_calls->createDirectory(LongForm(path).c_str(), nullptr);
}

DWORD Attributes(const std::wstring& path)
{
    return g_calls->getFileAttributes(LongForm(path).c_str());
}

HANDLE FindFirst(const std::wstring& pattern, WIN32_FIND_DATAW* found)
{
    return g_calls->findFirstFile(LongForm(pattern).c_str(), found);
}

BOOL Remove(const std::wstring& path)
{
    return g_calls->deleteFile(LongForm(path).c_str());
}

// The table is kept by pointer, not copied, so it must outlive its use.
void SetCallsForTests(const Calls* calls)
{
    g_calls = calls ? calls : &kWin32;
}

}  // namespace longpath
