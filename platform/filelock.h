// FileRangeLock: an exclusive byte-range lock on an open file (LockFileEx),
// released by UnlockFileEx when the object goes. The lock belongs to the file
// handle, so the handle must outlive the object.
#pragma once
#include <windows.h>

class FileRangeLock {
public:
    FileRangeLock() = default;
    ~FileRangeLock() { Unlock(); }
    FileRangeLock(const FileRangeLock&) = delete;
    FileRangeLock& operator=(const FileRangeLock&) = delete;

    // Locks [offset, offset + length) of hFile exclusively. With wait false it
    // fails at once (ERROR_LOCK_VIOLATION) when another handle holds a lock
    // that overlaps. Non-zero on success; GetLastError tells why not.
    BOOL Lock(HANDLE hFile, ULONGLONG offset, ULONGLONG length, bool wait);
    void Unlock();
    bool IsLocked() const { return m_hFile != nullptr; }

private:
    HANDLE m_hFile = nullptr;
    ULONGLONG m_offset = 0;
    ULONGLONG m_length = 0;
};
