// The behaviour recorder's text hook: set on the product's UI thread, it sees
// every text that thread's windows are given (the bar's, the verdict panel's),
// however briefly shown, and appends each to the file KV_TEXT_LOG names, one
// line a text: the control's id, a tab, the text with its line breaks escaped.
// Wine loads this library into the product's process to call the hook.
#include <windows.h>
#include <string>

namespace {

void Append(HWND hWnd, const wchar_t* text)
{
    wchar_t path[MAX_PATH * 2];
    const DWORD n = ::GetEnvironmentVariableW(L"KV_TEXT_LOG", path, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2)
        return;
    std::wstring line = std::to_wstring(::GetDlgCtrlID(hWnd)) + L"\t";
    for (const wchar_t* p = text; *p; ++p) {
        if (*p == L'\n')
            line += L"\\n";
        else if (*p == L'\r')
            line += L"\\r";
        else
            line += *p;
    }
    line += L"\n";
    // Opened for each text: Wine may load and unload this library around each call.
    HANDLE h = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(h, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
    ::CloseHandle(h);
}

} // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK KvTextHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lParam);
        // Child controls only: top-level captions are read with the dialogs.
        if (msg->message == WM_SETTEXT && msg->lParam != 0 && (::GetWindowLongW(msg->hwnd, GWL_STYLE) & WS_CHILD))
            Append(msg->hwnd, reinterpret_cast<const wchar_t*>(msg->lParam));
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}
