/*
 * Builds the texts that a refusal carries, one function per reason, each giving the same facts as
 * a box of short lines and as a sentence for the record. The box shortens fingerprints with
 * ShortFingerprint, while the detail spells them out through Wide. Nothing is checked or
 * remembered here: the caller has already decided to refuse and passes in the names and
 * fingerprints. Apart from ManifestRefused, whose box is whatever error.Sentence() returns, each
 * box contains fixed text, so Refused() is true for it.
 */
#include "pin/refusal.h"
#include "pin/filefingerprint.h"

namespace {

const wchar_t kImageHeading[] = L"Image not approved:";
const wchar_t kNoLine[] = L"images.sha256 has no line for it.";

// Widens each char by itself, with no code page, so it suits ASCII such as hex digits but not
// UTF-8 names.
std::wstring Wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// An empty found means that hashing failed, and only then is why shown: "access denied" gives
// "Found: none (access denied)".
std::wstring FoundLine(const std::string& found, const std::wstring& why)
{
    return found.empty() ? L"Found: none (" + why + L")" : L"Found: " + ShortFingerprint(found);
}

// Brings its own leading separator, so it goes straight after the approved fingerprint; the caller
// adds the full stop.
std::wstring FoundClause(const std::string& found, const std::wstring& why)
{
    return found.empty() ? L"; it could not be fingerprinted: " + why : L", found " + Wide(found);
}

} // namespace

PinRefusal FileNotApproved(const std::wstring& name, const std::string& approved, const std::string& found,
                           const std::wstring& why)
{
    PinRefusal r;
    // No box here ends in a line break, since PinnedSet::Open puts a blank line between two when
    // it joins them.
    r.box = name + L" is not the approved file\nApproved: " + ShortFingerprint(approved) + L"\n" +
            FoundLine(found, why);
    r.detail = name + L" is not the approved file: approved " + Wide(approved) + FoundClause(found, why) + L".";
    return r;
}

PinRefusal FileNotListed(const std::wstring& name)
{
    PinRefusal r;
    r.box = name + L" is not the approved file\n" + kNoLine;
    r.detail = name + L" is not the approved file: " + kNoLine;
    return r;
}

PinRefusal ManifestRefused(const ManifestError& error)
{
    PinRefusal r;
    r.box = error.Sentence();
    r.detail = r.box + L".";
    return r;
}

PinRefusal ManifestMissing()
{
    PinRefusal r;
    r.box = L"images.sha256 is missing, and usbubp.ini requires it ([PIN] Required=1).";
    // The text already ends in a full stop, so it serves as both.
    r.detail = r.box;
    return r;
}

PinRefusal ImageNotApproved(const std::wstring& path, const std::string& approved, const std::string& found,
                            const std::wstring& why)
{
    PinRefusal r;
    r.box = std::wstring(kImageHeading) + L"\n" + path + L"\nApproved: " + ShortFingerprint(approved) + L"\n" +
            FoundLine(found, why);
    r.detail = std::wstring(kImageHeading) + L" " + path + L": approved " + Wide(approved) + FoundClause(found, why) +
               L".";
    return r;
}

PinRefusal ImageNotListed(const std::wstring& path)
{
    PinRefusal r;
    r.box = std::wstring(kImageHeading) + L"\n" + path + L"\n" + kNoLine;
    r.detail = std::wstring(kImageHeading) + L" " + path + L": " + kNoLine;
    return r;
}

PinRefusal ListedImageNotFound(const ManifestLine& line)
{
    const std::wstring why = L"images.sha256 lists it on line " + std::to_wstring(line.line) +
                             L", but it is not among the images found.";
    PinRefusal r;
    r.box = std::wstring(kImageHeading) + L"\n" + line.name + L"\n" + why;
    r.detail = std::wstring(kImageHeading) + L" " + line.name + L": " + why;
    return r;
}

PinRefusal ImageChangedSinceCheck(const std::wstring& path, const std::string& approved, const std::string& sent)
{
    const std::wstring onBoard = L"It changed after it was checked; the bytes sent are on the board.";
    PinRefusal r;
    r.box = std::wstring(kImageHeading) + L"\n" + path + L"\nApproved: " + ShortFingerprint(approved) +
            L"\nSent: " + ShortFingerprint(sent) + L"\n" + onBoard;
    // An empty sent would leave a gap in the sentence, so a placeholder takes its place.
    r.detail = std::wstring(kImageHeading) + L" " + path + L" changed after it was checked: approved " +
               Wide(approved) + L", sent " + (sent.empty() ? std::wstring(L"(no fingerprint)") : Wide(sent)) +
               L"; the bytes sent are on the board.";
    return r;
}

PinRefusal ImageChangedDuringRun(const std::wstring& path)
{
    const std::wstring changed = L"It changed during the run; the board was not verified against what was sent.";
    PinRefusal r;
    r.box = std::wstring(kImageHeading) + L"\n" + path + L"\n" + changed;
    r.detail = std::wstring(kImageHeading) + L" " + path + L" changed during the run; the board was not verified "
               L"against what was sent.";
    return r;
}
