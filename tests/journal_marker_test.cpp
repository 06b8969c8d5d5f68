// The marker of a run under way: a run whose process is killed shows up as
// "interrupted" at the next start, exactly once; a live run, another
// station's run and a run already journalled are never taken for one.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include "config_station.h"
#include "journal/csvrow.h"
#include "journal/journal.h"
#include "journal_fixture.h"
#include "journal_support.h"

using namespace journaltest;

namespace {

const std::string kBomHeader = std::string(kUtf8Bom, 3) + CsvHeaderLine();

// The records of runs.csv below its header; fails the test on a malformed file.
Rows Records(const Journal& journal)
{
    const std::string text = ReadBytes(journal.FilePath());
    Rows rows;
    if (text.empty())
        return rows;
    EXPECT_EQ(text.compare(0, kBomHeader.size(), kBomHeader), 0) << "no header";
    size_t failedAt = 0;
    EXPECT_TRUE(ParseCsv(text.substr(3), &rows, &failedAt)) << "malformed at byte " << failedAt;
    if (!rows.empty())
        rows.erase(rows.begin());
    return rows;
}

void PutBytes(const std::wstring& path, const std::string& bytes, DWORD disposition)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::SetFilePointer(h, 0, nullptr, FILE_END);
    EXPECT_TRUE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ::CloseHandle(h);
}
void WriteBytes(const std::wstring& path, const std::string& bytes) { PutBytes(path, bytes, CREATE_ALWAYS); }
void AppendBytes(const std::wstring& path, const std::string& bytes) { PutBytes(path, bytes, OPEN_EXISTING); }

std::string Col(const std::vector<std::string>& row, const std::string& col)
{
    return Cell(JournalColumns(), row, col);
}

// A folder deep enough that the marker's path is past MAX_PATH: only a real
// refusal counts as the journal failing, never the length of a path.
TEST(JournalMarker, PathsPastMaxPathWork)
{
    TempStation station;
    std::wstring folder = station.Folder() + L"logs";
    while (folder.size() < MAX_PATH + 20)
        folder += L"\\a folder of the line's share";
    Journal journal(folder);
    RunRecord run;
    FillBeginning(run, 21, 0);
    ASSERT_GT(journal.MarkerPath(run.station, run.runId).size(), static_cast<size_t>(MAX_PATH));
    ASSERT_FALSE(journal.Probe(run.station).Failed());
    ASSERT_FALSE(journal.BeginRun(run).Failed());
    EXPECT_TRUE(journal.RunUnderWay());
    EXPECT_FALSE(journal.EndRun(run).Failed());
    EXPECT_TRUE(journal.HasRun(run.runId));
}

TEST(JournalMarker, KilledRunClaimedOnceLiveRunNever)
{
    TempStation station;
    const std::wstring folder = station.Folder() + L"logs";
    Journal journal(folder);
    RunRecord begun;
    FillBeginning(begun, 20, 0);   // what the helper's run holds
    const std::wstring marker = journal.MarkerPath(begun.station, begun.runId);

    NamedEvent ready;
    auto run = StartHelper(L"run \"" + folder + L"\" 20 " + ready.Name());
    ASSERT_TRUE(run && ready.Wait(30000));
    ASSERT_TRUE(Exists(marker));

    // Alive: neither this process nor a second instance takes it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const JournalClaim live = Journal(folder).ClaimInterrupted(begun.station);
        EXPECT_EQ(live.appended, 0);
        EXPECT_EQ(live.removed, 0);
        EXPECT_TRUE(Exists(marker));
    }
    EXPECT_TRUE(Records(journal).empty());

    // Killed: the next start appends it as interrupted and removes the marker.
    run.reset();   // terminated, and waited for
    EXPECT_EQ(ReadBytes(marker), CsvRecordLine(begun)) << "the marker holds the record as it began";
    const JournalClaim claim = journal.ClaimInterrupted(begun.station);
    EXPECT_EQ(claim.appended, 1);
    EXPECT_EQ(claim.removed, 1);
    EXPECT_FALSE(claim.error.Failed());
    EXPECT_FALSE(Exists(marker));

    const Rows rows = Records(journal);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Col(rows[0], "run_id"), ToUtf8(begun.runId));
    EXPECT_EQ(Col(rows[0], "outcome"), "interrupted");
    EXPECT_EQ(Col(rows[0], "started_utc"), IsoUtc(begun.started));
    EXPECT_EQ(Col(rows[0], "ended_utc"), "") << "when it stopped is not known";
    EXPECT_EQ(Col(rows[0], "station"), ToUtf8(begun.station));
    EXPECT_EQ(Col(rows[0], "loader_file"), ToUtf8(L"'" + begun.images[IMAGE_LOADER].file));

    // Claimed exactly once.
    const JournalClaim again = journal.ClaimInterrupted(begun.station);
    EXPECT_EQ(again.appended + again.removed, 0);
    EXPECT_EQ(Records(journal).size(), 1u);
}

