// /report=PATH: the shift report from the run journal, written to PATH, then
// the program ends. Reads the journal only: no library, no image, no pinned
// set, no box.
#pragma once
#include <string>
#include "app/switches.h"
#include "report/shiftfigures.h"

// The range the switches ask for, in UTC: /from= (default: today's local
// midnight) to /to= (a date alone: the end of that day; default: now).
// False when /to comes before /from.
bool ReportRange(const Switches& switches, ULONGLONG nowUtc, ShiftRange& range);

// folder: the executable's, ending in a backslash. Returns the exit code:
// 0 written; 8 /to before /from; 6 a journal that cannot be read; 10 the
// report that cannot be written.
int MakeReport(const Switches& switches, const std::wstring& folder);
