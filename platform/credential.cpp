/*
 * Copies a generic credential into the object's strings, wiping first so that a failed Read leaves
 * no earlier user or password behind.
 */
#include "platform/credential.h"
#include <wincred.h>

DWORD StoredCredential::Read(const std::wstring& target)
{
    Wipe();
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found))
        return ::GetLastError();
    if (found->UserName)
        m_user = found->UserName;
    // cmdkey and CredWriteW store the password as UTF-16 without its terminator.
    const size_t chars = found->CredentialBlobSize / sizeof(wchar_t);
    m_password.assign(reinterpret_cast<const wchar_t*>(found->CredentialBlob), chars);
    ::SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
    ::CredFree(found);
    return ERROR_SUCCESS;
}

void StoredCredential::Wipe()
{
    // Zeroed before clear(), which only resets the length and would leave the characters in the
    // buffer.
    if (!m_password.empty())
        ::SecureZeroMemory(&m_password[0], m_password.size() * sizeof(wchar_t));
    m_password.clear();
    m_user.clear();
}
