// SessionConfig: the session's members that reading usbubp.ini and image
// discovery write, with those two operations. The run session (engine/)
// derives from it; so, through it, does the main dialog.
#pragma once
#include <string>
#include <vector>
#include "config/storagetarget.h"
#include "platform/cstring.h"

constexpr int kTableRows = 20;
constexpr int kTableChars = 150;

class SessionConfig {
public:
    SessionConfig();
    virtual ~SessionConfig() = default;
    SessionConfig(const SessionConfig&) = delete;
    SessionConfig& operator=(const SessionConfig&) = delete;

    // Reads usbubp.ini beside the executable, then finds the three images.
    void LoadConfiguration();
    // The same for the folder szPath (ending in a backslash) instead of the executable's.
    void LoadConfigurationFrom(const CString& szPath);
    // Counts the files of folder matching pattern ("\\*.ext"); stores at most
    // capacity bare names, the least name (ordinal, case ignored) first.
    int CollectFiles(const CString& folder, const wchar_t* pattern, CString* names, int capacity);

    DWORD m_dwUbpAddress;
    DWORD m_dwTargetAddress[8];
    int m_nWriterEntries;
    wchar_t m_szUbpDesc[kTableRows][kTableChars];
    wchar_t m_szUbpFile[kTableRows][kTableChars];
    wchar_t m_szWriterDesc[kTableRows][kTableChars];
    wchar_t m_szWriterFile[kTableRows][kTableChars];
    wchar_t m_szWriterProperty[kTableRows][kTableChars];
    wchar_t m_szWriterAddress[kTableRows][kTableChars];
    int m_nFsfFiles;
    int m_nUbpFiles;
    int m_nWriterFiles;
    CString m_strFsfPath;
    CString m_strSysDiskPath;
    CString m_strUbpPath;
    CString m_strNandImage;
    CString m_strNandEraseAllImage;
    CString m_strSdImage;
    CString m_strSpi0Image;
    CString m_strSpi1Image;
    BOOL m_bNand;
    BOOL m_bSd;
    BOOL m_bSpi0;
    BOOL m_bSpi1;
    BOOL m_bNandEraseAll;

    // Discovery's warnings, kept instead of shown (KeepsWarnings).
    std::vector<std::wstring> m_warnings;

protected:
    // Whether nobody is there to read a box: warnings are kept in
    // m_warnings, and an empty image is one more. Kept unless a window says.
    virtual bool KeepsWarnings() const { return true; }
    // A warning of discovery that is not kept: the window shows it.
    virtual void ShowWarning(const wchar_t* text) { m_warnings.emplace_back(text); }

private:
    void Warn(const wchar_t* text);
};

// Kept warnings as one text, from the one at index from on: each ends with a
// full stop, one blank between them.
std::wstring JoinWarnings(const std::vector<std::wstring>& warnings, size_t from = 0);
