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
    std::wstring problem;     // why records still wait: a sentence for a person, never a password
};

// Sends what waits in the outbox for the database. Every call is bounded by
// the settings' time-out; the outbox's lock is not waited for.
SendOutcome SendToDatabase(const std::wstring& outboxFolder, const DatabaseSettings& settings);

// /send /history: every run of runs.csv in journalFolder (its last whole
// line) that the database lacks, inserted; a run_id already there is left
// as it is. sent: rows inserted, already: runs the database had.
SendOutcome SendHistory(const std::wstring& journalFolder, const DatabaseSettings& settings);

// The folder a rejected record is copied to.
std::wstring RejectedFolder(const std::wstring& outboxFolder);
