// /pin and /pin=PATH: writes images.sha256 for the library, usbubp.ini and
// the three images discovery finds, then ends. Runs nothing on the device.
#pragma once
#include <string>
#include "app/switches.h"

// folder: the executable's, ending in a backslash. Returns the exit code:
// 0 written; 7 the library missing; 4 a discovery warning, a file that
// cannot be read, the manifest not writable, or one that [PIN] Required=1
// keeps from being replaced. Says why in a box, except with /auto.
int PinTheSet(const Switches& switches, const std::wstring& folder);
