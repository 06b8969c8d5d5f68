// The system's own sentence for an error code (FormatMessageW), without the
// line break it ends with; "Error N" when the system has none.
#pragma once
#include <windows.h>
#include <string>

std::wstring SystemMessage(DWORD code);
