// DownloadThreadProc, the whole restore, in process against the simulator: the
// worker runs on its own thread as the start button starts it, this thread
// plays the UI thread and the operator (finds the outcome dialog, reads its
// title once painted, presses Done).
#include <gtest/gtest.h>
#include "dialog/smpl_kelvanedlg.h"
#include "tests/engine_fixture.h"

using namespace engine_test;
using devsim::DeviceFile;
using devsim::Variant;

namespace {


struct Images {
    std::vector<unsigned char> ubp = Pattern(40000, 11);
    std::vector<unsigned char> writer = Pattern(20000, 12);
    std::vector<unsigned char> disk = Pattern(40000, 13);
};

// The session as configuration and discovery leave it: loader, SPI0 with its
// writer image at the default 0x30000 (sector 384), the user disk.
void Configure(Rig& rig, const Images& img)
{
    CSmpl_KelvaneDlg& d = *rig.dlg;
    d.m_strUbpPath = rig.sim.WriteImage(L"usbubp.bin", img.ubp).c_str();
    d.m_strSpi0Image = rig.sim.WriteImage(L"writer.bin", img.writer).c_str();
    d.m_strFsfPath = rig.sim.WriteImage(L"disk.fsf", img.disk).c_str();
    d.m_bSpi0 = 1;
}

struct SequenceRun {
    bool ended = false;
    bool dialogSeen = false;
    std::wstring verdict;          // the outcome dialog's title once painted
    HANDLE markerAtOutcome = INVALID_HANDLE_VALUE;
    bool finishedAtOutcome = false;
    bool markerKept = false;       // m_hWorker still the worker's handle at the end
    size_t mainMessagesAtDone = 0;
};

// Starts the worker as OnBnClickedRestore does and plays the operator until it
// has ended.
SequenceRun RunSequence(Rig& rig)
{
    SequenceRun run;
    CSmpl_KelvaneDlg& dlg = *rig.dlg;
    DWORD tid = 0;
    UniqueHandle worker(::CreateThread(nullptr, 0, &DownloadThreadProc, static_cast<RunSession*>(&dlg), CREATE_SUSPENDED, &tid));
    if (!worker) {
        ADD_FAILURE() << "cannot start the worker";
        return run;
    }
    dlg.m_hWorker = worker.get();
    ::ResumeThread(worker.get());
    bool pressed = false;
    run.ended = PumpUntilEnded(worker.get(), 90000, [&] {
        for (HWND hDlg : DialogsOfThread(tid)) {
            run.dialogSeen = true;
            const std::wstring title = WindowText(hDlg);
            if (pressed || (title != kSuccessful && title != kFailed))
                continue;
            run.verdict = title;
            run.markerAtOutcome = dlg.m_hWorker.load();
            run.finishedAtOutcome = dlg.m_bFinished.load();
            run.mainMessagesAtDone = rig.window->mainMessages.size();
            ::PostMessageW(::GetDlgItem(hDlg, IDOK), BM_CLICK, 0, 0);
            pressed = true;
        }
    });
    if (!run.ended) {
        ADD_FAILURE() << "the worker did not end; asking it to stop";
        dlg.m_bCancel = 1;
        PumpUntilEnded(worker.get(), INFINITE, [&] {
            for (HWND hDlg : DialogsOfThread(tid))
                ::PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        });
    }
    run.markerKept = dlg.m_hWorker.load() == worker.get();
    return run;
}

// Pumps until the main window has been sent msg after message index from.
bool MainWindowGets(Rig& rig, UINT msg, size_t from, DWORD timeoutMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        const std::vector<UINT>& seen = rig.window->mainMessages;
        for (size_t i = from; i < seen.size(); ++i) {
            if (seen[i] == msg)
                return true;
        }
        if (::GetTickCount64() > deadline)
            return false;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG m;
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&m);
            ::DispatchMessageW(&m);
        }
    }
}

std::vector<std::string> Names(const std::vector<std::string>& lines)
{
    std::vector<std::string> names;
    for (const std::string& l : lines)
        names.push_back(l.substr(0, l.find(' ')));
    return names;
}

