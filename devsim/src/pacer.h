// Holds a call back until a point in time, on the performance counter: the
// throughput cap is hundreds of microseconds per chunk, below Sleep's grain.
#pragma once

#include <cstdint>

namespace devsim {

class Pacer {
public:
    Pacer();
    std::int64_t Now() const;
    std::int64_t TicksFor(double seconds) const;
    // Sleeps while whole milliseconds remain, then yields the processor until
    // the deadline.
    void WaitUntil(std::int64_t deadline) const;

private:
    std::int64_t frequency_ = 1;
};

} // namespace devsim
