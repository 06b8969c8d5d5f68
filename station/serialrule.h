// SerialRule: which serial numbers a station accepts, from the [STATION]
// section of usbubp.ini: BoardPattern= a wildcard pattern (* any run of
// characters, ? one character, # one digit; case ignored), RequireBoard=0 to
// allow a run without a serial (default 1).
#pragma once
#include <string>

struct SerialRule {
    std::wstring pattern;       // empty: any serial
    bool required = true;

    // Reads [STATION] of the ini file; defaults where it is absent.
    static SerialRule Read(const std::wstring& iniPath);
};

// The serial as scanned, without the blanks around it.
std::wstring TrimSerial(const std::wstring& text);
// Whether text matches the wildcard pattern, case ignored.
bool MatchesPattern(const std::wstring& text, const std::wstring& pattern);
