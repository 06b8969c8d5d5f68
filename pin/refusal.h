// What a refusal of the pinned set tells: a box for the operator (the file,
// the line, both fingerprints' first 16 hex digits) and a sentence for the
// run record's detail (the file and both whole fingerprints).
#pragma once
#include <string>
#include "pin/manifest.h"

struct PinRefusal {
    std::wstring box;
    std::wstring detail;
    bool Refused() const { return !box.empty(); }
};

// The library or usbubp.ini, at start-up: its fingerprint differs (found
// empty: it could not be hashed, why says why).
PinRefusal FileNotApproved(const std::wstring& name, const std::string& approved, const std::string& found,
                           const std::wstring& why = std::wstring());
// ... or the manifest has no line for it.
PinRefusal FileNotListed(const std::wstring& name);
// The manifest itself: a line refused, or the file unreadable.
PinRefusal ManifestRefused(const ManifestError& error);
// No manifest, while usbubp.ini requires one.
PinRefusal ManifestMissing();

// An image, before the run: its fingerprint differs (found empty: it could
// not be hashed, why says why); it has no line; or a line names an image
// that discovery did not find.
PinRefusal ImageNotApproved(const std::wstring& path, const std::string& approved, const std::string& found,
                            const std::wstring& why = std::wstring());
PinRefusal ImageNotListed(const std::wstring& path);
PinRefusal ListedImageNotFound(const ManifestLine& line);
// An image whose bytes sent differ from the approved ones: it changed after
// the check, and what was sent is on the board.
PinRefusal ImageChangedSinceCheck(const std::wstring& path, const std::string& approved, const std::string& sent);
// An image that was changed, replaced or cut between the download pass and
// the verify pass: what the board was compared with is not what was sent.
PinRefusal ImageChangedDuringRun(const std::wstring& path);
