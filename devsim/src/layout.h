// The device folder as the simulator and its test kit both see it: where it is
// named from, the files in it, and how it is made.
#pragma once

#include <windows.h>

#include <string>

namespace devsim {

inline constexpr wchar_t kFolderVariable[] = L"KELVANE_SIM_DIR";
inline constexpr wchar_t kMemoryFile[] = L"\\memory.bin";
inline constexpr wchar_t kBootFile[] = L"\\boot.bin";
inline constexpr wchar_t kUserDiskFile[] = L"\\userdisk.bin";
inline constexpr wchar_t kLogFile[] = L"\\calls.log";
inline constexpr wchar_t kSettingsFile[] = L"\\sim.ini";

// Creates the folder and any missing parents; failures show up later, when a
// file in it cannot be opened.
inline void CreateFolders(const std::wstring& folder)
{
    for (std::wstring::size_type i = folder.find_first_of(L"\\/", 3); i != std::wstring::npos;
         i = folder.find_first_of(L"\\/", i + 1))
        CreateDirectoryW(folder.substr(0, i).c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
}

} // namespace devsim
