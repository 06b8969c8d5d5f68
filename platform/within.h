// Work that must not hold its caller for long (a share that stops answering):
// run on a thread of the pool and waited for a bounded time.
#pragma once
#include <windows.h>
#include <functional>

// Runs work on a pool thread and waits for it at most ms: true when it ended
// in time. Otherwise it goes on alone and may outlive the call, so work must
// own everything it touches. Run here when no thread is to be had.
bool RunWithin(DWORD ms, std::function<void()> work);
