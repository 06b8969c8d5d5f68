// How a run ends where only the program's own process can make it happen:
// a device call that returns right at the watchdog's limit (one of the two
// finishes the record, the other stands back), a worker thread that cannot
// be created, a journal folder that refuses the run's marker.
#include <gtest/gtest.h>
#include <string>
#include <functional>
#include <memory>
#include "app/exitcode.h"
#include "devsim/testkit/simdevice.h"
#include "engine/devlib.h"
#include "engine/runrecording.h"
#include "journal/journal.h"
#include "platform/appmessages.h"
#include "station.h"
#include "dialog/smpl_kelvanedlg.h"
#include "tests/engine_fixture.h"
#include "tests/journal_reader.h"

using namespace engine_test;
using journal_test::ReadJournal;

namespace {

int UnattendedExitCode(const RunContext& context)
{
    ExitFacts facts;
    facts.unattended = true;
    facts.journalFailed = context.journalFailed;
    facts.outcome = context.outcome;
    return DecideExitCode(facts);
}

// A rig whose dialog keeps an unattended run's record in a journal of its own.
struct RecordedRig {
    Rig rig{ devsim::Variant::Cdecl, RigHost::MainDialog };
    devsim::SimDevice journalFolder;
    Journal journal{ journalFolder.Folder() + L"\\logs" };
    RunContext context;

    explicit RecordedRig(DeviceState state, bool unattended = true)
    {
        rig.Start(state);
        context.unattended = unattended;
        context.journal = &journal;
        context.station = L"ST";
        context.exitCodeOf = &UnattendedExitCode;
        rig.dlg->m_pContext = &context;
    }
    journal_test::JournalFile Journal() const { return ReadJournal(journal.FilePath()); }
};

// Holds the worker in the call that returns at the limit until released.
struct HeldReturn {
    UniqueHandle returning{ ::CreateEventW(nullptr, TRUE, FALSE, nullptr) };
    UniqueHandle release{ ::CreateEventW(nullptr, TRUE, FALSE, nullptr) };
    explicit HeldReturn(const char* entry, int nth)
    {
        auto count = std::make_shared<int>(0);
        HANDLE r = returning.get(), go = release.get();
        SetCallReturnHookForTests([=](const char* name) {
            if (std::string(name) == entry && ++*count == nth) {
                ::SetEvent(r);
                ::WaitForSingleObject(go, INFINITE);
            }
        });
    }
    ~HeldReturn() { SetCallReturnHookForTests(nullptr); }
    bool Returning() const { return ::WaitForSingleObject(returning.get(), 0) == WAIT_OBJECT_0; }
    void Release() const { ::SetEvent(release.get()); }
};

// A writer image of five chunks on its way, its second chunk's call held
// where it returns.
struct WriterRace {
    RecordedRig r{ DeviceState::LoaderRunning };
    std::wstring path = r.rig.sim.WriteImage(L"writer.bin", Pattern(5 * 16384, 4));
    HeldReturn held{ "TQ38M61Program", 2 };
    WriterRace()
    {
        r.rig.dlg->m_nMode = MODE_DOWNLOAD;
        r.rig.dlg->m_run = NewRunRecord(r.context);
    }
};

// The watchdog decides while the call is still in flight; the call returns
// a moment later. The watchdog alone finishes the record, its exit code is
// the record's, and the worker makes no further call and writes nothing.
TEST(WedgedCallRace, WatchdogFirstTheWorkerStandsBack)
{
    WriterRace race;
    RecordedRig& r = race.r;
    const std::wstring& path = race.path;
    const HeldReturn& held = race.held;

    int result = -1, exitCode = -2;
    CSmpl_KelvaneDlg& dlg = *r.rig.dlg;
    UniqueHandle worker = StartThread([&] { result = dlg.TransferImage(path.c_str(), XFER_WRITER, 1, 384, 0); });
    ASSERT_TRUE(PumpUntilEnded(worker.get(), 60000, [&] {
        if (exitCode != -2 || !held.Returning())
            return;
        CallWatch::Seen seen;
        ASSERT_TRUE(dlg.m_run->calls.Look(seen));
        exitCode = TakeOverWedgedRun(dlg, seen, RunOutcome::transfer_failed, L" within 2 s.");
        held.Release();
    }));

    EXPECT_EQ(exitCode, 3);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(dlg.m_run->calls.StoodBack());
    const auto journal = r.Journal();
    ASSERT_EQ(journal.records.size(), 1u) << journal.raw;
    auto rec = journal.records[0];
    EXPECT_EQ(rec["outcome"], "transfer_failed");
    EXPECT_EQ(ExitCodeFor(RunOutcome::transfer_failed), exitCode);
    EXPECT_EQ(rec["failed_call"], "TQ38M61Program");
    EXPECT_EQ(rec["failed_stage"], "writer");
    EXPECT_NE(rec["detail"].find("did not return within 2 s."), std::string::npos) << rec["detail"];
    // Nothing after the call that was taken over: not even the closing call.
    const auto log = r.rig.sim.LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("TQ38M61Program 0x000001A0 16384", 0), 0u) << log.back();
}

