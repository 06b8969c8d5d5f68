// Rights of the local Users group on a folder: given, so that what one
// Windows account leaves there another may change and remove, and read back.
#pragma once
#include <windows.h>
#include <string>

// Adds to the folder's DACL an allow entry for BUILTIN\Users with modify
// rights (read, write, execute, delete), inherited by the files and folders
// made in it. ERROR_SUCCESS, or why not.
DWORD GrantUsersModify(const std::wstring& folder);

// Whether the folder's DACL lets BUILTIN\Users modify it and what is made in it
// (an allow entry with modify rights that files and folders inherit).
bool UsersMayModify(const std::wstring& folder);

// The same two on a DACL in memory: old with the entry added (LocalFree the
// result; null old is an empty DACL), and whether a DACL has it.
DWORD WithUsersModify(PACL old, PACL* merged);
bool LetsUsersModify(PACL acl);
