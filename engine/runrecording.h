// The life of a run's record. It begins on the UI thread as the worker is
// created and ends once the result is known (before the verdict opens, when
// the worker ends early, after a stop request), when it is written to the
// journal and the run's outcome handed back to start-up.
#pragma once
#include <memory>
#include "engine/runcontext.h"
#include "journal/journal.h"
#include "platform/cstring.h"

class RunSession;

// A record with the run's identity: a new run id, the start time, station,
// user, tool, library and board.
std::unique_ptr<RunRecord> NewRunRecord(const RunContext& context);

// Gives the session the record of a run about to begin (its images and target
// as discovery found them) and marks the run as under way in the journal:
// why it could not be marked, if it could not. Nothing without a context.
JournalError BeginRunRecord(RunSession& session);

// A run that never began after all: its record is dropped and its marker
// removed, nothing appended.
void AbandonRunRecord(RunSession& session);

// The run's result is known: the outcome is decided, the record appended,
// the marker removed, the result handed to start-up. Once per run; later
// calls change nothing. A failed append is told to the session's host.
void EndRunRecord(RunSession& session);

// A device call that never returns (seen, still in flight): the run is taken
// over from the worker and recorded as ending on that call (named as
// failed), appended, its marker removed. Gives the process's exit code; -1,
// changing nothing, when the call returned meanwhile, so that the worker
// finishes the run as usual.
int TakeOverWedgedRun(RunSession& session, const CallWatch::Seen& seen, RunOutcome kind, const wchar_t* how);

// Ends the process at once, without the library's detach code, which would
// run while a thread is still inside it.
[[noreturn]] void EndProcessNow(UINT exitCode);

// The same for a record that no session holds (a run that could not begin);
// false when the journal could not be written.
bool WriteLoneRecord(RunContext& context, RunRecord& record);
