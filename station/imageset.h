// ImageSet: the three images the station window shows at its top (file,
// size, writer target, the first 16 hex digits of the SHA-256), as
// discovery finds them before each run. A file is known by its size,
// last-write time and identity (volume and file index); one that changed in
// any of these is fingerprinted again, away from the UI thread.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>

enum ImageSlot { SLOT_LOADER, SLOT_WRITER, SLOT_DISK, SLOT_COUNT };

struct ImageFacts {
    std::wstring path;            // empty: discovery found none
    bool present = false;         // the file could be opened
    std::uint64_t size = 0;
    FILETIME written{};
    DWORD volume = 0;
    std::uint64_t index = 0;

    bool SameFile(const ImageFacts& o) const;
};

// The facts of one file; present is false when it cannot be opened.
ImageFacts LookAt(const std::wstring& path);

struct ImageEntry {
    ImageFacts facts;
    std::wstring sha256;          // lower-case hex; empty until fingerprinted (or unreadable)
    bool hashed = false;          // sha256 belongs to facts
};

class ImageSet {
public:
    // The files discovery found now; entries whose file changed lose their
    // fingerprint. True when any did.
    bool Refresh(const std::wstring (&paths)[SLOT_COUNT]);
    // Fingerprints every entry that needs it (blocking: run it on a worker).
    void FingerprintMissing();
    bool AllHashed() const;
    const ImageEntry& Entry(ImageSlot slot) const { return m_entries[slot]; }

private:
    ImageEntry m_entries[SLOT_COUNT];
};
