// Test station for configuration and discovery: a fresh folder per case with
// the files a case needs, a real window for the dialog object, and the message
// boxes it shows, caught and answered by a watcher thread.
#pragma once
#include <windows.h>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "dialog/smpl_kelvanedlg.h"

// A new folder under %TEMP% (its name holds a non-ASCII letter), removed with
// everything in it when the object goes.
class TempStation {
public:
    TempStation();
    ~TempStation();
    TempStation(const TempStation&) = delete;
    TempStation& operator=(const TempStation&) = delete;

    // The folder followed by a backslash, as LoadConfigurationFrom takes it.
    std::wstring Folder() const { return m_path + L"\\"; }
    // rel ending in a backslash makes a folder; otherwise a file holding bytes.
    // Missing parent folders are made.
    void Add(const std::wstring& rel, const std::string& bytes = std::string());

private:
    std::wstring m_path;
};

struct CaughtBox {
    std::wstring text;
    std::wstring caption;
    HWND owner;
    bool errorIcon;   // a visible icon control showing the system's error icon
    int buttons;      // visible buttons
    bool okButton;    // one of them is IDOK
};

// Watches this process's top-level windows for message boxes from the moment
// it is made; each one is read, then dismissed with OK.
class BoxCatcher {
public:
    BoxCatcher();
    ~BoxCatcher();
    BoxCatcher(const BoxCatcher&) = delete;
    BoxCatcher& operator=(const BoxCatcher&) = delete;
    // Stops watching; the boxes seen, in the order they appeared.
    std::vector<CaughtBox> Stop();

private:
    void Watch();
    std::atomic<bool> m_stop{false};
    std::vector<CaughtBox> m_boxes;
    std::thread m_thread;
};

// The dialog object attached to a hidden top-level window, so that its message
// boxes have the owner they have in the product.
class OwnedDialog {
public:
    OwnedDialog();
    ~OwnedDialog();
    OwnedDialog(const OwnedDialog&) = delete;
    OwnedDialog& operator=(const OwnedDialog&) = delete;
    CSmpl_KelvaneDlg* operator->() { return m_dlg.get(); }
    CSmpl_KelvaneDlg& operator*() { return *m_dlg; }
    HWND Window() const { return m_hWnd; }

private:
    std::unique_ptr<CSmpl_KelvaneDlg> m_dlg;
    HWND m_hWnd = nullptr;
};

// Runs LoadConfigurationFrom(station) on this thread, the UI thread of the
// dialog, and returns the boxes it showed.
std::vector<CaughtBox> LoadStation(OwnedDialog& dlg, const TempStation& station);
