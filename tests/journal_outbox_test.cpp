// The outbox on the station's own disk: every record kept there first, whole
// or not at all, and appended to runs.csv from there in the order made, each
// once, whatever became of the journal's folder or the process meanwhile.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "config_station.h"
#include "journal/csvrow.h"
#include "journal/journal.h"
#include "journal/journalindex.h"
#include "journal/journalplace.h"
#include "journal/outbox.h"
#include "journal/outboxdelivery.h"
#include "journal_support.h"
#include "platform/folderaccess.h"

using namespace journaltest;

namespace {

// A station's journal folder on a "share" that can be taken away (a file
// stands where its parent folder was) and given back.
struct Share {
    TempStation station;
    std::wstring share = station.Folder() + L"share";
    std::wstring folder = share + L"\\line 3";
    std::wstring outbox = station.Folder() + L"outbox";

    Share() { station.Add(L"share\\line 3\\"); }
    void TakeAway() const
    {
        ASSERT_TRUE(::MoveFileW(share.c_str(), (share + L".away").c_str()));
        HANDLE file = ::CreateFileW(share.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ::CloseHandle(file);
    }
    void GiveBack() const
    {
        ASSERT_TRUE(::DeleteFileW(share.c_str()));
        ASSERT_TRUE(::MoveFileW((share + L".away").c_str(), share.c_str()));
    }
    std::unique_ptr<Journal> Open() const
    {
        auto journal = std::make_unique<Journal>(folder, 200);
        journal->KeepOutbox(outbox);
        return journal;
    }
};

// What runs.csv holds below its header.
std::string Body(const std::wstring& path)
{
    const std::string text = ReadBytes(path);
    const std::string head = std::string(kUtf8Bom, 3) + CsvHeaderLine();
    return text.compare(0, head.size(), head) == 0 ? text.substr(head.size()) : "<no header> " + text;
}

// A run of the sample (tag, index), marked then ended.
JournalError RunSample(Journal& journal, unsigned tag, unsigned index)
{
    RunRecord begin;
    FillBeginning(begin, tag, index);
    const JournalError marked = journal.BeginRun(begin);
    if (marked.Failed())
        return marked;
    RunRecord end;
    FillSample(end, tag, index);
    return journal.EndRun(end);
}

TEST(Outbox, RecordsKeptWholeInTheOrderMade)
{
    TempStation station;
    const Outbox outbox(station.Folder() + L"outbox");
    OutboxRecord made;
    for (unsigned i = 0; i < 3; ++i)
        ASSERT_FALSE(outbox.Put(SampleLine(1, i), &made).Failed());
    EXPECT_TRUE(outbox.Holds(RunIdFor(1, 2)));
    EXPECT_FALSE(outbox.Holds(RunIdFor(1, 3)));
    ULONGLONG oldest = 0;
    EXPECT_EQ(outbox.Count(&oldest), 3u);
    EXPECT_NE(oldest, 0u);

    const std::vector<OutboxRecord> waiting = outbox.Waiting();
    ASSERT_EQ(waiting.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(waiting[i].line, SampleLine(1, i)) << i;
        EXPECT_EQ(waiting[i].runId, RunIdFor(1, i));
        EXPECT_EQ(waiting[i].station, L"station-1");
    }
    EXPECT_EQ(waiting[2].name, made.name);
    EXPECT_EQ(waiting[2].utcOffsetMinutes, made.utcOffsetMinutes);
    // Nothing half-written stays beside the records.
    WIN32_FIND_DATAW fd{};
    HANDLE find = ::FindFirstFileW((outbox.Folder() + L"\\*.tmp").c_str(), &fd);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE)
        ::FindClose(find);

