// Journal: the run journal runs.csv in one folder, and the marker of the run
// under way. Appends are whole even when several processes (a second
// instance, other stations on the same share) append at once; a run whose
// process dies leaves a marker that the next start turns into an
// "interrupted" record. One thread at a time uses an object.
#pragma once
#include <windows.h>
#include <map>
#include <string>
#include <vector>
#include "journal/runrecord.h"
#include "platform/handle.h"

// Success, or why the journal could not be written: the system's error code
// and the text of the box the caller shows (caption "Error").
struct JournalError {
    DWORD code = ERROR_SUCCESS;
    std::wstring text;   // "Cannot write the run journal:\n<path>\n<system message>"
    // The journal could not be reached, but the outbox keeps the records for
    // it: a board may still run.
    bool waits = false;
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
// The failure's box text for the file or folder at path: "Cannot write the
// run journal:", the path, then why (the system's message for code unless given).
JournalError JournalFailure(DWORD code, const std::wstring& path, const std::wstring& why = std::wstring());
// Makes folder and its missing parents (never a root); madeLeaf: whether
// folder itself was made now. ERROR_SUCCESS, or why not.
DWORD MakeFolderTree(const std::wstring& folder, bool* madeLeaf = nullptr);
// The text with every character a file name cannot hold made '-' ("unknown" for none).
std::wstring FileNamePart(const std::wstring& text);
// A run's marker's file name: <station>_<run_id>.run.
std::wstring MarkerFileName(const std::wstring& station, const std::wstring& runId);

// How the journal makes the files it creates beside runs.csv (the run's
// marker, the probe's file): CreateFileW with CREATE_NEW and no sharing,
// unless a test put its own in (to refuse them, as some shares do). Null
// puts CreateFileW back.
using NewFileFn = HANDLE (*)(const wchar_t* path, DWORD access, DWORD flags);
void SetNewFileCreationForTests(NewFileFn create);

// How the journal reads runs.csv and writes a marker's line: ReadFile and
// WriteFile, unless a test put its own in (to fail a read midway, or the
// rewrite of a marker, as a share that goes away does). Null puts them back.
using JournalReadFn = BOOL (*)(HANDLE file, void* buffer, DWORD size, DWORD* got);
void SetJournalReadForTests(JournalReadFn read);
using MarkerWriteFn = BOOL (*)(HANDLE file, const void* bytes, DWORD size, DWORD* written, OVERLAPPED* at);
void SetMarkerWriteForTests(MarkerWriteFn write);

// What the journal holds of one run.
struct RunLines {
    bool readWhole = false;             // runs.csv was read to its end (a missing file is read whole)
    DWORD error = ERROR_SUCCESS;        // why it was not
    std::vector<std::string> records;   // its whole records of the run, each as written, line end included
};

// What the journal holds of several runs: each one's whole records, as written.
struct RunsLines {
    bool readWhole = false;
    DWORD error = ERROR_SUCCESS;
    std::map<std::wstring, std::vector<std::string>> records;
};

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

    // Every record is kept in this outbox first (absolute folder) and goes
    // on to runs.csv from there; the markers of runs under way live there
    // too. A journal without one writes runs.csv directly.
    // toDatabase: the factory's database is a destination too, so a record
    // leaves the outbox only once that has it as well.
    void KeepOutbox(std::wstring outboxFolder, bool toDatabase = false)
    {
        m_outbox = std::move(outboxFolder);
        m_toDatabase = toDatabase;
    }
    const std::wstring& OutboxFolder() const { return m_outbox; }
    bool ToDatabase() const { return m_toDatabase; }

    // Can a run be recorded now? Makes the folder and the file (with its
    // byte-order mark and header) when missing, and ends a cut last line;
    // then creates and deletes a file of its own beside it, as the run's
    // marker will be (<station>_<new run id>.probe, which no claim and no
    // other probe can ever take for its own).
    // With an outbox: whether the outbox can be written (a failure stops a
    // run), then whether runs.csv can, asked for 3 s at most (a failure
    // waits: the records stay in the outbox).
    JournalError Probe(const std::wstring& station = std::wstring());
    // Appends the record's line under an exclusive lock on the file; with an
    // outbox, keeps it there first and appends what waits there, as EndRun.
    JournalError Append(const RunRecord& record);
    // Appends a line as it is, under the same lock.
    JournalError AppendLine(const std::string& line);

    // The run begins: creates the marker <station>_<run_id>.run and holds it
    // open without sharing until EndRun. It holds the record's line as it is
    // now (outcome "interrupted", ended_utc empty), written through to disk.
    JournalError BeginRun(const RunRecord& record);
    // The run's result is known: appends the record, then removes the marker.
    // When the append fails, the marker is rewritten to hold this final line
    // and closed, so the next start appends the run with its real outcome.
    // When that fails too, the marker is removed (its line would have the run
    // interrupted) and the error says the record is lost.
    // With an outbox, the record is kept there first, the marker is closed,
    // and the outbox's records are appended in the order they were made,
    // waited for 3 s at most; each one's marker goes once it is in. The
    // record not in by then waits (the error says so, waits set). An outbox
    // that cannot be written is the journal failing: the record is then
    // appended as without one.
    JournalError EndRun(const RunRecord& record);
    bool RunUnderWay() const { return static_cast<bool>(m_marker); }
    // The run never began after all: its marker goes, nothing is appended.
    void AbandonRun();

    // At start-up: each marker of this station that can be opened without
    // sharing (its process is gone) becomes a record, its line appended as the
    // marker holds it, unless the journal holds that line whole already, or
    // holds a whole record of the run and the marker only its beginning (the
    // process ended between the append and the marker's removal); then the
    // marker is removed. A journal that cannot be read to its end appends
    // nothing and keeps the marker. Live markers and other stations' are left
    // alone. A run's record is the last whole line of its run_id.
    // With an outbox: what waits there is appended first; a run whose
    // record waits there is never claimed; markers in the outbox are claimed
    // as those beside runs.csv are, each claimed record kept in the outbox
    // and appended from there.
    JournalClaim ClaimInterrupted(const std::wstring& station);

    // The marker's full path for a station and run (in the outbox, when kept).
    std::wstring MarkerPath(const std::wstring& station, const std::wstring& runId) const;
    // Whether runs.csv holds a whole record of this run_id.
    bool HasRun(const std::wstring& runId) const;
    // The whole records of this run_id in runs.csv.
    RunLines LinesOfRun(const std::wstring& runId) const;
    // The same for several runs, in one reading of the file; none named: every run.
    RunsLines LinesOfRuns(const std::vector<std::wstring>& runIds) const;

private:
    // The full path of a file of the folder.
    std::wstring InFolder(const std::wstring& name) const;
    JournalError Failure(DWORD code, const std::wstring& path) const;
    DWORD MakeFolder() const;
    JournalError EndRunInJournal(const RunRecord& record);
    JournalError KeepAndDeliver(const std::string& line, const RunRecord* record);
    void ClaimIn(const std::wstring& folder, const std::wstring& station, JournalClaim& claim, bool& kept);

    std::wstring m_folder;
    std::wstring m_outbox;
    bool m_toDatabase = false;
    DWORD m_busyMs;
    UniqueFile m_marker;
    std::wstring m_markerPath;
};
