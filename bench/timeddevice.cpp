/*
 * Brackets each exported device call with two performance-counter reads and adds the difference to
 * one shared tick count. TimeDeviceCalls comes first, as it hands g_device the module and zeroes
 * the sum; the exports then pass arguments and answers through unchanged, and DeviceSeconds
 * converts the sum so far.
 */
#include "bench/timeddevice.h"
#include <atomic>
#include "engine/devlib.h"

namespace {

DeviceLibrary g_device;
// Atomic, so calls on several threads lose no addition; overlapping calls each add their full
// span, so the sum can exceed the elapsed time.
std::atomic<long long> g_ticks{0};

template <class Call>
int Timed(Call call)
{
    LARGE_INTEGER t0, t1;
    ::QueryPerformanceCounter(&t0);
    const int answer = call();
    ::QueryPerformanceCounter(&t1);
    g_ticks += t1.QuadPart - t0.QuadPart;
    return answer;
}

} // namespace

namespace bench {

bool TimeDeviceCalls(HMODULE sim)
{
    g_ticks = 0;
    return g_device.Bind(sim);
}

double DeviceSeconds()
{
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    // Ticks over ticks per second: 25,000,000 at a frequency of 10,000,000 give 2.5.
    return static_cast<double>(g_ticks.load()) / static_cast<double>(frequency.QuadPart);
}

} // namespace bench

// Plain C names, as the simulator exports them; the C convention on 32-bit x86.
extern "C" {

__declspec(dllexport) int __cdecl TQ38M61Open() { return Timed([] { return g_device.Open(); }); }
__declspec(dllexport) int __cdecl TQ38M61PureOpen() { return Timed([] { return g_device.PureOpen(); }); }
__declspec(dllexport) int __cdecl TQ38M61Close() { return Timed([] { return g_device.Close(); }); }
__declspec(dllexport) int __cdecl TQ38M61Program(DWORD address, const BYTE* data, DWORD count, DWORD* transferred)
{
    // Capturing by reference is enough, since Timed runs the lambda before it returns.
    return Timed([&] { return g_device.Program(address, data, count, transferred); });
}
__declspec(dllexport) int __cdecl TQ38M61Read(DWORD sector, BYTE* buffer, DWORD count, DWORD* transferred)
{
    return Timed([&] { return g_device.Read(sector, buffer, count, transferred); });
}
__declspec(dllexport) int __cdecl TQ38M61JmpAndRun(DWORD a, DWORD b, DWORD address)
{
    return Timed([&] { return g_device.JmpAndRun(a, b, address); });
}
__declspec(dllexport) int __cdecl TQ38M61InitFlash() { return Timed([] { return g_device.InitFlash(); }); }
__declspec(dllexport) int __cdecl TQ38M61SetUSBUBPMode(DWORD mode, DWORD sector)
{
    return Timed([&] { return g_device.SetUSBUBPMode(mode, sector); });
}
__declspec(dllexport) int __cdecl TQ38M61OpenUSBUBP() { return Timed([] { return g_device.OpenUSBUBP(); }); }
__declspec(dllexport) int __cdecl TQ38M61CloseUSBUBP() { return Timed([] { return g_device.CloseUSBUBP(); }); }

} // extern "C"
