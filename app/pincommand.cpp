/*
 * Writes the manifest in steps, each of which can end the command: the library must exist, a
 * manifest already in place must be replaceable, discovery must give no warning, and then the
 * library, the settings and three images are opened, hashed and listed in that order. The manifest
 * is written after the last of them has been read, so a refusal on the way leaves the target as it
 * was. Each refusal pairs an exit code with its reason, and the box is left out when unattended.
 */
#include "app/pincommand.h"
#include <vector>
#include "app/exitcode.h"
#include "config/sessionconfig.h"
#include "pin/filefingerprint.h"
#include "pin/manifestwriter.h"
#include "pin/pinnedset.h"
#include "platform/filefind.h"
#include "platform/handle.h"
#include "platform/modulepath.h"
#include "platform/systemmessage.h"

namespace {

bool IsFile(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    // Ordinal with case ignored, so the user's locale does not alter the answer:
    // C:\T\IMAGES.SHA256 and c:\t\images.sha256 are equal.
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// relative (backslashes) with each part's name as the file system keeps it,
// so that a manifest checked on a case-sensitive system matches too.
std::wstring NameOnDisk(const std::wstring& folder, const std::wstring& relative)
{
    std::wstring done;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find(L'\\', start);
        if (end == std::wstring::npos)
            end = relative.size();
        std::wstring part = relative.substr(start, end - start);
        CFileFind finder;
        if (finder.FindFile((folder + done + part).c_str())) {
            finder.FindNextFile();
            part = finder.GetFileName().str();
        }
        done += part;
        if (end == relative.size())
            break;
        done += L'\\';
        start = end + 1;
    }
    return done;
}

} // namespace

int PinTheSet(const Switches& switches, const std::wstring& folder)
{
    auto refuse = [&](int code, const std::wstring& why) {
        if (!switches.unattended)
            ::MessageBoxW(nullptr, (L"The set was not pinned.\n" + why).c_str(), L"Error", MB_OK | MB_ICONERROR);
        return code;
    };
    const std::wstring manifest = folder + kManifestName;
    const std::wstring target = switches.pinPath.empty() ? manifest : FullPathName(switches.pinPath);

    if (!IsFile(folder + kLibraryName))
        return refuse(EXIT_LIBRARY, L"Kelvane.dll is not beside the executable.");
    // This covers plain /pin and a /pin=PATH that names the same file. A first manifest passes
    // even with Required=1, as there is nothing yet to replace.
    if (SamePath(target, manifest) && IsFile(manifest) && PinRequired(folder + kSettingsName))
        return refuse(EXIT_FILES_UNUSABLE,
                      L"usbubp.ini has [PIN] Required=1, so images.sha256 is not replaced here. "
                      L"Write the new set elsewhere for review with /pin=PATH.");

    // Discovery as a run finds the images, its warnings kept rather than shown.
    SessionConfig found;
    found.LoadConfigurationFrom(CString(folder));
    std::wstring warnings;
    for (const std::wstring& w : found.m_warnings)
        warnings += w + L".\n";
    if (found.m_nUbpFiles == 0)
        warnings += L"No USB loader file (*.bin) is in the USBUBP folder.\n";
    if (!warnings.empty())
        return refuse(EXIT_FILES_UNUSABLE, warnings);

    const std::wstring images[] = { found.m_strUbpPath.str(), SelectedTargetImage(found).str(), found.m_strFsfPath.str() };
    std::vector<std::wstring> relatives = { kLibraryName, kSettingsName };
    for (const std::wstring& path : images)
        relatives.push_back(path.substr(folder.size()));

    std::vector<ManifestLine> lines;
    std::wstring listing;
    for (const std::wstring& relative : relatives) {
        const std::wstring path = folder + relative;
        // Sharing for reading alone keeps others from writing, renaming or deleting the file while
        // it is hashed; a file already open for writing fails here.
        UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file)
            return refuse(EXIT_FILES_UNUSABLE, L"Cannot read " + path + L": " + SystemMessage(::GetLastError()));
        const FileFingerprint f = FingerprintFile(file.get());
        // An error of 0 has no system text to show, so the reason is given in words.
        if (f.result != FileFingerprint::done)
            return refuse(EXIT_FILES_UNUSABLE, L"Cannot read " + path + L": " +
                                                   (f.error ? SystemMessage(f.error) : std::wstring(L"it could not be hashed")));
        ManifestLine line;
        line.name = NameOnDisk(folder, relative);
        line.sha256 = f.sha256;
        listing += ShortFingerprint(line.sha256) + L"  " + line.name + L"\n";
        lines.push_back(std::move(line));
    }

    const std::wstring failure = WriteManifestFile(target, ManifestText(lines));
    if (!failure.empty())
        return refuse(EXIT_FILES_UNUSABLE, failure);
    if (!switches.unattended)
        ::MessageBoxW(nullptr, (L"Pinned in " + target + L":\n\n" + listing).c_str(), L"Smpl_Kelvane",
                      MB_OK | MB_ICONINFORMATION);
    return EXIT_OK;
}
