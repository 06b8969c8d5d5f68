// The PC's local time and UTC, as FILETIME ticks, through the time zone's own
// rules for the date in question (summer time included).
#pragma once
#include <windows.h>

inline ULONGLONG FileTimeTicks(const FILETIME& ft)
{
    return ULONGLONG{ ft.dwHighDateTime } << 32 | ft.dwLowDateTime;
}
inline FILETIME TicksFileTime(ULONGLONG ticks)
{
    return FILETIME{ static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32) };
}

// The local calendar time of a UTC moment; false when the system cannot say.
bool UtcToLocal(ULONGLONG utcTicks, SYSTEMTIME& local);
// The UTC moment of a local calendar time; false when the system cannot say.
bool LocalToUtc(const SYSTEMTIME& local, ULONGLONG& utcTicks);
// Now, UTC.
ULONGLONG UtcNowTicks();
// The local midnight that began the day of a UTC moment, in UTC; 0 when the
// system cannot say.
ULONGLONG LocalMidnightBefore(ULONGLONG utcTicks);

// UtcToLocal for many moments in a row: the zone's offset is asked once per
// quarter hour of UTC (no zone changes its offset in between), the rest is
// arithmetic.
class LocalTimes {
public:
    bool ToLocal(ULONGLONG utcTicks, SYSTEMTIME& local);

private:
    ULONGLONG m_slot = ~0ull;   // the quarter hour asked last
    LONGLONG m_offset = 0;      // its local minus UTC, in ticks
    bool m_known = false;
};
