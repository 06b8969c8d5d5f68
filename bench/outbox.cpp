// 9: the outbox. A record's write to the outbox (a file written through,
// flushed and renamed into place), beside a plain append of the same line to
// runs.csv; then what keeping each record there first adds to a board: a
// record's whole life (the check before the run, the marker, the end) with
// the outbox and without, beside the time of a whole unattended board.
#include <windows.h>
#include <string>
#include <vector>
#include "bench/clock.h"
#include "bench/sections.h"
#include "journal/csvrow.h"
#include "journal/journal.h"
#include "journal/outbox.h"
#include "tests/station.h"

namespace bench {

namespace {

constexpr int kWrites = 200;
constexpr int kRounds = 5;
constexpr double kGoalWriteMs = 5.0;

std::wstring NewFolder(const wchar_t* name)
{
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + name + L"-" + std::to_wstring(::GetTickCount64());
}

// The check before a run, its marker and its end, as the engine makes them.
double RecordLife(Journal& journal)
{
    RunRecord begin;
    FillLineRun(begin, 0);
    const Clock clock;
    journal.Probe(L"LINE-3");
    journal.BeginRun(begin);
    RunRecord end;
    FillLineRun(end, 0);
    end.runId = begin.runId;
    journal.EndRun(end);
    return clock.Seconds();
}

} // namespace

void Outbox()
{
    Say("9. The outbox\n");
    const std::wstring folder = NewFolder(L"kv-bench-outbox");
    const ::Outbox outbox(folder + L"\\outbox");
    Journal plain(folder + L"\\plain");
    RunRecord record;
    FillLineRun(record, 0);
    const std::string line = CsvRecordLine(record);
    std::vector<double> writes, appends;
    for (int i = 0; i < kWrites; ++i) {
        Clock put;
        OutboxRecord made;
        outbox.Put(line, &made);
        writes.push_back(put.Seconds());
        outbox.Remove(made);
        Clock append;
        plain.AppendLine(line);
        appends.push_back(append.Seconds());
    }
    const double writeMs = Median(writes) * 1000;
    Say("   a record's write (%zu bytes), median of %d: %.2f ms (goal <= %.0f ms: %s); a plain append to runs.csv %.2f ms\n",
        line.size(), kWrites, writeMs, kGoalWriteMs, writeMs <= kGoalWriteMs ? "met" : "MISSED",
        Median(appends) * 1000);

    // Alternated, so that the disk's mood falls on both alike.
    std::vector<double> kept, direct;
    for (int round = 0; round < kRounds; ++round) {
        Journal withOutbox(folder + L"\\journal");
        withOutbox.KeepOutbox(folder + L"\\outbox");
        kept.push_back(RecordLife(withOutbox));
        Journal without(folder + L"\\journal");
        direct.push_back(RecordLife(without));
    }
    const double added = Median(kept) - Median(direct);
    Say("   a record's life (check, marker, end), medians of %d: %.2f ms with the outbox, %.2f ms without\n", kRounds,
        Median(kept) * 1000, Median(direct) * 1000);

    station::Station st;
    st.InstallProduct();
    st.InstallSimulator();
    st.LayOutImages(station::PatternBytes(40000, 1), station::PatternBytes(100000, 2),
                    station::PatternBytes(1000000, 3));
    st.AppendFile(L"usbubp.ini", "[LOG]\r\n[UPLINK]\r\nOutbox=outbox\r\n");
    std::vector<double> boards;
    for (int round = 0; round < kRounds; ++round) {
        const Clock clock;
        auto proc = st.Launch(std::wstring(), L"/auto /board=B" + std::to_wstring(round));
        if (!proc || !proc->WaitExit(120000)) {
            Say("   the unattended board did not end\n");
            return;
        }
        boards.push_back(clock.Seconds());
    }
    const double board = Median(boards);
    Say("   an unattended board, start to exit (its verdict stays 3 s), median of %d: %.3f s; without the outbox it "
        "would take %.3f s: ratio %.4f\n",
        kRounds, board, board - added, board / (board - added));
}

} // namespace bench
