#include "uplink/sender.h"
#include <algorithm>
#include <vector>
#include "journal/journal.h"
#include "journal/outbox.h"
#include "journal/outboxdelivery.h"
#include "platform/localtime.h"
#include "platform/within.h"
#include "journal/longpath.h"
#include <cstdio>
#include <functional>
#include <memory>
#include "platform/odbc.h"
#include "platform/systemmessage.h"
#include "uplink/factorylink.h"
#include "uplink/runrow.h"

namespace {

// Records in one transaction at most: 250 waiting records are committed as 100, 100 and 50.
constexpr size_t kBatch = 100;
constexpr int kSchemaVersion = 1;

bool IsDuplicate(const OdbcDiag& d)
{
    // PostgreSQL's SQLSTATE; SQL Server's unique-key errors.
    return d.Is(L"23505") || d.native == 2627 || d.native == 2601;
}

bool IsLinkLost(const OdbcDiag& d)
{
    // Class 08 is a connection error, HYT00 and HYT01 are timeouts, and 57P01 is PostgreSQL
    // shutting down. None of them says anything about the record, so it must not be rejected for
    // them.
    return d.state.compare(0, 2, L"08") == 0 || d.Is(L"HYT00") || d.Is(L"HYT01") || d.Is(L"57P01");
}

// Built once from the first row and reused for the others, which works because MakeRunRow gives
// each row the same columns in the same order. On PostgreSQL run_id becomes CAST(? AS uuid), while
// a text column stays a bare ?.
std::wstring InsertText(const RunRow& row, bool sqlServer)
{
    std::wstring names, values;
    for (const std::wstring& name : row.names) {
        if (!names.empty()) {
            names += L", ";
            values += L", ";
        }
        names += L'"' + name + L'"';
        const std::wstring type = ColumnType(name, sqlServer);
        values += type.empty() ? L"?" : L"CAST(? AS " + type + L")";
    }
    return L"INSERT INTO kv_runs (" + names + L") VALUES (" + values + L")";
}

std::vector<OdbcStatement::Value> Values(const RunRow& row)
{
    std::vector<OdbcStatement::Value> values;
    for (const RunRow::Cell& c : row.values)
        values.push_back({ c.null, c.text });
    return values;
}

void SetAside(const Outbox& outbox, const OutboxRecord& record)
{
    // An earlier copy under the same name is overwritten, so a record rejected again after an
    // interrupted send is simply copied again.
    const std::wstring folder = RejectedFolder(outbox.Folder());
    MakeFolderTree(folder);
    ::CopyFileW(outbox.PathOf(record.name).c_str(), (folder + L'\\' + record.name).c_str(), FALSE);
}

struct Session {
    OdbcConnection link;
    OdbcStatement insert, digest, step;
    bool prepared = false;
    bool sqlServer = false;   // its savepoints and types; PostgreSQL's otherwise
    bool clockKnown = false;
    LONGLONG clockSkewSeconds = 0;
    Heartbeat beat;           // touched at each answer: the watcher's sign of life
    void Beat() const { beat->store(::GetTickCount64()); }
};

// The database's clock against this PC's: a station whose clock is wrong
// writes wrong times into every record.
void ReadClock(Session& s, DWORD timeoutSeconds)
{
    const bool sqlServer = s.sqlServer;
    // A failed query is not reported: clockKnown stays false and the sending goes on.
    OdbcStatement q;
    OdbcDiag d;
    bool got = false;
    OdbcStatement::Value v;
    if (!q.Open(s.link, timeoutSeconds, d) ||
        !q.Run(sqlServer ? L"SELECT DATEDIFF_BIG(second, '1970-01-01', SYSUTCDATETIME())"
                         : L"SELECT CAST(EXTRACT(EPOCH FROM now()) AS bigint)",
               d) ||
        !q.Fetch(d, got) || !got || !q.Text(1, v, d) || v.null)
        return;
    const LONGLONG server = std::wcstoll(v.text.c_str(), nullptr, 10);
    // Ticks of 100 ns since 1601 become seconds since 1970, the same scale as the server's answer.
    // The skew is positive when this PC is behind: server 1000 and here 940 give 60.
    const LONGLONG here = static_cast<LONGLONG>((UtcNowTicks() - 116444736000000000ull) / 10000000ull);
    s.clockKnown = true;
    s.clockSkewSeconds = server - here;
}

// Connects, checks the schema, prepares the statements; a problem otherwise.
std::wstring Open(Session& s, const DatabaseSettings& settings, const RunRow& sample)
{
    const std::wstring unreached = ConnectToFactory(s.link, settings);
    if (!unreached.empty())
        return unreached;
    s.Beat();
    OdbcDiag d;
    OdbcStatement version;
    bool got = false;
    OdbcStatement::Value v;
    if (!version.Open(s.link, settings.timeoutSeconds, d) ||
        !version.Run(L"SELECT max(version) FROM kv_schema_version", d) || !version.Fetch(d, got) ||
        !version.Text(1, v, d))
        return L"The factory database has no Smpl_Kelvane tables, or this station may not read them (schema "
               L"version " + std::to_wstring(kSchemaVersion) + L" is needed: docs/sql): " + DiagText(d);
    if (!got || v.null || std::wcstol(v.text.c_str(), nullptr, 10) < kSchemaVersion)
        return L"The factory database's Smpl_Kelvane tables are older than this version needs (schema version " +
               std::to_wstring(kSchemaVersion) + L").";
    s.sqlServer = s.link.DbmsName().find(L"SQL Server") != std::wstring::npos;
    s.Beat();
    ReadClock(s, settings.timeoutSeconds);
    s.Beat();
    if (!s.link.SetAutoCommit(false, d) || !s.insert.Open(s.link, settings.timeoutSeconds, d) ||
        !s.insert.Prepare(InsertText(sample, s.sqlServer), d) || !s.digest.Open(s.link, settings.timeoutSeconds, d) ||
        !s.digest.Prepare(s.sqlServer ? L"SELECT record_sha256 FROM kv_runs WHERE run_id = ?"
                                      : L"SELECT record_sha256 FROM kv_runs WHERE run_id = CAST(? AS uuid)",
                          d) ||
        !s.step.Open(s.link, settings.timeoutSeconds, d))
        return L"The factory database refused this station's statements: " + DiagText(d);
    s.prepared = true;
    s.Beat();
    return std::wstring();
}

}  // namespace

