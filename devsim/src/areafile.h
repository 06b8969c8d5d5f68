// One device file (memory, boot area or user disk), opened on first use and kept
// open while the DLL is loaded: benchmarks push a gigabyte through it.
#pragma once

#include "winhandle.h"

#include <cstdint>
#include <string>

namespace devsim {

class AreaFile {
public:
    void SetPath(std::wstring path) { path_ = std::move(path); }

    // Bytes past the end of the file read as zero, as on an erased device.
    bool ReadAt(std::uint64_t offset, unsigned char* buffer, DWORD count);
    bool WriteAt(std::uint64_t offset, const unsigned char* data, DWORD count);
    bool Truncate();

private:
    bool EnsureOpen();

    std::wstring path_;
    FileHandle file_;
};

} // namespace devsim
