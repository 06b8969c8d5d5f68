/*
 * Runs a journal check on a thread pool thread and posts the outcome to a window. The request
 * holds copies of the caller's strings and belongs to the callback once queued; the text posted
 * belongs to the receiving window.
 */
#include "journal/journalprobe.h"
#include "journal/journal.h"
#include <memory>

namespace {

struct ProbeRequest {
    std::wstring folder;
    std::wstring outbox;
    std::wstring station;
    HWND window;
    UINT message;
    bool replyOk;
};

void Probe(std::unique_ptr<ProbeRequest> request)
{
    JournalError error;
    if (!request->folder.empty()) {
        Journal journal(request->folder);
        journal.KeepOutbox(request->outbox);
        error = journal.Probe(request->station);
    }
    if (!error.Failed() && !request->replyOk)
        return;
    auto* text = error.Failed() ? new std::wstring(error.text) : nullptr;
    // A failed post leaves the text without a receiver, so it is freed here.
    if (!::PostMessageW(request->window, request->message, error.waits ? 1 : 0, reinterpret_cast<LPARAM>(text)))
        delete text;
}

VOID CALLBACK ProbeCallback(PTP_CALLBACK_INSTANCE, PVOID param)
{
    Probe(std::unique_ptr<ProbeRequest>(static_cast<ProbeRequest*>(param)));
}

} // namespace

void ProbeJournalAside(const std::wstring& folder, const std::wstring& outbox, const std::wstring& station,
                       HWND window, UINT message, bool replyOk)
{
    auto request = std::make_unique<ProbeRequest>(ProbeRequest{ folder, outbox, station, window, message, replyOk });
    // Ownership is given up only once the pool has accepted the request; otherwise it is still
    // held here and the probe runs on the calling thread.
    if (::TrySubmitThreadpoolCallback(&ProbeCallback, request.get(), nullptr))
        request.release();
    else
        Probe(std::move(request));
}