std::wstring RejectedFolder(const std::wstring& outboxFolder)
{
    return outboxFolder + L"\\rejected";
}

size_t CountRejected(const std::wstring& outboxFolder)
{
    // The records set aside keep their outbox names: counted as an outbox's are.
    return Outbox(RejectedFolder(outboxFolder)).Count();
}

namespace {

// What becomes of the records of a batch once it is committed.
struct Batch {
    // Pointers into the vector given to Insert, which has to stay unchanged until done has
    // returned.
    std::vector<const OutboxRecord*> inserted, already, rejected;
};

// Inserts records in batches, each record in a savepoint. history: a row
// already there under the run_id is left as it is, whatever it holds.
// done: called for each committed batch.
template <typename Done>
void Insert(const std::vector<OutboxRecord>& records, const DatabaseSettings& settings, bool history,
            const Heartbeat& beat, SendOutcome& out, Done done)
{
    Session s;
    s.beat = beat;
    size_t at = 0;
    while (at < records.size()) {
        const size_t end = std::min(records.size(), at + kBatch);
        Batch batch;
        bool stopped = false;
        for (size_t i = at; i < end && !stopped; ++i) {
            const OutboxRecord& r = records[i];
            RunRow row;
            if (!MakeRunRow(r, row)) {
                batch.rejected.push_back(&r);
                continue;
            }
            if (!s.prepared) {
                out.problem = Open(s, settings, row);
                out.clockKnown = s.clockKnown;
                out.clockSkewSeconds = s.clockSkewSeconds;
                if (!out.problem.empty())
                    return;
            }
            s.Beat();
            OdbcDiag d;
            if (!s.step.Run(s.sqlServer ? L"SAVE TRANSACTION kv_record" : L"SAVEPOINT kv_record", d)) {
                out.problem = L"The factory database stopped answering: " + DiagText(d);
                stopped = true;
                break;
            }
            if (s.insert.Execute(Values(row), d)) {
                if (!s.sqlServer)   // SQL Server's savepoints end with the transaction
                    s.step.Run(L"RELEASE SAVEPOINT kv_record", d);
                batch.inserted.push_back(&r);
                continue;
            }
            OdbcDiag ignored;
            s.step.Run(s.sqlServer ? L"ROLLBACK TRANSACTION kv_record" : L"ROLLBACK TO SAVEPOINT kv_record", ignored);
            if (IsDuplicate(d) && history) {
                batch.already.push_back(&r);
            } else if (IsDuplicate(d)) {
                // The run_id is there: the same record (an answer lost), or another.
                OdbcStatement::Value stored;
                bool got = false;
                OdbcDiag q;
                const bool read = s.digest.Execute({ { false, row.runId } }, q) && s.digest.Fetch(q, got) &&
                                  got && s.digest.Text(1, stored, q);
                s.digest.CloseCursor();
                if (!read) {
                    out.problem = L"The factory database stopped answering: " + DiagText(q);
                    stopped = true;
                } else if (stored.text == row.digest) {
                    batch.already.push_back(&r);
                } else {
                    batch.rejected.push_back(&r);
                }
            } else if (IsLinkLost(d) || d.state.compare(0, 2, L"42") == 0) {
                out.problem = d.Is(L"42501") ? L"The factory database does not let this station insert: " + DiagText(d)
                                             : L"The factory database stopped answering: " + DiagText(d);
                stopped = true;
            } else {
                // This record's values are what the database refuses: the others go on.
                batch.rejected.push_back(&r);
            }
        }
        OdbcDiag d;
        if (stopped) {
            s.link.Rollback(d);
            return;
        }
        // A batch of records set aside only may have opened no session: nothing to commit.
        if (s.prepared && !s.link.Commit(d)) {
            out.problem = L"The factory database did not take the records: " + DiagText(d);
            return;
        }
        s.Beat();
        out.sent += static_cast<int>(batch.inserted.size());
        out.already += static_cast<int>(batch.already.size());
        out.rejected += static_cast<int>(batch.rejected.size());
        done(batch);
        at = end;
    }
}

SendOutcome Send(const std::wstring& outboxFolder, const DatabaseSettings& settings, const Heartbeat& beat)
{
    SendOutcome out;
    const Outbox outbox(outboxFolder, Destinations(true));
    OutboxLock lock;
    if (!lock.Take(outbox, kToDatabase, 0)) {
        out.lockHeld = ::GetLastError() != ERROR_PATH_NOT_FOUND;   // no outbox: nothing waits
        out.waiting = outbox.Count(nullptr, kToDatabase);
        return out;
    }
    const std::vector<OutboxRecord> records = outbox.Waiting(nullptr, kToDatabase);
    out.waiting = records.size();
    if (records.empty())
        return out;
    if (!settings.refusal.empty()) {
        out.problem = settings.refusal;
        return out;
    }
    Insert(records, settings, false, beat, out, [&](const Batch& batch) {
        EndHereForTests(L"database");
        for (const auto* list : { &batch.inserted, &batch.already })
            for (const OutboxRecord* r : *list)
                outbox.Delivered(*r, kToDatabase);
        for (const OutboxRecord* r : batch.rejected) {
            SetAside(outbox, *r);
            outbox.Delivered(*r, kToDatabase);
        }
    });
    outbox.Tidy(kToDatabase);
    out.waiting = outbox.Count(nullptr, kToDatabase);
    return out;
}

}  // namespace

