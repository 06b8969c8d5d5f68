// RunRecord: what one run did (images, fingerprints, stage times, the first
// failure and the one it ended on) and how it ended. The engine and the
// sequence fill it on the worker thread; the journal writes it once the
// result is known; the exit code is derived from Outcome().
#pragma once
#include <windows.h>
#include <atomic>
#include <cstdint>
#include <string>
#include "journal/callwatch.h"

enum RunStage {
    STAGE_NONE = -1,
    STAGE_LOADER, STAGE_WRITER, STAGE_DISK_WRITE, STAGE_DISK_VERIFY, STAGE_SYSDISK_WRITE, STAGE_SYSDISK_VERIFY,
    STAGE_COUNT
};
enum RunImage { IMAGE_LOADER, IMAGE_WRITER, IMAGE_DISK, IMAGE_SYSDISK, IMAGE_COUNT };

// How a run ended; a failure's kind uses the same names (a failure of kind
// verify_mismatch, say, is what a run that ends on it amounts to).
enum class RunOutcome {
    none, verified, verify_mismatch, transfer_failed, device_not_found, file_error, library_error, cancelled, interrupted,
    not_approved   // a file of the pinned set is not the approved one
};

// A new run id: a GUID in lower case without braces. When the system makes
// none, an id of the same form from the clock, the process and a counter:
// never empty, never the same twice in a process.
std::wstring NewRunId();
// Where NewRunId takes its GUIDs: CoCreateGuid, unless a test put its own in.
using GuidFn = HRESULT (*)(GUID* guid);
void SetGuidSourceForTests(GuidFn source);

// The journal's spelling: "verified", "file_error", ...; "" for none.
const char* OutcomeName(RunOutcome outcome);
// Back from the journal's spelling; none for a name it does not know.
RunOutcome OutcomeFromName(const std::string& name);
// "loader", "writer", "disk_write", ...; "" for STAGE_NONE.
const char* StageName(RunStage stage);

struct ImageRecord {
    std::wstring file;          // bare file name, as discovery found it
    bool opened = false;        // bytes is known
    std::uint64_t bytes = 0;    // the size found when the file was opened
    std::string sha256;         // lower-case hex; only when the download pass read the file whole
};

struct StageRecord {
    bool reached = false;       // its first device call was made
    std::uint64_t micros = 0;   // first device call (opens included) to the stage's end, monotonic clock
    std::uint64_t bytesMoved = 0;
};

struct FailureRecord {
    RunOutcome kind = RunOutcome::none;
    RunStage stage = STAGE_NONE;
    std::string call;           // the entry point ("TQ38M61Program") or system call ("ReadFile")
    bool hasCode = false;
    long long code = 0;         // its answer, or the system's error code
    std::wstring detail;        // a sentence for a person
};

class RunRecord {
public:
    // Identity and context, set when the run begins.
    std::wstring runId;             // a GUID, {...} without braces, lower case
    FILETIME started{};             // UTC
    FILETIME ended{};               // UTC, set when the result is known
    std::wstring station, user, toolVersion, librarySha256, writerTarget, boardId;
    bool fingerprints = true;       // the images are hashed (start-up: only when a journal is kept)

    ImageRecord images[IMAGE_COUNT];
    StageRecord stages[STAGE_COUNT];

    FailureRecord first;            // the run's first failure, kept whatever follows
    FailureRecord last;             // the latest failure: the one a run without a verdict ended on
    bool hasMismatch = false;
    std::uint64_t mismatchOffset = 0;   // within the image file: the first differing byte

    bool verdictShown = false;      // the outcome dialog was about to open
    bool verdictOk = false;         // ... with "Verify Successful!"
    bool cancelled = false;         // Yes to the cancel question (or a wedged call ended the run)
    RunStage cancelledStage = STAGE_NONE;
    std::wstring endDetail;         // set by whoever ends the run outside a failure (e.g. a wedged call)
    std::wstring answers;           // answers the sequence did not act on ("TQ38M61JmpAndRun answered 5."), each once

    // Published by the worker for the UI thread, which may have to end a run
    // whose device call never returns: the stage under way and the device
    // call being made.
    std::atomic<int> stageUnderWay{STAGE_NONE};
    CallWatch calls;

    // Records a failure: the first one is kept, the last one replaced.
    void NoteFailure(RunStage stage, RunOutcome kind, const char* call, bool hasCode, long long code,
                     std::wstring detail);
    void NoteMismatch(std::uint64_t offset);
    // An answer that does not fail the run but may explain what follows.
    void NoteAnswer(const std::wstring& sentence);

    // The one function that decides how the run ended.
    RunOutcome Outcome() const;
    // The stage the record names as failed: the stage under way for a cancelled
    // run, otherwise the first failure's.
    RunStage FailedStage() const;
    // The sentence of the detail column.
    std::wstring Detail() const;
};
