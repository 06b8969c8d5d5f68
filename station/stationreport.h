// The station window's "Shift report": today's report from the journal the
// window follows, written beside it (in %TEMP% when that folder cannot be
// written), then opened in the default browser.
#pragma once
#include <windows.h>
#include <string>
#include "report/shiftreport.h"

struct StationReport {
    std::wstring path;   // where it was written
    ShiftReportResult result = ShiftReportResult::reportUnwritable;
    std::wstring error;
};

// Makes the report of today until now; blocks (a pool thread calls it).
StationReport MakeStationReport(const std::wstring& journalFolder, const std::wstring& journalPath,
                                const std::wstring& station);

// Opens a written report with the program Windows has for .html. Tests name
// a file in KV_STATION_OPENED instead: the path is written there, nothing is
// started.
bool OpenReport(const std::wstring& path);
