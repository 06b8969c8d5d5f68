// The system's own sentence for an error code, as FormatMessageW gives it.
#pragma once
#include <windows.h>
#include <string>

// Without the trailing line break; "Error N." when the system has no text.
std::wstring SystemMessage(DWORD error);
