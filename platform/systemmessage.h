// The system's own sentence for an error code (FormatMessageW).
#pragma once
#include <windows.h>
#include <string>

// "The system cannot find the file specified." for 2; without the line break
// the system ends it with. "Error N." when the system has no text for it.
std::wstring SystemMessage(DWORD error);
