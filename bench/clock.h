// Elapsed time on the performance counter.
#pragma once
#include <windows.h>

namespace bench {

// Counts from its construction; Seconds() reads the counter afresh and does not restart it, so one
// clock can time several points in a row.
class Clock {
public:
    Clock() { ::QueryPerformanceCounter(&m_start); }
    double Seconds() const
    {
        LARGE_INTEGER now, frequency;
        ::QueryPerformanceCounter(&now);
        ::QueryPerformanceFrequency(&frequency);
        return static_cast<double>(now.QuadPart - m_start.QuadPart) / static_cast<double>(frequency.QuadPart);
    }

private:
    LARGE_INTEGER m_start;
};

} // namespace bench
