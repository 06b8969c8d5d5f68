/*
 * Matches a run's images with the lines of the pinned set in both directions, then opens all of
 * them, then hashes them one by one. Listing errors therefore show before any file is opened, and
 * the total size is known before progress starts. The handles pass to the object only when every
 * image matched, and the approved paths and fingerprints are kept for CompareSent, which is asked
 * later with what was really sent.
 */
#include "pin/imagecheck.h"
#include "pin/filefingerprint.h"
#include "platform/handle.h"
#include "platform/systemmessage.h"

namespace {

// path relative to folder (which ends in a backslash); false when the path
// is not inside it.
bool RelativeTo(const std::wstring& folder, const std::wstring& path, std::wstring& relative)
{
    if (path.size() <= folder.size() ||
        ::CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                               static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL)
        return false;
    relative = path.substr(folder.size());
    return true;
}

bool FoundNone(const std::wstring& path)
{
    return path.empty() || path.back() == L'\\';
}

} // namespace

ImageCheck::Result ImageCheck::Refuse(PinRefusal refusal, int index, const std::wstring& listed)
{
    // Clearing the approved images makes CompareSent refuse every path after a refused check.
    m_refusedListed = listed;
    m_approved.clear();
    m_refusal = std::move(refusal);
    m_refusedIndex = index;
    return Result::refused;
}

ImageCheck::Result ImageCheck::Check(const PinnedSet& set, const std::vector<std::wstring>& images,
                                     const std::atomic<LONG>* cancel, const std::function<void(int)>& percent)
{
    // Dropping the old handles here also lets go of files that an earlier approving check still
    // held.
    m_approved.clear();
    m_held.clear();
    m_refusal = PinRefusal();
    m_refusedIndex = -1;
    m_refusedListed.clear();

    struct Item {
        int index;
        const ManifestLine* line;
        UniqueFile file;
        ULONGLONG size;
    };
    std::vector<Item> items;
    for (size_t i = 0; i < images.size(); ++i) {
        const int index = static_cast<int>(i);
        if (FoundNone(images[i]))
            continue;
        std::wstring relative;
        const ManifestLine* line = RelativeTo(set.Folder(), images[i], relative) ? set.Lines().Find(relative) : nullptr;
        if (!line)
            return Refuse(ImageNotListed(images[i]), index);
        // The index into images is kept because empty entries are skipped, so an item's place in
        // items can differ from it.
        items.push_back(Item{ index, line, UniqueFile(), 0 });
    }
    for (const ManifestLine& line : set.Lines().Lines()) {
        if (SameRelativePath(line.name, kLibraryName) || SameRelativePath(line.name, kSettingsName))
            continue;
        bool found = false;
        // Compared by address: an item points at the line Find returned, so a line counts as found
        // only when an image led to it.
        for (const Item& item : items)
            found = found || item.line == &line;
        if (!found)
            return Refuse(ListedImageNotFound(line), -1, line.name);
    }

    ULONGLONG total = 0;
    for (Item& item : items) {
        const std::wstring& path = images[static_cast<size_t>(item.index)];
        // All files are opened, with writing denied, before the first is hashed; the sizes added
        // up here stay true while progress is counted.
        item.file.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        LARGE_INTEGER size{};
        if (!item.file || !::GetFileSizeEx(item.file.get(), &size))
            return Refuse(ImageNotApproved(path, item.line->sha256, std::string(), SystemMessage(::GetLastError())),
                          item.index);
        item.size = static_cast<ULONGLONG>(size.QuadPart);
        total += item.size;
    }

    ULONGLONG done = 0;
    int shown = -1;
    auto advance = [&](DWORD bytes) {
        done += bytes;
        // Rounded down: 299 of 300 bytes give 99, and 100 comes only with the last byte. With
        // nothing to hash the answer is 100 at once, which also avoids a division by zero.
        const int now = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (now != shown && percent) {
            shown = now;
            percent(now);
        }
    };
    // Reports the starting value before the first chunk; shown begins at -1 so that 0 counts as a
    // change.
    advance(0);
    for (Item& item : items) {
        const std::wstring& path = images[static_cast<size_t>(item.index)];
        const FileFingerprint f = FingerprintFile(item.file.get(), cancel, advance);
        // No refusal is recorded for a cancel, so callers must go by the result and not by
        // Refusal().
        if (f.result == FileFingerprint::cancelled) {
            m_approved.clear();
            return Result::cancelled;
        }
        if (f.result == FileFingerprint::failed)
            return Refuse(ImageNotApproved(path, item.line->sha256, std::string(),
                                           f.error ? SystemMessage(f.error) : std::wstring(L"the system could not hash it")),
                          item.index);
        if (f.sha256 != item.line->sha256)
            return Refuse(ImageNotApproved(path, item.line->sha256, f.sha256), item.index);
        m_approved.push_back(Approved{ path, f.sha256 });
    }
    // Reached only when every image matched; on the returns above, items closes its handles
    // itself.
    for (Item& item : items)
        m_held.push_back(std::move(item.file));
    return Result::approved;
}

PinRefusal ImageCheck::CompareSent(const std::wstring& path, const std::string& sent) const
{
    for (const Approved& image : m_approved) {
        // An exact comparison, case included: the path must be spelled as it was given to Check.
        if (image.path != path)
            continue;
        // An empty fingerprint never equals an approved one, so an image that could not be hashed
        // while sending is refused.
        return sent == image.sha256 ? PinRefusal() : ImageChangedSinceCheck(path, image.sha256, sent);
    }
    return ImageNotListed(path);
}
