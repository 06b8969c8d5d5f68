// Journal: the run journal runs.csv in one folder, and the marker of the run
// under way. Appends are whole even when several processes (a second
// instance, other stations on the same share) append at once; a run whose
// process dies leaves a marker that the next start turns into an
// "interrupted" record. One thread at a time uses an object.
#pragma once
#include <windows.h>
#include <string>
#include "journal/runrecord.h"
#include "platform/handle.h"

// Success, or why the journal could not be written: the system's error code
// and the text of the box the caller shows (caption "Error").
struct JournalError {
    DWORD code = ERROR_SUCCESS;
    std::wstring text;   // "Cannot write the run journal:\n<path>\n<system message>"
    bool Failed() const { return code != ERROR_SUCCESS; }
};

struct JournalClaim {
    int appended = 0;     // records appended for runs that never ended
    int removed = 0;      // markers removed (those appended, and those already in the journal)
    JournalError error;   // the first failure; the marker concerned stays for the next start
};

// Whether folder is the root of a drive or a share ("E:\", "\\server\share"),
// which is never created: Windows refuses that on some file systems.
bool IsRootFolder(const std::wstring& folder);

// How the journal makes the files it creates beside runs.csv (the run's
// marker, the probe's file): CreateFileW with CREATE_NEW and no sharing,
// unless a test put its own in (to refuse them, as some shares do). Null
// puts CreateFileW back.
using NewFileFn = HANDLE (*)(const wchar_t* path, DWORD access, DWORD flags);
void SetNewFileCreationForTests(NewFileFn create);

class Journal {
public:
    static constexpr DWORD kDefaultBusyMs = 10000;
    static const wchar_t* const kFileName;   // "runs.csv"

    // folder: absolute (a UNC path works); made with its parents when missing.
    // busyMs: how long a journal held by another program (a sharing
    // violation) or another appender is retried before giving up.
    explicit Journal(std::wstring folder, DWORD busyMs = kDefaultBusyMs);
    // A marker still held is closed and left in place: the run never ended.
    ~Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::wstring& Folder() const { return m_folder; }
    std::wstring FilePath() const;

    // Can a run be recorded now? Makes the folder and the file (with its
    // byte-order mark and header) when missing, and ends a cut last line;
    // then creates and deletes a file of its own beside it, as the run's
    // marker will be (<station>_<new run id>.probe, which no claim and no
    // other probe can ever take for its own).
    JournalError Probe(const std::wstring& station = std::wstring());
    // Appends the record's line under an exclusive lock on the file.
    JournalError Append(const RunRecord& record);

    // The run begins: creates the marker <station>_<run_id>.run and holds it
    // open without sharing until EndRun. It holds the record's line as it is
    // now (outcome "interrupted", ended_utc empty), written through to disk.
    JournalError BeginRun(const RunRecord& record);
    // The run's result is known: appends the record, then removes the marker.
    // When the append fails, the marker is rewritten to hold this final line
    // and closed, so the next start appends the run with its real outcome.
    JournalError EndRun(const RunRecord& record);
    bool RunUnderWay() const { return static_cast<bool>(m_marker); }
    // The run never began after all: its marker goes, nothing is appended.
    void AbandonRun();

    // At start-up: each marker of this station that can be opened without
    // sharing (its process is gone) becomes a record, its line appended as the
    // marker holds it unless its run_id is already in the journal; then the
    // marker is removed. Live markers and other stations' are left alone.
    JournalClaim ClaimInterrupted(const std::wstring& station);

    // The marker's full path for a station and run.
    std::wstring MarkerPath(const std::wstring& station, const std::wstring& runId) const;
    // Whether runs.csv holds a record of this run_id.
    bool HasRun(const std::wstring& runId) const;

private:
    // The full path of a file of the folder.
    std::wstring InFolder(const std::wstring& name) const;
    JournalError AppendLine(const std::string& line);
    JournalError Failure(DWORD code, const std::wstring& path) const;
    DWORD MakeFolder() const;

    std::wstring m_folder;
    DWORD m_busyMs;
    UniqueFile m_marker;
    std::wstring m_markerPath;
};
