// The pinned set as start-up finds it beside the executable: images.sha256
// (or, without one, whether usbubp.ini's [PIN] Required=1 asks for one), and
// the library and usbubp.ini checked against their lines and held until they
// have been loaded and read. A window that reloads the library between runs
// checks it again with CheckLibrary.
#pragma once
#include <string>
#include "pin/approvedfile.h"
#include "pin/manifest.h"
#include "pin/refusal.h"

inline constexpr wchar_t kLibraryName[] = L"Kelvane.dll";
inline constexpr wchar_t kSettingsName[] = L"usbubp.ini";

// [PIN] Required=1 in the settings file at iniPath.
bool PinRequired(const std::wstring& iniPath);

class PinnedSet {
public:
    enum class State { none, inForce, refused };

    // folder: the executable's folder, ending in a backslash. Nothing is
    // read from usbubp.ini before it has been checked, but [PIN] when there
    // is no manifest to check it against.
    State Open(const std::wstring& folder);

    State Current() const { return m_state; }
    bool InForce() const { return m_state == State::inForce; }
    // Why the set is refused (State::refused).
    const PinRefusal& Refusal() const { return m_refusal; }
    // usbubp.ini may be read: it is approved, or nothing is pinned.
    bool SettingsApproved() const { return m_state != State::refused || (m_settingsChecked && m_settings.Approved()); }

    const std::wstring& Folder() const { return m_folder; }
    const Manifest& Lines() const { return m_manifest; }
    // The library's fingerprint as checked (in force only).
    const std::string& LibrarySha256() const { return m_library.Sha256(); }

    // The library has been loaded; usbubp.ini has been read for the last time.
    void LibraryLoaded() { m_library.Release(); }
    void SettingsRead() { m_settings.Release(); }
    // Checks the library again before it is loaded again, and holds it until
    // LibraryLoaded; its fingerprint is then the new one. Approves anything
    // when nothing is pinned.
    PinRefusal CheckLibrary();

private:
    State m_state = State::none;
    std::wstring m_folder;
    Manifest m_manifest;
    bool m_settingsChecked = false;
    ApprovedFile m_settings;
    ApprovedFile m_library;
    PinRefusal m_refusal;
};
