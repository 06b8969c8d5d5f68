// Work that must not hold its caller for long (a share that stops answering):
// run on a thread of the pool and waited for a bounded time.
#pragma once
#include <windows.h>
#include <atomic>
#include <functional>
#include <memory>

// Runs work on a pool thread and waits for it at most ms: true when it ended
// in time. Otherwise it goes on alone and may outlive the call, so work must
// own everything it touches. Run here when no thread is to be had.
bool RunWithin(DWORD ms, std::function<void()> work);

// The tick count (GetTickCount64) of the work's latest sign of life.
using Heartbeat = std::shared_ptr<std::atomic<ULONGLONG>>;
Heartbeat NewHeartbeat();

// As RunWithin, for work that may go on long while it gets somewhere: waited
// for while beat was touched within the last quietMs; false once it was not.
bool RunWhileBeating(DWORD quietMs, const Heartbeat& beat, std::function<void()> work);
