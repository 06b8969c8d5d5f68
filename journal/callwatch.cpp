#include "journal/callwatch.h"

void CallWatch::Begin(const char* name, unsigned long long nowMs)
{
    if (++m_last == 0 || m_last == kTakenOver)
        m_last = 1;
    // Name and time first: a look that finds this serial finds them too.
    m_name.store(name);
    m_startedMs.store(nowMs);
    m_serial.store(m_last);
}

bool CallWatch::End()
{
    if (m_serial.exchange(0) == kTakenOver)
        m_stoodBack = true;
    return !m_stoodBack;
}

bool CallWatch::Look(Seen& seen) const
{
    const unsigned serial = m_serial.load();
    if (serial == 0 || serial == kTakenOver)
        return false;
    Seen s;
    s.serial = serial;
    s.name = m_name.load();
    s.startedMs = m_startedMs.load();
    // The call may have ended and another begun while name and time were read.
    if (m_serial.load() != serial)
        return false;
    seen = s;
    return true;
}

const char* CallWatch::InFlight() const
{
    Seen seen;
    return Look(seen) ? seen.name : nullptr;
}

bool CallWatch::TakeOver(const Seen& seen)
{
    unsigned expected = seen.serial;
    return expected != 0 && m_serial.compare_exchange_strong(expected, kTakenOver);
}
