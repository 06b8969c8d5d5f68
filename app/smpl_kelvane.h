// CSmpl_KelvaneApp: start-up. Loads the device library from the executable's
// own folder, runs the main dialog with it, and releases it afterwards.
#pragma once
#include "platform/winapp.h"

class CSmpl_KelvaneApp : public CWinApp {
public:
    CSmpl_KelvaneApp() = default;
    BOOL InitInstance() override;

    HMODULE m_hDevLib = nullptr;
};
