#include "app/smpl_kelvane.h"
#include <commctrl.h>
#include <cstring>
#include <cwchar>
#include <memory>
#include "app/exitcode.h"
#include "app/pincommand.h"
#include "app/reportcommand.h"
#include "app/sendcommand.h"
#include "app/stationinfo.h"
#include "app/switches.h"
#include "engine/runrecording.h"
#include "dialog/smpl_kelvanedlg.h"
#include "engine/devlib.h"
#include "journal/journal.h"
#include "journal/journalplace.h"
#include "journal/filehash.h"
#include "pin/pinnedset.h"
#include "platform/modulepath.h"
#include "platform/handle.h"
#include "platform/stringtable.h"
#include "platform/systemmessage.h"
#include "resources/resource.h"
#include "station/stationwindow.h"
#include "uplink/dbsettings.h"
#include "uplink/sender.h"

namespace {
int ExitCodeOf(const RunContext& context)
{
    ExitFacts facts;
    facts.unattended = context.unattended;
    facts.pinRefused = context.pinRefused;
    facts.journalFailed = context.journalFailed;
    facts.libraryFailed = context.libraryFailed;
    facts.filesUnusable = context.filesUnusable;
    facts.outcome = context.outcome;
    return DecideExitCode(facts);
}

// A refusal before the run (the library, the pinned set), recorded when the
// journal can take it (when it cannot, the exit code says so unless the
// refusal outranks it).
void RecordRefusal(RunContext& context, RunOutcome outcome, const char* call, bool hasCode, long long code,
                   const std::wstring& detail)
{
    if (!context.journal)
        return;
    const JournalError probe = context.journal->Probe(context.station);
    if (probe.Failed()) {
        context.journalFailed = true;
        context.journalError = probe.text;
        // Kept in the outbox, it reaches the journal later.
        if (!probe.waits)
            return;
    }
    std::unique_ptr<RunRecord> record = NewRunRecord(context);
    record->NoteFailure(STAGE_NONE, outcome, call, hasCode, code, detail);
    WriteLoneRecord(context, *record);
}
}

