/*
 * Reads the [DATABASE] section of an ini file into settings, and takes ODBC connection strings
 * apart and puts them together again with a login. ReadDatabaseSettings parses the connection only
 * to decide whether to refuse it, and keeps the text as written; WithLogin parses it again and
 * rebuilds it pair by pair. ParseConnectionString undoes the quoting that Braced adds, so a value
 * comes through both unchanged.
 */
#include "uplink/dbsettings.h"
#include <cwctype>

namespace {

std::wstring Trimmed(const std::wstring& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::iswspace(s[b]))
        ++b;
    while (e > b && std::iswspace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Ordinal and without regard to case, so "pwd" matches "PWD" whatever the locale.
bool SameKey(const std::wstring& a, const wchar_t* b)
{
    return ::CompareStringOrdinal(a.c_str(), -1, b, -1, TRUE) == CSTR_EQUAL;
}

std::wstring Profile(const std::wstring& iniPath, const wchar_t* key)
{
    std::wstring value(32768, L'\0');
    const DWORD n = ::GetPrivateProfileStringW(L"DATABASE", key, L"", &value[0], static_cast<DWORD>(value.size()),
                                               iniPath.c_str());
    // The count returned leaves out the terminator. A missing key gives the empty default, the
    // same as a key with no value.
    value.resize(n);
    return Trimmed(value);
}

// A value as a connection string holds it: in braces (with "}}" for one "}")
// only when it needs them, as some drivers take no braces around a number.
std::wstring Braced(const std::wstring& value)
{
    // Blanks at either end also need braces, since the parser trims a bare value. An empty value
    // becomes "{}", and "a;b}" becomes "{a;b}}}".
    const bool plain = value.find_first_of(L";{}=") == std::wstring::npos && Trimmed(value) == value;
    if (plain && !value.empty())
        return value;
    std::wstring out = L"{";
    for (wchar_t ch : value) {
        out += ch;
        if (ch == L'}')
            out += L'}';
    }
    return out + L'}';
}

}  // namespace

// Each turn of the loop takes one part up to its ';'. An empty text is valid and gives no pairs;
// on false, pairs may already hold the parts read before the bad one.
bool ParseConnectionString(const std::wstring& text, std::vector<ConnectionPair>& pairs)
{
    pairs.clear();
    size_t at = 0;
    while (at < text.size()) {
        const size_t eq = text.find(L'=', at);
        const size_t semi = text.find(L';', at);
        if (eq == std::wstring::npos || (semi != std::wstring::npos && semi < eq)) {
            // A part without '=' holds nothing but blanks, or the string is not one.
            if (!Trimmed(text.substr(at, semi == std::wstring::npos ? std::wstring::npos : semi - at)).empty())
                return false;
            if (semi == std::wstring::npos)
                break;
            at = semi + 1;
            continue;
        }
        ConnectionPair pair;
        pair.key = Trimmed(text.substr(at, eq - at));
        size_t v = eq + 1;
        // Blanks are skipped first so that a brace after "= " is still seen as the opening one.
        while (v < text.size() && text[v] == L' ')
            ++v;
        if (v < text.size() && text[v] == L'{') {
            size_t i = v + 1;
            for (;; ++i) {
                if (i >= text.size())
                    return false;   // a brace never closed
                if (text[i] == L'}') {
                    // In "{a}}b}" the first '}' is followed by another, so one is kept and both
                    // are passed; the last stands alone and ends the value, giving "a}b". A ';'
                    // inside the braces is plain text.
                    if (i + 1 < text.size() && text[i + 1] == L'}') {
                        pair.value += L'}';
                        ++i;
                        continue;
                    }
                    break;
                }
                pair.value += text[i];
            }
            // Only blanks may stand between the closing brace and the next ';', so "{a}b" is
            // refused.
            at = text.find(L';', i + 1);
            if (!Trimmed(text.substr(i + 1, at == std::wstring::npos ? std::wstring::npos : at - i - 1)).empty())
                return false;
        } else {
            // A bare value runs to the next ';' and may hold '=' itself: "A=b=c" gives the value
            // "b=c".
            at = text.find(L';', v);
            pair.value = Trimmed(text.substr(v, at == std::wstring::npos ? std::wstring::npos : at - v));
        }
        if (pair.key.empty())
            return false;
        pairs.push_back(std::move(pair));
        if (at == std::wstring::npos)
            break;
        ++at;
    }
    return true;
}

// "Driver={PostgreSQL Unicode};UID=x" with user "u" and password "p;q" gives "Driver=PostgreSQL
// Unicode;Debug=0;CommLog=0;UID=u;PWD={p;q};".
std::wstring WithLogin(const std::wstring& connection, const std::wstring& user, const std::wstring& password)
{
    std::vector<ConnectionPair> pairs;
    ParseConnectionString(connection, pairs);
    std::wstring out;
    bool postgres = false;
    for (const ConnectionPair& p : pairs) {
        if (SameKey(p.key, L"Driver") && p.value.find(L"PostgreSQL") != std::wstring::npos)
            postgres = true;
        // Dropped so that the login and log settings appended below are the only ones in the
        // string.
        if (SameKey(p.key, L"UID") || SameKey(p.key, L"PWD") || SameKey(p.key, L"User") || SameKey(p.key, L"Password") ||
            SameKey(p.key, L"Debug") || SameKey(p.key, L"CommLog"))
            continue;
        out += p.key + L'=' + Braced(p.value) + L';';
    }
    // The PostgreSQL driver's own logs (Debug=, CommLog=) write the login's
    // password as it is: off for a connection that carries one.
    if (postgres)
        out += L"Debug=0;CommLog=0;";
    return out + L"UID=" + Braced(user) + L";PWD=" + Braced(password) + L";";
}

DatabaseSettings ReadDatabaseSettings(const std::wstring& iniPath)
{
    DatabaseSettings s;
    s.connection = Profile(iniPath, L"Connection");
    s.credential = Profile(iniPath, L"Credential");
    s.configured = !s.connection.empty();
    const std::wstring timeout = Profile(iniPath, L"Timeout");
    if (!timeout.empty()) {
        const unsigned long seconds = std::wcstoul(timeout.c_str(), nullptr, 10);
        // Text that is no number reads as 0 and a negative one wraps to a huge value, so both fall
        // outside the range.
        if (seconds >= 1 && seconds <= 600)
            s.timeoutSeconds = static_cast<DWORD>(seconds);
        else
            s.refusal = L"[DATABASE] Timeout= must be a number of seconds from 1 to 600.";
    }
    s.requireCheck = Profile(iniPath, L"RequireCheck") == L"1";
    // Without a connection there is nothing to parse, but a refusal of the timeout still stands.
    if (!s.configured)
        return s;
    std::vector<ConnectionPair> pairs;
    if (!ParseConnectionString(s.connection, pairs)) {
        s.refusal = L"[DATABASE] Connection= is not an ODBC connection string (key=value;...).";
        return s;
    }
    // A user name may stay in the string. The message names the key as it was typed and leaves out
    // its value; it replaces any refusal set earlier.
    for (const ConnectionPair& p : pairs)
        if (SameKey(p.key, L"PWD") || SameKey(p.key, L"Password"))
            s.refusal = L"[DATABASE] Connection= holds a password (" + p.key +
                        L"=). usbubp.ini never holds one: keep it in a Windows Credential Manager entry and name "
                        L"that entry in [DATABASE] Credential=.";
    return s;
}
