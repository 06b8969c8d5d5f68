/*
 * Starts the helper as a real second process and hands its handle to a station::Process. To hold a
 * file, the test passes the helper an event name and waits until the helper signals it.
 */
#include "journal_fixture.h"

#ifndef KV_JOURNAL_HELPER_EXE
#error "the build passes the helper's path"
#endif

namespace journaltest {

NamedEvent::NamedEvent()
{
    static LONG counter = 0;
    m_name = L"kv-journal-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
             std::to_wstring(::InterlockedIncrement(&counter));
    m_h = ::CreateEventW(nullptr, TRUE, FALSE, m_name.c_str());
}

std::unique_ptr<station::Process> StartHelper(const std::wstring& args)
{
    // CreateProcessW may write to its command line, so it gets this modifiable string.
    std::wstring cmd = L"\"" + std::wstring(KV_JOURNAL_HELPER_EXE) + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(KV_JOURNAL_HELPER_EXE, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return nullptr;
    ::CloseHandle(pi.hThread);
    return std::make_unique<station::Process>(pi.hProcess, pi.dwProcessId);
}

DWORD ExitCodeOf(const station::Process& process)
{
    // This value also comes back when the process cannot be opened, so it does not prove that the
    // helper is running.
    DWORD code = STILL_ACTIVE;
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.Pid());
    if (h) {
        ::GetExitCodeProcess(h, &code);
        ::CloseHandle(h);
    }
    return code;
}

std::unique_ptr<station::Process> HoldWithoutSharing(const std::wstring& path, DWORD ms)
{
    NamedEvent ready;
    auto p = StartHelper(L"hold \"" + path + L"\" " + ready.Name() + L" " + std::to_wstring(ms));
    if (!p || !ready.Wait(30000))
        return nullptr;
    return p;
}

}  // namespace journaltest
