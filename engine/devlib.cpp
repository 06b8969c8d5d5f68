/*
 * Binds the device library's exports by name and sends each device call through one private path,
 * Call(), which takes the arguments as an array of pointer-sized words. Bind() has to come first:
 * an entry left null answers -1 without being called. Around the call itself, that path notes the
 * time of the first one, publishes begin and end to the watch if one is set, and runs the test
 * hook. A run taken over while the device was busy gets -1 even though the device answered.
 */
#include "engine/devlib.h"
#include <cstdint>

// The order must match DevEntry: Bind() stores each address under the index of its name, so a
// swapped pair would call the wrong function.
const char* const kDevEntryNames[DEV_ENTRY_COUNT] = {
    "TQ38M61Open", "TQ38M61PureOpen", "TQ38M61Close", "TQ38M61Program", "TQ38M61Read",
    "TQ38M61JmpAndRun", "TQ38M61InitFlash", "TQ38M61SetUSBUBPMode", "TQ38M61OpenUSBUBP",
    "TQ38M61CloseUSBUBP",
};

namespace {
std::function<void(const char*)>& CallReturnHook()
{
    static std::function<void(const char*)> hook;
    return hook;
}

std::uintptr_t Ptr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

#ifdef _WIN64
// One calling convention on x64: the arguments go in registers as the callee
// expects them, whatever it was declared with.
int CallNative(FARPROC fn, const std::uintptr_t* a, unsigned count)
{
    using F0 = int (*)();
    using F2 = int (*)(std::uintptr_t, std::uintptr_t);
    using F3 = int (*)(std::uintptr_t, std::uintptr_t, std::uintptr_t);
    using F4 = int (*)(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t);
    // The callers here pass 0, 2, 3 or 4 arguments. The default reads four words, so a new count
    // needs a case of its own.
    switch (count) {
    case 0: return reinterpret_cast<F0>(reinterpret_cast<void*>(fn))();
    case 2: return reinterpret_cast<F2>(reinterpret_cast<void*>(fn))(a[0], a[1]);
    case 3: return reinterpret_cast<F3>(reinterpret_cast<void*>(fn))(a[0], a[1], a[2]);
    default: return reinterpret_cast<F4>(reinterpret_cast<void*>(fn))(a[0], a[1], a[2], a[3]);
    }
}
#endif
}

bool DeviceLibrary::Bind(HMODULE hLib)
{
    m_missing = nullptr;
    // The loop goes on after a miss, so no slot keeps an address from an earlier module. With a
    // null module the first name, TQ38M61Open, is the one reported missing.
    for (int i = 0; i < DEV_ENTRY_COUNT; ++i) {
        m_entry[i] = hLib ? ::GetProcAddress(hLib, kDevEntryNames[i]) : nullptr;
        if (!m_entry[i] && !m_missing)
            m_missing = kDevEntryNames[i];
    }
    return m_missing == nullptr;
}

void SetCallReturnHookForTests(std::function<void(const char*)> hook)
{
    CallReturnHook() = std::move(hook);
}

int DeviceLibrary::Call(DevEntry e, const std::uintptr_t* args, unsigned count)
{
    // An unbound entry point is never called: it answers as a failed call;
    // so is every call of a run that was taken over.
    if (!m_entry[e] || (m_watch && m_watch->StoodBack()))
        return -1;
    // 0 means no call was made yet; a refused call has returned above and leaves it so.
    if (m_firstCallAt == 0) {
        LARGE_INTEGER now;
        ::QueryPerformanceCounter(&now);
        m_firstCallAt = now.QuadPart;
    }
    if (m_watch)
        m_watch->Begin(kDevEntryNames[e], ::GetTickCount64());
#ifdef _WIN64
    const int answer = CallNative(m_entry[e], args, count);
#else
    // Pointers are 32 bits wide in this build, so narrowing to DWORD loses nothing.
    DWORD words[4] = {};
    for (unsigned i = 0; i < count && i < 4; ++i)
        words[i] = static_cast<DWORD>(args[i]);
    const int answer = kv_call_any(m_entry[e], words, count);
#endif
    if (CallReturnHook())
        CallReturnHook()(kDevEntryNames[e]);
    if (m_watch && !m_watch->End())
        return -1;
    return answer;
}

int DeviceLibrary::Program(DWORD address, const BYTE* data, DWORD count, DWORD* transferred)
{
    const std::uintptr_t args[] = { address, Ptr(data), count, Ptr(transferred) };
    return Call(DEV_PROGRAM, args, 4);
}

int DeviceLibrary::Read(DWORD sector, BYTE* buffer, DWORD count, DWORD* transferred)
{
    const std::uintptr_t args[] = { sector, Ptr(buffer), count, Ptr(transferred) };
    return Call(DEV_READ, args, 4);
}

int DeviceLibrary::JmpAndRun(DWORD a, DWORD b, DWORD address)
{
    const std::uintptr_t args[] = { a, b, address };
    return Call(DEV_JMP_AND_RUN, args, 3);
}

int DeviceLibrary::SetUSBUBPMode(DWORD mode, DWORD sector)
{
    const std::uintptr_t args[] = { mode, sector };
    return Call(DEV_SET_USBUBP_MODE, args, 2);
}
