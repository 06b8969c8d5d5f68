#include "app/smpl_kelvane.h"
#include <commctrl.h>
#include <memory>
#include "dialog/smpl_kelvanedlg.h"
#include "platform/modulepath.h"

BOOL CSmpl_KelvaneApp::InitInstance()
{
    // No library is ever resolved from the current directory.
    ::SetDllDirectoryW(L"");

    INITCOMMONCONTROLSEX InitCtrls;
    InitCtrls.dwSize = sizeof(InitCtrls);
    InitCtrls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&InitCtrls);

    CWinApp::InitInstance();
    AfxEnableControlContainer();
    SetRegistryKey(L"Local AppWizard-Generated Applications");

    auto dlg = std::make_unique<CSmpl_KelvaneDlg>();
    m_pMainWnd = dlg.get();

    // The folder comes from the whole path, however long: never a cut one.
    CString csDir = GetExecutableFolder();
    CString csDllFileName = csDir + L"Kelvane.dll";

    m_hDevLib = ::LoadLibraryW(csDllFileName);
    if (!m_hDevLib) {
        dlg->MessageBox(L"Kelvane.dll does not exits", L"Error", MB_ICONERROR);
        m_pMainWnd = nullptr;
        dlg.reset();
        return FALSE;
    }
    dlg->m_hDevLib = m_hDevLib;

    dlg->DoModal();
    // A worker cancelled with the dialog still uses the library and the dialog.
    dlg->WaitForWorker();

    ::FreeLibrary(m_hDevLib);
    m_hDevLib = nullptr;
    m_pMainWnd = nullptr;
    dlg.reset();
    return FALSE;
}
