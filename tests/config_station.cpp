/*
 * Builds throwaway station folders, loads them into a dialog object and collects the message boxes
 * shown meanwhile. LoadStation joins the parts: it starts a BoxCatcher, loads on the calling
 * thread, then stops the catcher. A message box blocks the thread that shows it, so the catcher
 * polls from a second thread, records the box and posts OK to let the load go on. The folder lives
 * as long as its TempStation, whose destructor deletes it.
 */
#include "config_station.h"
#include <cwchar>

namespace {

// Empties the folder before removing it, since RemoveDirectoryW takes only empty ones. A path that
// does not exist passes through without effect.
void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            // Following these two entries would recurse into the same folder or its parent. In a
            // do-while, continue still runs FindNextFileW.
            if (name == L"." || name == L"..")
                continue;
            std::wstring full = path + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(full);
            else
                ::DeleteFileW(full.c_str());
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
    }
    ::RemoveDirectoryW(path.c_str());
}

void MakeDirs(const std::wstring& path)
{
    // The search starts at 3 to skip the root: C:\a\b\c.txt creates C:\a, then C:\a\b. The last
    // part is made only if a backslash follows it.
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        ::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
}

std::wstring WindowText(HWND h)
{
    wchar_t buf[1024] = {};
    ::GetWindowTextW(h, buf, 1024);
    return buf;
}

struct BoxParts {
    bool errorIcon = false;
    int buttons = 0;
    bool okButton = false;
};

BOOL CALLBACK InspectChild(HWND child, LPARAM lp)
{
    auto* parts = reinterpret_cast<BoxParts*>(lp);
    if (!::IsWindowVisible(child))
        return TRUE;
    wchar_t cls[32] = {};
    ::GetClassNameW(child, cls, 32);
    const LONG style = ::GetWindowLongW(child, GWL_STYLE);
    if (_wcsicmp(cls, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
        HICON shown = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
        // System icons are shared, so the same icon gives the same handle and comparing handles is
        // enough.
        parts->errorIcon = parts->errorIcon || shown == ::LoadIconW(nullptr, IDI_ERROR);
    } else if (_wcsicmp(cls, L"Button") == 0) {
        ++parts->buttons;
        parts->okButton = parts->okButton || ::GetDlgCtrlID(child) == IDOK;
    }
    return TRUE;
}

struct FindBox {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindMessageBox(HWND h, LPARAM lp)
{
    auto* find = reinterpret_cast<FindBox*>(lp);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(h, &pid);
    wchar_t cls[16] = {};
    ::GetClassNameW(h, cls, 16);
    // Visible only once its texts and controls are in place.
    if (pid == find->pid && std::wcscmp(cls, L"#32770") == 0 && ::IsWindowVisible(h)
        && ::GetDlgItem(h, 0xFFFF)) {
        find->found = h;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

TempStation::TempStation()
{
    static int counter = 0;
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // The counter keeps stations apart that are made within one tick.
    m_path = std::wstring(temp) + L"kv_st\u00e4tion_" + std::to_wstring(::GetCurrentProcessId()) + L"_"
        + std::to_wstring(::GetTickCount()) + L"_" + std::to_wstring(++counter);
    RemoveTree(m_path);
    ::CreateDirectoryW(m_path.c_str(), nullptr);
}

TempStation::~TempStation()
{
    RemoveTree(m_path);
}

void TempStation::Add(const std::wstring& rel, const std::string& bytes)
{
    const std::wstring full = m_path + L"\\" + rel;
    MakeDirs(full);
    // A name ending in a backslash asks for an empty folder, which MakeDirs has just made.
    if (!rel.empty() && rel.back() == L'\\')
        return;
    HANDLE h = ::CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    if (!bytes.empty())
        ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(h);
}

// The thread starts during member initialisation, so whatever Watch uses must be declared ahead of
// m_thread.
BoxCatcher::BoxCatcher() : m_thread([this] { Watch(); }) {}

BoxCatcher::~BoxCatcher()
{
    Stop();
}

std::vector<CaughtBox> BoxCatcher::Stop()
{
    m_stop = true;
    // The join comes before m_boxes is read, so the list needs no lock. A second call, as from the
    // destructor, skips it.
    if (m_thread.joinable())
        m_thread.join();
    return m_boxes;
}

void BoxCatcher::Watch()
{
    while (!m_stop) {
        FindBox find{ ::GetCurrentProcessId(), nullptr };
        ::EnumWindows(&FindMessageBox, reinterpret_cast<LPARAM>(&find));
        if (!find.found) {
            ::Sleep(5);
            continue;
        }
        HWND box = find.found;
        BoxParts parts;
        ::EnumChildWindows(box, &InspectChild, reinterpret_cast<LPARAM>(&parts));
        // Everything is read before OK is posted, because the window is gone afterwards.
        m_boxes.push_back({ WindowText(::GetDlgItem(box, 0xFFFF)), WindowText(box), ::GetWindow(box, GW_OWNER),
                            parts.errorIcon, parts.buttons, parts.okButton });
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        // Gone before the next one is looked for, so no box is counted twice.
        for (int i = 0; i < 2000 && ::IsWindow(box); ++i)
            ::Sleep(5);
    }
}

OwnedDialog::OwnedDialog() : m_dlg(std::make_unique<CSmpl_KelvaneDlg>())
{
    m_hWnd = ::CreateWindowExW(0, L"Static", L"station owner", WS_OVERLAPPED, 0, 0, 100, 100,
                               nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    m_dlg->SubclassWindow(m_hWnd);
}

OwnedDialog::~OwnedDialog()
{
    // Runs before m_dlg is released, so the dialog object still exists while its window is
    // destroyed.
    if (m_hWnd)
        ::DestroyWindow(m_hWnd);
}

std::vector<CaughtBox> LoadStation(OwnedDialog& dlg, const TempStation& station)
{
    BoxCatcher catcher;
    dlg->LoadConfigurationFrom(station.Folder().c_str());
    return catcher.Stop();
}
