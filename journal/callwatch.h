// CallWatch: the device call under way, published by the worker for the UI
// thread, and the hand-over of a run whose call never returns. The UI
// thread's watchdog may take the run over only while the call it looked at
// is still in flight; the worker learns of it as that call returns. So
// exactly one of them finishes the run's record and decides the exit code,
// and the other stands back, even when the call returns right at the limit.
#pragma once
#include <atomic>

class CallWatch {
public:
    // One look at a call in flight. Each call has its own serial, so a look
    // at one call can never take over a later call of the same name.
    struct Seen {
        unsigned serial = 0;
        const char* name = nullptr;
        unsigned long long startedMs = 0;   // GetTickCount64 as the call began
    };

    // Worker: a call begins.
    void Begin(const char* name, unsigned long long nowMs);
    // Worker: the call returned. False when the run was taken over while it
    // was in flight: from then on the worker leaves the record alone.
    bool End();
    // Worker only: whether it has learned that the run was taken over.
    bool StoodBack() const { return m_stoodBack; }

    // Any thread: the call in flight now; false between calls and once taken over.
    bool Look(Seen& seen) const;
    // The name of the call in flight, null between calls.
    const char* InFlight() const;
    // Watchdog: takes the run over, if the call it saw has not returned yet.
    bool TakeOver(const Seen& seen);

private:
    static constexpr unsigned kTakenOver = ~0u;
    std::atomic<unsigned> m_serial{0};   // the call in flight; 0 between calls
    std::atomic<const char*> m_name{nullptr};
    std::atomic<unsigned long long> m_startedMs{0};
    unsigned m_last = 0;                 // worker only: the last serial given
    bool m_stoodBack = false;            // worker only
};
