/*
 * Feeds a file through SHA-256 in pieces of at most 64 KiB, so memory use stays flat whatever the
 * file's size.
 */
#include "journal/filehash.h"
#include <vector>
#include "platform/handle.h"
#include "platform/sha256.h"

std::wstring FileSha256(const std::wstring& path)
{
    // Shared for reading: the loader holds the library open.
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    Sha256 hash;
    if (!file || !hash)
        return std::wstring();
    std::vector<BYTE> buffer(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return std::wstring();
        // A successful read of zero bytes marks the end; a merely short one is hashed and reading
        // goes on.
        if (got == 0)
            break;
        if (!hash.Update(buffer.data(), got))
            return std::wstring();
    }
    const std::string hex = hash.FinishHex();
    // Hex digits are ASCII, so widening each char alone is exact.
    return std::wstring(hex.begin(), hex.end());
}
