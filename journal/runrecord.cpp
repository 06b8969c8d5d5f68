/*
 * Makes run ids, maps outcomes and stages to their names, and gathers what happens in a run until
 * its result is asked for. The Note methods record failures, the first mismatch and answers;
 * Outcome, FailedStage and Detail work out the result from these fields on each call and store
 * nothing. A result asked for early can therefore change as more is noted.
 */
#include "journal/runrecord.h"
#include <objbase.h>
#include <atomic>
#include <cstdio>
#include <cwctype>

namespace {

// Null means CoCreateGuid; a test's source can fail on purpose to reach TimeAndCounterId.
GuidFn g_guidSource = nullptr;

// 8-4-4-4-12 hex digits: the time in 100 ns steps, then the process and a
// counter, so two ids of one station never meet.
std::wstring TimeAndCounterId()
{
    static std::atomic<unsigned> counter{0};
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER ticks{};
    ::QueryPerformanceCounter(&ticks);
    // Atomic, so two threads get different numbers even within one clock step.
    const unsigned n = ++counter;
    wchar_t text[40] = {};
    // The time's high half gives the first group and its low half the next two; the fourth is the
    // low 16 bits of the performance counter. The last joins 8 digits of process id and 4 of the
    // counter, which wraps after 65536 ids.
    swprintf(text, 40, L"%08lx-%04lx-%04lx-%04x-%08lx%04x", now.dwHighDateTime, now.dwLowDateTime >> 16,
             now.dwLowDateTime & 0xFFFFul, static_cast<unsigned>(ticks.QuadPart & 0xFFFF), ::GetCurrentProcessId(),
             n & 0xFFFFu);
    return text;
}

} // namespace

void SetGuidSourceForTests(GuidFn source)
{
    g_guidSource = source;
}

std::wstring NewRunId()
{
    GUID guid{};
    wchar_t text[40] = {};
    // A failure here or in the text conversion falls back to the time-based id, so the caller gets
    // an id either way.
    const HRESULT made = g_guidSource ? g_guidSource(&guid) : ::CoCreateGuid(&guid);
    if (FAILED(made) || ::StringFromGUID2(guid, text, 40) == 0)
        return TimeAndCounterId();
    std::wstring id(text);
    // {XXXXXXXX-...}: braces off, lower case, as spreadsheets and scripts expect.
    if (id.size() > 2 && id.front() == L'{' && id.back() == L'}')
        id = id.substr(1, id.size() - 2);
    for (wchar_t& c : id)
        c = static_cast<wchar_t>(std::towlower(c));
    return id;
}

const char* OutcomeName(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::verified: return "verified";
    case RunOutcome::verify_mismatch: return "verify_mismatch";
    case RunOutcome::transfer_failed: return "transfer_failed";
    case RunOutcome::device_not_found: return "device_not_found";
    case RunOutcome::file_error: return "file_error";
    case RunOutcome::library_error: return "library_error";
    case RunOutcome::cancelled: return "cancelled";
    case RunOutcome::interrupted: return "interrupted";
    case RunOutcome::not_approved: return "not_approved";
    case RunOutcome::none: break;
    }
    return "";
}

RunOutcome OutcomeFromName(const std::string& name)
{
    // A new outcome must be added here as well as in OutcomeName, or its name reads back as none.
    // Unknown and empty names give none too.
    for (RunOutcome o : { RunOutcome::verified, RunOutcome::verify_mismatch, RunOutcome::transfer_failed,
                          RunOutcome::device_not_found, RunOutcome::file_error, RunOutcome::library_error,
                          RunOutcome::cancelled, RunOutcome::interrupted, RunOutcome::not_approved })
        if (name == OutcomeName(o))
            return o;
    return RunOutcome::none;
}

const char* StageName(RunStage stage)
{
    // Indexed by the stage's value, so the order must follow RunStage.
    static const char* const names[STAGE_COUNT] = {
        "loader", "writer", "disk_write", "disk_verify", "sysdisk_write", "sysdisk_verify",
    };
    return stage >= 0 && stage < STAGE_COUNT ? names[stage] : "";
}

void RunRecord::NoteFailure(RunStage stage, RunOutcome kind, const char* call, bool hasCode, long long code,
                            std::wstring detail)
{
    FailureRecord f;
    f.kind = kind;
    f.stage = stage;
    f.call = call ? call : "";
    f.hasCode = hasCode;
    f.code = code;
    f.detail = std::move(detail);
    // The kind none marks first as unset, so it is filled once while last is replaced each time.
    // The copy must come before the move below empties f.
    if (first.kind == RunOutcome::none)
        first = f;
    last = std::move(f);
}

void RunRecord::NoteMismatch(std::uint64_t offset)
{
    // The first differing byte of the run is the one an engineer looks at.
    if (!hasMismatch) {
        hasMismatch = true;
        mismatchOffset = offset;
    }
}

void RunRecord::NoteAnswer(const std::wstring& sentence)
{
    // Matches anywhere in the text, so a sentence contained in an earlier one is dropped too, and
    // an empty one adds nothing.
    if (answers.find(sentence) != std::wstring::npos)
        return;
    if (!answers.empty())
        answers += L" ";
    answers += sentence;
}

RunOutcome RunRecord::Outcome() const
{
    // The order decides: a shown verdict outweighs a cancel, and a cancel outweighs noted
    // failures. A good verdict gives verified even if failures were noted on the way.
    if (verdictShown) {
        if (verdictOk)
            return RunOutcome::verified;
        // The verify pass failed: its failure says why.
        return last.kind != RunOutcome::none ? last.kind : RunOutcome::transfer_failed;
    }
    if (cancelled)
        return RunOutcome::cancelled;
    if (last.kind != RunOutcome::none)
        return last.kind;
    // No verdict, no cancel and no failure: the run simply stopped. The result is thus never none.
    return RunOutcome::interrupted;
}

RunStage RunRecord::FailedStage() const
{
    // Apart from a cancel, this is the stage of the first failure, while Outcome takes its kind
    // from the last one.
    if (Outcome() == RunOutcome::cancelled && cancelledStage != STAGE_NONE)
        return cancelledStage;
    return first.stage;
}

std::wstring RunRecord::Detail() const
{
    auto join = [](std::wstring text, const std::wstring& more) {
        if (!text.empty() && !more.empty())
            text += L" ";
        return text + more;
    };
    const RunOutcome outcome = Outcome();
    if (outcome == RunOutcome::verified)
        return join(first.detail, answers);   // a failure the verify pass outweighed, if any
    // The end's own text replaces the last failure's. With last "B", first "A" and answers "C",
    // the result is "B First failure: A C"; when first and last say the same, it is given once.
    std::wstring text = !endDetail.empty() ? endDetail : last.detail;
    if (first.kind != RunOutcome::none && first.detail != last.detail && !first.detail.empty())
        text = join(text, L"First failure: " + first.detail);
    return join(text, answers);
}