namespace {

// A link that stops answering mid-call (a router gone, a VPN dropped) can
// hold the driver for as long as TCP allows, whatever its time-outs: the
// call is left to it on a thread of its own, and the caller told once no
// answer came for the time-out and a second. The thread keeps what it holds
// (the outbox's lock) until the link lets it go.
bool Watched(const DatabaseSettings& settings, std::function<SendOutcome(const Heartbeat&)> work, SendOutcome& out)
{
    auto result = std::make_shared<SendOutcome>();
    const Heartbeat beat = NewHeartbeat();
    if (RunWhileBeating(settings.timeoutSeconds * 1000 + 1000, beat, [result, beat, work] { *result = work(beat); })) {
        out = *result;
        return true;
    }
    out.problem = L"The factory database did not answer within " + std::to_wstring(settings.timeoutSeconds) + L" s.";
    return false;
}

SendOutcome SendHistoryNow(const std::wstring& journalFolder, const DatabaseSettings& settings, const Heartbeat& beat)
{
    SendOutcome out;
    if (!settings.refusal.empty()) {
        out.problem = settings.refusal;
        return out;
    }
    const RunsLines lines = Journal(journalFolder).LinesOfRuns({});
    if (!lines.readWhole) {
        out.problem = L"The run journal cannot be read: " + SystemMessage(lines.error);
        return out;
    }
    // Each run's record is its last whole line, as every reader takes it.
    std::vector<OutboxRecord> records;
    for (const auto& run : lines.records) {
        OutboxRecord r;
        r.line = run.second.back();
        r.runId = run.first;
        r.offsetKnown = false;
        records.push_back(std::move(r));
    }
    Insert(records, settings, true, beat, out, [](const Batch&) {});
    return out;
}

}  // namespace

