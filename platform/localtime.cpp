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
