// calls.log: one line per entry-point call, appended with a single WriteFile so
// another process can follow it while the simulator runs.
#pragma once

#include "winhandle.h"

#include <string>

namespace devsim {

class CallLog {
public:
    // Without a successful Open every Write is dropped.
    void Open(const std::wstring& path);
    // printf-style; the line feed is added here.
    void Write(const char* format, ...);

private:
    FileHandle file_;
};

} // namespace devsim
