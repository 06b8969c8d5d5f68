// The PC's local time and UTC, as FILETIME ticks, through the time zone's own
// rules for the date in question (summer time included).
#pragma once
#include <windows.h>

// The local calendar time of a UTC moment; false when the system cannot say.
bool UtcToLocal(ULONGLONG utcTicks, SYSTEMTIME& local);
// The UTC moment of a local calendar time; false when the system cannot say.
bool LocalToUtc(const SYSTEMTIME& local, ULONGLONG& utcTicks);
// Now, UTC.
ULONGLONG UtcNowTicks();
