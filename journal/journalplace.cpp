/*
 * Turns the settings of an ini file into absolute folders and two flags. ReadJournalPlace looks
 * for the section, then reads three values through one buffer, and FolderOf resolves the two that
 * are folders against the executable's folder. DefaultJournalPlace gives the fallbacks without
 * reading the file.
 */
#include "journal/journalplace.h"
#include <windows.h>
#include <cwctype>
#include <vector>
#include "journal/outbox.h"
#include "platform/modulepath.h"

namespace {

bool HasSection(const std::wstring& iniPath, const wchar_t* section)
{
    // An empty section has no keys to read: only the list of names shows it.
    std::vector<wchar_t> names(4096);
    for (;;) {
        const DWORD size = static_cast<DWORD>(names.size());
        const DWORD n = ::GetPrivateProfileSectionNamesW(names.data(), size, iniPath.c_str());
        // A list that does not fit returns size - 2: 4094 for 4096 characters, so the buffer
        // doubles to 8192 and the call is repeated. Growth ends at 16,777,216 characters.
        if (n + 2 < size || size >= (1u << 24))
            break;
        names.assign(names.size() * 2, L'\0');
    }
    // Each name ends with a null and the list with one more, so an empty name marks its end.
    for (const wchar_t* p = names.data(); *p; p += std::wcslen(p) + 1)
        if (::CompareStringOrdinal(p, -1, section, -1, TRUE) == CSTR_EQUAL)
            return true;
    return false;
}

bool IsSlash(wchar_t ch)
{
    return ch == L'\\' || ch == L'/';
}

// "C:" or "\\server\share" of a folder; empty when it has neither.
std::wstring RootOf(const std::wstring& folder)
{
    if (folder.size() >= 2 && folder[1] == L':')
        return folder.substr(0, 2);
    if (folder.size() >= 2 && IsSlash(folder[0]) && IsSlash(folder[1])) {
        // The second separator after the leading pair ends the share: \\srv\share\bin gives
        // \\srv\share. Without one, cut is npos and the whole folder is the root.
        size_t cut = folder.find_first_of(L"\\/", 2);
        if (cut != std::wstring::npos)
            cut = folder.find_first_of(L"\\/", cut + 1);
        return folder.substr(0, cut);
    }
    return std::wstring();
}

}  // namespace

namespace {

// A folder as usbubp.ini writes it (quotes removed; empty for fallback), made absolute.
std::wstring FolderOf(std::wstring value, const std::wstring& exeFolder, const wchar_t* fallback = L"logs")
{
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
        value = value.substr(1, value.size() - 2);
    // Tested after the quotes are gone, so a value of just "" also takes the fallback.
    if (value.empty())
        value = fallback;

    std::wstring base = exeFolder;
    // Trailing slashes go first, so the join below adds exactly one.
    while (!base.empty() && IsSlash(base.back()))
        base.pop_back();

    std::wstring path;
    const bool drive = value.size() >= 2 && std::iswalpha(value[0]) && value[1] == L':';
    if (drive || (IsSlash(value[0]) && value.size() >= 2 && IsSlash(value[1])))
        path = value;                      // C:\..., \\server\share\...
    else if (IsSlash(value[0]))
        path = RootOf(base) + value;       // \... on the executable's drive or share
    else
        path = base + L'\\' + value;
    path = FullPathName(path);
    // The limit of three characters keeps the backslash of C:\, without which the path would no
    // longer name the drive's root.
    while (path.size() > 3 && IsSlash(path.back()))
        path.pop_back();
    return path;
}

}  // namespace

JournalPlace ReadJournalPlace(const std::wstring& iniPath, const std::wstring& exeFolder)
{
    JournalPlace place;
    place.kept = HasSection(iniPath, L"LOG");
    std::vector<wchar_t> buf(32768);
    ::GetPrivateProfileStringW(L"LOG", L"Folder", L"", buf.data(), static_cast<DWORD>(buf.size()), iniPath.c_str());
    place.folder = FolderOf(buf.data(), exeFolder);
    buf[0] = L'\0';
    ::GetPrivateProfileStringW(L"UPLINK", L"Outbox", L"", buf.data(), static_cast<DWORD>(buf.size()), iniPath.c_str());
    // Held in a local so that the pointer passed to FolderOf stays valid during the call.
    const std::wstring outbox = Outbox::DefaultFolder();
    place.outbox = FolderOf(buf.data(), exeFolder, outbox.c_str());
    buf[0] = L'\0';
    ::GetPrivateProfileStringW(L"DATABASE", L"Connection", L"", buf.data(), static_cast<DWORD>(buf.size()),
                               iniPath.c_str());
    // wcsspn counts the leading blanks; a value of two spaces leads to the null at index 2 and
    // counts as no connection.
    place.database = buf[std::wcsspn(buf.data(), L" \t")] != L'\0';
    return place;
}

JournalPlace DefaultJournalPlace(const std::wstring& exeFolder)
{
    JournalPlace place;
    place.kept = true;
    // An empty value makes FolderOf take its default, "logs".
    place.folder = FolderOf(std::wstring(), exeFolder);
    place.outbox = Outbox::DefaultFolder();
    return place;
}
