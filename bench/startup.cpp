// Section 5: from process start to the main dialog visible, for the product in
// a station folder (simulator, usbubp.ini and one image per folder, so that no
// warning comes up) and for a minimal dialog program started the same way.
#include <algorithm>
#include <cwchar>
#include <vector>
#include "bench/clock.h"
#include "bench/sections.h"
#include "devsim/testkit/simdevice.h"
#include "platform/handle.h"
#include "tests/station.h"

namespace bench {

namespace {

// Odd, so that Median has a true middle: of 15 sorted times it is the eighth.
constexpr int kRuns = 15;

// Handed to FindVisible through EnumWindows' LPARAM: pid and title go in, and found stays null
// until a window matches.
struct Search {
    DWORD pid;
    const wchar_t* title;
    HWND found;
};

BOOL CALLBACK FindVisible(HWND hWnd, LPARAM lp)
{
    auto* s = reinterpret_cast<Search*>(lp);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(hWnd, &owner);
    wchar_t text[64] = {};
    // The pid keeps out a window of the same title from another process, the title keeps out other
    // windows of this one, and a window not yet visible does not count. Text is cut to 63
    // characters, so a longer title would never match.
    if (owner == s->pid && ::IsWindowVisible(hWnd) && ::GetWindowTextW(hWnd, text, 64) && std::wcscmp(text, s->title) == 0) {
        s->found = hWnd;
        // Ends the enumeration at the first match. EnumWindows then returns FALSE too, so its
        // result cannot tell success from failure and the caller looks at found instead.
        return FALSE;
    }
    return TRUE;
}

// Seconds from just before CreateProcess to a visible top-level window of the
// process with that title; then closes it. Negative when none came.
double TimeToDialog(const std::wstring& exe, const std::wstring& folder, const wchar_t* title)
{
    // CreateProcessW may write to its command line, hence a string of its own; the quotes hold a
    // path with spaces together.
    std::wstring cmd = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const Clock clock;
    if (!::CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi))
        return -1;
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    Search s{ pi.dwProcessId, title, nullptr };
    double seconds = -1;
    // Polled about once a millisecond, which bounds how fine the figure is. A process that exits
    // early ends the loop at once, with seconds still -1.
    while (clock.Seconds() < 30 && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
        ::EnumWindows(&FindVisible, reinterpret_cast<LPARAM>(&s));
        if (s.found) {
            seconds = clock.Seconds();
            break;
        }
        ::Sleep(1);
    }
    if (s.found)
        ::PostMessageW(s.found, WM_CLOSE, 0, 0);
    // The process must be gone before the next launch, or the two would overlap and disturb that
    // timing. One that ignores the close, or never showed its window, is ended after 10 s.
    if (::WaitForSingleObject(process.get(), 10000) != WAIT_OBJECT_0)
        ::TerminateProcess(process.get(), 1);
    return seconds;
}

} // namespace

void StartUp()
{
    Say("5. Start-up: process start to main dialog visible, x64 product in a station folder (simulator,\n"
        "   usbubp.ini, one image per folder: no warning), beside a minimal dialog program; one launch of\n"
        "   each first to warm the caches, then %d of each, alternated\n", kRuns);
    station::Station station;   // a temporary folder, removed with its contents
    station.InstallProduct();
    station.InstallSimulator();
    station.LayOutImages("image", "image", "image");
    // Used here only for its folder, where the minimal program is copied and started.
    devsim::SimDevice minimal;
    if (::GetFileAttributesW(station.PathOf(L"Smpl_Kelvane.exe").c_str()) == INVALID_FILE_ATTRIBUTES ||
        !::CopyFileW(KV_BENCH_MINDIALOG_EXE, (minimal.Folder() + L"\\mindialog.exe").c_str(), FALSE)) {
        Say("   cannot lay out the folders\n\n");
        return;
    }
    const std::wstring product = station.PathOf(L"Smpl_Kelvane.exe");
    const std::wstring reference = minimal.Folder() + L"\\mindialog.exe";
    const wchar_t kProductTitle[] = L"Smpl_Kelvane";
    const wchar_t kReferenceTitle[] = L"Minimal dialog";
    TimeToDialog(product, station.Folder(), kProductTitle);
    TimeToDialog(reference, minimal.Folder(), kReferenceTitle);
    std::vector<double> p, r;
    // Alternated so that a drift in the machine's load falls on both programs alike.
    for (int i = 0; i < kRuns; ++i) {
        p.push_back(TimeToDialog(product, station.Folder(), kProductTitle));
        r.push_back(TimeToDialog(reference, minimal.Folder(), kReferenceTitle));
    }
    // One failed launch, a -1, would spoil the medians and minima, so it voids the whole section.
    if (*std::min_element(p.begin(), p.end()) < 0 || *std::min_element(r.begin(), r.end()) < 0) {
        Say("   a dialog did not come\n\n");
        return;
    }
    auto line = [](const char* name, const std::vector<double>& v) {
        Say("   %-16s median %6.0f ms   min %6.0f ms   max %6.0f ms\n", name, Median(v) * 1e3,
            *std::min_element(v.begin(), v.end()) * 1e3, *std::max_element(v.begin(), v.end()) * 1e3);
    };
    line("Smpl_Kelvane", p);
    line("minimal dialog", r);
    Say("   ratio of medians %.2f, of minima %.2f\n\n", Median(p) / Median(r),
        *std::min_element(p.begin(), p.end()) / *std::min_element(r.begin(), r.end()));
}

} // namespace bench
