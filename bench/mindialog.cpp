// The start-up reference: a minimal Win32 program that shows one modal dialog
// of the main dialog's size and ends when it is closed.
#include <windows.h>

namespace {

INT_PTR CALLBACK MinimalProc(HWND hWnd, UINT msg, WPARAM wp, LPARAM)
{
    if (msg == WM_INITDIALOG)
        return TRUE;
    if (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL) {
        ::EndDialog(hWnd, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    ::DialogBoxParamW(instance, MAKEINTRESOURCEW(1), nullptr, &MinimalProc, 0);
    return 0;
}
