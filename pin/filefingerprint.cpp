/*
 * Hashes a file chunk by chunk through the caller's handle, which stays open and is left wherever
 * reading stopped. The result counts as failed until the final digest exists, so each early return
 * reports a failure or a cancel.
 */
#include "pin/filefingerprint.h"
#include <algorithm>
#include <memory>
#include "platform/sha256.h"

FileFingerprint FingerprintFile(HANDLE file, const std::atomic<LONG>* cancel, const std::function<void(DWORD)>& progress)
{
    FileFingerprint f;
    Sha256 hash;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kFingerprintChunk]);
    if (!hash || !buffer)
        return f;
    // The position belongs to the handle: without this move, one already read from would yield the
    // hash of its remainder only.
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        f.error = ::GetLastError();
        return f;
    }
    for (;;) {
        if (cancel && cancel->load() != 0) {
            f.result = FileFingerprint::cancelled;
            return f;
        }
        DWORD got = 0;
        if (!::ReadFile(file, buffer.get(), kFingerprintChunk, &got, nullptr)) {
            f.error = ::GetLastError();
            return f;
        }
        // A successful read of zero bytes is the end of the file.
        if (got == 0)
            break;
        if (!hash.Update(buffer.get(), got))
            return f;
        if (progress)
            progress(got);
    }
    f.sha256 = hash.FinishHex();
    if (!f.sha256.empty())
        f.result = FileFingerprint::done;
    return f;
}

std::wstring ShortFingerprint(const std::string& sha256)
{
    if (sha256.empty())
        return L"none";
    // A shorter text is returned whole instead of being read past its end.
    return std::wstring(sha256.begin(), sha256.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(16, sha256.size())));
}
