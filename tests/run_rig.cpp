/*
 * Sets up the files and context of a run, lets the worker thread carry it out while the calling
 * thread pumps messages, and then reads the outcome from the journal and the simulator's log. The
 * session is given pointers into the rig, so the rig must stay in place while the session uses
 * them. Run comes before OnlyRecord, which expects exactly one record.
 */
#include "tests/run_rig.h"
#include <gtest/gtest.h>
#include <algorithm>
#include "app/exitcode.h"
#include "engine/runrecording.h"
#include "tests/journal_reader.h"

using namespace engine_test;

namespace {

// Copies by range, so zero bytes are kept and the hash covers the full length.
std::string Bytes(const std::vector<unsigned char>& v)
{
    return std::string(v.begin(), v.end());
}

int ExitCodeOfRun(const RunContext& context)
{
    ExitFacts facts;
    facts.unattended = context.unattended;
    facts.outcome = context.outcome;
    return DecideExitCode(facts);
}

} // namespace

RunRig::RunRig(bool pinned)
{
    using journal_test::Sha256Hex;
    rig.Start();
    RunSession& d = *rig.session;
    ::CreateDirectoryW(DiskFolder().c_str(), nullptr);
    d.m_strUbpPath = rig.sim.WriteImage(L"loader.bin", loader).c_str();
    d.m_strSpi0Image = rig.sim.WriteImage(L"writer.bin", writer).c_str();
    d.m_strFsfPath = rig.sim.WriteImage(L"output\\disk.fsf", disk).c_str();
    d.m_bSpi0 = 1;
    if (pinned) {
        const std::vector<unsigned char> library = Pattern(3000, 24), settings = Pattern(300, 25);
        rig.sim.WriteImage(L"Kelvane.dll", library);
        rig.sim.WriteImage(L"usbubp.ini", settings);
        // Hashes come from the same vectors that were written to disk, so each entry matches its
        // file. The disk's name is relative and uses a forward slash here.
        const std::string manifest = Sha256Hex(Bytes(library)) + "  Kelvane.dll\n" + Sha256Hex(Bytes(settings)) +
                                     "  usbubp.ini\n" + Sha256Hex(Bytes(loader)) + "  loader.bin\n" +
                                     Sha256Hex(Bytes(writer)) + "  writer.bin\n" + Sha256Hex(Bytes(disk)) +
                                     "  output/disk.fsf\n";
        rig.sim.WriteImage(L"images.sha256", std::vector<unsigned char>(manifest.begin(), manifest.end()));
        EXPECT_EQ(set.Open(rig.sim.device.Folder() + L"\\"), PinnedSet::State::inForce)
            << testing::PrintToString(set.Refusal().box);
        set.LibraryLoaded();
        set.SettingsRead();
        context.pin = &set;
    }
    context.unattended = true;
    context.journal = &journal;
    context.station = L"ST";
    context.exitCodeOf = &ExitCodeOfRun;
    d.m_pContext = &context;
}

void RunRig::Run()
{
    RunSession& dlg = *rig.session;
    // The record is begun before the thread exists, so the worker cannot run ahead of it.
    ASSERT_FALSE(BeginRunRecord(dlg).Failed());
    DWORD tid = 0;
    UniqueHandle worker(::CreateThread(nullptr, 0, &DownloadThreadProc, &dlg, 0, &tid));
    ASSERT_TRUE(worker);
    dlg.m_hWorker = worker.get();
    // Clicks are posted, not sent, so this thread keeps pumping while the worker's thread handles
    // its dialog.
    ASSERT_TRUE(PumpUntilEnded(worker.get(), 60000, [&] {
        for (HWND hDlg : DialogsOfThread(tid))
            ::PostMessageW(::GetDlgItem(hDlg, IDOK), BM_CLICK, 0, 0);
    }));
}

std::map<std::string, std::string> RunRig::OnlyRecord() const
{
    const auto j = journal_test::ReadJournal(journal.FilePath());
    EXPECT_EQ(j.records.size(), 1u) << j.raw;
    // With no record the expectation fails but an empty map is returned, so the caller does not
    // index an empty list.
    return j.records.empty() ? std::map<std::string, std::string>() : j.records[0];
}

bool RunRig::Called(const char* entry) const
{
    const auto lines = rig.sim.LogLines();
    // Searching backwards from position 0 can match only at the start: "Open" finds "Open(1)" but
    // not "ReOpen(1)".
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(entry, 0) == 0; });
}