SendOutcome SendHistory(const std::wstring& journalFolder, const DatabaseSettings& settings)
{
    SendOutcome out;
    Watched(settings, [journalFolder, settings](const Heartbeat& beat) {
        return SendHistoryNow(journalFolder, settings, beat);
    }, out);
    return out;
}

namespace {

constexpr ULONGLONG kRetryAfterTicks = 60ull * 10000000;   // a minute

std::wstring NotePath(const std::wstring& outboxFolder)
{
    return outboxFolder + L"\\database.last";
}

void WriteSendNote(const std::wstring& outboxFolder, const SendNote& note)
{
    // The longest text is 65 characters, with two 20-digit numbers, so it fits. The order of the
    // fields has to match the pattern in ReadSendNote.
    char text[96];
    const int n = std::snprintf(text, sizeof text, "tried=%llu\r\nfailed=%d\r\nsent=%llu\r\n", note.tried,
                                note.failed ? 1 : 0, note.sent);
    UniqueFile file(longpath::Create(NotePath(outboxFolder), GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL));
    DWORD written = 0;
    if (file && n > 0)
        ::WriteFile(file.get(), text, static_cast<DWORD>(n), &written, nullptr);
}

void NoteAttempt(const std::wstring& outboxFolder, const SendOutcome& out)
{
    SendNote note = ReadSendNote(outboxFolder);
    note.tried = UtcNowTicks();
    note.failed = !out.problem.empty();
    // Only what the database took (now, or before an answer was lost) moves
    // it: an attempt that found nothing waiting, or only records to set
    // aside, may never have reached the database.
    if (!note.failed && out.sent + out.already > 0)
        note.sent = note.tried;
    WriteSendNote(outboxFolder, note);
}

}  // namespace

SendOutcome SendToDatabase(const std::wstring& outboxFolder, const DatabaseSettings& settings)
{
    SendOutcome out;
    const bool answered = Watched(settings, [outboxFolder, settings](const Heartbeat& beat) {
        const SendOutcome sent = Send(outboxFolder, settings, beat);
        if (!sent.lockHeld)   // the holder notes its own
            NoteAttempt(outboxFolder, sent);
        return sent;
    }, out);
    if (!answered) {
        out.waiting = Outbox(outboxFolder, Destinations(true)).Count(nullptr, kToDatabase);
        NoteAttempt(outboxFolder, out);
    }
    return out;
}

SendNote ReadSendNote(const std::wstring& outboxFolder)
{
    SendNote note;
    UniqueFile file(longpath::Create(NotePath(outboxFolder), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    char text[96] = {};
    DWORD got = 0;
    // One byte less than the buffer, so the text keeps a terminating zero for sscanf.
    if (!file || !::ReadFile(file.get(), text, sizeof text - 1, &got, nullptr))
        return note;
    unsigned long long tried = 0, sent = 0;
    int failed = 0;
    // A blank in the pattern matches the CR LF between the lines. A note cut short gives fewer
    // than three fields and is read as no note at all.
    if (std::sscanf(text, "tried=%llu failed=%d sent=%llu", &tried, &failed, &sent) == 3) {
        note.tried = tried;
        note.failed = failed != 0;
        note.sent = sent;
    }
    return note;
}

void SendAfterRun(const std::wstring& outboxFolder, const DatabaseSettings& settings, DWORD boundMs)
{
    if (!settings.configured || !settings.refusal.empty())
        return;
    const SendNote note = ReadSendNote(outboxFolder);
    // Only a failure brings the wait. After one at 12:00:00, a run ending at 12:00:40 sends
    // nothing and one ending at 12:01:05 tries again; the records skipped stay in the outbox until
    // then.
    if (note.failed && note.tried + kRetryAfterTicks > UtcNowTicks())
        return;
    // Captures copies, so the work does not depend on this call's arguments if it goes on past the
    // bound. The outcome is dropped here and reaches the next call through the note.
    RunWithin(boundMs, [outboxFolder, settings] { SendToDatabase(outboxFolder, settings); });
}
