// The journal tests' second process (tests/journal_helper) and the named
// events it and the test meet on.
#pragma once
#include <windows.h>
#include <memory>
#include <string>
#include "station.h"

namespace journaltest {

// A manual-reset event with a name unique to this process and test.
class NamedEvent {
public:
    NamedEvent();
    ~NamedEvent() { ::CloseHandle(m_h); }
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    const std::wstring& Name() const { return m_name; }
    bool Wait(DWORD ms) const { return ::WaitForSingleObject(m_h, ms) == WAIT_OBJECT_0; }
    void Set() const { ::SetEvent(m_h); }

private:
    std::wstring m_name;
    HANDLE m_h;
};

// Starts kv_journal_helper with these arguments (see its source); null when
// it could not be started. The process is ended when the object goes.
std::unique_ptr<station::Process> StartHelper(const std::wstring& args);
// Its exit code, once it has ended.
DWORD ExitCodeOf(const station::Process& process);

// A helper holding path open without sharing, until ms have passed (0: until
// it is ended); null when it did not get there within 30 s.
std::unique_ptr<station::Process> HoldWithoutSharing(const std::wstring& path, DWORD ms);

}  // namespace journaltest
