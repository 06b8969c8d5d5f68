/*
 * Has FormatMessageW allocate the text, copies it, then frees the buffer and trims line breaks and
 * spaces from the copy's end.
 */
#include "platform/syserror.h"

std::wstring SystemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // n is 0 when the lookup fails; the number is then given instead.
    std::wstring message = n && text ? std::wstring(text, n) : L"Error " + std::to_wstring(error) + L".";
    if (text)
        ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message;
}
