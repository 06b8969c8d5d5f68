// Outbox: the station's own first copy of every run record, on its own disk,
// one file per record, from which the records go on to runs.csv. A file is
// written whole and renamed into place, so a power cut leaves the whole
// record or none; a record leaves only once every destination has it.
#pragma once
#include <windows.h>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "journal/journal.h"
#include "platform/handle.h"

struct OutboxRecord {
    std::wstring name;        // "<made, UTC ticks in 16 hex digits>-<run_id>.rec": names sort as made
    std::string line;         // the journal line, CRLF included
    std::wstring runId, station;
    int utcOffsetMinutes = 0; // the station's local time minus UTC when the record was made
    bool offsetKnown = true;  // false for a journal row from before the outbox
};

// Where a record goes from the outbox. It leaves once every destination
// the outbox was given has it; each one that has it is noted in a ledger of
// its own (<outbox>\sent\<destination>, the records' names).
extern const wchar_t kToJournal[];    // "journal"
extern const wchar_t kToDatabase[];   // "database"

class Outbox {
public:
    // %ProgramData%\Smpl_Kelvane\outbox
    static std::wstring DefaultFolder();
    // folder: absolute; made with its parents when missing. destinations:
    // where each record must go before it leaves (the journal alone, unless
    // the factory's database is configured too).
    explicit Outbox(std::wstring folder, std::vector<std::wstring> destinations = { kToJournal });

    const std::wstring& Folder() const { return m_folder; }
    std::wstring PathOf(const std::wstring& name) const;

    // Can a record be kept now? Makes the folder (the local Users group may
    // modify what is in it: the next operator's login removes this one's
    // records), then creates and deletes a file of its own there.
    JournalError Probe() const;
    // Keeps the journal line as a record: written to a file of its own,
    // flushed, renamed into place. made: the record as kept.
    JournalError Put(const std::string& line, OutboxRecord* made = nullptr) const;

    // The records waiting, oldest first (for one destination: those it does
    // not have yet). A record that cannot be read is left out, and left where
    // it is. error: why the folder could not be listed.
    std::vector<OutboxRecord> Waiting(DWORD* error = nullptr, const wchar_t* destination = nullptr) const;
    // How many wait (for one destination: that it does not have yet), and
    // the UTC ticks of the oldest (0 when none): from the names alone.
    size_t Count(ULONGLONG* oldestTicks = nullptr, const wchar_t* destination = nullptr) const;
    // Whether a record of the run waits.
    bool Holds(const std::wstring& runId) const;
    // The record has reached every destination.
    bool Remove(const OutboxRecord& record) const;
    // The destination has the record: noted, and the record removed once
    // every destination has it.
    bool Delivered(const OutboxRecord& record, const wchar_t* destination) const;
    // The destination's ledger made short again: the names of records gone
    // left out. For the destination's sender, holding its lock.
    void Tidy(const wchar_t* destination) const;

    // Makes the folder with its parents; one made now lets the local Users
    // group modify what is in it.
    DWORD MakeFolder() const;

private:
    struct Ledgers;
    std::wstring LedgerOf(const wchar_t* destination) const;
    // The names of the records a destination has (its ledger).
    std::set<std::wstring> NotesOf(const wchar_t* destination) const;
    std::wstring m_folder;
    std::vector<std::wstring> m_destinations;
    std::shared_ptr<Ledgers> m_ledgers;   // shared by copies: the same folder
};

// The outbox's senders to one destination take turns: one at a time sends
// to it, whichever process or thread it is. The lock is a file in the outbox, held open
// without sharing while the holder sends.
class OutboxLock {
public:
    // The lock of one destination's senders, tried for up to waitMs.
    bool Take(const Outbox& outbox, const wchar_t* destination, DWORD waitMs);
    bool Held() const { return static_cast<bool>(m_file); }

private:
    UniqueFile m_file;
};

// The sentence every box adds when the journal cannot take records that the
// outbox keeps.
const wchar_t* KeptOnThisPcText();

// Tests: a process that ends itself at a named point of a record's way
// (KV_END_AFTER=outbox|journal), as a power cut there would.
void EndHereForTests(const wchar_t* point);
