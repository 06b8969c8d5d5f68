// The shift report as one HTML document: inline CSS and SVG, no script and
// nothing fetched (a Content-Security-Policy says so to the browser), every
// journal value escaped, printable on A4 landscape with each chart on a page
// of its own.
#pragma once
#include <string>
#include <vector>
#include "report/shiftfigures.h"

struct ReportMeta {
    ULONGLONG madeUtc = 0;                 // FILETIME ticks
    std::string madeOn;                    // the PC's name, UTF-8
    std::vector<std::string> journals;     // the journals read, UTF-8
};

// At most this many failed runs are listed; the rest are counted.
constexpr size_t kMostFailedRows = 500;

std::string ShiftReportHtml(const ShiftFigures& f, const ReportMeta& meta);
