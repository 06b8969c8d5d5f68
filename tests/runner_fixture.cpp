// Started by the Wine runner's own test (wine_run_test.sh). Built with the
// start mark (kv_runner_marked) it is a test program like any other; built
// without it (kv_runner_unmarked) it still carries the mark's name, and so
// looks from outside like a test program whose own code never ran.
//   exit CODE   ends with CODE
//   wait        waits until it is stopped
//   teardown PASSED|FAILED   prints GoogleTest's last line with that verdict,
//               then ends as the host's loader ends a process it aborted in
//               its teardown (its message, status 127)
#include <windows.h>
#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    // The name the runner looks for in a program that leaves a mark.
    ::GetEnvironmentVariableW(L"KV_STARTED_MARK", nullptr, 0);
    if (argc > 1 && std::wcscmp(argv[1], L"wait") == 0)
        ::Sleep(INFINITE);
    if (argc > 2 && std::wcscmp(argv[1], L"teardown") == 0) {
        std::printf("[  %ls  ] 1 test, listed below:\n", argv[2]);
        std::fflush(stdout);
        std::fprintf(stderr, "Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion `ns != LM_ID_BASE || "
                             "i == nloaded' failed!\n");
        std::fflush(stderr);
        return 127;
    }
    return argc > 2 && std::wcscmp(argv[1], L"exit") == 0 ? _wtoi(argv[2]) : 0;
}