    ASSERT_TRUE(outbox.Remove(waiting[0]));
    EXPECT_EQ(outbox.Count(), 2u);
}

// A record leaves once every destination has it. Each destination's ledger
// is made short by its sender, naming only records still waiting for
// another; a reader that read it before it was rewritten (at the same size
// again after two more records) reads it afresh.
TEST(Outbox, LedgersNameOnlyRecordsStillWaiting)
{
    TempStation station;
    const Outbox outbox(station.Folder() + L"outbox", { kToJournal, kToDatabase });
    std::vector<OutboxRecord> made(5);
    for (unsigned i = 0; i < 5; ++i)
        ASSERT_FALSE(outbox.Put(SampleLine(2, i), &made[i]).Failed());
    for (unsigned i = 0; i < 3; ++i)
        ASSERT_TRUE(outbox.Delivered(made[i], kToJournal));
    EXPECT_EQ(outbox.Count(nullptr, kToJournal), 2u);
    EXPECT_EQ(outbox.Count(nullptr, kToDatabase), 5u);
    ASSERT_TRUE(outbox.Delivered(made[0], kToDatabase));
    ASSERT_TRUE(outbox.Delivered(made[1], kToDatabase));
    EXPECT_EQ(outbox.Count(), 3u) << "a record every destination has stayed";

    outbox.Tidy(kToJournal);
    const std::wstring ledger = outbox.Folder() + L"\\sent\\journal";
    EXPECT_EQ(ReadBytes(ledger), std::string(made[2].name.begin(), made[2].name.end()) + "\r\n");
    for (unsigned i = 3; i < 5; ++i)
        ASSERT_TRUE(outbox.Delivered(made[i], kToJournal));
    EXPECT_EQ(outbox.Count(nullptr, kToJournal), 0u) << "the ledger read before it was rewritten";
    EXPECT_EQ(Outbox(outbox.Folder(), { kToJournal, kToDatabase }).Count(nullptr, kToJournal), 0u);

    for (unsigned i = 2; i < 5; ++i)
        ASSERT_TRUE(outbox.Delivered(made[i], kToDatabase));
    EXPECT_EQ(outbox.Count(), 0u);
    outbox.Tidy(kToJournal);
    outbox.Tidy(kToDatabase);
    EXPECT_EQ(::GetFileAttributesW(ledger.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(::GetFileAttributesW((outbox.Folder() + L"\\sent\\database").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A board this station verified is known from the outbox's records too (the
// journal may not have them yet): its latest verified run, the serial's
// case ignored; a later failed run or another board's is not one.
TEST(Outbox, VerifiedBoardFoundAmongItsRecords)
{
    // A minute's whole seconds: the journal writes milliseconds.
    auto at = [](unsigned second) {
        const ULONGLONG ticks = 0x01DA000000000000ull / 10000000 * 10000000 + second * 10000000ull;
        return FILETIME{ static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32) };
    };
    auto line = [&](const wchar_t* board, const wchar_t* station, unsigned second, bool verified) {
        RunRecord r;
        r.runId = NewRunId();
        r.station = station;
        r.boardId = board;
        r.started = at(second);
        r.ended = at(second + 30);
        for (int s = 0; s < 4; ++s)
            r.stages[s].reached = true;
        r.verdictShown = true;
        r.verdictOk = verified;
        if (!verified)
            r.NoteFailure(STAGE_DISK_VERIFY, RunOutcome::verify_mismatch, "TQ38M61Read", false, 0, L"differ");
        return CsvRecordLine(r);
    };
    TempStation station;
    const Outbox outbox(station.Folder() + L"outbox");
    for (const std::string& l : { line(L"SN-0042", L"LINE-1", 0, true), line(L"SN-0042", L"LINE-2", 60, true),
                                  line(L"SN-0042", L"LINE-3", 120, false), line(L"SN-0043", L"LINE-4", 180, true) })
        ASSERT_FALSE(outbox.Put(l).Failed());
    std::vector<std::string> lines;
    for (const OutboxRecord& r : outbox.Waiting())
        lines.push_back(r.line);
    VerifiedBoard found;
    ASSERT_TRUE(FindVerifiedInLines(lines, L"sn-0042", found));
    EXPECT_EQ(found.station, L"LINE-2");
    const FILETIME ended = at(90);
    EXPECT_EQ(::CompareFileTime(&found.ended, &ended), 0);
    EXPECT_FALSE(FindVerifiedInLines(lines, L"SN-0044", found));
}

// The journal's folder goes away after the second run and comes back after
// the fifth: runs 3 to 5 end with their records kept, and the sixth run's
// end appends them all in the order made, each once, markers and outbox empty.
TEST(Outbox, JournalAwayThenBackEveryRecordOnceInOrder)
{
    Share s;
    auto journal = s.Open();
    for (unsigned i = 0; i < 6; ++i) {
        if (i == 2)
            s.TakeAway();
        if (i == 5)
            s.GiveBack();
        const JournalError e = RunSample(*journal, 1, i);
        if (i >= 2 && i < 5) {
            EXPECT_TRUE(e.Failed() && e.waits) << i;
            EXPECT_NE(e.text.find(KeptOnThisPcText()), std::wstring::npos);
            EXPECT_EQ(Outbox(s.outbox).Count(), i - 1);
        } else {
            EXPECT_FALSE(e.Failed()) << i;
        }
    }
    std::string expected;
    for (unsigned i = 0; i < 6; ++i)
        expected += SampleLine(1, i);
    EXPECT_EQ(Body(journal->FilePath()), expected);
    EXPECT_EQ(Outbox(s.outbox).Count(), 0u);
    WIN32_FIND_DATAW fd{};
    for (const std::wstring& folder : { s.outbox, s.folder }) {
        HANDLE find = ::FindFirstFileW((folder + L"\\*.run").c_str(), &fd);
        EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "a marker was left";
        if (find != INVALID_HANDLE_VALUE)
            ::FindClose(find);
    }
}

// A process that ended between the append and the record's removal: the
// record is in runs.csv already and only leaves the outbox; one that ended
// before the append has it appended. Neither run is claimed interrupted.
TEST(Outbox, RestartAfterAnEndMidWayAppendsEachRunOnce)
{
    Share s;
    {
        auto journal = s.Open();
        for (unsigned i = 0; i < 2; ++i) {
            RunRecord begin;
            FillBeginning(begin, 2, i);
            ASSERT_FALSE(journal->BeginRun(begin).Failed());
            ASSERT_FALSE(Outbox(s.outbox).Put(SampleLine(2, i)).Failed());
        }
        // The first was appended before its process ended.
        ASSERT_FALSE(journal->AppendLine(SampleLine(2, 0)).Failed());
    }   // the markers are closed and left, as a process that ended leaves them
    auto restarted = s.Open();
    restarted->ClaimInterrupted(L"station-2");
    EXPECT_EQ(Body(restarted->FilePath()), SampleLine(2, 0) + SampleLine(2, 1));
    EXPECT_EQ(Outbox(s.outbox).Count(), 0u);
    EXPECT_FALSE(::GetFileAttributesW(restarted->MarkerPath(L"station-2", RunIdFor(2, 1)).c_str()) !=
                 INVALID_FILE_ATTRIBUTES)
        << "the marker outlived its record";
}

// A run killed with the journal away: its marker is local, its claim waits
// in the outbox with it, and once the journal is back it is recorded
// interrupted, once, however many starts come.
TEST(Outbox, KilledRunWhileTheJournalIsAwayIsRecordedOnceItIsBack)
{
    Share s;
    s.TakeAway();
    {
        auto journal = s.Open();
        RunRecord begin;
        FillBeginning(begin, 3, 0);
        ASSERT_FALSE(journal->BeginRun(begin).Failed()) << "the marker is local";
    }
    for (int start = 0; start < 2; ++start)
        s.Open()->ClaimInterrupted(L"station-3");
    EXPECT_EQ(Outbox(s.outbox).Count(), 1u);
    s.GiveBack();
    for (int start = 0; start < 2; ++start)
        s.Open()->ClaimInterrupted(L"station-3");
    RunRecord interrupted;
    FillBeginning(interrupted, 3, 0);
    EXPECT_EQ(Body(s.Open()->FilePath()), CsvRecordLine(interrupted));
    EXPECT_EQ(Outbox(s.outbox).Count(), 0u);
}

// An outbox that cannot be written is the journal failing (nothing waits
// anywhere); the record still reaches runs.csv when that can take it.
TEST(Outbox, UnwritableOutboxIsTheJournalFailing)
{
    Share s;
    s.station.Add(L"outbox", "a file where the folder should be");
    auto journal = s.Open();
    const JournalError probe = journal->Probe(L"station-1");
    EXPECT_TRUE(probe.Failed());
    EXPECT_FALSE(probe.waits);
    RunRecord lone;
    FillSample(lone, 1, 0);
    const JournalError e = journal->Append(lone);
    EXPECT_TRUE(e.Failed());
    EXPECT_FALSE(e.waits);
    EXPECT_EQ(Body(journal->FilePath()), SampleLine(1, 0));
}

// Whether this system keeps a folder's DACL as given: Wine 8 maps it to the
// Unix mode bits, and an entry for BUILTIN\Users does not survive that.
bool KeepsDacls(const std::wstring& folder)
{
    const bool kept = ::CreateDirectoryW(folder.c_str(), nullptr) && GrantUsersModify(folder) == ERROR_SUCCESS &&
                      UsersMayModify(folder);
    ::RemoveDirectoryW(folder.c_str());
    return kept;
}

// The journal away: the probe fails but lets a board run; the outbox's
// folder, made by the probe, lets the local Users group remove what is in it.
TEST(Outbox, JournalAwayProbeWaitsAndTheFolderMadeIsUsers)
{
    Share s;
    s.TakeAway();
    const JournalError probe = s.Open()->Probe(L"station-1");
    EXPECT_TRUE(probe.Failed() && probe.waits);
    EXPECT_EQ(probe.text.rfind(L"Cannot write the run journal:\n", 0), 0u);

    // The entry the folder is given, whatever the system then keeps of it.
    PACL merged = nullptr;
    ASSERT_EQ(WithUsersModify(nullptr, &merged), 0u);
    EXPECT_TRUE(LetsUsersModify(merged));
    ::LocalFree(merged);
    if (!KeepsDacls(s.station.Folder() + L"dacl"))
        GTEST_SKIP() << "this system does not keep a folder's DACL as given (Wine maps it to mode bits)";
    EXPECT_TRUE(UsersMayModify(s.outbox));
}

TEST(Outbox, PlaceFromUsbubpIni)
{
    struct Case {
        const char* ini;
        std::wstring outbox;   // relative to the station, or absolute
    };
    TempStation station;
    const Case cases[] = {
        { "[LOG]\r\n", Outbox::DefaultFolder() },
        { "[LOG]\r\n[UPLINK]\r\nOutbox=\r\n", Outbox::DefaultFolder() },
        { "[UPLINK]\r\nOutbox=kept here\\\r\n", station.Folder() + L"kept here" },
        { "[UPLINK]\r\nOutbox=\"C:\\line 3 outbox\"\r\n", L"C:\\line 3 outbox" },
    };
    EXPECT_NE(Outbox::DefaultFolder().find(L"\\Smpl_Kelvane\\outbox"), std::wstring::npos);
    for (const Case& c : cases) {
        station.Add(L"usbubp.ini", c.ini);
        EXPECT_EQ(ReadJournalPlace(station.Folder() + L"usbubp.ini", station.Folder()).outbox, c.outbox) << c.ini;
    }
}

}  // namespace
