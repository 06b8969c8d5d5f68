/*
 * Checks the database settings before anything is delivered, then offers the outbox to the journal
 * and to the database, and lastly counts what is left to choose the exit code. A failed journal
 * delivery does not stop the database attempt, since both results are looked at afterwards.
 */
#include "app/sendcommand.h"
#include "app/exitcode.h"
#include "journal/journal.h"
#include "journal/journalplace.h"
#include "journal/outbox.h"
#include "journal/outboxdelivery.h"
#include "platform/modulepath.h"
#include "uplink/dbsettings.h"
#include "uplink/sender.h"

int SendWaitingRecords(const Switches& switches, const std::wstring& folder)
{
    const std::wstring ini = folder + L"usbubp.ini";
    const DatabaseSettings settings = ReadDatabaseSettings(ini);
    if (!settings.configured || !settings.refusal.empty())
        return EXIT_FILES_UNUSABLE;
    const JournalPlace place = ReadJournalPlace(ini, folder);
    // /outbox changes the source alone; the journal delivered to is still the one read from
    // usbubp.ini.
    const std::wstring outbox = switches.outboxPath.empty() ? place.outbox : FullPathName(switches.outboxPath);
    const Delivery journal = DeliverToJournal(outbox, place.folder, std::wstring(), Journal::kDefaultBusyMs, true);
    const SendOutcome database = SendToDatabase(outbox, settings);
    // The journal from before the database, offered once the outbox is through.
    if (switches.history && SendHistory(place.folder, settings).problem.size() > 0)
        return EXIT_RECORDS_WAIT;
    // Another sender at work, or anything left for either destination.
    if (database.lockHeld || journal.error.code == ERROR_SHARING_VIOLATION || Outbox(outbox).Count() > 0)
        return EXIT_RECORDS_WAIT;
    return EXIT_OK;
}
