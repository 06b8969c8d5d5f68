// The [sim] section of sim.ini in the device folder, read once per load.
#pragma once

#include <string>

namespace devsim {

struct Settings {
    unsigned openRefusals = 0;   // first N Open/PureOpen calls refused
    unsigned programFailAt = 0;  // N-th Program call fails (0: never)
    unsigned shortCountAt = 0;   // N-th Program-or-Read call reports one byte short
    unsigned corruptReadAt = 0;  // N-th Read call returns one flipped byte
    unsigned readUntouchedAt = 0; // N-th Read call fails, writing neither buffer nor count
    unsigned readFailCountAt = 0; // N-th Read call fails, writing the count but not the buffer
    unsigned jmpAndRunAnswer = 0; // non-zero: JmpAndRun answers it and starts nothing
    bool initFlashFail = false;
    unsigned latencyMs = 0;
    unsigned throughputMBps = 0; // 10^6 bytes per second; 0: no cap
    bool log = true;
    bool logUnload = false;      // a line when FreeLibrary unloads the DLL
    bool logAttach = false;      // a line when a process loads the DLL
    unsigned blockAt = 0;        // N-th call (of blockEntry, when named) never returns (0: never)
    std::string blockEntry;      // "TQ38M61Program", say; empty: every entry point counts

    static Settings Load(const std::wstring& iniPath);
};

} // namespace devsim
