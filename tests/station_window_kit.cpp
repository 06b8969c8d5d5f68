#include "tests/station_window_kit.h"
#include <commctrl.h>
#include <cstdio>
#include <map>
#include "resources/resource.h"
#include "tests/progress_support.h"

namespace station {

// The text of a list view's cell, read through the other process's memory.
std::wstring ListText(HWND list, int row, int col)
{
    DWORD pid = 0;
    ::GetWindowThreadProcessId(list, &pid);
    HANDLE proc = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!proc)
        return L"?";
    // One block in the list's process holds the LVITEMW and, right behind it, room for 256
    // characters: pszText must be an address valid there, not here.
    const SIZE_T bytes = sizeof(LVITEMW) + 256 * sizeof(wchar_t);
    auto* remote = static_cast<BYTE*>(::VirtualAllocEx(proc, nullptr, bytes, MEM_COMMIT, PAGE_READWRITE));
    std::wstring text = L"?";
    if (remote) {
        LVITEMW item{};
        item.iSubItem = col;
        item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
        item.cchTextMax = 256;
        wchar_t buffer[256] = {};
        if (::WriteProcessMemory(proc, remote, &item, sizeof item, nullptr)) {
            DWORD_PTR n = 0;
            ::SendMessageTimeoutW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote),
                                  SMTO_ABORTIFHUNG, 5000, &n);
            // Reads 255 of the 256 characters, so the zeroed last one still ends the string when
            // the cell's text fills the block.
            if (::ReadProcessMemory(proc, remote + sizeof(LVITEMW), buffer, sizeof buffer - sizeof(wchar_t), nullptr))
                text = buffer;
        }
        ::VirtualFreeEx(proc, remote, 0, MEM_RELEASE);
    }
    ::CloseHandle(proc);
    return text;
}