// Run by the 32-bit flavour too, where the two builds differ in convention.
class SequenceComplete : public testing::TestWithParam<Variant> {};

TEST_P(SequenceComplete, WritesEveryImageWhereItBelongsAndReportsSuccess)
{
    Rig rig{ GetParam(), RigHost::MainDialog };
    rig.Start();
    const Images img;
    Configure(rig, img);

    const SequenceRun run = RunSequence(rig);

    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.verdict, kSuccessful);
    EXPECT_EQ(run.markerAtOutcome, nullptr) << "m_hWorker is cleared before the outcome";
    EXPECT_FALSE(run.finishedAtOutcome) << "m_bFinished is set once the outcome is closed";
    EXPECT_TRUE(rig.dlg->m_bFinished.load());
    EXPECT_EQ(rig.dlg->m_hWorker.load(), nullptr);
    EXPECT_EQ(rig.dlg->m_nMode, MODE_VERIFY);

    const ProgressLog& log = rig.window->log;
    ASSERT_EQ(log.Texts(), (std::vector<std::wstring>{ kUbpStart, kDownloadOk, kWriterStart, kDownloadOk, kDiskStart, kDownloadOk,
                                                       kVerifyStart, kVerifyOk }));
    // Each transfer's percentages, from its start text to its final text.
    const std::vector<int> segments[] = { { 0, 40, 81, 100 }, { 0, 81, 100 }, { 0, 40, 81, 100 }, { 0, 40, 81, 100 } };
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(log.PercentsBetween(2 * k, 2 * k + 1), segments[k]) << "transfer " << k;

    EXPECT_EQ(rig.sim.LogLines(), (std::vector<std::string>{
        "TQ38M61Open -> 0",
        "TQ38M61Program 0xFFE7A000 16384 -> 0 16384",
        "TQ38M61Program 0xFFE7E000 16384 -> 0 16384",
        "TQ38M61Program 0xFFE82000 7232 -> 0 7232",
        "TQ38M61JmpAndRun 0x00000000 0x00000000 0xFFE7A000 -> 0",
        "TQ38M61PureOpen -> 0",
        "TQ38M61SetUSBUBPMode 0 0x00000180 -> 0",
        "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61Program 0x00000180 16384 -> 0 16384",
        "TQ38M61Program 0x000001A0 3616 -> 0 3616",
        "TQ38M61CloseUSBUBP -> 0",
        "TQ38M61SetUSBUBPMode 1 0x00000180 -> 0",
        "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61Program 0x00000000 16384 -> 0 16384",
        "TQ38M61Program 0x00000020 16384 -> 0 16384",
        "TQ38M61Program 0x00000040 7232 -> 0 7232",
        "TQ38M61CloseUSBUBP -> 0",
        "TQ38M61SetUSBUBPMode 1 0x00000180 -> 0",
        "TQ38M61OpenUSBUBP -> 0",
        "TQ38M61Read 0x00000000 16384 -> 0 16384",
        "TQ38M61Read 0x00000020 16384 -> 0 16384",
        "TQ38M61Read 0x00000040 7232 -> 0 7232",
        "TQ38M61CloseUSBUBP -> 0" }));
    EXPECT_EQ(rig.sim.device.ReadBytes(DeviceFile::Memory, 0xFFE7A000, img.ubp.size()), img.ubp);
    EXPECT_EQ(rig.sim.device.ReadBytes(DeviceFile::BootArea, 384 * 512, img.writer.size()), img.writer);
    EXPECT_EQ(rig.sim.device.ReadBytes(DeviceFile::UserDisk, 0, img.disk.size()), img.disk);

    // The worker asks the main window to paint at once, and that paint closes it.
    EXPECT_TRUE(MainWindowGets(rig, WM_CLOSE, run.mainMessagesAtDone, 3000));
}

INSTANTIATE_TEST_SUITE_P(SequenceEachConvention, SequenceComplete, testing::Values(Variant::Cdecl, Variant::Stdcall),
                         [](const testing::TestParamInfo<Variant>& i) {
                             return std::string(i.param == Variant::Cdecl ? "Cdecl" : "Stdcall");
                         });

