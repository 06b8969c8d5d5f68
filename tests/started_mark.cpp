// Leaves a sign, as a test program's own code starts, for the Wine runner
// (scripts/wine-run.sh): a program that ends without a word can then be told
// apart, a crash of ours from Wine failing to start the process at all.
#include <windows.h>
#include <cstdio>
#include <string>

namespace {

// A mark that cannot be made must not pass for a program that never started:
// the runner reads this line on standard error instead.
void SayNotWritten(DWORD error)
{
    char text[512] = {};
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                               sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' '))
        text[--n] = '\0';
    std::fprintf(stderr, "KV_STARTED_MARK not written: %s (error %lu)\n", text, static_cast<unsigned long>(error));
    std::fflush(stderr);
}

struct StartedMark {
    StartedMark()
    {
        const DWORD size = ::GetEnvironmentVariableW(L"KV_STARTED_MARK", nullptr, 0);
        if (size == 0)
            return;   // not started by the runner
        std::wstring path(size, L'\0');
        path.resize(::GetEnvironmentVariableW(L"KV_STARTED_MARK", &path[0], size));
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
        else
            SayNotWritten(::GetLastError());
        // Programs this one starts are not the runner's to judge.
        ::SetEnvironmentVariableW(L"KV_STARTED_MARK", nullptr);
    }
};

const StartedMark g_mark;

} // namespace
