// Dropping a file's pages from the Linux page cache, so that the next read
// comes from the disk, as a station's first read of the day does. Done by
// Linux itself (posix_fadvise through Debian's python3), which Wine starts
// like any other program.
#pragma once
#include <string>

namespace bench {

// False when the file could not be evicted (no Linux path, no python3). Its
// dirty pages are written out first. resident, when given, gets the bytes
// that stayed cached as fincore counts them afterwards (-1 without fincore).
bool EvictFromCache(const std::wstring& path, long long* resident = nullptr);

} // namespace bench