// The user disk's download fails; the verify pass runs all the same and
// decides the verdict.
TEST(SequenceVerdict, FailedDownloadWhoseVerifyFailsToo)
{
    Rig rig{ devsim::Variant::Cdecl, RigHost::MainDialog };
    rig.sim.Set(L"program_fail_at", 6);   // loader 3 chunks, writer 2, then the disk's first
    rig.Start();
    const Images img;
    Configure(rig, img);

    const SequenceRun run = RunSequence(rig);

    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.verdict, kFailed);
    EXPECT_TRUE(rig.dlg->m_bFinished.load());
    EXPECT_EQ(rig.window->log.Texts(), (std::vector<std::wstring>{ kUbpStart, kDownloadOk, kWriterStart, kDownloadOk, kDiskStart,
                                                                   kDiskFail, kVerifyStart, kVerifyFail }));
    const std::vector<std::string> lines = rig.sim.LogLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{ "TQ38M61SetUSBUBPMode 1 0x00000180 -> 0", "TQ38M61OpenUSBUBP -> 0",
                                         "TQ38M61Read 0x00000000 16384 -> 0 16384", "TQ38M61CloseUSBUBP -> 0" }));
}

// SPI0 selected with no writer image: the writer is skipped and the user disk
// still goes to SPI0's start. NAND's flag holds 2, which does not select it.
// Without the writer's step nothing opens the device for storage, so the
// simulator refuses the disk's calls and the run ends failed.
TEST(SequenceTarget, EmptyWriterPathSkipsTheWriterAndKeepsTheTarget)
{
    Rig rig{ devsim::Variant::Cdecl, RigHost::MainDialog };
    rig.Start();
    const Images img;
    Configure(rig, img);
    rig.dlg->m_strSpi0Image.Empty();
    rig.dlg->m_dwTargetAddress[SPI0] = 0x40000;   // sector 512
    rig.dlg->m_bNand = 2;
    rig.dlg->m_strNandImage = rig.sim.device.Folder().c_str();   // sending it would fail

    const SequenceRun run = RunSequence(rig);

    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.verdict, kFailed);
    EXPECT_EQ(rig.window->log.Texts(), (std::vector<std::wstring>{ kUbpStart, kDownloadOk, kDiskStart, kDiskFail,
                                                                   kVerifyStart, kVerifyFail }));
    std::vector<std::string> modes;
    for (const devsim::LoggedCall& call : rig.sim.device.ReadLog()) {
        EXPECT_NE(call.name, "TQ38M61PureOpen");
        if (call.name == "TQ38M61SetUSBUBPMode")
            modes.push_back(call.line);
    }
    EXPECT_EQ(modes, (std::vector<std::string>{ "TQ38M61SetUSBUBPMode 1 0x00000200 -> 1",
                                                "TQ38M61SetUSBUBPMode 1 0x00000200 -> 1" }));
}

// Runs that end early: no outcome dialog, m_bFinished untouched, and the
// marker still set, so the start button does nothing more.
struct EarlyEndCase {
    const char* name;
    unsigned programFailAt;
    void (*arrange)(Rig& rig);   // after the normal configuration
    std::vector<std::wstring> texts;
    std::vector<std::string> calls;   // entry points in the log, in order
    int mode = MODE_DOWNLOAD;         // m_nMode at the end
};

std::ostream& operator<<(std::ostream& os, const EarlyEndCase& c) { return os << c.name; }

std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kLoaderCalls = { "TQ38M61Open", "TQ38M61Program", "TQ38M61Program", "TQ38M61Program",
                                                "TQ38M61JmpAndRun" };
const std::vector<std::string> kWriterSetup = { "TQ38M61PureOpen", "TQ38M61SetUSBUBPMode", "TQ38M61OpenUSBUBP" };
const std::vector<std::string> kDiskSetup = { "TQ38M61SetUSBUBPMode", "TQ38M61OpenUSBUBP" };

// Raises m_bCancel when the bar is given text.
void StopAtText(Rig& rig, const wchar_t* at)
{
    CSmpl_KelvaneDlg* dlg = rig.dlg;
    const std::wstring wanted = at;
    rig.window->onText = [dlg, wanted](const std::wstring& text) {
        if (text == wanted)
            dlg->m_bCancel = 1;
    };
}

