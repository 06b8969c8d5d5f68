// The benchmark program exports the device library's ten entry points itself:
// each forwards to the simulator and adds the time spent inside it. Handing
// TransferImage this program's own module as m_hDevLib thus measures how much
// of a transfer is device time.
#pragma once
#include <windows.h>

namespace bench {

// Binds the forwarding to a loaded simulator and clears the sum.
bool TimeDeviceCalls(HMODULE sim);
// Seconds spent inside the simulator's entry points since TimeDeviceCalls.
double DeviceSeconds();

} // namespace bench
