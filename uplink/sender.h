// The sender from the outbox to the factory's database: the records the
// database lacks, oldest first, each inserted in a savepoint of its batch so
// that one bad record never holds back the others; a record already there
// (its run_id taken, the same digest) counts as delivered, one whose digest
// differs is set aside in outbox\rejected\ and never sent again. Insert and
// select only: the tables are the database's administrator's.
#pragma once
#include <windows.h>
#include <string>
#include "uplink/dbsettings.h"

struct SendOutcome {
    int sent = 0;             // rows inserted now
    int already = 0;          // records the database had (an answer lost before)
    int rejected = 0;         // records set aside: another record under the run_id, or none
    size_t waiting = 0;       // records the database still lacks
    bool lockHeld = false;    // another sender had the outbox's database lock
    bool clockKnown = false;  // the database told its time
    LONGLONG clockSkewSeconds = 0;   // the database's UTC minus this PC's
    std::wstring problem;     // why records still wait: a sentence for a person, never a password
};

// Sends what waits in the outbox for the database, and notes the attempt
// (below). Every call is bounded by the settings' time-out; the outbox's
// lock is not waited for.
SendOutcome SendToDatabase(const std::wstring& outboxFolder, const DatabaseSettings& settings);

// /send /history: every run of runs.csv in journalFolder (its last whole
// line) that the database lacks, inserted; a run_id already there is left
// as it is. sent: rows inserted, already: runs the database had.
SendOutcome SendHistory(const std::wstring& journalFolder, const DatabaseSettings& settings);

// The sender's last attempts, noted in the outbox (database.last) for every
// process that sends from it: UTC ticks, 0 when there was none.
struct SendNote {
    ULONGLONG tried = 0;      // the last attempt
    bool failed = false;      // ... ended with records waiting for a problem
    ULONGLONG sent = 0;       // the last attempt the database took records in
};
SendNote ReadSendNote(const std::wstring& outboxFolder);

// After an unattended run: sends for at most boundMs, unless the last
// attempt failed less than a minute ago (a database that is down costs each
// board nothing). The attempt is noted when it ends, however late.
void SendAfterRun(const std::wstring& outboxFolder, const DatabaseSettings& settings, DWORD boundMs);

// The folder a rejected record is copied to.
std::wstring RejectedFolder(const std::wstring& outboxFolder);
// How many records are set aside there, for someone to look at.
size_t CountRejected(const std::wstring& outboxFolder);
