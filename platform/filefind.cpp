/*
 * Reads one entry ahead: FindFile puts the first match in m_next, and FindNextFile moves it to
 * m_current before fetching another. With a single match, the first FindNextFile returns zero, yet
 * that entry is still to be handled.
 */
#include "platform/filefind.h"
#include <cwchar>

BOOL CFileFind::FindFile(const wchar_t* pattern)
{
    Close();
    m_hFind = ::FindFirstFileW(pattern, &m_next);
    m_hasNext = m_hFind != INVALID_HANDLE_VALUE;
    return m_hasNext;
}

BOOL CFileFind::FindNextFile()
{
    if (!m_hasNext)
        return FALSE;
    m_current = m_next;
    m_hasNext = ::FindNextFileW(m_hFind, &m_next) != FALSE;
    return m_hasNext;
}

BOOL CFileFind::IsDots() const
{
    const wchar_t* n = m_current.cFileName;
    return IsDirectory() && (std::wcscmp(n, L".") == 0 || std::wcscmp(n, L"..") == 0);
}

void CFileFind::Close()
{
    if (m_hFind != INVALID_HANDLE_VALUE)
        ::FindClose(m_hFind);
    m_hFind = INVALID_HANDLE_VALUE;
    m_hasNext = false;
}
