/*
 * Carries the waiting records from the outbox into runs.csv while holding the journal
 * destination's lock. Each pass lists what still waits, reads back the journal lines of the runs
 * concerned, and appends only the records whose line is not there yet. A record is noted as
 * delivered after its append, so a process that ends in between leaves it waiting and the next
 * delivery recognises it by its line. DeliverWithin runs the same work under a time bound and
 * turns a late answer into a timeout error.
 */
#include "journal/outboxdelivery.h"
#include <memory>
#include "journal/longpath.h"
#include "journal/outbox.h"
#include "platform/within.h"

namespace {

constexpr int kPasses = 3;   // records kept while sending are sent too, within reason

void RemoveMarkers(const OutboxRecord& record, const std::wstring& outboxFolder, const std::wstring& journalFolder)
{
    // The marker's name is built from the record's own station and run id, so the same name is
    // looked for in both folders.
    const std::wstring name = MarkerFileName(record.station, record.runId);
    for (const std::wstring* folder : { &outboxFolder, &journalFolder })
        longpath::Remove(*folder + L'\\' + name);
}

}  // namespace

std::vector<std::wstring> Destinations(bool toDatabase)
{
    std::vector<std::wstring> to{ kToJournal };
    if (toDatabase)
        to.emplace_back(kToDatabase);
    return to;
}

Delivery DeliverToJournal(const std::wstring& outboxFolder, const std::wstring& journalFolder,
                          const std::wstring& freshName, DWORD busyMs, bool toDatabase)
{
    Delivery d;
    const Outbox outbox(outboxFolder, Destinations(toDatabase));
    Journal journal(journalFolder, busyMs);
    OutboxLock lock;
    if (!lock.Take(outbox, kToJournal, busyMs)) {
        // Read before any other call can replace the thread's last error. A missing path counts as
        // success only when no fresh record was named; with one named it is reported as a failure.
        const DWORD e = ::GetLastError();
        // No outbox yet: nothing was ever kept, nothing waits.
        if (e == ERROR_PATH_NOT_FOUND && freshName.empty()) {
            d.reached = true;
            return d;
        }
        d.error = JournalFailure(e, outboxFolder);
        return d;
    }
    // A copy that lasts for the first pass only; freshName itself is still needed after the loop
    // to decide what reached means.
    std::wstring fresh = freshName;
    for (int pass = 0; pass < kPasses; ++pass) {
        DWORD listed = ERROR_SUCCESS;
        const std::vector<OutboxRecord> records = outbox.Waiting(&listed, kToJournal);
        if (listed != ERROR_SUCCESS) {
            d.error = JournalFailure(listed, outboxFolder);
            return d;
        }
        if (records.empty())
            break;
        // Records of earlier tries may be in already (a process that ended
        // between the append and the record's removal): looked for at once.
        std::vector<std::wstring> older;
        for (const OutboxRecord& r : records)
            if (r.name != fresh)
                older.push_back(r.runId);
        RunsLines inJournal;
        if (!older.empty()) {
            inJournal = journal.LinesOfRuns(older);
            // A partly read journal could hide a line that is there, and its record would then be
            // appended a second time, so nothing is appended in this pass.
            if (!inJournal.readWhole) {
                d.error = JournalFailure(inJournal.error, journal.FilePath());
                return d;
            }
        }
        for (const OutboxRecord& r : records) {
            const std::vector<std::string>* lines = nullptr;
            if (r.name != fresh) {
                const auto found = inJournal.records.find(r.runId);
                lines = found == inJournal.records.end() ? nullptr : &found->second;
            }
            // Only the run's last line counts. If the journal holds A and then B for a run, a
            // waiting B is taken as already in, while a waiting A is appended.
            if (lines && !lines->empty() && lines->back() == r.line) {
                ++d.alreadyIn;
            } else {
                const JournalError e = journal.AppendLine(r.line);
                if (e.Failed()) {
                    d.error = e;
                    return d;
                }
                EndHereForTests(L"journal");
                ++d.appended;
            }
            // Reached both after an append and for a record found in the journal, so a delivery
            // cut short earlier gets its markers and its ledger note completed here.
            RemoveMarkers(r, outboxFolder, journalFolder);
            outbox.Delivered(r, kToJournal);
            if (!fresh.empty() && r.name == fresh)
                d.reached = true;
        }
        // From the second pass on the journal may hold the named record, so if it still waits it
        // is looked up like the others.
        fresh.clear();
    }
    // Still under the lock, which Tidy requires; the lock is held until the function returns.
    outbox.Tidy(kToJournal);
    if (freshName.empty())
        d.reached = outbox.Waiting(nullptr, kToJournal).empty();
    return d;
}

std::wstring NotAnsweredText()
{
    return L"It did not answer within " + std::to_wstring(kDeliveryBoundMs / 1000) + L" s.";
}

Delivery DeliverWithin(DWORD boundMs, const std::wstring& outboxFolder, const std::wstring& journalFolder,
                       const std::wstring& fresh, DWORD busyMs, bool toDatabase)
{
    // Shared with the worker, which may outlive this call when the bound passes; for the same
    // reason the lambda captures its arguments by value.
    auto result = std::make_shared<Delivery>();
    const bool ended = RunWithin(boundMs, [result, outboxFolder, journalFolder, fresh, busyMs, toDatabase] {
        *result = DeliverToJournal(outboxFolder, journalFolder, fresh, busyMs, toDatabase);
    });
    if (ended)
        return *result;
    // A separate object, because the worker may still be writing to *result.
    Delivery late;
    late.error = JournalFailure(ERROR_TIMEOUT, Journal(journalFolder).FilePath(), NotAnsweredText());
    return late;
}
