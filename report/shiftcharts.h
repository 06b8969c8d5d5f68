// The shift report's five charts, each one inline <svg> sized to print whole
// on an A4 landscape page at its own size (so no text shrinks below 8 pt).
#pragma once
#include <string>
#include "report/shiftfigures.h"

// Runs verified and failed per hour (or day), one panel per station.
std::string BoardsPerHourChart(const ShiftFigures& f);
// The share of boards verified at their first run, per station per hour.
std::string FirstPassYieldChart(const ShiftFigures& f);
// Failures by stage and reason, most first, and their cumulative share.
std::string FailureParetoChart(const ShiftFigures& f);
// How long the runs took, with the median marked.
std::string CycleTimeChart(const ShiftFigures& f);
// The device's mean MB/s per stage, per station.
std::string DeviceSpeedChart(const ShiftFigures& f);

// How long a run took, as the station shows it, in UTF-8.
std::string DurationUtf8(unsigned long long ms);
