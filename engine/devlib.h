// The device library's ten entry points, bound by name from the loaded module.
// Their calling convention is not known (C or standard), so every call goes
// through kv_call_any, which restores the stack pointer whatever the callee did.
#pragma once
#include <windows.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include "journal/callwatch.h"

enum DevEntry {
    DEV_OPEN, DEV_PURE_OPEN, DEV_CLOSE, DEV_PROGRAM, DEV_READ, DEV_JMP_AND_RUN,
    DEV_INIT_FLASH, DEV_SET_USBUBP_MODE, DEV_OPEN_USBUBP, DEV_CLOSE_USBUBP, DEV_ENTRY_COUNT
};

// The exported names, indexed by DevEntry.
extern const char* const kDevEntryNames[DEV_ENTRY_COUNT];

#ifndef _WIN64
extern "C" int __cdecl kv_call_any(FARPROC fn, const DWORD* args, unsigned count);
#endif

// Tests: called on the worker as each device call returns, before the call
// is published as ended (to make a call return at a chosen moment). Null
// removes it.
void SetCallReturnHookForTests(std::function<void(const char* entry)> hook);

class DeviceLibrary {
public:
    // Binds all ten entry points; false when the module is null or lacks one,
    // MissingEntry() then names the first one missing.
    bool Bind(HMODULE hLib);
    const char* MissingEntry() const { return m_missing; }
    // From now on each call is published to watch as it begins and ends, so
    // another thread can tell which call never returned, and since when. Once
    // that thread has taken the run over, no further call is made: each
    // answers as a failed call.
    void PublishCallsTo(CallWatch* watch) { m_watch = watch; }
    // The performance counter at the first call made through this object; 0 before.
    LONGLONG FirstCallAt() const { return m_firstCallAt; }

    int Open() { return Call(DEV_OPEN, nullptr, 0); }
    int PureOpen() { return Call(DEV_PURE_OPEN, nullptr, 0); }
    int Close() { return Call(DEV_CLOSE, nullptr, 0); }
    int Program(DWORD address, const BYTE* data, DWORD count, DWORD* transferred);
    int Read(DWORD sector, BYTE* buffer, DWORD count, DWORD* transferred);
    int JmpAndRun(DWORD a, DWORD b, DWORD address);
    int InitFlash() { return Call(DEV_INIT_FLASH, nullptr, 0); }
    int SetUSBUBPMode(DWORD mode, DWORD sector);
    int OpenUSBUBP() { return Call(DEV_OPEN_USBUBP, nullptr, 0); }
    int CloseUSBUBP() { return Call(DEV_CLOSE_USBUBP, nullptr, 0); }

private:
    int Call(DevEntry e, const std::uintptr_t* args, unsigned count);
    FARPROC m_entry[DEV_ENTRY_COUNT] = {};
    const char* m_missing = nullptr;
    CallWatch* m_watch = nullptr;
    LONGLONG m_firstCallAt = 0;
};
