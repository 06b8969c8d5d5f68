// Making the shift report: the journals read, the figures computed, the HTML
// written whole to its file (a temporary file beside it, then renamed, so no
// half-written report is ever left under its name).
#pragma once
#include <string>
#include <vector>
#include "report/shiftfigures.h"

struct ShiftReportRequest {
    std::vector<ShiftJournal> journals;
    ShiftRange range;
    std::wstring output;     // the report's path
    std::wstring madeOn;     // the PC's name, shown in the report
};

enum class ShiftReportResult { written, journalUnreadable, reportUnwritable };

// error: what went wrong, for a person (the file and the system's reason).
ShiftReportResult MakeShiftReport(const ShiftReportRequest& request, std::wstring& error);
