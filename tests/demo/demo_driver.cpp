// Drives one whole run of the utility for scripts/demo.sh where nobody can
// click: starts it, waits for its dialog, presses the button, asks the script
// for screenshots (a line "SHOT name" on stdout, answered by name.png appearing
// in the shots folder), presses Done and waits for the process to end.
//   kv_demo_driver <Smpl_Kelvane.exe> <shots folder> <mid-run delay in ms>
#include <windows.h>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include "tests/station.h"

using namespace station;

namespace {

const wchar_t kDiskStart[] = L"Downloading User Disk file...";

ULONGLONG g_start = 0;

void Say(const char* fmt, const std::wstring& text = std::wstring())
{
    std::printf("[%6.1f s] ", static_cast<double>(::GetTickCount64() - g_start) / 1000.0);
    std::printf(fmt, text.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

bool FileExists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The script takes the picture; the file appears once it is complete.
bool Shot(const std::wstring& folder, const wchar_t* name)
{
    std::printf("SHOT %ls\n", name);
    std::fflush(stdout);
    return WaitFor([&] { return FileExists(folder + L"\\" + name + L".png"); }, 60000);
}

std::unique_ptr<Process> Start(const std::wstring& exe)
{
    std::wstring cmd = L"\"" + exe + L"\"";
    const std::wstring dir = exe.substr(0, exe.find_last_of(L'\\'));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi))
        return nullptr;
    ::CloseHandle(pi.hThread);
    return std::make_unique<Process>(pi.hProcess, pi.dwProcessId);
}

// The last line tells the script the outcome: a program started in a Wine
// virtual desktop does not hand its exit code back.
int Result(bool ok, const char* why)
{
    std::printf("RESULT %s: %s\n", ok ? "ok" : "failed", why);
    std::fflush(stdout);
    return ok ? 0 : 1;
}

int Fail(const char* why)
{
    return Result(false, why);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kv_demo_driver <Smpl_Kelvane.exe> <shots folder> <mid-run delay ms>\n");
        return 2;
    }
    const std::wstring exe = argv[1], shots = argv[2];
    const DWORD midDelay = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
    g_start = ::GetTickCount64();

    Say("starting %ls; where 32-bit code is emulated that takes 1-2 minutes: waiting patiently", exe);
    std::unique_ptr<Process> proc = Start(exe);
    if (!proc)
        return Fail("the utility could not be started");

    // Set-up warnings would stand before the dialog: report them, they mean a broken station.
    HWND dlg = proc->WaitWindowIf([](HWND h) {
        const std::wstring title = TextOf(h);
        return title == L"Smpl_Kelvane" || title == L"Error";
    }, 5 * 60 * 1000);
    if (!dlg)
        return Fail("no dialog within 5 minutes");
    if (TextOf(dlg) == L"Error") {
        Say("warning box: %ls", MessageBoxText(dlg));
        return Fail("the station is not laid out right");
    }
    HWND bar = ::GetDlgItem(dlg, 1000);
    Say("dialog up");
    ::Sleep(1000);   // its first paint
    if (!Shot(shots, L"1-start"))
        return Fail("no screenshot came");

    const ULONGLONG pressed = ::GetTickCount64();
    ::PostMessageW(::GetDlgItem(dlg, 1001), BM_CLICK, 0, 0);
    Say("pressed \"Restore/Upgrade system\"");

    std::wstring shown;
    bool midTaken = false;
    ULONGLONG diskSince = 0;
    HWND outcome = nullptr;
    const ULONGLONG deadline = pressed + 15 * 60 * 1000;
    while (!outcome && proc->Running() && ::GetTickCount64() < deadline) {
        const std::wstring text = TextOf(bar);
        if (text != shown) {
            shown = text;
            Say("bar: \"%ls\"", text);
            if (text == kDiskStart && !diskSince)
                diskSince = ::GetTickCount64();
        }
        if (diskSince && !midTaken && ::GetTickCount64() - diskSince >= midDelay) {
            midTaken = Shot(shots, L"2-mid-run");
            if (!midTaken)
                return Fail("no screenshot came");
        }
        outcome = proc->WaitWindowIf([](HWND h) {
            const std::wstring title = TextOf(h);
            return title == L"Verify Successful!" || title == L"Verify Failed!";
        }, 0);
        ::Sleep(50);
    }
    if (!outcome)
        return Fail("no outcome window");
    const double runSeconds = static_cast<double>(::GetTickCount64() - pressed) / 1000.0;
    const std::wstring verdict = TextOf(outcome);
    Say("outcome: \"%ls\"", verdict);
    std::printf("RUN %.1f s from the press to the verdict\n", runSeconds);
    std::fflush(stdout);
    ::Sleep(500);
    if (!Shot(shots, L"3-verdict"))
        return Fail("no screenshot came");

    PressButton(outcome, L"&Done");
    Say("pressed Done");
    if (!proc->WaitExit(2 * 60 * 1000))
        return Fail("the utility did not end after Done");
    Say("the utility closed itself and ended");
    return Result(verdict == L"Verify Successful!", "whole run driven to its verdict");
}
