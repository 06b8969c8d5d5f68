// What sections 1 and 2 share: one user disk image through the utility (both
// passes, fingerprinted) and through the plain loop, each timed in all and
// inside device calls; the simulator loaded for one device folder.
#pragma once
#include <windows.h>
#include <string>
#include "bench/benchhost.h"
#include "devsim/testkit/simdevice.h"
#include "engine/devlib.h"
#include "platform/handle.h"

namespace bench {

struct TwoPasses {
    double download = 0;
    double verify = 0;
    double device = 0;   // of both, inside device calls
    bool ok = false;
    double Total() const { return download + verify; }
    double Outside() const { return Total() - device; }
};

// The same file reads and device calls as a transfer of the user disk, one
// after the other, nothing shown. lib: the timed forwarding of this program's
// own exports (bench/timeddevice.h), which device times are read from.
TwoPasses Plain(DeviceLibrary& lib, const std::wstring& path);

struct UtilityRun {
    TwoPasses time;
    ImageRun download, verify;
};

UtilityRun Utility(Host& host, const std::wstring& path);

// The bar's paints and the worker's sends for one image, against the budget.
void PrintRepaints(const char* pass, const ImageRun& r);

// A simulator loaded fresh for one device folder, released before it goes.
struct LoadedSimulator {
    explicit LoadedSimulator(const devsim::SimDevice& device)
    {
        device.UseForThisProcess();
        module.reset(::LoadLibraryW(devsim::SimulatorDllPath(devsim::Variant::Cdecl).c_str()));
    }
    UniqueModule module;
};

// The simulator's storage opened, its entry points timed, and timed bound to
// this program's forwarding exports: what both passes' loops run against.
bool OpenTimedStorage(const LoadedSimulator& sim, DeviceLibrary& timed);

} // namespace bench
