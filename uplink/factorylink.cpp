/*
 * Opens the factory connection and words its failures for a person. ConnectToFactory returns an
 * empty string on success, so callers test the text itself.
 */
#include "uplink/factorylink.h"
#include "platform/credential.h"
#include "platform/systemmessage.h"

std::wstring DiagText(const OdbcDiag& d)
{
    std::wstring text = d.text;
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L';'))
        text.pop_back();
    // Without driver text only the state is left, as in "SQLSTATE 08001"; "Login failed." with
    // state 28000 gives "Login failed. (SQLSTATE 28000)".
    return text.empty() ? L"SQLSTATE " + d.state : text + L" (SQLSTATE " + d.state + L")";
}

std::wstring ConnectToFactory(OdbcConnection& link, const DatabaseSettings& settings)
{
    // A copy, because the password may be added to it and its buffer is overwritten after the
    // connect attempt, whether that succeeded or not.
    std::wstring connection = settings.connection;
    if (!settings.credential.empty()) {
        StoredCredential credential;
        const DWORD e = credential.Read(settings.credential);
        if (e != ERROR_SUCCESS)
            return L"The credential \"" + settings.credential + L"\" named in [DATABASE] Credential= cannot be read: " +
                   SystemMessage(e);
        connection = WithLogin(settings.connection, credential.User(), credential.Password());
    }
    OdbcDiag d;
    const bool connected = link.Connect(connection, settings.timeoutSeconds, d);
    ::SecureZeroMemory(&connection[0], connection.size() * sizeof(wchar_t));
    return connected ? std::wstring() : L"The factory database cannot be reached: " + DiagText(d);
}