// The call returns first; the watchdog acts on what it saw while the call was
// in flight, when the worker has since gone on (and made later calls of the
// same name). It stands back: the run goes on and nothing is recorded by it.
TEST(WedgedCallRace, CallReturnedFirstTheWatchdogStandsBack)
{
    WriterRace race;
    RecordedRig& r = race.r;
    const std::wstring& path = race.path;
    const HeldReturn& held = race.held;

    CallWatch::Seen stale;
    bool looked = false;
    int result = -1;
    CSmpl_KelvaneDlg& dlg = *r.rig.dlg;
    UniqueHandle worker = StartThread([&] { result = dlg.TransferImage(path.c_str(), XFER_WRITER, 1, 384, 0); });
    ASSERT_TRUE(PumpUntilEnded(worker.get(), 60000, [&] {
        if (!looked && held.Returning()) {
            ASSERT_TRUE(dlg.m_run->calls.Look(stale));
            looked = true;
            held.Release();
        }
    }));
    ASSERT_TRUE(looked);

    EXPECT_EQ(TakeOverWedgedRun(dlg, stale, RunOutcome::transfer_failed, L" within 2 s."), -1);
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(dlg.m_run->calls.StoodBack());
    EXPECT_FALSE(r.context.resultKnown.load());
    EXPECT_TRUE(r.Journal().records.empty());
}

UINT g_createError = 0;
HANDLE FailingCreate(LPTHREAD_START_ROUTINE, LPVOID, DWORD, DWORD*)
{
    ::SetLastError(g_createError);
    return nullptr;
}

// Unattended, a run whose thread cannot be created is a failed run (exit 3),
// recorded with the call and the system's code; interactive, a press that
// starts no worker writes nothing, and leaves no marker behind.
TEST(WorkerNotCreated, UnattendedRecordsItInteractiveWritesNothing)
{
    for (bool unattended : { true, false }) {
        SCOPED_TRACE(unattended ? "/auto" : "interactive");
        RecordedRig r(DeviceState::Fresh, unattended);
        g_createError = ERROR_NOT_ENOUGH_MEMORY;
        r.rig.dlg->m_createWorker = &FailingCreate;
        // Unattended, the run starts once the journal's check has answered;
        // interactive, from the button.
        if (unattended)
            ::SendMessageW(r.rig.window->Handle(), WM_KV_AUTOPROBED, 0, 0);
        else
            ::SendMessageW(r.rig.window->Handle(), WM_COMMAND, MAKEWPARAM(IDC_RESTORE, BN_CLICKED), 0);

        const auto journal = r.Journal();
        EXPECT_TRUE(r.rig.sim.LogLines().empty()) << "a device call";
        WIN32_FIND_DATAW fd;
        HANDLE find = ::FindFirstFileW((r.journal.Folder() + L"\\*.run").c_str(), &fd);
        EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "a marker was left";
        if (find != INVALID_HANDLE_VALUE)
            ::FindClose(find);
        if (!unattended) {
            EXPECT_TRUE(journal.records.empty()) << journal.raw;
            continue;
        }
        ASSERT_EQ(journal.records.size(), 1u) << journal.raw;
        auto rec = journal.records[0];
        EXPECT_EQ(rec["outcome"], "transfer_failed");
        EXPECT_EQ(rec["failed_call"], "CreateThread");
        EXPECT_EQ(rec["return_code"], std::to_string(ERROR_NOT_ENOUGH_MEMORY));
        EXPECT_EQ(UnattendedExitCode(r.context), 3);
    }
}

// A share that lets a station append to runs.csv but not create files in the
// folder: refused here through the journal's seam.
HANDLE RefuseNewFile(const wchar_t*, DWORD, DWORD)
{
    ::SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

struct RefusedNewFiles {
    RefusedNewFiles() { SetNewFileCreationForTests(&RefuseNewFile); }
    ~RefusedNewFiles() { SetNewFileCreationForTests(nullptr); }
};

// Dispatches this thread's messages until done() holds; false on timeout.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    return station::WaitFor([&] {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
        return done();
    }, timeoutMs);
}

// Unattended: the run does not begin (exit 6, no device call): killed later,
// it would leave no trace.
TEST(MarkerRefused, UnattendedRunNeverBegins)
{
    RecordedRig r(DeviceState::Fresh, true);
    const RefusedNewFiles refused;
    ::PostMessageW(r.rig.window->Handle(), WM_KV_AUTOSTART, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return r.context.resultKnown.load(); }, 30000));
    EXPECT_TRUE(r.context.journalFailed);
    EXPECT_EQ(UnattendedExitCode(r.context), 6);
    EXPECT_FALSE(r.rig.dlg->m_workerThread) << "a worker was started";
    EXPECT_TRUE(r.rig.sim.LogLines().empty()) << "a device call";
}

// Interactive: the journal's box, naming the folder that refused.
TEST(MarkerRefused, InteractiveShowsTheJournalBox)
{
    RecordedRig r(DeviceState::Fresh, false);
    const RefusedNewFiles refused;
    const DWORD ui = ::GetCurrentThreadId();
    std::wstring boxText;
    const UniqueHandle op = StartThread([&] {
        station::WaitFor([&] {
            for (HWND box : DialogsOfThread(ui)) {
                if (WindowText(box) == L"Error") {
                    boxText = station::MessageBoxText(box);
                    return station::PressButton(box, L"OK");
                }
            }
            return false;
        }, 20000);
    });
    ::PostMessageW(r.rig.window->Handle(), WM_COMMAND, MAKEWPARAM(IDC_RESTORE, BN_CLICKED), 0);
    ASSERT_TRUE(PumpUntilEnded(op.get(), 30000));
    if (r.rig.dlg->m_workerThread)
        PumpUntilEnded(r.rig.dlg->m_workerThread.get(), 30000);
    EXPECT_EQ(boxText.rfind(L"Cannot write the run journal:", 0), 0u) << testing::PrintToString(boxText);
    EXPECT_NE(boxText.find(r.journal.Folder()), std::wstring::npos) << testing::PrintToString(boxText);
}

} // namespace
