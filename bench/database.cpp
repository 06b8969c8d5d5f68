// 10: the factory's database (a PostgreSQL whose port KV_BENCH_PG_PORT
// names: python3 tests/pg/pgcluster.py start DIR prints one). 10,000 records
// waiting in an outbox sent in one go; then unattended boards with the
// database up and with it down, from the start to the verdict.
#include <windows.h>
#include <string>
#include <vector>
#include "bench/clock.h"
#include "bench/sections.h"
#include "journal/csvrow.h"
#include "journal/outbox.h"
#include "journal/outboxdelivery.h"
#include "tests/station.h"
#include "uplink/sender.h"

namespace bench {

namespace {

// Fills an outbox with records, times one call that sends them all, then launches the program on
// boards with a database that answers and one that does not, and compares the medians. Both halves
// take their connection text from the same function, so the two cases differ only in the port.
// Without the environment variable for the port neither half runs.
constexpr int kRecords = 10000;
constexpr int kRounds = 5;
constexpr double kGoalSeconds = 30.0;

std::wstring Connection(const std::wstring& port)
{
    return L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + port + L";Database=kv;UID=kv_station;";
}

// From the start of an unattended board to its verdict on the screen.
double ToVerdict(station::Station& st, const std::string& connection)
{
    // Written anew before each launch, since the rounds switch between two connections.
    st.WriteFile(L"usbubp.ini", "[LOG]\r\n[UPLINK]\r\nOutbox=outbox\r\n[DATABASE]\r\nConnection=" + connection + "\r\n");
    const Clock clock;
    auto proc = st.Launch(std::wstring(), L"/auto /board=B");
    if (!proc)
        return 0;
    HWND verdict = proc->WaitWindow(L"Verify Successful!", 60000);
    // Read before the wait for the exit, so the time the program takes to close is left out.
    const double seconds = clock.Seconds();
    proc->WaitExit(30000);
    return verdict ? seconds : 0;
}

} // namespace

void Database()
{
    Say("10. The factory's database\n");
    wchar_t port[16] = {};
    if (::GetEnvironmentVariableW(L"KV_BENCH_PG_PORT", port, 16) == 0) {
        Say("   skipped: KV_BENCH_PG_PORT names no PostgreSQL (python3 tests/pg/pgcluster.py start DIR)\n\n");
        return;
    }
    DatabaseSettings settings;
    settings.configured = true;
    settings.connection = Connection(port);

    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"kv-bench-outbox-" + std::to_wstring(::GetTickCount64());
    const ::Outbox outbox(folder, Destinations(true));
    // Filling the outbox comes before the clock starts: only the sending is timed.
    for (int i = 0; i < kRecords; ++i) {
        RunRecord r;
        FillLineRun(r, i);
        outbox.Put(CsvRecordLine(r));
    }
    const Clock clock;
    const SendOutcome sent = SendToDatabase(folder, settings);
    const double seconds = clock.Seconds();
    // Both conditions must hold: 9,999 rows in 5 s still count as missed.
    Say("   %d records waiting, sent in %.1f s (%d rows; goal <= %.0f s: %s)%ls\n", kRecords, seconds, sent.sent,
        kGoalSeconds, seconds <= kGoalSeconds && sent.sent == kRecords ? "met" : "MISSED", sent.problem.c_str());

    station::Station st;
    st.InstallProduct();
    st.InstallSimulator();
    st.LayOutImages(station::PatternBytes(40000, 1), station::PatternBytes(100000, 2),
                    station::PatternBytes(1000000, 3));
    const std::string up = ToUtf8(Connection(port));
    // Port 1 plays the database that is down.
    const std::string down = ToUtf8(Connection(L"1"));
    std::vector<double> withUp, withDown;
    // Up and down alternate within a round, so a slow drift of the machine's load falls on both
    // about equally.
    for (int round = 0; round < kRounds; ++round) {
        withUp.push_back(ToVerdict(st, up));
        withDown.push_back(ToVerdict(st, down));
    }
    // For example 3.06 s down against 3.00 s up is 1.02 and misses the goal; 3.00 s against 3.00 s
    // is 1.00 and meets it.
    const double ratio = Median(withDown) / Median(withUp);
    Say("   an unattended board, start to verdict, medians of %d: %.3f s with the database up, %.3f s with it down: "
        "ratio %.3f (goal <= 1.01: %s)\n\n",
        kRounds, Median(withUp), Median(withDown), ratio, ratio <= 1.01 ? "met" : "MISSED");
}

} // namespace bench
