/*
 * Finds out whether the image files are still the ones last seen, and fingerprints those that are
 * not. Refresh compares fresh facts from LookAt with the stored ones and drops the hash of an
 * entry that differs. FingerprintMissing then fills the gaps, and AllHashed tells when none is
 * left.
 */
#include "station/imageset.h"
#include "journal/filehash.h"
#include "platform/handle.h"

bool ImageFacts::SameFile(const ImageFacts& o) const
{
    return path == o.path && present == o.present && size == o.size &&
           ::CompareFileTime(&written, &o.written) == 0 && volume == o.volume && index == o.index;
}

ImageFacts LookAt(const std::wstring& path)
{
    ImageFacts facts;
    facts.path = path;
    if (path.empty())
        return facts;
    // Asks for attributes only and shares everything, so a look neither reads the contents nor
    // stops another program from writing, renaming or deleting the file.
    UniqueFile file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !::GetFileInformationByHandle(file.get(), &info))
        return facts;
    facts.present = true;
    facts.size = std::uint64_t{ info.nFileSizeHigh } << 32 | info.nFileSizeLow;
    facts.written = info.ftLastWriteTime;
    facts.volume = info.dwVolumeSerialNumber;
    facts.index = std::uint64_t{ info.nFileIndexHigh } << 32 | info.nFileIndexLow;
    return facts;
}

bool ImageSet::Refresh(const std::wstring (&paths)[SLOT_COUNT])
{
    bool changed = false;
    for (int i = 0; i < SLOT_COUNT; ++i) {
        ImageFacts now = LookAt(paths[i]);
        if (!now.SameFile(m_entries[i].facts)) {
            m_entries[i].facts = std::move(now);
            m_entries[i].sha256.clear();
            m_entries[i].hashed = false;
            changed = true;
        }
    }
    return changed;
}

void ImageSet::FingerprintMissing()
{
    for (ImageEntry& e : m_entries) {
        if (e.hashed)
            continue;
        // An absent file counts as hashed with an empty text; otherwise AllHashed would stay false
        // for as long as a slot had no image.
        e.sha256 = e.facts.present ? FileSha256(e.facts.path) : std::wstring();
        e.hashed = true;
    }
}

bool ImageSet::AllHashed() const
{
    for (const ImageEntry& e : m_entries)
        if (!e.hashed)
            return false;
    return true;
}
