/*
 * Reads which serials a station accepts and tests a scanned one against that. Read takes the
 * pattern and the flag from the ini file, TrimSerial strips the blanks a scanner or an editor
 * leaves, and MatchesPattern compares the whole text with the pattern.
 */
#include "station/serialrule.h"
#include <windows.h>
#include <cwctype>
#include <vector>

SerialRule SerialRule::Read(const std::wstring& iniPath)
{
    SerialRule rule;
    std::vector<wchar_t> buf(4096);
    ::GetPrivateProfileStringW(L"STATION", L"BoardPattern", L"", buf.data(), static_cast<DWORD>(buf.size()),
                               iniPath.c_str());
    rule.pattern = TrimSerial(buf.data());
    // Any number other than 0 makes a serial required.
    rule.required = ::GetPrivateProfileIntW(L"STATION", L"RequireBoard", 1, iniPath.c_str()) != 0;
    return rule;
}

std::wstring TrimSerial(const std::wstring& text)
{
    const wchar_t* blanks = L" \t\r\n\x00A0\x3000";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::wstring::npos)
        return std::wstring();
    // For " AB12" with a line end behind it, first is 1 and the last non-blank is 4, which gives
    // four characters.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

namespace {

bool SameLetter(wchar_t a, wchar_t b)
{
    return a == b || std::towupper(a) == std::towupper(b);
}

bool MatchFrom(const wchar_t* t, const wchar_t* p)
{
    for (; *p; ++p) {
        if (*p == L'*') {
            while (p[1] == L'*')
                ++p;
            // The star is tried against nothing first, then against one character more each time.
            // For AB7 and A*# the rest B7 fails on #, then 7 fits.
            for (const wchar_t* rest = t;; ++rest) {
                if (MatchFrom(rest, p + 1))
                    return true;
                if (!*rest)
                    return false;
            }
        }
        if (!*t)
            return false;
        const bool ok = *p == L'?' || (*p == L'#' ? *t >= L'0' && *t <= L'9' : SameLetter(*t, *p));
        if (!ok)
            return false;
        ++t;
    }
    return *t == L'\0';
}

} // namespace

bool MatchesPattern(const std::wstring& text, const std::wstring& pattern)
{
    return pattern.empty() || MatchFrom(text.c_str(), pattern.c_str());
}
