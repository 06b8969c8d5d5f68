/*
 * Looks up the file's line, opens the file, and hashes it through that same handle, so the handle
 * kept on success belongs to the bytes that were compared.
 */
#include "pin/approvedfile.h"
#include "pin/filefingerprint.h"
#include "platform/systemmessage.h"

ApprovedFile::ApprovedFile(const std::wstring& folder, const std::wstring& name, const Manifest& manifest)
{
    const ManifestLine* line = manifest.Find(name);
    if (!line) {
        m_refusal = FileNotListed(name);
        return;
    }
    // Shared for reading only: nobody can write, replace or delete it while held.
    m_held.reset(::CreateFileW((folder + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_held) {
        m_refusal = FileNotApproved(name, line->sha256, std::string(), SystemMessage(::GetLastError()));
        return;
    }
    const FileFingerprint f = FingerprintFile(m_held.get());
    // Kept even when the comparison fails, so the caller can still tell which file was found.
    m_sha256 = f.sha256;
    if (f.result != FileFingerprint::done)
        m_refusal = FileNotApproved(name, line->sha256, std::string(),
                                    f.error ? SystemMessage(f.error) : std::wstring(L"the system could not hash it"));
    else if (m_sha256 != line->sha256)
        m_refusal = FileNotApproved(name, line->sha256, m_sha256);
    // A refused file is let go at once; the handle stays open only while Approved() is true.
    if (m_refusal.Refused())
        m_held.reset();
}
