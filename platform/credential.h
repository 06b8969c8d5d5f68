// A generic entry of the Windows Credential Manager (cmdkey /generic:NAME),
// read for the account the program runs under. The password is kept in
// memory only as long as its holder lives, and wiped when it goes.
#pragma once
#include <windows.h>
#include <string>

class StoredCredential {
public:
    StoredCredential() = default;
    ~StoredCredential() { Wipe(); }
    StoredCredential(const StoredCredential&) = delete;
    StoredCredential& operator=(const StoredCredential&) = delete;

    // CredReadW of the generic entry target: ERROR_SUCCESS, ERROR_NOT_FOUND,
    // or why not.
    DWORD Read(const std::wstring& target);
    const std::wstring& User() const { return m_user; }
    const std::wstring& Password() const { return m_password; }
    void Wipe();

private:
    std::wstring m_user, m_password;
};
