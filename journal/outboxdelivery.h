// The way from the outbox to runs.csv: the records waiting, appended in the
// order they were made, each once, by one sender at a time.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "journal/journal.h"

struct Delivery {
    int appended = 0;       // records appended now
    int alreadyIn = 0;      // records the journal held already, only taken out of the outbox
    bool reached = false;   // the fresh record is in the journal (none named: nothing waits any more)
    JournalError error;     // why records still wait
};

// How long a record's writer waits for the journal before the record is
// left in the outbox and the verdict shows.
constexpr DWORD kDeliveryBoundMs = 3000;
// Why, when the journal did not answer within that bound.
std::wstring NotAnsweredText();

// Appends the outbox's records to runs.csv in journalFolder, oldest first,
// stopping at the first that fails (the rest keep their order). A record
// whose run's last whole line in runs.csv equals it is not appended again.
// For each record in: the run's markers go (in the outbox and beside runs.csv),
// then the record, once the database has it too when toDatabase. fresh: the name of a record just kept, which runs.csv
// cannot hold yet, so the file is not read for it. busyMs: how long runs.csv
// or the outbox's lock, held by another, is waited for.
Delivery DeliverToJournal(const std::wstring& outboxFolder, const std::wstring& journalFolder,
                          const std::wstring& fresh, DWORD busyMs, bool toDatabase);

// The same on a thread of its own, waited for at most boundMs (a share that
// hangs): then the error says so and the records are left to whoever comes next.
Delivery DeliverWithin(DWORD boundMs, const std::wstring& outboxFolder, const std::wstring& journalFolder,
                       const std::wstring& fresh, DWORD busyMs, bool toDatabase);

// Where a record goes: the journal, and the database when configured.
std::vector<std::wstring> Destinations(bool toDatabase);
