/*
 * Reads string resources of the running executable and fills in their numbered placeholders.
 */
#include "platform/stringtable.h"
#include <vector>

std::wstring LoadText(UINT id)
{
    const wchar_t* text = nullptr;
    // Length 0 asks for a pointer into the resource itself.
    const int n = ::LoadStringW(::GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
    // Resource strings need not end in a null, so the returned length bounds the copy.
    return n > 0 && text ? std::wstring(text, static_cast<size_t>(n)) : std::wstring();
}

std::wstring FormatText(UINT id, std::initializer_list<std::wstring> args)
{
    const std::wstring pattern = LoadText(id);
    std::wstring out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const wchar_t c = pattern[i];
        // With "10" and "3", "%2 of %1" gives "3 of 10". Only one digit is read, so %10 is %1 and
        // a 0; a number without an argument vanishes, and other percent signs stay.
        if (c == L'%' && i + 1 < pattern.size() && pattern[i + 1] >= L'1' && pattern[i + 1] <= L'9') {
            const size_t n = static_cast<size_t>(pattern[i + 1] - L'1');
            if (n < args.size())
                out += *(args.begin() + n);
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}
