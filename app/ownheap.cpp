// The program's C++ objects live in a heap of its own, apart from the C
// runtime's heap that the device library shares. A library may keep a block
// at each load and never free it (the simulator's C++ runtime keeps 73 KiB).
// Put in a heap that the station's runs use board after board, that block
// lands on memory a run had touched and stays resident; in a heap left to
// the library it gets fresh pages, of which only the first is touched.
#include <windows.h>
#include <new>

namespace {

HANDLE OwnHeap()
{
    static const HANDLE heap = [] {
        const HANDLE h = ::HeapCreate(0, 0, 0);
        return h ? h : ::GetProcessHeap();
    }();
    return heap;
}

} // namespace

// The other forms (arrays, nothrow, sized) come here through the runtime's own.
void* operator new(std::size_t size)
{
    for (;;) {
        if (void* p = ::HeapAlloc(OwnHeap(), 0, size ? size : 1))
            return p;
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void operator delete(void* p) noexcept
{
    if (p)
        ::HeapFree(OwnHeap(), 0, p);
}

void operator delete(void* p, std::size_t) noexcept
{
    ::operator delete(p);
}
