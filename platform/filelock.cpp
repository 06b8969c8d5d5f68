/*
 * Holds at most one lock and remembers its handle and range, because UnlockFileEx must be given
 * the same range that was locked.
 */
#include "platform/filelock.h"

namespace {

OVERLAPPED At(ULONGLONG offset)
{
    OVERLAPPED ov{};
    // Offset 0x100000002 splits into Offset 2 and OffsetHigh 1.
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ov;
}

}  // namespace

BOOL FileRangeLock::Lock(HANDLE hFile, ULONGLONG offset, ULONGLONG length, bool wait)
{
    // A lock already held is given up even when the new one then fails.
    Unlock();
    OVERLAPPED ov = At(offset);
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (!::LockFileEx(hFile, flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &ov))
        return FALSE;
    m_hFile = hFile;
    m_offset = offset;
    m_length = length;
    return TRUE;
}

void FileRangeLock::Unlock()
{
    if (!m_hFile)
        return;
    OVERLAPPED ov = At(m_offset);
    ::UnlockFileEx(m_hFile, 0, static_cast<DWORD>(m_length), static_cast<DWORD>(m_length >> 32), &ov);
    m_hFile = nullptr;
}
