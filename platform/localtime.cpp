/*
 * Converts between UTC ticks and local calendar time, with Windows applying the zone rules of the
 * date. The free functions ask the system on each call, while LocalTimes keeps the last offset and
 * adds it itself. Failures come back as false or as 0 ticks.
 */
#include "platform/localtime.h"

bool UtcToLocal(ULONGLONG utcTicks, SYSTEMTIME& local)
{
    const FILETIME ft = TicksFileTime(utcTicks);
    SYSTEMTIME utc{};
    return ::FileTimeToSystemTime(&ft, &utc) && ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
}

bool LocalToUtc(const SYSTEMTIME& local, ULONGLONG& utcTicks)
{
    SYSTEMTIME utc{};
    FILETIME ft{};
    if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !::SystemTimeToFileTime(&utc, &ft))
        return false;
    utcTicks = FileTimeTicks(ft);
    return true;
}

ULONGLONG UtcNowTicks()
{
    FILETIME ft{};
    ::GetSystemTimeAsFileTime(&ft);
    return FileTimeTicks(ft);
}

ULONGLONG LocalMidnightBefore(ULONGLONG utcTicks)
{
    SYSTEMTIME local{};
    if (!UtcToLocal(utcTicks, local))
        return 0;
    // At UTC+2, 23:30 UTC is 01:30 on the next local day, whose midnight is 22:00 UTC.
    local.wHour = local.wMinute = local.wSecond = local.wMilliseconds = 0;
    ULONGLONG midnight = 0;
    return LocalToUtc(local, midnight) ? midnight : 0;
}

bool LocalTimes::ToLocal(ULONGLONG utcTicks, SYSTEMTIME& local)
{
    constexpr ULONGLONG kQuarter = 9000000000ull;   // 15 minutes in ticks
    const ULONGLONG slot = utcTicks / kQuarter;
    if (slot != m_slot) {
        SYSTEMTIME at{};
        FILETIME ft{};
        // Stored before the answer is known, so a failure is remembered too and not asked again
        // while calls stay in this quarter hour.
        m_slot = slot;
        m_known = UtcToLocal(slot * kQuarter, at) && ::SystemTimeToFileTime(&at, &ft);
        // Signed, since zones west of Greenwich are behind: UTC-5 gives -180,000,000,000 ticks.
        if (m_known)
            m_offset = static_cast<LONGLONG>(FileTimeTicks(ft)) - static_cast<LONGLONG>(slot * kQuarter);
    }
    if (!m_known)
        return false;
    const ULONGLONG shifted = static_cast<ULONGLONG>(static_cast<LONGLONG>(utcTicks) + m_offset);
    const FILETIME ft = TicksFileTime(shifted);
    return ::FileTimeToSystemTime(&ft, &local) != FALSE;
}
