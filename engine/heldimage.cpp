#include "engine/heldimage.h"

namespace {

using Facts = HeldImages::Facts;

// A file put in the place, cut or written to shows in one of them.
bool FactsOf(HANDLE file, Facts& facts)
{
    return ::GetFileSizeEx(file, &facts.size) && ::GetFileTime(file, &facts.created, nullptr, &facts.written);
}

bool SameFile(const Facts& a, const Facts& b)
{
    return a.size.QuadPart == b.size.QuadPart && ::CompareFileTime(&a.created, &b.created) == 0 &&
           ::CompareFileTime(&a.written, &b.written) == 0;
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
    Facts opened;
    if (!held.file || !FactsOf(held.file.get(), held.info) || !FactsOf(file, opened) || !SameFile(opened, held.info))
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
    Facts now, then;
    // Looked at through both handles: the held one shows a truncation that
    // happened under it, the new one a file put in its place.
    return held && FactsOf(file, now) && FactsOf(held->file.get(), then) && SameFile(now, held->info) &&
           SameFile(then, held->info);
}
