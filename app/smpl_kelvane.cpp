#include "app/smpl_kelvane.h"
#include <commctrl.h>
#include <memory>
#include "app/exitcode.h"
#include "app/stationinfo.h"
#include "app/switches.h"
#include "dialog/runrecording.h"
#include "dialog/smpl_kelvanedlg.h"
#include "journal/journal.h"
#include "journal/journalplace.h"
#include "journal/filehash.h"
#include "platform/modulepath.h"
#include "platform/systemmessage.h"

namespace {
// A journal an unattended run could not write is what its script must hear.
int ExitCodeOf(const RunContext& context)
{
    if (context.unattended && context.journalFailed)
        return EXIT_JOURNAL_UNWRITABLE;
    return ExitCodeFor(context.outcome);
}
}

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

    const Switches switches = ParseSwitches(::GetCommandLineW());
    if (switches.help) {
        ::MessageBoxW(nullptr, SwitchesHelpText(), L"Smpl_Kelvane", MB_OK | MB_ICONINFORMATION);
        m_nExitCode = EXIT_OK;
        return FALSE;
    }
    if (!switches.unknown.empty()) {
        if (!switches.unattended) {
            const std::wstring text = L"Unknown switch: " + switches.unknown + L"\nUse /? for the list.";
            ::MessageBoxW(nullptr, text.c_str(), L"Error", MB_OK | MB_ICONERROR);
        }
        m_nExitCode = EXIT_UNKNOWN_SWITCH;
        return FALSE;
    }

    auto dlg = std::make_unique<CSmpl_KelvaneDlg>();
    m_pMainWnd = dlg.get();

    // The folder comes from the whole path, however long: never a cut one.
    CString csDir = GetExecutableFolder();
    CString csDllFileName = csDir + L"Kelvane.dll";

    // A journal is kept when usbubp.ini asks for one, and always unattended.
    RunContext context;
    context.unattended = switches.unattended;
    context.boardId = switches.boardId;
    context.callTimeoutMs = switches.callTimeoutSeconds * 1000;
    context.exitCodeOf = &ExitCodeOf;
    std::unique_ptr<Journal> journal;
    const JournalPlace place = ReadJournalPlace((csDir + L"usbubp.ini").str(), csDir.str());
    if (place.kept || switches.unattended) {
        journal = std::make_unique<Journal>(place.folder);
        context.journal = journal.get();
        context.station = StationName();
        context.user = UserName();
        context.toolVersion = ToolVersion();
        journal->ClaimInterrupted(context.station);
    }

    m_hDevLib = ::LoadLibraryW(csDllFileName);
    if (!m_hDevLib) {
        const DWORD error = ::GetLastError();
        if (!switches.unattended) {
            dlg->MessageBox(L"Kelvane.dll does not exits", L"Error", MB_ICONERROR);
        } else {
            std::unique_ptr<RunRecord> record = NewRunRecord(context);
            record->NoteFailure(STAGE_NONE, RunOutcome::library_error, "LoadLibraryW", true, error,
                                L"Kelvane.dll could not be loaded from " + csDllFileName.str() + L": " +
                                    SystemMessage(error));
            WriteLoneRecord(context, *record);
        }
        m_nExitCode = EXIT_LIBRARY;
        m_pMainWnd = nullptr;
        dlg.reset();
        return FALSE;
    }
    if (journal)
        context.librarySha256 = FileSha256(csDllFileName.str());
    dlg->m_hDevLib = m_hDevLib;
    dlg->m_pContext = &context;

    dlg->DoModal();
    // A worker cancelled with the dialog still uses the library and the dialog.
    dlg->WaitForWorker();

    // A last journal failure that came when the dialog could no longer show it.
    if (!switches.unattended && context.journalFailed && !context.journalErrorShown)
        dlg->MessageBox(context.journalError.c_str(), L"Error", MB_ICONERROR);
    m_nExitCode = ExitCodeOf(context);

    ::FreeLibrary(m_hDevLib);
    m_hDevLib = nullptr;
    m_pMainWnd = nullptr;
    dlg.reset();
    return FALSE;
}
