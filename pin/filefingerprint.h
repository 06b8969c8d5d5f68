// The SHA-256 of a whole file read through a handle the caller holds, so that
// what is hashed is what the holder will read or load.
#pragma once
#include <windows.h>
#include <atomic>
#include <functional>
#include <string>

struct FileFingerprint {
    enum Result { done, failed, cancelled };
    Result result = failed;
    std::string sha256;   // 64 lower-case hex digits when done
    DWORD error = 0;      // failed: the system's error code (0 when the hash itself failed)
};

// How many bytes are read (and hashed) between two looks at the cancel request.
constexpr DWORD kFingerprintChunk = 256 * 1024;

// Reads file from its start to its end and hashes it (CNG). A non-zero
// *cancel (when given) is looked at before each chunk; progress (when given)
// is told the bytes of each chunk read.
FileFingerprint FingerprintFile(HANDLE file, const std::atomic<LONG>* cancel = nullptr,
                                const std::function<void(DWORD)>& progress = nullptr);

// The first 16 hex digits of a fingerprint, as boxes show it; "none" for none.
std::wstring ShortFingerprint(const std::string& sha256);
