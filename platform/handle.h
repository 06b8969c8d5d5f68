// Owning wrappers for kernel handles: each closes what it holds exactly once.
#pragma once
#include <windows.h>
#include <utility>

// Holds one handle of a kind described by a traits class, which names the empty value, tells live
// handles from dead ones and closes them. Ownership moves through release, which empties the
// source, into reset, which closes what the target held; copying is deleted, so a handle keeps one
// owner. The destructor goes through reset as well.
template <typename Traits>
class UniqueHandleT {
public:
    using H = typename Traits::Type;
    UniqueHandleT() = default;
    explicit UniqueHandleT(H h) : m_h(h) {}
    UniqueHandleT(UniqueHandleT&& o) noexcept : m_h(o.release()) {}
    // release empties o before reset looks at m_h, so moving a wrapper onto itself keeps its
    // handle.
    UniqueHandleT& operator=(UniqueHandleT&& o) noexcept { reset(o.release()); return *this; }
    UniqueHandleT(const UniqueHandleT&) = delete;
    UniqueHandleT& operator=(const UniqueHandleT&) = delete;
    ~UniqueHandleT() { reset(); }

    H get() const { return m_h; }
    explicit operator bool() const { return Traits::Valid(m_h); }
    H release() { H h = m_h; m_h = Traits::Invalid(); return h; }
    void reset(H h = Traits::Invalid()) {
        if (Traits::Valid(m_h)) Traits::Close(m_h);
        m_h = h;
    }

private:
    H m_h = Traits::Invalid();
};

struct FileHandleTraits {   // CreateFileW: INVALID_HANDLE_VALUE on failure
    using Type = HANDLE;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    // Null counts as dead too, so a wrapper given a null handle does not pass it to CloseHandle.
    static bool Valid(Type h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    static void Close(Type h) { ::CloseHandle(h); }
};
struct KernelHandleTraits {  // threads, events: null on failure
    using Type = HANDLE;
    static Type Invalid() { return nullptr; }
    static bool Valid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Type h) { ::CloseHandle(h); }
};
struct ModuleHandleTraits {
    using Type = HMODULE;
    static Type Invalid() { return nullptr; }
    static bool Valid(Type h) { return h != nullptr; }
    static void Close(Type h) { ::FreeLibrary(h); }
};

using UniqueFile = UniqueHandleT<FileHandleTraits>;
using UniqueHandle = UniqueHandleT<KernelHandleTraits>;
using UniqueModule = UniqueHandleT<ModuleHandleTraits>;
