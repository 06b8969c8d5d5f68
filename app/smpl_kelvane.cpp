#include "app/smpl_kelvane.h"
#include <commctrl.h>
#include <cstring>
#include <memory>
#include "app/exitcode.h"
#include "app/stationinfo.h"
#include "app/switches.h"
#include "dialog/runrecording.h"
#include "dialog/smpl_kelvanedlg.h"
#include "engine/devlib.h"
#include "journal/journal.h"
#include "journal/journalplace.h"
#include "journal/filehash.h"
#include "platform/modulepath.h"
#include "platform/handle.h"
#include "platform/systemmessage.h"
#include "resources/resource.h"
#include "station/stationtexts.h"
#include "station/stationwindow.h"

namespace {
int ExitCodeOf(const RunContext& context)
{
    ExitFacts facts;
    facts.unattended = context.unattended;
    facts.journalFailed = context.journalFailed;
    facts.libraryFailed = context.libraryFailed;
    facts.filesUnusable = context.filesUnusable;
    facts.outcome = context.outcome;
    return DecideExitCode(facts);
}

// Unattended: the library refused before the run, recorded when the journal
// can take it (when it cannot, that is what the script hears first).
void RecordLibraryRefusal(RunContext& context, const char* call, bool hasCode, long long code,
                          const std::wstring& detail)
{
    context.libraryFailed = true;
    if (!context.journal)
        return;
    const JournalError probe = context.journal->Probe(context.station);
    if (probe.Failed()) {
        context.journalFailed = true;
        context.journalError = probe.text;
        return;
    }
    std::unique_ptr<RunRecord> record = NewRunRecord(context);
    record->NoteFailure(STAGE_NONE, RunOutcome::library_error, call, hasCode, code, detail);
    WriteLoneRecord(context, *record);
}
}

int CSmpl_KelvaneApp::RunStationWindow(const Switches& switches)
{
    // One station window per PC: two would share the device and the counts.
    UniqueHandle once(::CreateMutexW(nullptr, TRUE, L"Global\\Smpl_Kelvane.station"));
    if (!once || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::MessageBoxW(nullptr, LoadText(IDS_STATION_ALREADY_OPEN).c_str(), L"Smpl_Kelvane station",
                      MB_OK | MB_ICONERROR);
        ExitFacts refused;
        refused.unknownSwitch = true;
        return DecideExitCode(refused);
    }
    const CString folder = GetExecutableFolder();
    // The journal is always kept: the window's counts and its check of boards
    // done before come from it.
    const JournalPlace place = ReadJournalPlace((folder + L"usbubp.ini").str(), folder.str());
    Journal journal(place.folder);
    RunContext base;
    base.journal = &journal;
    base.station = StationName();
    base.user = UserName();
    base.toolVersion = ToolVersion();
    base.exitCodeOf = &ExitCodeOf;
    journal.ClaimInterrupted(base.station);

    CStationWnd window(folder.str(), base, switches.hasCallTimeout ? switches.callTimeoutSeconds * 1000 : 0);
    m_pMainWnd = &window;
    window.DoModal();
    m_pMainWnd = nullptr;
    return window.ExitCode();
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
        ExitFacts refused;
        refused.unknownSwitch = true;
        m_nExitCode = DecideExitCode(refused);
        return FALSE;
    }
    if (!switches.conflicting.empty()) {
        if (!switches.unattended) {
            const std::wstring text = LoadText(IDS_STATION_COMBINED) + L"\n" + switches.conflicting;
            ::MessageBoxW(nullptr, text.c_str(), L"Error", MB_OK | MB_ICONERROR);
        }
        ExitFacts refused;
        refused.unknownSwitch = true;
        m_nExitCode = DecideExitCode(refused);
        return FALSE;
    }
    if (switches.station) {
        m_nExitCode = RunStationWindow(switches);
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
    context.keepWarnings = switches.unattended;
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
    // Unattended, a library lacking an entry point is refused before discovery
    // could report anything else, as a missing one is.
    DeviceLibrary entries;
    if (!m_hDevLib || (switches.unattended && !entries.Bind(m_hDevLib))) {
        const DWORD error = ::GetLastError();
        if (!switches.unattended) {
            dlg->MessageBox(L"Kelvane.dll does not exits", L"Error", MB_ICONERROR);
            context.libraryFailed = true;
        } else if (!m_hDevLib) {
            RecordLibraryRefusal(context, "LoadLibraryW", true, error,
                                 L"Kelvane.dll could not be loaded from " + csDllFileName.str() + L": " +
                                     SystemMessage(error));
        } else {
            const char* missing = entries.MissingEntry();
            RecordLibraryRefusal(context, missing, false, 0,
                                 L"The device library has no entry point " +
                                     std::wstring(missing, missing + std::strlen(missing)) + L".");
        }
        m_nExitCode = ExitCodeOf(context);
        if (m_hDevLib)
            ::FreeLibrary(m_hDevLib);
        m_hDevLib = nullptr;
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
