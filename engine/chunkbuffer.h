// The unit every transfer moves, and the buffer one chunk is read into.
#pragma once
#include <windows.h>
#include <memory>

constexpr DWORD kTransferChunk = 0x4000;

// Pages of their own, handed back to the system whole when freed. A run's
// buffers come from here rather than from the C runtime's heap, which the
// device library shares: there, what the library keeps at each load (and
// never frees) would be put on memory the last run had used, and stay
// resident board after board.
struct PagesFree {
    void operator()(BYTE* p) const { ::VirtualFree(p, 0, MEM_RELEASE); }
};
using ChunkBuffer = std::unique_ptr<BYTE, PagesFree>;

// Page-aligned; null when out of memory.
inline ChunkBuffer NewPages(SIZE_T bytes)
{
    return ChunkBuffer(static_cast<BYTE*>(::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)));
}

inline ChunkBuffer NewChunkBuffer()
{
    return NewPages(kTransferChunk);
}
