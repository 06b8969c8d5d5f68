// The unit every transfer moves, and the buffer one chunk is read into.
#pragma once
#include <windows.h>
#include <malloc.h>
#include <memory>

constexpr DWORD kTransferChunk = 0x4000;

struct AlignedFree {
    void operator()(BYTE* p) const { _aligned_free(p); }
};
using ChunkBuffer = std::unique_ptr<BYTE, AlignedFree>;

// 16-byte aligned; null when out of memory.
inline ChunkBuffer NewChunkBuffer()
{
    return ChunkBuffer(static_cast<BYTE*>(_aligned_malloc(kTransferChunk, 16)));
}
