// The machine-wide folder for programs' data, shared by every account.
#pragma once
#include <string>

// %ProgramData% (what Windows sets for every process, which a test may
// point elsewhere), else the shell's common application data folder; no
// trailing backslash. Empty when neither is known.
std::wstring ProgramDataFolder();
