/*
 * Signals through a window's taskbar button, its flashing and the system sounds. The progress
 * calls do nothing until ButtonCreated has obtained the taskbar object, which the window should
 * ask for when the shell's registered message arrives; flashing and beeping do not depend on it.
 */
#include "platform/desktopsignals.h"
#include <shobjidl.h>

Win32DesktopSignals::Win32DesktopSignals(HWND hWnd) : m_hWnd(hWnd)
{
    // An elevated process gets the shell's message only when it lets it in.
    ::ChangeWindowMessageFilterEx(hWnd, ButtonCreatedMessage(), MSGFLT_ALLOW, nullptr);
}

Win32DesktopSignals::~Win32DesktopSignals()
{
    // The interface must be released while COM is still initialised on this thread.
    ReleaseTaskbar();
    if (m_bComInitialised)
        ::CoUninitialize();
}

UINT Win32DesktopSignals::ButtonCreatedMessage()
{
    static const UINT msg = ::RegisterWindowMessageW(L"TaskbarButtonCreated");
    return msg;
}

void Win32DesktopSignals::ButtonCreated()
{
    // Only a successful call is recorded, so the destructor undoes exactly one; S_FALSE counts as
    // success and needs undoing too.
    if (!m_bComInitialised)
        m_bComInitialised = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    // A restarted shell sends the message again, so the old object is dropped before a new one is
    // made.
    ReleaseTaskbar();
    ITaskbarList3* pTaskbar = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                  reinterpret_cast<void**>(&pTaskbar))))
        return;
    if (FAILED(pTaskbar->HrInit())) {
        pTaskbar->Release();
        return;
    }
    // Kept only after HrInit succeeds, so a non-null pointer is ready for the progress calls.
    m_pTaskbar = pTaskbar;
}

void Win32DesktopSignals::ReleaseTaskbar()
{
    if (m_pTaskbar)
        m_pTaskbar->Release();
    m_pTaskbar = nullptr;
}

void Win32DesktopSignals::Progress(int percent)
{
    if (m_pTaskbar)
        m_pTaskbar->SetProgressValue(m_hWnd, static_cast<ULONGLONG>(percent), 100);
}

void Win32DesktopSignals::ProgressError()
{
    if (m_pTaskbar)
        m_pTaskbar->SetProgressState(m_hWnd, TBPF_ERROR);
}

void Win32DesktopSignals::ProgressClear()
{
    if (m_pTaskbar)
        m_pTaskbar->SetProgressState(m_hWnd, TBPF_NOPROGRESS);
}

void Win32DesktopSignals::FlashUntilForeground()
{
    FLASHWINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = m_hWnd;
    info.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    ::FlashWindowEx(&info);
}

void Win32DesktopSignals::Beep(Sound sound)
{
    ::MessageBeep(sound == Sound::Error ? MB_ICONERROR : MB_ICONINFORMATION);
}

bool ProcessInForeground()
{
    DWORD pid = 0;
    HWND hForeground = ::GetForegroundWindow();
    // There may be no foreground window at all, which counts as not being in front.
    return hForeground && ::GetWindowThreadProcessId(hForeground, &pid) && pid == ::GetCurrentProcessId();
}