// Markers left by runs that never ended (their handle closed, no record yet),
// and what a claim by station "vm" does with each.
TEST(JournalMarker, ClaimTakesOnlyThisStationsUnjournalledRuns)
{
    TempStation station;
    const std::wstring folder = station.Folder() + L"logs";
    Journal journal(folder);

    RunRecord mine, journalled, other, longer, live;
    unsigned index = 0;
    for (RunRecord* r : { &mine, &journalled, &other, &longer, &live })
        FillBeginning(*r, 30, ++index);
    mine.station = journalled.station = live.station = L"vm";
    other.station = L"vm2";
    longer.station = L"vm_2";   // its marker name begins with "vm_"
    for (RunRecord* r : { &mine, &journalled, &other, &longer }) {
        Journal run(folder);
        ASSERT_FALSE(run.BeginRun(*r).Failed());
        if (r == &journalled) {
            // Appended, then the process died before the marker was removed.
            RunRecord done;
            FillBeginning(done, 30, 2);
            done.station = r->station;
            done.verdictShown = done.verdictOk = true;
            ASSERT_FALSE(run.Append(done).Failed());
        }
    }   // each Journal closes its marker and leaves it, as a dying process would
    // A marker whose line never reached the disk still names its run.
    const std::wstring cutId = RunIdFor(30, 6);
    const std::wstring cut = journal.MarkerPath(L"vm", cutId);
    HANDLE h = ::CreateFileW(cut.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
    Journal liveRun(folder);
    ASSERT_FALSE(liveRun.BeginRun(live).Failed());

    const JournalClaim claim = journal.ClaimInterrupted(L"VM");   // host names ignore case
    EXPECT_EQ(claim.appended, 2);
    EXPECT_EQ(claim.removed, 3);
    EXPECT_FALSE(Exists(journal.MarkerPath(L"vm", mine.runId)));
    EXPECT_FALSE(Exists(journal.MarkerPath(L"vm", journalled.runId)));
    EXPECT_FALSE(Exists(cut));
    EXPECT_TRUE(Exists(journal.MarkerPath(L"vm2", other.runId)));
    EXPECT_TRUE(Exists(journal.MarkerPath(L"vm_2", longer.runId)));
    EXPECT_TRUE(Exists(journal.MarkerPath(L"vm", live.runId)));

    std::map<std::string, std::string> outcomes;
    for (const auto& row : Records(journal)) {
        EXPECT_TRUE(outcomes.emplace(Col(row, "run_id"), Col(row, "outcome")).second) << "twice: " << row[0];
        EXPECT_EQ(Col(row, "ended_utc"), "");
    }
    const std::map<std::string, std::string> expected = {
        { ToUtf8(mine.runId), "interrupted" },
        { ToUtf8(journalled.runId), "verified" },
        { ToUtf8(cutId), "interrupted" },
    };
    EXPECT_EQ(outcomes, expected);
    for (const auto& row : Records(journal))
        if (Col(row, "run_id") == ToUtf8(cutId)) {
            EXPECT_EQ(Col(row, "station"), "VM");
            EXPECT_FALSE(Col(row, "started_utc").empty()) << "the marker's creation time";
        }

    // The live run ends as it should: recorded, marker gone.
    RunRecord ended;
    FillBeginning(ended, 30, 5);
    ended.station = live.station;
    ::GetSystemTimeAsFileTime(&ended.ended);
    ended.verdictShown = ended.verdictOk = true;
    EXPECT_FALSE(liveRun.EndRun(ended).Failed());
    EXPECT_FALSE(liveRun.RunUnderWay());
    EXPECT_FALSE(Exists(journal.MarkerPath(L"vm", live.runId)));
    EXPECT_EQ(journal.ClaimInterrupted(L"vm").appended, 0);
    EXPECT_TRUE(journal.HasRun(live.runId));
}

BOOL RewriteFails(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*)
{
    ::SetLastError(ERROR_NETNAME_DELETED);
    return FALSE;
}

// The last append of a run fails (the journal held open): the run is not
// lost, its marker keeps the final record and the next start appends that.
// When the marker cannot be rewritten either (the share went away between
// them), the failure says the record is lost, and the next start finds no
// marker to take for an interrupted run: a board that verified is never
// counted as failed.
TEST(JournalMarker, FinalAppendThatFailsIsKeptForTheNextStart)
{
    for (bool rewriteFails : { false, true }) {
        SCOPED_TRACE(rewriteFails ? "the marker's rewrite fails too" : "the marker is rewritten");
        TempStation station;
        const std::wstring folder = station.Folder() + L"logs";
        Journal journal(folder, 300);
        ASSERT_FALSE(journal.Probe().Failed());
        RunRecord r;
        FillBeginning(r, 40, 1);
        ASSERT_FALSE(journal.BeginRun(r).Failed());
        const std::wstring marker = journal.MarkerPath(r.station, r.runId);

        r.NoteFailure(STAGE_DISK_VERIFY, RunOutcome::verify_mismatch, "", false, 0, L"");
        r.NoteMismatch(12345);
        r.verdictShown = true;
        {
            auto holder = HoldWithoutSharing(journal.FilePath(), 0);
            ASSERT_TRUE(holder);
            SetMarkerWriteForTests(rewriteFails ? &RewriteFails : nullptr);
            const JournalError e = journal.EndRun(r);
            SetMarkerWriteForTests(nullptr);
            EXPECT_EQ(e.code, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            const bool saysLost = e.text.find(L"could not be kept for the next start either") != std::wstring::npos &&
                                  e.text.find(marker) != std::wstring::npos;
            EXPECT_EQ(saysLost, rewriteFails) << testing::PrintToString(e.text);
        }
        EXPECT_FALSE(journal.RunUnderWay());
        if (rewriteFails) {
            EXPECT_FALSE(Exists(marker));
            EXPECT_EQ(Journal(folder).ClaimInterrupted(r.station).appended, 0);
            EXPECT_TRUE(Records(journal).empty());
            continue;
        }
        ASSERT_TRUE(Exists(marker));
        EXPECT_EQ(ReadBytes(marker), CsvRecordLine(r));

        const JournalClaim claim = Journal(folder).ClaimInterrupted(r.station);
        EXPECT_EQ(claim.appended, 1);
        const Rows rows = Records(journal);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(Col(rows[0], "outcome"), "verify_mismatch");
        EXPECT_EQ(Col(rows[0], "mismatch_offset"), "12345");
        EXPECT_FALSE(Exists(marker));
    }
}

// What the next start does with a dead run's marker, against what runs.csv
// already holds of that run: the run's record is the last whole line of its
// run_id, so a line cut by a power cut does not count, and the marker's
// beginning never follows a whole record of the run.
struct ClaimCase {
    const char* name;
    bool markerFinal;        // the marker was rewritten with the final line
    const char* inJournal;   // "", "cut", "final" or "cut quoted" (cut inside the detail's quotes)
    unsigned appended;
    const char* lastOutcome; // the run's last whole record afterwards
};

std::ostream& operator<<(std::ostream& os, const ClaimCase& c) { return os << c.name; }

const ClaimCase kClaims[] = {
    { "FinalMarkerAfterACutLine", true, "cut", 1, "verify_mismatch" },
    { "FinalMarkerAfterACutQuotedLine", true, "cut quoted", 1, "verify_mismatch" },
    { "BeginningAfterACutLine", false, "cut", 1, "interrupted" },
    { "BeginningAfterTheFinalLine", false, "final", 0, "verify_mismatch" },
    { "FinalMarkerAfterTheSameLine", true, "final", 0, "verify_mismatch" },
};

class JournalClaimCases : public testing::TestWithParam<ClaimCase> {};

TEST_P(JournalClaimCases, TheLastWholeLineIsTheRunsRecord)
{
    const ClaimCase& c = GetParam();
    TempStation station;
    const std::wstring folder = station.Folder() + L"logs";
    Journal journal(folder, 300);
    ASSERT_FALSE(journal.Probe().Failed());
    RunRecord r;
    FillBeginning(r, 42, 1);
    {
        Journal run(folder);
        ASSERT_FALSE(run.BeginRun(r).Failed());
    }   // the marker stays, as a dying process leaves it
    const std::wstring marker = journal.MarkerPath(r.station, r.runId);
    RunRecord final;
    FillBeginning(final, 42, 1);
    final.NoteFailure(STAGE_DISK_VERIFY, RunOutcome::verify_mismatch, "TQ38M61Read", true, 0,
                      L"The device's data differ, \"quoted\".");
    final.verdictShown = true;
    const std::string finalLine = CsvRecordLine(final);
    if (c.markerFinal) {
        WriteBytes(marker, finalLine);
    }
    const std::string in = c.inJournal;
    if (in == "final") {
        ASSERT_FALSE(journal.Append(final).Failed());
    }
    if (in == "cut" || in == "cut quoted") {
        // Cut before its end, or inside the detail's quoted cell.
        const size_t at = in == "cut" ? finalLine.size() / 3 : finalLine.find("quoted") + 2;
        AppendBytes(journal.FilePath(), finalLine.substr(0, at));
    }
    RunRecord later;
    FillBeginning(later, 42, 2);
    ASSERT_FALSE(journal.Append(later).Failed()) << "a later run appends behind the cut line";

    const JournalClaim claim = journal.ClaimInterrupted(r.station);
    EXPECT_FALSE(claim.error.Failed());
    EXPECT_EQ(claim.appended, static_cast<int>(c.appended));
    EXPECT_FALSE(Exists(marker));
    const RunLines lines = journal.LinesOfRun(r.runId);
    ASSERT_FALSE(lines.records.empty());
    EXPECT_NE(lines.records.back().find(std::string(",") + c.lastOutcome + ","), std::string::npos)
        << lines.records.back();
    EXPECT_TRUE(journal.HasRun(later.runId)) << "the record behind the cut line is read";
}

INSTANTIATE_TEST_SUITE_P(, JournalClaimCases, testing::ValuesIn(kClaims),
                         [](const testing::TestParamInfo<ClaimCase>& i) { return std::string(i.param.name); });

// A journal that cannot be read to its end (the share dropped midway): the
// claim cannot tell whether the run is in it, so it appends nothing and
// keeps the marker for the next start, which appends it once.
BOOL SecondReadFails(HANDLE file, void* buffer, DWORD size, DWORD* got)
{
    static thread_local int reads = 0;
    if (++reads % 2 == 0) {
        ::SetLastError(ERROR_NETNAME_DELETED);
        return FALSE;
    }
    return ::ReadFile(file, buffer, size < 4096 ? size : 4096, got, nullptr);
}

TEST(JournalMarker, ClaimThatCannotReadTheJournalKeepsTheMarker)
{
    TempStation station;
    const std::wstring folder = station.Folder() + L"logs";
    Journal journal(folder, 300);
    for (unsigned i = 1; i <= 40; ++i) {
        RunRecord earlier;
        FillSample(earlier, 43, i);
        ASSERT_FALSE(journal.Append(earlier).Failed());
    }
    RunRecord r;
    FillBeginning(r, 43, 99);
    {
        Journal run(folder);
        ASSERT_FALSE(run.BeginRun(r).Failed());
    }
    const std::wstring marker = journal.MarkerPath(r.station, r.runId);
    const size_t before = Records(journal).size();

    SetJournalReadForTests(&SecondReadFails);
    const JournalClaim claim = journal.ClaimInterrupted(r.station);
    SetJournalReadForTests(nullptr);
    EXPECT_EQ(claim.appended, 0);
    EXPECT_EQ(claim.error.code, static_cast<DWORD>(ERROR_NETNAME_DELETED));
    EXPECT_TRUE(Exists(marker));
    EXPECT_EQ(Records(journal).size(), before);

    EXPECT_EQ(journal.ClaimInterrupted(r.station).appended, 1);
    EXPECT_FALSE(Exists(marker));
    EXPECT_EQ(Records(journal).size(), before + 1);
}

// Without a GUID from the system a run still gets an id of the same form,
// never empty and never the same twice.
HRESULT NoGuid(GUID*)
{
    return E_FAIL;
}

TEST(JournalRunId, TakenFromTheClockWhenTheSystemMakesNone)
{
    SetGuidSourceForTests(&NoGuid);
    const std::wstring a = NewRunId(), b = NewRunId();
    SetGuidSourceForTests(nullptr);
    EXPECT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    // A dead run's marker is claimed only when its name holds an id of the
    // run_id's form.
    TempStation station;
    const std::wstring folder = station.Folder() + L"logs";
    RunRecord r;
    FillBeginning(r, 44, 1);
    r.runId = a;
    {
        Journal run(folder);
        ASSERT_FALSE(run.BeginRun(r).Failed());
    }
    EXPECT_EQ(Journal(folder).ClaimInterrupted(r.station).appended, 1);
}

}  // namespace
