// Started by the Wine runner's own test (wine_run_test.sh). Built with the
// start mark (kv_runner_marked) it is a test program like any other; built
// without it (kv_runner_unmarked) it still carries the mark's name, and so
// looks from outside like a test program whose own code never ran.
//   exit CODE   ends with CODE
//   wait        waits until it is stopped
#include <windows.h>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    // The name the runner looks for in a program that leaves a mark.
    ::GetEnvironmentVariableW(L"KV_STARTED_MARK", nullptr, 0);
    if (argc > 1 && std::wcscmp(argv[1], L"wait") == 0)
        ::Sleep(INFINITE);
    return argc > 2 && std::wcscmp(argv[1], L"exit") == 0 ? _wtoi(argv[2]) : 0;
}
