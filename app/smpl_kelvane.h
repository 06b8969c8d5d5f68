// CSmpl_KelvaneApp: start-up. Loads the device library from the executable's
// own folder, runs the main dialog with it, and releases it afterwards. The
// process's exit code tells a script how the run ended.
#pragma once
#include "platform/winapp.h"

class CSmpl_KelvaneApp : public CWinApp {
public:
    CSmpl_KelvaneApp() = default;
    BOOL InitInstance() override;
    int ExitInstance() override { return m_nExitCode; }

    HMODULE m_hDevLib = nullptr;

private:
    // /station: the station window until the operator closes it; the exit code.
    int RunStationWindow(const struct Switches& switches);
    int m_nExitCode = 0;
};
