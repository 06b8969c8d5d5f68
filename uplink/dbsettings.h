// Where the factory's database is, as usbubp.ini's [DATABASE] says: an ODBC
// connection string that never holds a password (the file often sits on a
// share every station reads), the Credential Manager entry that has it, and
// the bounds of a link that may be slow.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

struct DatabaseSettings {
    bool configured = false;        // Connection= is there and not empty
    std::wstring connection;        // as written
    std::wstring credential;        // Credential=: a generic Credential Manager entry's name
    DWORD timeoutSeconds = 5;       // Timeout=: login and each query
    bool requireCheck = false;      // RequireCheck=1
    std::wstring refusal;           // why the settings are refused; empty when they are not
};

DatabaseSettings ReadDatabaseSettings(const std::wstring& iniPath);

// An ODBC connection string's keys and values ("Driver={PostgreSQL
// Unicode};Server=h"), braces undone; false when it cannot be read.
struct ConnectionPair {
    std::wstring key, value;
};
bool ParseConnectionString(const std::wstring& text, std::vector<ConnectionPair>& pairs);
// The string with UID and PWD set to the credential's, each value in braces.
std::wstring WithLogin(const std::wstring& connection, const std::wstring& user, const std::wstring& password);
