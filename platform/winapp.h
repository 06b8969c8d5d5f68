// CWinApp: the one application object. The entry point calls its InitInstance
// and ends the process when that returns false.
#pragma once
#include "platform/wnd.h"

class CWinApp {
public:
    explicit CWinApp(const wchar_t* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }
    virtual int Run();

    // Only stores the profile key name: nothing is ever written under it.
    void SetRegistryKey(const wchar_t* key) { m_strRegistryKey = key; }
    void OnHelp() {}

    CWnd* m_pMainWnd = nullptr;
    CString m_strRegistryKey;
    const wchar_t* m_pszAppName;
};

CWinApp* AfxGetApp();
// No dialog embeds hosted controls; kept as the start-up step it stands for.
inline void AfxEnableControlContainer() {}
