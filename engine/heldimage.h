// The images a run reads twice, held from the download pass's open to the end
// of the run: others may read them, none may write, replace or delete them,
// so the verify pass compares the device with the very bytes that were sent.
// Where the hold could not keep a file still (a writer that ignores sharing),
// its size, creation and last write tell that it changed.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "platform/handle.h"

class HeldImages {
public:
    // What tells a file changed: its size, its creation (a file put in its
    // place) and its last write.
    struct Facts {
        LARGE_INTEGER size{};
        FILETIME created{};
        FILETIME written{};
    };

    // Keeps a handle of its own on path, which must be the file the transfer
    // opened (file), until Release. False when it could not be had.
    bool Hold(const std::wstring& path, HANDLE file);
    // Whether the download pass held path in this run.
    bool Holds(const std::wstring& path) const;
    // Whether file, opened from path now, is the one held, unchanged.
    bool Unchanged(const std::wstring& path, HANDLE file) const;
    void Release() { m_held.clear(); }

private:
    struct Held {
        std::wstring path;
        UniqueFile file;
        Facts info;
    };
    const Held* Find(const std::wstring& path) const;

    std::vector<Held> m_held;
};
