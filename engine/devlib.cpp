#include "engine/devlib.h"
#include <cstdint>

const char* const kDevEntryNames[DEV_ENTRY_COUNT] = {
    "TQ38M61Open", "TQ38M61PureOpen", "TQ38M61Close", "TQ38M61Program", "TQ38M61Read",
    "TQ38M61JmpAndRun", "TQ38M61InitFlash", "TQ38M61SetUSBUBPMode", "TQ38M61OpenUSBUBP",
    "TQ38M61CloseUSBUBP",
};

namespace {
DWORD Ptr(const void* p) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p)); }
}

bool DeviceLibrary::Bind(HMODULE hLib)
{
    m_missing = nullptr;
    for (int i = 0; i < DEV_ENTRY_COUNT; ++i) {
        m_entry[i] = hLib ? ::GetProcAddress(hLib, kDevEntryNames[i]) : nullptr;
        if (!m_entry[i] && !m_missing)
            m_missing = kDevEntryNames[i];
    }
    return m_missing == nullptr;
}

int DeviceLibrary::Call(DevEntry e, const DWORD* args, unsigned count)
{
    // An unbound entry point is never called: it answers as a failed call.
    return m_entry[e] ? kv_call_any(m_entry[e], args, count) : -1;
}

int DeviceLibrary::Program(DWORD address, const BYTE* data, DWORD count, DWORD* transferred)
{
    const DWORD args[] = { address, Ptr(data), count, Ptr(transferred) };
    return Call(DEV_PROGRAM, args, 4);
}

int DeviceLibrary::Read(DWORD sector, BYTE* buffer, DWORD count, DWORD* transferred)
{
    const DWORD args[] = { sector, Ptr(buffer), count, Ptr(transferred) };
    return Call(DEV_READ, args, 4);
}

int DeviceLibrary::JmpAndRun(DWORD a, DWORD b, DWORD address)
{
    const DWORD args[] = { a, b, address };
    return Call(DEV_JMP_AND_RUN, args, 3);
}

int DeviceLibrary::SetUSBUBPMode(DWORD mode, DWORD sector)
{
    const DWORD args[] = { mode, sector };
    return Call(DEV_SET_USBUBP_MODE, args, 2);
}