const EarlyEndCase kEarlyEnds[] = {
    { "NoLoaderImage", 0, [](Rig& rig) { rig.dlg->m_strUbpPath.Empty(); }, {}, {} },
    { "LoaderFileMissing", 0,
      [](Rig& rig) { rig.dlg->m_strUbpPath = (rig.sim.device.Folder() + L"\\absent.bin").c_str(); },
      { kUbpFail }, {} },
    { "NoTargetSelected", 0, [](Rig& rig) { rig.dlg->m_bSpi0 = 2; }, { kUbpStart, kDownloadOk }, kLoaderCalls },
    { "WriterFails", 4, [](Rig&) {}, { kUbpStart, kDownloadOk, kWriterStart, kWriterFail },
      Cat(Cat(kLoaderCalls, kWriterSetup), { "TQ38M61Program", "TQ38M61CloseUSBUBP" }) },
    { "StopRequestDuringTheUserDisk", 0, [](Rig& rig) { StopAtText(rig, kDiskStart); },
      { kUbpStart, kDownloadOk, kWriterStart, kDownloadOk, kDiskStart, kCancel },
      Cat(Cat(Cat(kLoaderCalls, kWriterSetup), { "TQ38M61Program", "TQ38M61Program", "TQ38M61CloseUSBUBP" }),
          Cat(kDiskSetup, { "TQ38M61CloseUSBUBP" })) },
    // The verify pass is complete, but the stop request is seen before the outcome.
    { "StopRequestAsTheVerifyEnds", 0, [](Rig& rig) { StopAtText(rig, kVerifyOk); },
      { kUbpStart, kDownloadOk, kWriterStart, kDownloadOk, kDiskStart, kDownloadOk, kVerifyStart, kVerifyOk },
      Cat(Cat(Cat(kLoaderCalls, kWriterSetup), { "TQ38M61Program", "TQ38M61Program", "TQ38M61CloseUSBUBP" }),
          Cat(Cat(kDiskSetup, { "TQ38M61Program", "TQ38M61Program", "TQ38M61Program", "TQ38M61CloseUSBUBP" }),
              Cat(kDiskSetup, { "TQ38M61Read", "TQ38M61Read", "TQ38M61Read", "TQ38M61CloseUSBUBP" }))),
      MODE_VERIFY },
};

class SequenceEarlyEnd : public testing::TestWithParam<EarlyEndCase> {};

