// DesktopSignals: what a window can tell the operator beyond itself: progress
// and an error state on its taskbar button, a flash of that button until the
// window is in the foreground, the system's sounds. An interface, so tests can
// record what was asked of it (Wine's taskbar methods are stubs, Xvfb has no
// sound); Win32DesktopSignals makes the calls. And whether this process is the
// one in the foreground.
#pragma once
#include <windows.h>

struct ITaskbarList3;

class DesktopSignals {
public:
    enum class Sound { Information, Error };

    virtual ~DesktopSignals() = default;
    // The window's taskbar button exists (again, after the shell restarted).
    virtual void ButtonCreated() = 0;
    // The button's bar at percent of 100; normal state unless it shows an error.
    virtual void Progress(int percent) = 0;
    virtual void ProgressError() = 0;
    virtual void ProgressClear() = 0;
    virtual void FlashUntilForeground() = 0;
    virtual void Beep(Sound sound) = 0;
};

// ITaskbarList3 on the window's taskbar button, FlashWindowEx, MessageBeep.
// Made, used and destroyed on the window's thread: the taskbar object lives in
// that thread's apartment.
class Win32DesktopSignals final : public DesktopSignals {
public:
    explicit Win32DesktopSignals(HWND hWnd);
    ~Win32DesktopSignals() override;
    Win32DesktopSignals(const Win32DesktopSignals&) = delete;
    Win32DesktopSignals& operator=(const Win32DesktopSignals&) = delete;

    // The message the shell sends a window once its taskbar button exists.
    static UINT ButtonCreatedMessage();

    void ButtonCreated() override;
    void Progress(int percent) override;
    void ProgressError() override;
    void ProgressClear() override;
    void FlashUntilForeground() override;
    void Beep(Sound sound) override;

private:
    void ReleaseTaskbar();

    HWND m_hWnd;
    ITaskbarList3* m_pTaskbar = nullptr;   // null until the button exists
    bool m_bComInitialised = false;
};

// Whether the foreground window belongs to this process.
bool ProcessInForeground();
