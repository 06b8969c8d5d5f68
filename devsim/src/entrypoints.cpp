// The ten exported entry points. The calling convention is chosen by the build
// (DEVSIM_STDCALL); DEVSIM_NO_INITFLASH builds the variant without InitFlash.
#include "simulator.h"

#include <windows.h>

#ifdef DEVSIM_STDCALL
#define DEVSIM_CALL __stdcall
#else
#define DEVSIM_CALL __cdecl
#endif

namespace {

devsim::Simulator g_simulator;

// Nothing may unwind into the caller's frames: a throw becomes a host error.
template <class F>
int Guarded(F&& call) noexcept
{
    try {
        return call(g_simulator);
    } catch (...) {
        return devsim::kHostError;
    }
}

} // namespace

extern "C" {

// reserved is null when FreeLibrary unloads the DLL, non-null when the
// process ends (other threads may then have died holding the lock).
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        try {
            g_simulator.Attached();
        } catch (...) {
        }
    }
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        try {
            g_simulator.Unloading();
        } catch (...) {
        }
    }
    return TRUE;
}

int DEVSIM_CALL TQ38M61Open()
{
    return Guarded([](devsim::Simulator& s) { return s.Open(); });
}

int DEVSIM_CALL TQ38M61PureOpen()
{
    return Guarded([](devsim::Simulator& s) { return s.PureOpen(); });
}

int DEVSIM_CALL TQ38M61Close()
{
    return Guarded([](devsim::Simulator& s) { return s.Close(); });
}

int DEVSIM_CALL TQ38M61Program(DWORD address, const unsigned char* data, DWORD count, DWORD* transferred)
{
    return Guarded([&](devsim::Simulator& s) { return s.Program(address, data, count, transferred); });
}

int DEVSIM_CALL TQ38M61Read(DWORD sector, unsigned char* buffer, DWORD count, DWORD* transferred)
{
    return Guarded([&](devsim::Simulator& s) { return s.Read(sector, buffer, count, transferred); });
}

int DEVSIM_CALL TQ38M61JmpAndRun(DWORD reserved1, DWORD reserved2, DWORD loadAddress)
{
    return Guarded([&](devsim::Simulator& s) { return s.JmpAndRun(reserved1, reserved2, loadAddress); });
}

#ifndef DEVSIM_NO_INITFLASH
int DEVSIM_CALL TQ38M61InitFlash()
{
    return Guarded([](devsim::Simulator& s) { return s.InitFlash(); });
}
#endif

int DEVSIM_CALL TQ38M61SetUSBUBPMode(DWORD mode, DWORD sector)
{
    return Guarded([&](devsim::Simulator& s) { return s.SetMode(mode, sector); });
}

int DEVSIM_CALL TQ38M61OpenUSBUBP()
{
    return Guarded([](devsim::Simulator& s) { return s.OpenSession(); });
}

int DEVSIM_CALL TQ38M61CloseUSBUBP()
{
    return Guarded([](devsim::Simulator& s) { return s.CloseSession(); });
}

} // extern "C"
