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

// How many bytes are read (and hashed) between two looks at the cancel
// request. Measured under Wine on a 256 MiB image read cold: 64 KiB took 0.92
// of the time of 16 KiB reads (which pay a call per 16 KiB) and no more than
// 256 KiB (whose chunk no longer stays in the processor's cache between the
// read and the hash). A reading thread of its own gained nothing here: the
// file reads take a tenth of the hashing, and every hand-over of a chunk
// wakes a thread.
constexpr DWORD kFingerprintChunk = 64 * 1024;

// Reads file from its start to its end and hashes it (CNG). A non-zero
// *cancel (when given) is looked at before each chunk; progress (when given)
// is told the bytes of each chunk read.
FileFingerprint FingerprintFile(HANDLE file, const std::atomic<LONG>* cancel = nullptr,
                                const std::function<void(DWORD)>& progress = nullptr);

// The first 16 hex digits of a fingerprint, as boxes show it; "none" for none.
std::wstring ShortFingerprint(const std::string& sha256);
