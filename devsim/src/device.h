// The device as the product sees it: a boot ROM that takes a loader into memory,
// and a running loader that serves two storage areas. Not thread-safe on its
// own; the simulator serialises every call.
#pragma once

#include "answer.h"
#include "areafile.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

class Device {
public:
    // Folder that holds memory.bin, boot.bin and userdisk.bin (created on first use).
    void SetFolder(const std::wstring& folder);

    Answer Open();
    Answer PureOpen();
    Answer Close();
    Answer JmpAndRun(DWORD reserved1, DWORD reserved2, DWORD loadAddress);
    // The base sector of mode 1 is only logged: user-disk sectors stay relative.
    Answer SetMode(DWORD mode);
    Answer OpenSession();
    Answer CloseSession();
    Answer InitFlash();
    // Boot mode: address is a byte address in memory. Storage session: a sector.
    Answer Program(DWORD address, const unsigned char* data, DWORD count);
    Answer Read(DWORD sector, unsigned char* buffer, DWORD count);

private:
    enum class Link { None, Boot, Pure };
    static constexpr DWORD kNoMode = 0xFFFFFFFF;

    AreaFile* SessionArea();
    bool WasLoaded(DWORD address) const;

    struct Range {
        std::uint64_t begin;
        std::uint64_t end;
    };

    Link link_ = Link::None;
    bool loaderRunning_ = false;
    DWORD mode_ = kNoMode;
    bool session_ = false;
    std::vector<Range> loaded_; // memory written since the last Open

    AreaFile memory_;
    AreaFile boot_;
    AreaFile userDisk_;
};

} // namespace devsim
