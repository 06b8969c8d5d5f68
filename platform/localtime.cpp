#include "platform/localtime.h"

namespace {

ULONGLONG Ticks(const FILETIME& ft)
{
    return ULONGLONG{ ft.dwHighDateTime } << 32 | ft.dwLowDateTime;
}

} // namespace

bool UtcToLocal(ULONGLONG utcTicks, SYSTEMTIME& local)
{
    FILETIME ft{ static_cast<DWORD>(utcTicks), static_cast<DWORD>(utcTicks >> 32) };
    SYSTEMTIME utc{};
    return ::FileTimeToSystemTime(&ft, &utc) && ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
}

bool LocalToUtc(const SYSTEMTIME& local, ULONGLONG& utcTicks)
{
    SYSTEMTIME utc{};
    FILETIME ft{};
    if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !::SystemTimeToFileTime(&utc, &ft))
        return false;
    utcTicks = Ticks(ft);
    return true;
}

ULONGLONG UtcNowTicks()
{
    FILETIME ft{};
    ::GetSystemTimeAsFileTime(&ft);
    return Ticks(ft);
}

bool LocalTimes::ToLocal(ULONGLONG utcTicks, SYSTEMTIME& local)
{
    constexpr ULONGLONG kQuarter = 9000000000ull;   // 15 minutes in ticks
    const ULONGLONG slot = utcTicks / kQuarter;
    if (slot != m_slot) {
        SYSTEMTIME at{};
        FILETIME ft{};
        m_slot = slot;
        m_known = UtcToLocal(slot * kQuarter, at) && ::SystemTimeToFileTime(&at, &ft);
        if (m_known)
            m_offset = static_cast<LONGLONG>(Ticks(ft)) - static_cast<LONGLONG>(slot * kQuarter);
    }
    if (!m_known)
        return false;
    const ULONGLONG shifted = static_cast<ULONGLONG>(static_cast<LONGLONG>(utcTicks) + m_offset);
    const FILETIME ft{ static_cast<DWORD>(shifted), static_cast<DWORD>(shifted >> 32) };
    return ::FileTimeToSystemTime(&ft, &local) != FALSE;
}
