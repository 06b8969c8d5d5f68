#include "engine/runrecording.h"
#include "engine/runsession.h"
#include "config/storagetarget.h"
#include "journal/journal.h"
#include <cstring>

namespace {

std::wstring BareName(const CString& path)
{
    const int slash = path.ReverseFind(L'\\');
    return path.str().substr(static_cast<size_t>(slash + 1));
}

// Appends the record and ends its marker (which keeps the final line when
// the append failed, for the next start to append).
bool Write(RunContext& context, RunRecord& record)
{
    ::GetSystemTimeAsFileTime(&record.ended);
    context.outcome = record.Outcome();
    if (!context.journal)
        return true;
    // The marker goes once the record is in; a lone record has none.
    const JournalError error =
        context.journal->RunUnderWay() ? context.journal->EndRun(record) : context.journal->Append(record);
    const bool ok = !error.Failed();
    if (!ok) {
        context.journalFailed = true;
        context.journalWaits = error.waits;
        context.journalError = error.text;
    }
    return ok;
}

} // namespace

std::unique_ptr<RunRecord> NewRunRecord(const RunContext& context)
{
    auto record = std::make_unique<RunRecord>();
    record->runId = NewRunId();
    ::GetSystemTimeAsFileTime(&record->started);
    record->station = context.station;
    record->user = context.user;
    record->toolVersion = context.toolVersion;
    record->librarySha256 = context.librarySha256;
    record->boardId = context.boardId;
    // A pinned set compares what is sent with what was approved, journal or not.
    record->fingerprints = context.journal != nullptr || context.pin != nullptr;
    return record;
}

JournalError BeginRunRecord(RunSession& session)
{
    if (!session.m_pContext)
        return JournalError();
    RunContext& context = *session.m_pContext;
    session.m_run = NewRunRecord(context);
    RunRecord& record = *session.m_run;
    const std::optional<StorageTarget> target = SelectedStorageTarget(session);
    record.writerTarget = target ? target->keyword : L"";
    record.images[IMAGE_LOADER].file = BareName(session.m_strUbpPath);
    record.images[IMAGE_WRITER].file = BareName(SelectedTargetImage(session));
    record.images[IMAGE_DISK].file = BareName(session.m_strFsfPath);
    record.images[IMAGE_SYSDISK].file = BareName(session.m_strSysDiskPath);
    return context.journal ? context.journal->BeginRun(record) : JournalError();
}

void AbandonRunRecord(RunSession& session)
{
    if (session.m_pContext && session.m_pContext->journal)
        session.m_pContext->journal->AbandonRun();
    session.m_run.reset();
}

void EndRunRecord(RunSession& session)
{
    if (!session.m_pContext || !session.m_run)
        return;
    RunContext& context = *session.m_pContext;
    if (context.resultKnown.exchange(true))
        return;
    if (!Write(context, *session.m_run))
        session.Host().OnJournalFailed();
}

int TakeOverWedgedRun(RunSession& session, const CallWatch::Seen& seen, RunOutcome kind, const wchar_t* how)
{
    if (!session.m_run || !session.m_pContext || !session.m_run->calls.TakeOver(seen))
        return -1;
    // The worker is still inside the call, and leaves the record alone from
    // the moment it returns: this thread alone finishes it.
    RunRecord& record = *session.m_run;
    const auto stage = static_cast<RunStage>(record.stageUnderWay.load());
    const std::wstring name = seen.name ? std::wstring(seen.name, seen.name + std::strlen(seen.name))
                                        : std::wstring(L"A device call");
    const std::wstring detail = name + L" did not return" + how;
    if (kind == RunOutcome::cancelled) {
        record.cancelled = true;
        record.cancelledStage = stage;
        record.endDetail = detail;
        // The call that never returned is what an engineer looks for first.
        if (record.first.kind == RunOutcome::none)
            record.NoteFailure(stage, RunOutcome::cancelled, seen.name, false, 0, detail);
    } else {
        record.NoteFailure(stage, kind, seen.name, false, 0, detail);
    }
    EndRunRecord(session);
    return session.m_pContext->exitCodeOf(*session.m_pContext);
}

void EndProcessNow(UINT exitCode)
{
    ::TerminateProcess(::GetCurrentProcess(), exitCode);
    for (;;)
        ::Sleep(INFINITE);
}

bool WriteLoneRecord(RunContext& context, RunRecord& record)
{
    if (context.resultKnown.exchange(true))
        return true;
    return Write(context, record);
}