namespace {
constexpr DWORD kSendAfterRunMs = 2000;

// Why usbubp.ini's [DATABASE] cannot be used (a password in it, say); empty
// when it can, or there is none. Said at start; the records wait for it.
std::wstring DatabaseRefusal(const JournalPlace& place, const std::wstring& ini)
{
    return place.database ? ReadDatabaseSettings(ini).refusal : std::wstring();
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
    // The pinned set is checked before usbubp.ini is read; the window checks
    // it again before every board.
    PinnedSet pin;
    pin.Open(folder.str());
    // The journal is always kept: the window's counts and its check of boards
    // done before come from it.
    const JournalPlace place = pin.SettingsApproved() ? ReadJournalPlace((folder + L"usbubp.ini").str(), folder.str())
                                                      : DefaultJournalPlace(folder.str());
    Journal journal(place.folder);
    journal.KeepOutbox(place.outbox, place.database);
    RunContext base;
    base.journal = &journal;
    base.station = StationName();
    base.user = UserName();
    base.toolVersion = ToolVersion();
    base.exitCodeOf = &ExitCodeOf;
    journal.ClaimInterrupted(base.station);
    const std::wstring databaseRefused = DatabaseRefusal(place, (folder + L"usbubp.ini").str());
    if (!databaseRefused.empty())
        ::MessageBoxW(nullptr, databaseRefused.c_str(), L"Smpl_Kelvane station", MB_OK | MB_ICONWARNING);

    CStationWnd window(folder.str(), base, switches.hasCallTimeout ? switches.callTimeoutSeconds * 1000 : 0, pin);
    // Tests: a template that does not exist, so that the window cannot be made.
    wchar_t seam[16] = {};
    if (::GetEnvironmentVariableW(L"KV_STATION_TEMPLATE", seam, 16) > 0)
        window.UseTemplateForTests(static_cast<UINT>(std::wcstoul(seam, nullptr, 10)));
    m_pMainWnd = &window;
    const INT_PTR shown = window.DoModal();
    m_pMainWnd = nullptr;
    // A station that never opened ran no board: a script must not read success.
    if (shown == -1) {
        ExitFacts facts;
        facts.outcome = RunOutcome::transfer_failed;
        return DecideExitCode(facts);
    }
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
    // No box waits for a person under /auto, nor under /report or /send (a script's too).
    const bool quiet = switches.unattended || switches.report || switches.send;
    if (!switches.unknown.empty()) {
        if (!quiet) {
            const std::wstring text = L"Unknown switch: " + switches.unknown + L"\nUse /? for the list.";
            ::MessageBoxW(nullptr, text.c_str(), L"Error", MB_OK | MB_ICONERROR);
        }
        ExitFacts refused;
        refused.unknownSwitch = true;
        m_nExitCode = DecideExitCode(refused);
        return FALSE;
    }
    if (!switches.conflicting.empty() || !switches.reportOnly.empty() || !switches.sendOnly.empty()) {
        if (!quiet) {
            const std::wstring text = !switches.conflicting.empty()
                                          ? LoadText(IDS_STATION_COMBINED) + L"\n" + switches.conflicting
                                          : !switches.reportOnly.empty()
                                                ? LoadText(IDS_REPORT_ONLY) + L"\n" + switches.reportOnly
                                                : LoadText(IDS_SEND_ONLY) + L"\n" + switches.sendOnly;
            ::MessageBoxW(nullptr, text.c_str(), L"Error", MB_OK | MB_ICONERROR);
        }
        ExitFacts refused;
        refused.unknownSwitch = true;
        m_nExitCode = DecideExitCode(refused);
        return FALSE;
    }
    if (switches.report) {
        m_nExitCode = MakeReport(switches, GetExecutableFolder().str());
        return FALSE;
    }
    if (switches.send) {
        m_nExitCode = SendWaitingRecords(switches, GetExecutableFolder().str());
        return FALSE;
    }
    if (switches.station) {
        m_nExitCode = RunStationWindow(switches);
        return FALSE;
    }

    // The folder comes from the whole path, however long: never a cut one.
    CString csDir = GetExecutableFolder();
    CString csDllFileName = csDir + L"Kelvane.dll";

    if (switches.pin) {
        m_nExitCode = PinTheSet(switches, csDir.str());
        return FALSE;
    }

    auto dlg = std::make_unique<CSmpl_KelvaneDlg>();
    m_pMainWnd = dlg.get();

    // The pinned set is checked before anything of it is read or loaded; the
    // library and usbubp.ini stay held from their check until loaded and read.
    PinnedSet pin;
    const bool pinRefused = pin.Open(csDir.str()) == PinnedSet::State::refused;

    // A journal is kept when usbubp.ini asks for one, and always unattended.
    RunContext context;
    context.unattended = switches.unattended;
    context.keepWarnings = switches.unattended;
    context.boardId = switches.boardId;
    context.callTimeoutMs = switches.callTimeoutSeconds * 1000;
    context.exitCodeOf = &ExitCodeOf;
    std::unique_ptr<Journal> journal;
    // A usbubp.ini that is not approved names no place; a refusal is always recorded.
    const JournalPlace place = pin.SettingsApproved() ? ReadJournalPlace((csDir + L"usbubp.ini").str(), csDir.str())
                                                      : DefaultJournalPlace(csDir.str());
    if (place.kept || switches.unattended || pinRefused) {
        journal = std::make_unique<Journal>(place.folder);
        journal->KeepOutbox(place.outbox, place.database);
        context.journal = journal.get();
        context.station = StationName();
        context.user = UserName();
        context.toolVersion = ToolVersion();
        journal->ClaimInterrupted(context.station);
    }

    // A password in usbubp.ini: said at once; unattended, no board runs.
    const std::wstring databaseRefused = pinRefused ? std::wstring() : DatabaseRefusal(place, (csDir + L"usbubp.ini").str());
    if (!databaseRefused.empty() && switches.unattended) {
        context.filesUnusable = true;
        RecordRefusal(context, RunOutcome::file_error, nullptr, false, 0, databaseRefused);
        m_nExitCode = ExitCodeOf(context);
        m_pMainWnd = nullptr;
        dlg.reset();
        return FALSE;
    }
    if (!databaseRefused.empty())
        ::MessageBoxW(nullptr, databaseRefused.c_str(), L"Smpl_Kelvane", MB_OK | MB_ICONWARNING);

    if (pinRefused) {
        // Recorded before the box: a station switched off with the box up has its line.
        context.pinRefused = true;
        RecordRefusal(context, RunOutcome::not_approved, nullptr, false, 0, pin.Refusal().detail);
        if (!switches.unattended)
            dlg->MessageBox(pin.Refusal().box.c_str(), L"Error", MB_ICONERROR);
        m_nExitCode = ExitCodeOf(context);
        m_pMainWnd = nullptr;
        dlg.reset();
        return FALSE;
    }

    m_hDevLib = ::LoadLibraryW(csDllFileName);
    pin.LibraryLoaded();
    // Unattended, a library lacking an entry point is refused before discovery
    // could report anything else, as a missing one is.
    DeviceLibrary entries;
    if (!m_hDevLib || (switches.unattended && !entries.Bind(m_hDevLib))) {
        const DWORD error = ::GetLastError();
        if (!switches.unattended) {
            dlg->MessageBox(L"Kelvane.dll does not exits", L"Error", MB_ICONERROR);
            context.libraryFailed = true;
        } else if (!m_hDevLib) {
            context.libraryFailed = true;
            RecordRefusal(context, RunOutcome::library_error, "LoadLibraryW", true, error,
                          L"Kelvane.dll could not be loaded from " + csDllFileName.str() + L": " +
                              SystemMessage(error));
        } else {
            context.libraryFailed = true;
            const char* missing = entries.MissingEntry();
            RecordRefusal(context, RunOutcome::library_error, missing, false, 0,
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
    if (pin.InForce()) {
        // Checked through the handle held until the load: the bytes loaded.
        context.librarySha256.assign(pin.LibrarySha256().begin(), pin.LibrarySha256().end());
        context.pin = &pin;
    } else if (journal) {
        context.librarySha256 = FileSha256(csDllFileName.str());
    }
    dlg->m_hDevLib = m_hDevLib;
    dlg->m_pContext = &context;

    dlg->DoModal();
    // A worker cancelled with the dialog still uses the library and the dialog.
    dlg->WaitForWorker();
    // The factory's database gets the run's record now if it answers at
    // once; otherwise the next sender sends it. The exit code never waits on it.
    if (journal && place.database && databaseRefused.empty())
        SendAfterRun(journal->OutboxFolder(), ReadDatabaseSettings((csDir + L"usbubp.ini").str()), kSendAfterRunMs);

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
