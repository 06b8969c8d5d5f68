// Full paths read whole whatever their length: the running executable's, its
// folder's, and any path's as the system completes it.
#pragma once
#include <string>
#include "platform/cstring.h"

// Full path of the module (null: the executable). Never cut at MAX_PATH: the
// buffer grows until the path fits. Empty only if the system call fails.
CString GetModuleFullPath(HMODULE hModule = nullptr);

// The executable's folder followed by one backslash: the path cut before its
// last backslash (nothing when there is none), then a backslash.
CString GetExecutableFolder();

// The path made full against the current folder (GetFullPathNameW); the path
// as given when the system cannot.
std::wstring FullPathName(const std::wstring& path);
