// DownloadThreadProc: the whole restore on the worker thread. Loader, writer
// image, user disk download and verify; the verify pass gives the verdict that
// the outcome dialog shows.
#include "engine/runsession.h"
#include "engine/runrecording.h"
#include "engine/pinnedimages.h"
#include "config/storagetarget.h"
#include "platform/appmessages.h"
#include "platform/handle.h"

namespace {

DWORD LittleEndian32(const BYTE* p)
{
    return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24;
}

// The system disk goes right behind the user disk's first partition. The disk
// header (a master boot record) follows the first 16 KiB of the image, which
// also precede the partition on the device. False when it cannot be read whole.
bool SysDiskStart(const CString& fsfPath, DWORD& dwSector)
{
    UniqueFile file(::CreateFileW(fsfPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || ::SetFilePointer(file.get(), 0x4000, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return false;
    BYTE pbyBuffer[512];
    DWORD dwByteRead = 0;
    if (!::ReadFile(file.get(), pbyBuffer, sizeof pbyBuffer, &dwByteRead, nullptr) || dwByteRead != sizeof pbyBuffer)
        return false;
    dwSector = LittleEndian32(pbyBuffer + 0x1C6) + LittleEndian32(pbyBuffer + 0x1CA) + 32;
    return true;
}

// The sequence up to its verdict: 1 verified, 0 failed, -1 when the run
// ended without one (a failure that ends it early, or a stop request).
int RunSequence(RunSession& session)
{
    // A transfer that ended under a stop request, in a run the UI thread
    // took over, or having sent bytes that are not the approved ones, ends
    // the run: nothing more is sent and no outcome is shown.
    auto stopped = [&session] {
        return session.m_bCancel.load() != 0 || (session.m_run && session.m_run->calls.StoodBack()) || session.m_pinRefusal.Refused();
    };

    // The images held for this run are let go when it ends, however it ends.
    struct LetGo {
        RunSession& session;
        ~LetGo()
        {
            session.m_heldImages.Release();
            session.m_imageCheck.Release();
        }
    } letGo{ session };

    int result = 1;
    session.m_nMode = MODE_DOWNLOAD;
    if (session.m_strUbpPath.IsEmpty())
        return -1;
    if (!CheckImagesBeforeRun(session))
        return -1;
    result = session.TransferImage(session.m_strUbpPath, XFER_USBUBP, 1, session.m_dwUbpAddress, 0);
    if (stopped())
        return -1;

    const std::optional<StorageTarget> target = SelectedStorageTarget(session);
    if (!target)
        return -1;
    const DWORD dwSector = session.m_dwTargetAddress[target->slot] >> 9;

    if (!target->image->IsEmpty() && result != 0) {
        result = session.TransferImage(*target->image, XFER_WRITER, 1, dwSector, 0);
        if (stopped())
            return -1;
    }
    if (result == 0)
        return -1;

    DWORD dwSysSector = 0;
    const bool bSysDisk = !session.m_strSysDiskPath.IsEmpty() && SysDiskStart(session.m_strFsfPath, dwSysSector);

    result = session.TransferImage(session.m_strFsfPath, XFER_USER_DISK, 0, 0, dwSector);
    if (stopped())
        return -1;
    if (bSysDisk && result != 0) {
        result = session.TransferImage(session.m_strSysDiskPath, XFER_SYS_DISK, 0, dwSysSector, 0);
        if (stopped())
            return -1;
    }
    if (result == 0)
        session.Host().OnRunEvent(RunEvent::StageFailed);

    // The verify pass runs whatever the download answered, and decides.
    session.m_nMode = MODE_VERIFY;
    result = session.TransferImage(session.m_strFsfPath, XFER_USER_DISK, 0, 0, dwSector);
    if (stopped())
        return -1;
    if (bSysDisk && result != 0)
        result = session.TransferImage(session.m_strSysDiskPath, XFER_SYS_DISK, 0, dwSysSector, 0);
    return result != 0 ? 1 : 0;
}

// What the record says of a run that ended without a verdict, beyond the
// failures the transfers noted.
void NoteEarlyEnd(RunSession& session)
{
    RunRecord* record = session.m_run.get();
    if (!record)
        return;
    if (session.m_bCancel.load() != 0) {
        record->cancelled = true;
        record->cancelledStage = static_cast<RunStage>(record->stageUnderWay.load());
        if (session.m_sessionEnding.load())
            record->endDetail = L"Windows ended the session during the run.";
    } else if (session.m_strUbpPath.IsEmpty()) {
        record->NoteFailure(STAGE_LOADER, RunOutcome::file_error, nullptr, false, 0, L"No USB loader file was found.");
    } else if (record->last.kind == RunOutcome::none) {
        record->NoteFailure(STAGE_NONE, RunOutcome::file_error, nullptr, false, 0, L"No storage target was selected.");
    }
}

// The run from its sequence to its verdict, on the worker thread.
void Run(RunSession& session)
{
    const int verdict = RunSequence(session);
    // A call that outlasted its limit handed the run to the UI thread, which
    // records it and ends the process: nothing more is done here.
    if (session.m_run && session.m_run->calls.StoodBack())
        return;

    // Looked at right before the outcome too. m_bCancel is not cleared: that
    // could lose a request that arrived a moment ago.
    if (verdict < 0 || session.m_bCancel.load() != 0) {
        NoteEarlyEnd(session);
        EndRunRecord(session);
        // A stop request closes the window; nothing is left to show there.
        if (session.m_bCancel.load() == 0)
            session.Host().OnRunEvent(RunEvent::EndedEarly);
        return;
    }
    session.m_hWorker = nullptr;
    if (session.m_run) {
        session.m_run->verdictShown = true;
        session.m_run->verdictOk = verdict == 1;
    }
    // Recorded before the verdict opens: a station switched off with the
    // verdict still up has its run in the journal.
    EndRunRecord(session);
    session.Host().OnRunEvent(verdict == 1 ? RunEvent::Verified : RunEvent::VerifyFailed);
    session.Host().ShowVerdict(verdict == 1);
}

} // namespace

DWORD WINAPI DownloadThreadProc(LPVOID pParam)
{
    RunSession& session = *static_cast<RunSession*>(pParam);
    Run(session);
    // Said once, however the run ended.
    if (session.m_hEndNotify)
        ::PostMessageW(session.m_hEndNotify, WM_KV_RUNENDED, 0, 0);
    return 0;
}
