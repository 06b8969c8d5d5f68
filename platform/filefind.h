// CFileFind: a folder search over FindFirstFileW / FindNextFileW.
#pragma once
#include "platform/cstring.h"

class CFileFind {
public:
    CFileFind() = default;
    ~CFileFind() { Close(); }
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // Starts a search; non-zero when at least one entry matches. No entry is
    // current until the first FindNextFile.
    BOOL FindFile(const wchar_t* pattern);
    // Makes the next entry current; zero when the entry made current is the last.
    BOOL FindNextFile();
    BOOL IsDots() const;
    BOOL IsDirectory() const { return (m_current.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    CString GetFileName() const { return CString(m_current.cFileName); }
    void Close();

private:
    HANDLE m_hFind = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW m_current{};
    WIN32_FIND_DATAW m_next{};
    bool m_hasNext = false;
};
