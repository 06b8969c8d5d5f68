// Whether the journal can take a run, asked away from the calling thread: a
// journal held open elsewhere is retried for seconds, and a window must stay
// answerable meanwhile.
#pragma once
#include <windows.h>
#include <string>

// Probes the journal in folder (empty: none is kept, which always can), with
// its outbox (empty: none), for station and posts message to window, lParam
// a new std::wstring with the failure's text for the receiver to delete, or
// null when it can; wParam 1 when the failure lets a run go on (the outbox
// keeps its record). replyOk: false posts nothing when it can. Probed here
// when no thread is to be had.
void ProbeJournalAside(const std::wstring& folder, const std::wstring& outbox, const std::wstring& station,
                       HWND window, UINT message, bool replyOk);
