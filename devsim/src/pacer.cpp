/*
 * Turns seconds into counter ticks and waits for an absolute counter value, so time already spent
 * on work counts towards the deadline.
 */
#include "pacer.h"

#include <windows.h>

namespace devsim {

Pacer::Pacer()
{
    LARGE_INTEGER f;
    if (QueryPerformanceFrequency(&f) && f.QuadPart > 0)
        frequency_ = f.QuadPart;
}

std::int64_t Pacer::Now() const
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

std::int64_t Pacer::TicksFor(double seconds) const
{
    return static_cast<std::int64_t>(seconds * static_cast<double>(frequency_) + 0.5);
}

void Pacer::WaitUntil(std::int64_t deadline) const
{
    for (;;) {
        const std::int64_t left = deadline - Now();
        if (left <= 0)
            return;
        // At 10,000,000 ticks a second, 35,000 ticks left give 3 ms: the thread sleeps for 2 and
        // then measures again.
        const std::int64_t leftMs = left * 1000 / frequency_;
        // Sleep can overshoot by about a millisecond; keep that margin.
        if (leftMs >= 2)
            Sleep(static_cast<DWORD>(leftMs - 1));
        else
            SwitchToThread();
    }
}

} // namespace devsim
