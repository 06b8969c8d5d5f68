// Answers of the entry points. The product only tells zero from non-zero; the
// distinct values make a failing test say why the device refused.
#pragma once

namespace devsim {

enum Answer : int {
    kOk = 0,
    kWrongState = 1,  // not allowed in the device's current state (an order fault)
    kBadArgument = 2, // null pointer, unknown mode, range past 4 GiB, non-zero reserved word
    kInjected = 3,    // a fault asked for in sim.ini
    kHostError = 4,   // a device file could not be opened, read or written
};

} // namespace devsim
