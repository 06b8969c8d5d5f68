// The running executable's full path and folder, read whole whatever its length.
#pragma once
#include "platform/cstring.h"

// Full path of the module (null: the executable). Never cut at MAX_PATH: the
// buffer grows until the path fits. Empty only if the system call fails.
CString GetModuleFullPath(HMODULE hModule = nullptr);

// The executable's folder followed by one backslash: the path cut before its
// last backslash (nothing when there is none), then a backslash.
CString GetExecutableFolder();
