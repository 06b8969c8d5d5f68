// A second process for the journal tests, the part another instance or a
// spreadsheet plays:
//   append FOLDER START READY TAG COUNT  signals READY, waits for the event START,
//                                        then appends COUNT sample records
//   hold PATH READY MS                   holds PATH open without sharing for MS
//                                        milliseconds (0: until ended)
//   run FOLDER TAG READY                 begins sample run (TAG, 0) and stays until ended
// Exit code 0 when all went well.
#include <windows.h>
#include <cstdio>
#include <cwchar>
#include <string>
#include "journal/journal.h"
#include "../journal_support.h"

namespace {

bool Signal(const wchar_t* name)
{
    HANDLE h = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    if (!h)
        return false;
    ::SetEvent(h);
    ::CloseHandle(h);
    return true;
}

int Append(const wchar_t* folder, const wchar_t* start, const wchar_t* ready, unsigned tag, unsigned count)
{
    HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, start);
    if (!go || !Signal(ready) || ::WaitForSingleObject(go, 60000) != WAIT_OBJECT_0)
        return 2;
    Journal journal(folder);
    for (unsigned i = 0; i < count; ++i) {
        const JournalError e = journaltest::AppendSample(journal, tag, i);
        if (e.Failed()) {
            std::fwprintf(stderr, L"append %u: %ls\n", i, e.text.c_str());
            return 1;
        }
    }
    return 0;
}

int Hold(const wchar_t* path, const wchar_t* ready, DWORD ms)
{
    HANDLE h = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || !Signal(ready))
        return 2;
    ::Sleep(ms ? ms : INFINITE);
    ::CloseHandle(h);
    return 0;
}

int Run(const wchar_t* folder, unsigned tag, const wchar_t* ready)
{
    static Journal journal(folder);   // never destroyed: the process is ended from outside
    RunRecord r;
    journaltest::FillBeginning(r, tag, 0);
    if (journal.BeginRun(r).Failed() || !Signal(ready))
        return 2;
    ::Sleep(INFINITE);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"append" && argc == 7)
        return Append(argv[2], argv[3], argv[4], static_cast<unsigned>(std::wcstoul(argv[5], nullptr, 10)),
                      static_cast<unsigned>(std::wcstoul(argv[6], nullptr, 10)));
    if (mode == L"hold" && argc == 5)
        return Hold(argv[2], argv[3], std::wcstoul(argv[4], nullptr, 10));
    if (mode == L"run" && argc == 5)
        return Run(argv[2], static_cast<unsigned>(std::wcstoul(argv[3], nullptr, 10)), argv[4]);
    std::fwprintf(stderr, L"usage: see the source\n");
    return 2;
}
