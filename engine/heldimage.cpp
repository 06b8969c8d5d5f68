#include "engine/heldimage.h"

namespace {

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow && a.nFileSizeHigh == b.nFileSizeHigh &&
           a.nFileSizeLow == b.nFileSizeLow && ::CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
}

} // namespace

const HeldImages::Held* HeldImages::Find(const std::wstring& path) const
{
    for (const Held& h : m_held)
        if (h.path == path)
            return &h;
    return nullptr;
}

bool HeldImages::Hold(const std::wstring& path, HANDLE file)
{
    // A handle of its own, opened as the transfer's was: the transfer's file
    // position stays the transfer's alone.
    Held held{ path, UniqueFile(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr)),
               {} };
    BY_HANDLE_FILE_INFORMATION opened{};
    if (!held.file || !::GetFileInformationByHandle(held.file.get(), &held.info) ||
        !::GetFileInformationByHandle(file, &opened) || !SameFile(opened, held.info))
        return false;
    for (Held& h : m_held) {
        if (h.path == path) {
            h = std::move(held);
            return true;
        }
    }
    m_held.push_back(std::move(held));
    return true;
}

bool HeldImages::Holds(const std::wstring& path) const
{
    return Find(path) != nullptr;
}

bool HeldImages::Unchanged(const std::wstring& path, HANDLE file) const
{
    const Held* held = Find(path);
    BY_HANDLE_FILE_INFORMATION now{}, then{};
    // Looked at through both handles: the held one shows a truncation that
    // happened under it, the new one a file put in its place.
    return held && ::GetFileInformationByHandle(file, &now) && ::GetFileInformationByHandle(held->file.get(), &then) &&
           SameFile(now, held->info) && SameFile(then, held->info);
}