int ListRows(HWND list)
{
    return static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

// The station name is set before Open launches the window; a test that wants another name replaces
// it between the two, as the pair test does.
StationOp::StationOp(const std::string& stationIni)
    : loader(PatternBytes(40000, 1)), writer(PatternBytes(100000, 2)), disk(PatternBytes(300000, 3))
{
    st.InstallProduct();
    st.InstallSimulator();
    st.LayOutImages(loader, writer, disk);
    st.AppendFile(L"usbubp.ini", "\r\n" + stationIni);
    st.Device().SetSetting(L"log_unload", 1);
    ::SetEnvironmentVariableW(L"KV_STATION_NAME", kStationName);
}

StationOp::~StationOp()
{
    ::SetEnvironmentVariableW(L"KV_STATION_NAME", nullptr);
}

bool StationOp::Open(int x, int y)
{
    proc = st.Launch(std::wstring(), L"/station");
    return proc && Attach(x, y);
}

bool StationOp::Attach(int x, int y)
{
    wnd = proc->WaitWindow(kStationTitle, 20000);
    if (!wnd) {
        std::fprintf(stderr, "station window: none within 20 s; the process %s\n",
                     proc->Running() ? "is still running" : "has ended");
        return false;
    }
    serial = ::GetDlgItem(wnd, IDC_STATION_SERIAL);
    start = ::GetDlgItem(wnd, IDC_RESTORE);
    panel = ::GetDlgItem(wnd, IDC_STATION_VERDICT);
    today = ::GetDlgItem(wnd, IDC_STATION_TODAY);
    session = ::GetDlgItem(wnd, IDC_STATION_SESSION);
    recent = ::GetDlgItem(wnd, IDC_STATION_RECENT);
    banner = ::GetDlgItem(wnd, IDC_STATION_BANNER);
    // Above other tests' windows, for the pixels.
    ::SetWindowPos(wnd, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    if (WaitFor([&] { return ::IsWindowEnabled(start) != 0; }, 20000))
        return true;
    std::fprintf(stderr, "station window: its start button not enabled within 20 s; panel: %ls\n", Panel().c_str());
    return false;
}

bool StationOp::Type(const std::wstring& text)
{
    // Whatever the field holds goes first (a key down would be translated
    // into a second backspace, behind the keys that follow).
    ::SendMessageW(serial, EM_SETSEL, 0, -1);
    ::PostMessageW(serial, WM_CHAR, VK_BACK, 0);
    for (wchar_t ch : text)
        ::PostMessageW(serial, WM_CHAR, ch, 0);
    return WaitFor([&] { return TextOf(serial) == text; }, 5000);
}

bool StationOp::Scan(const std::wstring& text)
{
    if (!Type(text))
        return false;
    Key(VK_RETURN);
    return true;
}

bool StationOp::PanelSays(const std::wstring& word, DWORD ms) const
{
    // The word must be the whole first line: PASS matches "PASS\nSN-0001 verified" but not
    // "PASSED". A verdict left from the previous board matches at once, so a test expecting the
    // same word twice should look for the serial too.
    return WaitFor([&] { return Panel().rfind(word + L"\n", 0) == 0 || Panel() == word; }, ms);
}

bool StationOp::PanelColourIs(COLORREF colour) const
{
    return WaitFor([&] { return PanelColour() == colour; }, 5000);
}

COLORREF StationOp::PanelColour() const
{
    RECT r{};
    ::GetWindowRect(panel, &r);
    const progress_test::Image shot = progress_test::CaptureScreen(r);
    std::map<COLORREF, int> counts;
    for (COLORREF c : shot.px)
        ++counts[c];
    COLORREF best = 0;
    int most = -1;
    for (const auto& kv : counts) {
        // Only a greater count replaces the best, so on a tie the lower COLORREF stays, the map
        // being ordered by colour.
        if (kv.second > most) {
            best = kv.first;
            most = kv.second;
        }
    }
    return best;
}

size_t StationOp::Calls()
{
    size_t n = 0;
    for (const std::string& line : st.Device().ReadLogLines())
        n += line.rfind("TQ38M61", 0) == 0;
    return n;
}

size_t StationOp::Unloads()
{
    size_t n = 0;
    for (const std::string& line : st.Device().ReadLogLines())
        n += line.rfind("Unload", 0) == 0;
    return n;
}

std::wstring StationOp::Answer(const std::wstring& caption, const std::wstring& button, ULONGLONG* shownAt)
{
    HWND box = proc->WaitWindowIf([&](HWND h) { return TextOf(h) == caption && !MessageBoxText(h).empty(); }, 20000);
    if (shownAt)
        *shownAt = ::GetTickCount64();
    if (!box)
        return L"(no box)";
    const std::wstring text = MessageBoxText(box);
    PressButton(box, button);
    WaitFor([&] { return !::IsWindow(box); }, 5000);
    return text;
}

bool StationOp::Close()
{
    ::PostMessageW(wnd, WM_CLOSE, 0, 0);
    const std::wstring asked = Answer(kStationTitle, L"&Yes");
    // Another question, such as the one about waiting records, is also answered Yes but gives
    // false.
    return asked == L"Close the station window?" && proc->WaitExit(10000) && proc->ExitCode() == 0;
}

AnswerWatch::AnswerWatch(HWND wnd)
    : m_thread([this, wnd] {
          while (!m_stop) {
              const ULONGLONG asked = ::GetTickCount64();
              DWORD_PTR result = 0;
              if (!::SendMessageTimeoutW(wnd, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result) && !::IsWindow(wnd))
                  break;
              const DWORD took = static_cast<DWORD>(::GetTickCount64() - asked);
              if (took > m_longest)
                  m_longest = took;
              if (took > 200)
                  ++m_slow;
              ++m_asked;
              ::Sleep(50);
          }
      })
{
}

AnswerWatch::~AnswerWatch()
{
    m_stop = true;
    m_thread.join();
}

std::string AnswerWatch::Said() const
{
    return "asked " + std::to_string(m_asked) + " times, " + std::to_string(m_slow) + " over 200 ms, the longest " +
           std::to_string(m_longest) + " ms";
}

bool AnsweredThroughout(const AnswerWatch& watch)
{
    return watch.Asked() > 0 && watch.LongestMs() < 1000 && watch.Slow() * 50 <= watch.Asked();
}

} // namespace station