TEST_P(SequenceEarlyEnd, NoOutcomeAndTheMarkerStays)
{
    const EarlyEndCase& c = GetParam();
    Rig rig{ devsim::Variant::Cdecl, RigHost::MainDialog };
    if (c.programFailAt)
        rig.sim.Set(L"program_fail_at", c.programFailAt);
    rig.Start();
    const Images img;
    Configure(rig, img);
    c.arrange(rig);

    const SequenceRun run = RunSequence(rig);

    ASSERT_TRUE(run.ended);
    EXPECT_FALSE(run.dialogSeen);
    EXPECT_FALSE(rig.dlg->m_bFinished.load());
    EXPECT_TRUE(run.markerKept);
    EXPECT_EQ(rig.dlg->m_nMode, c.mode);
    EXPECT_EQ(rig.window->log.Texts(), c.texts);
    EXPECT_EQ(Names(rig.sim.LogLines()), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Sequence, SequenceEarlyEnd, testing::ValuesIn(kEarlyEnds),
                         [](const testing::TestParamInfo<EarlyEndCase>& i) { return std::string(i.param.name); });

// The system disk goes behind the user disk's first partition, whose start and
// length the disk header at 0x4000 of the user disk image gives; it is sent
// after the user disk in each pass. A header cut short (16,895 bytes of image)
// skips the step.
struct SysDiskCase {
    const char* name;
    size_t diskSize;
    bool sent;
};

std::ostream& operator<<(std::ostream& os, const SysDiskCase& c) { return os << c.name; }

class SequenceSysDisk : public testing::TestWithParam<SysDiskCase> {};

TEST_P(SequenceSysDisk, FollowsTheFirstPartition)
{
    const SysDiskCase& c = GetParam();
    Rig rig{ devsim::Variant::Cdecl, RigHost::MainDialog };
    rig.Start();
    Images img;
    img.disk = Pattern(c.diskSize, 13);
    if (c.diskSize >= 0x4000 + 512) {
        const unsigned char entry[8] = { 100, 0, 0, 0, 50, 0, 0, 0 };   // starts at 100, 50 sectors
        std::copy(entry, entry + 8, img.disk.begin() + 0x4000 + 0x1C6);
    }
    const std::vector<unsigned char> sys = Pattern(20000, 14);
    Configure(rig, img);
    rig.dlg->m_strSysDiskPath = rig.sim.WriteImage(L"sys.bin", sys).c_str();

    const SequenceRun run = RunSequence(rig);

    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.verdict, kSuccessful);
    std::vector<std::string> lines = rig.sim.LogLines();
    ASSERT_GE(lines.size(), 11u);
    lines.erase(lines.begin(), lines.begin() + 11);   // loader and writer
    const std::vector<std::string> disk = { "TQ38M61SetUSBUBPMode 1 0x00000180 -> 0", "TQ38M61OpenUSBUBP -> 0" };
    std::vector<std::string> expected;
    auto add = [&](std::vector<std::string> more) { expected.insert(expected.end(), more.begin(), more.end()); };
    // 100 + 50 + 32 = 182 = 0xB6
    if (c.sent) {
        add(disk);
        add({ "TQ38M61Program 0x00000000 16384 -> 0 16384", "TQ38M61Program 0x00000020 16384 -> 0 16384",
              "TQ38M61Program 0x00000040 7232 -> 0 7232", "TQ38M61CloseUSBUBP -> 0",
              "TQ38M61OpenUSBUBP -> 0", "TQ38M61Program 0x000000B6 16384 -> 0 16384",
              "TQ38M61Program 0x000000D6 3616 -> 0 3616", "TQ38M61CloseUSBUBP -> 0" });
        add(disk);
        add({ "TQ38M61Read 0x00000000 16384 -> 0 16384", "TQ38M61Read 0x00000020 16384 -> 0 16384",
              "TQ38M61Read 0x00000040 7232 -> 0 7232", "TQ38M61CloseUSBUBP -> 0",
              "TQ38M61OpenUSBUBP -> 0", "TQ38M61Read 0x000000B6 16384 -> 0 16384",
              "TQ38M61Read 0x000000D6 3616 -> 0 3616", "TQ38M61CloseUSBUBP -> 0" });
        EXPECT_EQ(rig.sim.device.ReadBytes(DeviceFile::UserDisk, 182 * 512, sys.size()), sys);
        EXPECT_EQ(rig.window->log.Texts(),
                  (std::vector<std::wstring>{ kUbpStart, kDownloadOk, kWriterStart, kDownloadOk, kDiskStart, kDownloadOk,
                                              kSysDiskStart, kDownloadOk, kVerifyStart, kVerifyOk,
                                              kSysVerifyStart, kVerifyOk }));
    } else {
        add(disk);
        add({ "TQ38M61Program 0x00000000 16384 -> 0 16384", "TQ38M61Program 0x00000020 511 -> 0 511",
              "TQ38M61CloseUSBUBP -> 0" });
        add(disk);
        add({ "TQ38M61Read 0x00000000 16384 -> 0 16384", "TQ38M61Read 0x00000020 511 -> 0 511",
              "TQ38M61CloseUSBUBP -> 0" });
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(rig.sim.device.ReadBytes(DeviceFile::UserDisk, 0, img.disk.size()), img.disk);
}

INSTANTIATE_TEST_SUITE_P(Sequence, SequenceSysDisk,
                         testing::Values(SysDiskCase{ "HeaderRead", 40000, true },
                                         SysDiskCase{ "HeaderCutShort", 0x4000 + 511, false }),
                         [](const testing::TestParamInfo<SysDiskCase>& i) { return std::string(i.param.name); });

} // namespace
