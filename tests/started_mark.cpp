// Leaves a sign, as a test program's own code starts, for the Wine runner
// (scripts/wine-run.sh): a program that ends without a word can then be told
// apart, a crash of ours from Wine failing to start the process at all.
#include <windows.h>

namespace {

struct StartedMark {
    StartedMark()
    {
        wchar_t path[MAX_PATH] = {};
        const DWORD n = ::GetEnvironmentVariableW(L"KV_STARTED_MARK", path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH)
            return;
        HANDLE h = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
        // Programs this one starts are not the runner's to judge.
        ::SetEnvironmentVariableW(L"KV_STARTED_MARK", nullptr);
    }
};

const StartedMark g_mark;

} // namespace
