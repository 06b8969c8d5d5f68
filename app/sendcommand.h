// /send: the records waiting in the outbox delivered to every destination
// that lacks them (the journal, the factory's database), then the program
// ends. For Task Scheduler: no box, no library, no image.
#pragma once
#include <string>
#include "app/switches.h"

// folder: the executable's, ending in a backslash. Returns the exit code:
// 0 the outbox is empty; 4 [DATABASE] missing or refused; 11 records still
// wait, or another sender holds the outbox.
int SendWaitingRecords(const Switches& switches, const std::wstring& folder);
