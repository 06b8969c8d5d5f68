// The sender from the outbox to the factory's database, against a real
// PostgreSQL (started for these cases by CTest, tests/pg/pgcluster.py)
// through Windows' ODBC: each record once, a record delivered twice counted
// once, one whose stored digest differs set aside, hostile values stored
// exactly, what the database refuses said clearly with the records kept;
// and /send's exit codes from the real executable.
#include <gtest/gtest.h>
#include <wincred.h>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>
#include "config_station.h"
#include "journal/csvrow.h"
#include "journal/journal.h"
#include "journal/outbox.h"
#include "journal/outboxdelivery.h"
#include "journal_support.h"
#include "platform/odbc.h"
#include "platform/sha256.h"
#include "station.h"
#include "uplink/dbsettings.h"
#include "uplink/runrow.h"
#include "uplink/sender.h"
#include "uplink_support.h"

using namespace journaltest;
using namespace uplink_test;

namespace {

DatabaseSettings Settings(const std::wstring& connection)
{
    DatabaseSettings s;
    s.configured = true;
    s.connection = connection;
    return s;
}

// A sample record under a run_id of its own, so that reruns never meet.
std::string Line(unsigned index, const std::wstring& boardId = std::wstring())
{
    RunRecord r;
    FillSample(r, 7, index);
    r.runId = NewRunId();
    if (!boardId.empty())
        r.boardId = boardId;
    return CsvRecordLine(r);
}

struct Box {
    TempStation station;
    std::wstring folder = station.Folder() + L"outbox";
    Outbox outbox{ folder, Destinations(true) };
    OutboxRecord Put(const std::string& line)
    {
        OutboxRecord made;
        EXPECT_FALSE(outbox.Put(line, &made).Failed());
        return made;
    }
};

TEST(Uplink, EachRecordArrivesOnceAndLeavesOnlyWhenTheJournalHasItToo)
{
    Box b;
    const std::wstring hostile = L"'); DROP TABLE kv_runs;-- \"quoted\" \u00e9t\u00e9 \u65e5\u672c " + std::wstring(30000, L'x');
    const std::vector<std::string> lines = { Line(1), Line(2, hostile), Line(3, L"=SUM(A1)") };
    std::vector<OutboxRecord> made;
    for (const std::string& line : lines)
        made.push_back(b.Put(line));

    const SendOutcome sent = SendToDatabase(b.folder, Settings(Connection()));
    EXPECT_EQ(sent.problem, L"");
    EXPECT_EQ(sent.sent, 3);
    EXPECT_EQ(sent.waiting, 0u);
    EXPECT_EQ(b.outbox.Count(), 3u) << "left before the journal had them";
    for (size_t i = 0; i < made.size(); ++i) {
        RunRow row;
        ASSERT_TRUE(MakeRunRow(made[i], row));
        EXPECT_EQ(Stored(row.runId, L"record_sha256"), Sha256Of(lines[i]));
        EXPECT_EQ(Stored(row.runId, L"station"), L"station-7");
        EXPECT_EQ(Stored(row.runId, L"user"), L"operat\u00f6r");
    }
    RunRow hostileRow;
    ASSERT_TRUE(MakeRunRow(made[1], hostileRow));
    EXPECT_TRUE(Stored(hostileRow.runId, L"board_id") == hostile) << "the hostile board id was not stored exactly";
    EXPECT_EQ(Stored(hostileRow.runId, L"board_key").size(), 64u);

    // Sent again: nothing waits for the database, so nothing goes twice; an
    // attempt that finds nothing, even with no database to reach, leaves the
    // time of the last send as it was.
    const ULONGLONG lastSent = ReadSendNote(b.folder).sent;
    EXPECT_NE(lastSent, 0u);
    EXPECT_EQ(SendToDatabase(b.folder, Settings(Connection())).sent, 0);
    EXPECT_EQ(SendToDatabase(b.folder, Settings(L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;")).problem, L"");
    EXPECT_EQ(ReadSendNote(b.folder).sent, lastSent);
    const Delivery journal = DeliverToJournal(b.folder, b.station.Folder() + L"journal", std::wstring(), 1000, true);
    EXPECT_EQ(journal.appended, 3);
    EXPECT_EQ(b.outbox.Count(), 0u);
}

// The answer to a commit lost: the record is sent again and found there
// with its digest, delivered once. Another record under that run_id is set
// aside in rejected\, counted, and the records after it still go.
TEST(Uplink, DeliveredTwiceIsOneRowAndADifferentDigestIsSetAside)
{
    Box b;
    const std::string first = Line(4);
    const OutboxRecord sent = b.Put(first);
    ASSERT_EQ(SendToDatabase(b.folder, Settings(Connection())).sent, 1);
    RunRow row;
    ASSERT_TRUE(MakeRunRow(sent, row));

    b.Put(first);   // the same record again, as after a sender that died before its note
    std::string other = first;
    other.replace(other.find("operat"), 6, "OPERAT");   // the same run_id, another record
    const OutboxRecord clash = b.Put(other);
    b.Put(Line(5));
    const SendOutcome again = SendToDatabase(b.folder, Settings(Connection()));
    EXPECT_EQ(again.problem, L"");
    EXPECT_EQ(again.already, 1);
    EXPECT_EQ(again.rejected, 1);
    EXPECT_EQ(again.sent, 1);
    EXPECT_EQ(again.waiting, 0u);
    EXPECT_NE(ReadBytes(RejectedFolder(b.folder) + L"\\" + clash.name).find(other), std::string::npos);
    EXPECT_EQ(Stored(row.runId, L"user"), L"operat\u00f6r") << "the first record's row was changed";
}

// A record without a run_id is set aside, counted, never retried: also
// when it is all that waits, so that no row was inserted to commit.
TEST(Uplink, RecordWithoutRunIdIsSetAsideEvenAlone)
{
    Box b;
    RunRecord r;
    FillSample(r, 7, 6);
    r.runId.clear();
    const OutboxRecord lone = b.Put(CsvRecordLine(r));
    const SendOutcome sent = SendToDatabase(b.folder, Settings(Connection()));
    EXPECT_EQ(sent.problem, L"");
    EXPECT_EQ(sent.rejected, 1);
    EXPECT_EQ(sent.waiting, 0u);
    EXPECT_NE(ReadBytes(RejectedFolder(b.folder) + L"\\" + lone.name).find(CsvRecordLine(r)), std::string::npos);
    EXPECT_EQ(CountRejected(b.folder), 1u);
    EXPECT_EQ(ReadSendNote(b.folder).sent, 0u) << "nothing reached the database, yet it says sent";
}

// A sender killed between the database's commit and the outbox's note: the
// next one finds the rows there with their digests, and each record is one
// row.
TEST(Uplink, SenderKilledAfterTheCommitLeavesOneRowEach)
{
    station::Station st;
    st.InstallProduct();
    st.WriteFile(L"usbubp.ini", "[UPLINK]\r\nOutbox=outbox\r\n[DATABASE]\r\nConnection=" + ToUtf8(Connection()) + "\r\n");
    const Outbox outbox(st.PathOf(L"outbox"), Destinations(true));
    std::vector<std::string> lines;
    for (unsigned i = 0; i < 3; ++i) {
        lines.push_back(Line(20 + i));
        ASSERT_FALSE(outbox.Put(lines.back()).Failed());
    }
    auto send = [&](const wchar_t* endAfter) {
        ::SetEnvironmentVariableW(L"KV_END_AFTER", endAfter);
        auto proc = st.Launch(std::wstring(), L"/send");
        ::SetEnvironmentVariableW(L"KV_END_AFTER", nullptr);
        return proc && proc->WaitExit(60000) ? proc->ExitCode() : STILL_ACTIVE;
    };
    EXPECT_EQ(send(L"database"), 99u) << "the seam was not reached";
    EXPECT_EQ(outbox.Count(nullptr, kToDatabase), 3u);
    EXPECT_EQ(send(nullptr), 0u);
    EXPECT_EQ(outbox.Count(nullptr, kToDatabase), 0u);
    for (const std::string& line : lines) {
        const std::wstring runId(line.begin(), line.begin() + 36);
        EXPECT_EQ(Stored(runId, L"record_sha256"), Sha256Of(line));
    }
}

// A link that hangs, before the login or within a session: the sender gives
// up within its time-out, the record waits, and once the link is back the
// record is one row (the sender left to the link finishes, or the next one
// finds the row there).
TEST(Uplink, HungLinkIsGivenUpWithinTheTimeOut)
{
    struct Case {
        const char* name;
        const char* freezeOn;   // nullptr: frozen before the login
    };
    for (const Case& c : { Case{ "BeforeTheLogin", nullptr }, Case{ "AtTheInsert", "INSERT INTO kv_runs" } }) {
        Box b;
        FrozenLink link;
        DatabaseSettings settings = Settings(link.Connection());
        settings.timeoutSeconds = 2;
        const std::string line = Line(15);
        b.Put(line);
        if (c.freezeOn)
            link.FreezeOn(c.freezeOn);
        else
            link.Freeze();
        const ULONGLONG start = ::GetTickCount64();
        const SendOutcome out = SendToDatabase(b.folder, settings);
        const ULONGLONG took = ::GetTickCount64() - start;
        EXPECT_NE(out.problem, L"") << c.name;
        EXPECT_LE(took, 3500u) << c.name << ": the time-out is 2 s";
        EXPECT_EQ(out.waiting, 1u) << c.name;
        EXPECT_TRUE(ReadSendNote(b.folder).failed) << c.name;

        link.Thaw();
        SendOutcome later;
        for (int i = 0; i < 50; ++i) {
            later = SendToDatabase(b.folder, Settings(Connection()));
            if (!later.lockHeld && later.waiting == 0)
                break;
            ::Sleep(200);
        }
        EXPECT_EQ(later.problem, L"") << c.name;
        EXPECT_EQ(later.waiting, 0u) << c.name;
        EXPECT_EQ(Stored(std::wstring(line.begin(), line.begin() + 36), L"record_sha256"), Sha256Of(line)) << c.name;
    }
}

// SQL Server says a key is taken with SQLSTATE 23000 and its native errors
// 2627 or 2601, not 23505: the driver's diagnostics made to say so here.
SQLRETURN SQL_API AsSqlServer(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT n, SQLWCHAR* state, SQLINTEGER* native,
                              SQLWCHAR* text, SQLSMALLINT size, SQLSMALLINT* length)
{
    const SQLRETURN r = ::SQLGetDiagRecW(type, handle, n, state, native, text, size, length);
    if ((r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) && std::wstring(reinterpret_cast<wchar_t*>(state)) == L"23505") {
        std::wcscpy(reinterpret_cast<wchar_t*>(state), L"23000");
        *native = 2627;
    }
    return r;
}

TEST(Uplink, SqlServersDuplicateKeyCountsAsDeliveredOnce)
{
    Box b;
    const std::string line = Line(13);
    b.Put(line);
    ASSERT_EQ(SendToDatabase(b.folder, Settings(Connection())).sent, 1);
    b.Put(line);
    SetDiagReadForTests(&AsSqlServer);
    const SendOutcome again = SendToDatabase(b.folder, Settings(Connection()));
    SetDiagReadForTests(nullptr);
    EXPECT_EQ(again.problem, L"");
    EXPECT_EQ(again.already, 1);
    EXPECT_EQ(again.rejected, 0);
}

// What the database refuses is said, and the records stay for a later try.
TEST(Uplink, RefusalsAreSaidAndTheRecordsWait)
{
    struct Case {
        const char* name;
        std::wstring connection;
        const wchar_t* said;
    };
    const Case cases[] = {
        { "NoServer", L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=kv;UID=kv_station;",
          L"The factory database cannot be reached: " },
        { "NoSchema", Connection(L"kv_station", L"postgres"), L"The factory database has no Smpl_Kelvane tables" },
        { "NoInsertRight", Connection(L"kv_reader"), L"The factory database does not let this station insert: " },
    };
    for (const Case& c : cases) {
        Box b;
        b.Put(Line(6));
        const SendOutcome out = SendToDatabase(b.folder, Settings(c.connection));
        EXPECT_EQ(out.problem.rfind(c.said, 0), 0u) << c.name << ": " << testing::PrintToString(out.problem);
        EXPECT_EQ(out.sent, 0) << c.name;
        EXPECT_EQ(out.waiting, 1u) << c.name;
    }
}

// A connection string with a password is refused, without repeating it.
TEST(Uplink, PasswordInUsbubpIniRefused)
{
    struct Case {
        const wchar_t* connection;
        bool refused;
    };
    const Case cases[] = {
        { L"DSN=factory", false },
        { L"Driver={PostgreSQL Unicode};Server=db;PWD=secret", true },
        { L"Driver={PostgreSQL Unicode};Server=db; password = secret;", true },
        { L"Driver={PostgreSQL Unicode};Server={db;PWD=not a key};", false },
        { L"Driver={PostgreSQL Unicode;Server=db", true },   // a brace never closed
    };
    TempStation station;
    for (const Case& c : cases) {
        station.Add(L"usbubp.ini", "[DATABASE]\r\nConnection=" + ToUtf8(c.connection) + "\r\n");
        const DatabaseSettings s = ReadDatabaseSettings(station.Folder() + L"usbubp.ini");
        EXPECT_EQ(!s.refusal.empty(), c.refused) << ToUtf8(c.connection);
        EXPECT_EQ(s.refusal.find(L"secret"), std::wstring::npos) << "the refusal shows the password";
    }

    // A credential named that is not there is said, by its name.
    Box b;
    b.Put(Line(7));
    DatabaseSettings s = Settings(L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + Port() + L";Database=kv;");
    s.credential = L"Smpl_Kelvane no such entry";
    EXPECT_EQ(SendToDatabase(b.folder, s).problem.rfind(L"The credential \"Smpl_Kelvane no such entry\"", 0), 0u);
}

// The files under folder (and its folders), by full path.
void FilesUnder(const std::wstring& folder, std::vector<std::wstring>& files)
{
    WIN32_FIND_DATAW found;
    const HANDLE h = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            FilesUnder(folder + L"\\" + name, files);
        else
            files.push_back(folder + L"\\" + name);
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
}

// A generic credential as cmdkey /generic makes it, for a login the server
// checks the password of: /send logs in with it (a wrong one is turned
// away), and the password is in no file the program or the driver wrote.
// The driver's own logs are asked for in usbubp.ini, and written for a
// login without a password: with the credential's, they stay off.
TEST(Uplink, CredentialManagersPasswordLogsInAndIsWrittenNowhere)
{
    const std::wstring password = L"p\u00e4ss;word}";   // tests/pg/pgcluster.py's kv_sealed
    const std::wstring target = L"Smpl_Kelvane test " + NewRunId();
    auto keep = [&](const std::wstring& secret) {
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = const_cast<LPWSTR>(target.c_str());
        cred.UserName = const_cast<LPWSTR>(L"kv_sealed");
        cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<wchar_t*>(secret.data()));
        cred.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
        cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
        return ::CredWriteW(&cred, 0) != FALSE;
    };
    station::Station st;
    st.InstallProduct();
    const Outbox outbox(st.PathOf(L"outbox"), Destinations(true));
    auto send = [&](const std::string& login) {
        st.WriteFile(L"usbubp.ini", "[LOG]\r\n[UPLINK]\r\nOutbox=outbox\r\n[DATABASE]\r\nConnection=Driver={PostgreSQL "
                                    "Unicode};Server=127.0.0.1;Port=" + ToUtf8(Port()) +
                                        ";Database=kv;Debug=1;CommLog=1;" + login + "\r\n");
        auto proc = st.Launch(std::wstring(), L"/send");
        return proc && proc->WaitExit(60000) ? proc->ExitCode() : STILL_ACTIVE;
    };
    FILETIME began;
    ::GetSystemTimeAsFileTime(&began);
    ASSERT_FALSE(outbox.Put(Line(8)).Failed());
    EXPECT_EQ(send("UID=kv_station;"), 0u);
    const std::string line = Line(9);
    ASSERT_FALSE(outbox.Put(line).Failed());
    ASSERT_TRUE(keep(L"not the password"));
    EXPECT_EQ(send("\r\nCredential=" + ToUtf8(target)), 11u) << "a wrong password let in";
    ASSERT_TRUE(keep(password));
    EXPECT_EQ(send("\r\nCredential=" + ToUtf8(target)), 0u);
    ::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
    EXPECT_EQ(Stored(std::wstring(line.begin(), line.begin() + 36), L"record_sha256"), Sha256Of(line));

    std::vector<std::wstring> written, driverLogs;
    FilesUnder(st.Folder(), written);
    for (const wchar_t* pattern : { L"Z:\\tmp\\mylog_*", L"Z:\\tmp\\psqlodbc_*" }) {
        WIN32_FIND_DATAW found;
        const HANDLE h = ::FindFirstFileW(pattern, &found);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        do {
            if (::CompareFileTime(&found.ftLastWriteTime, &began) >= 0)
                driverLogs.push_back(std::wstring(L"Z:\\tmp\\") + found.cFileName);
        } while (::FindNextFileW(h, &found));
        ::FindClose(h);
    }
    EXPECT_FALSE(driverLogs.empty()) << "the driver wrote no log, even without a password";
    written.insert(written.end(), driverLogs.begin(), driverLogs.end());
    const std::string utf8 = ToUtf8(password);
    const std::string utf16(reinterpret_cast<const char*>(password.data()), password.size() * sizeof(wchar_t));
    for (const std::wstring& f : written) {
        const std::string bytes = ReadBytes(f);
        EXPECT_EQ(bytes.find(utf8), std::string::npos) << ToUtf8(f);
        EXPECT_EQ(bytes.find(utf16), std::string::npos) << ToUtf8(f);
    }
    for (const std::wstring& f : driverLogs)
        ::DeleteFileW(f.c_str());
}

// /send /history: each run of the journal from before the database, by its
// last whole line, once, however often it is offered; a run the database
// has already is left as it is.
TEST(Uplink, HistoryOffersEveryJournalRunOnce)
{
    Box b;
    Journal journal(b.station.Folder() + L"journal");
    const std::string sent = Line(10);
    const OutboxRecord kept = b.Put(sent);
    ASSERT_EQ(SendToDatabase(b.folder, Settings(Connection())).sent, 1);
    RunRecord interrupted, ended;
    FillBeginning(interrupted, 7, 11);
    FillSample(ended, 7, 11);
    interrupted.runId = ended.runId = NewRunId();
    const std::string last = CsvRecordLine(ended);
    for (const std::string& line : { sent, CsvRecordLine(interrupted), last, Line(12) })
        ASSERT_FALSE(journal.AppendLine(line).Failed());

    const SendOutcome first = SendHistory(journal.Folder(), Settings(Connection()));
    EXPECT_EQ(first.problem, L"");
    EXPECT_EQ(first.sent, 2);
    EXPECT_EQ(first.already, 1);
    const SendOutcome again = SendHistory(journal.Folder(), Settings(Connection()));
    EXPECT_EQ(again.sent, 0);
    EXPECT_EQ(again.already, 3);
    EXPECT_EQ(Stored(ended.runId, L"record_sha256"), Sha256Of(last));
    EXPECT_EQ(Stored(ended.runId, L"station_utc_offset_minutes"), L"(null)") << "a history row has no offset";
    RunRow row;
    ASSERT_TRUE(MakeRunRow(kept, row));
    EXPECT_NE(Stored(row.runId, L"station_utc_offset_minutes"), L"(null)");
}

// Unattended boards send their rows right after the verdict: one row each,
// the same record as the journal's line. A database that does not answer
// changes no exit code, and the next board within a minute does not try it
// again; /send delivers what waited.
TEST(Uplink, UnattendedBoardsSendTheirRows)
{
    station::Station st;
    st.InstallProduct();
    st.InstallSimulator();
    st.LayOutImages(station::PatternBytes(40000, 1), station::PatternBytes(100000, 2),
                    station::PatternBytes(100000, 3));
    const std::string base = "[LOG]\r\n[UPLINK]\r\nOutbox=outbox\r\n[DATABASE]\r\nConnection=";
    auto board = [&](const std::wstring& id, const std::wstring& connection, const wchar_t* args = L"/auto /board=") {
        st.WriteFile(L"usbubp.ini", base + ToUtf8(connection) + "\r\n");
        auto proc = st.Launch(std::wstring(), args + id);
        return proc && proc->WaitExit(60000) ? proc->ExitCode() : STILL_ACTIVE;
    };
    const std::wstring down = L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=kv;UID=kv_station;";
    for (const wchar_t* id : { L"U1", L"U2" })
        EXPECT_EQ(board(id, Connection()), 0u);
    EXPECT_EQ(board(L"U3", down), 0u) << "the database decided an exit code";
    const SendNote failed = ReadSendNote(st.PathOf(L"outbox"));
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(board(L"U4", Connection()), 0u);
    EXPECT_EQ(ReadSendNote(st.PathOf(L"outbox")).tried, failed.tried) << "tried again within the minute";
    EXPECT_EQ(board(L"", Connection(), L"/send"), 0u);

    EXPECT_EQ(CheckRows(Port(), st.PathOf(L"logs\\runs.csv"), 4), "check_rows: 4 runs equal");
    EXPECT_EQ(Outbox(st.PathOf(L"outbox")).Count(), 0u);
}

// /send from the real executable: 0 when nothing is left, 11 while records
// wait, 4 without a database or with a password in usbubp.ini.
TEST(Uplink, SendSwitchExitCodes)
{
    station::Station st;
    st.InstallProduct();
    auto run = [&](const std::string& ini) {
        st.WriteFile(L"usbubp.ini", ini + "[UPLINK]\r\nOutbox=outbox\r\n[LOG]\r\n");
        auto proc = st.Launch(std::wstring(), L"/send");
        return proc && proc->WaitExit(60000) ? proc->ExitCode() : STILL_ACTIVE;
    };
    const std::string good = "[DATABASE]\r\nConnection=" + ToUtf8(Connection()) + "\r\n";
    EXPECT_EQ(run(""), 4u);
    EXPECT_EQ(run("[DATABASE]\r\nConnection=DSN=x;PWD=y\r\n"), 4u);
    EXPECT_EQ(run(good), 0u);
    ASSERT_FALSE(Outbox(st.PathOf(L"outbox")).Put(Line(9)).Failed());
    EXPECT_EQ(run("[DATABASE]\r\nConnection=Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;UID=kv_station\r\n"),
              11u);
    EXPECT_EQ(run(good), 0u);
    EXPECT_EQ(Outbox(st.PathOf(L"outbox")).Count(), 0u);
}

}  // namespace
