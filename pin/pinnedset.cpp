#include "pin/pinnedset.h"
#include <windows.h>

bool PinRequired(const std::wstring& iniPath)
{
    return ::GetPrivateProfileIntW(L"PIN", L"Required", 0, iniPath.c_str()) == 1;
}

PinnedSet::State PinnedSet::Open(const std::wstring& folder)
{
    m_folder = folder;
    // Each check starts afresh: a refusal of files since put back is not kept.
    m_refusal = PinRefusal();
    m_settingsChecked = false;
    ManifestError error;
    switch (ReadManifest(folder + kManifestName, m_manifest, error)) {
    case ManifestState::absent:
        // Deleting the manifest must not switch the check off where it is required.
        if (!PinRequired(folder + kSettingsName))
            return m_state = State::none;
        m_refusal = ManifestMissing();
        return m_state = State::refused;
    case ManifestState::refused:
        m_refusal = ManifestRefused(error);
        return m_state = State::refused;
    case ManifestState::read:
        break;
    }
    // usbubp.ini is read first (the journal's place), so it is checked first;
    // both are named when both are refused.
    m_settings = ApprovedFile(folder, kSettingsName, m_manifest);
    m_settingsChecked = true;
    m_library = ApprovedFile(folder, kLibraryName, m_manifest);
    for (const ApprovedFile* file : { &m_settings, &m_library }) {
        if (file->Approved())
            continue;
        if (m_refusal.Refused()) {
            m_refusal.box += L"\n\n" + file->Refusal().box;
            m_refusal.detail += L" " + file->Refusal().detail;
        } else {
            m_refusal = file->Refusal();
        }
    }
    if (m_refusal.Refused()) {
        m_settings.Release();
        m_library.Release();
        return m_state = State::refused;
    }
    return m_state = State::inForce;
}

PinRefusal PinnedSet::CheckLibrary()
{
    // Nothing pinned: nothing to check; refused: never loaded again.
    if (m_state == State::none)
        return PinRefusal();
    if (m_state == State::refused)
        return m_refusal;
    m_library = ApprovedFile(m_folder, kLibraryName, m_manifest);
    return m_library.Refusal();
}
