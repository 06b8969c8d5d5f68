// DownloadThreadProc: the whole restore on the worker thread. Loader, writer
// image, user disk download and verify; the verify pass gives the verdict that
// the outcome dialog shows.
#include "dialog/smpl_kelvanedlg.h"
#include "dialog/finish.h"
#include "platform/handle.h"

namespace {

struct Target {
    const BOOL* flag;
    const CString* image;
    TargetKind slot;
};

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

} // namespace

DWORD WINAPI DownloadThreadProc(LPVOID pParam)
{
    CSmpl_KelvaneDlg& dlg = *static_cast<CSmpl_KelvaneDlg*>(pParam);
    // A transfer that ended under a stop request ends the run: nothing more is
    // sent and no outcome is shown.
    auto stopped = [&dlg] { return dlg.m_bCancel.load() != 0; };

    int result = 1;
    dlg.m_nMode = MODE_DOWNLOAD;
    if (dlg.m_strUbpPath.IsEmpty()) {
        dlg.PostRunEvent(RunEvent::EndedEarly);
        return 0;
    }
    result = dlg.TransferImage(dlg.m_strUbpPath, XFER_USBUBP, 1, dlg.m_dwUbpAddress, 0);
    if (stopped())
        return 0;

    const Target targets[] = {
        { &dlg.m_bNand, &dlg.m_strNandImage, NAND },
        { &dlg.m_bNandEraseAll, &dlg.m_strNandEraseAllImage, NAND_EraseAll },
        { &dlg.m_bSpi0, &dlg.m_strSpi0Image, SPI0 },
        { &dlg.m_bSpi1, &dlg.m_strSpi1Image, SPI1 },
        { &dlg.m_bSd, &dlg.m_strSdImage, SD },
    };
    const Target* target = nullptr;
    for (const Target& t : targets) {
        if (*t.flag == 1) {
            target = &t;
            break;
        }
    }
    if (!target) {
        dlg.PostRunEvent(RunEvent::EndedEarly);
        return 0;
    }
    const DWORD dwSector = dlg.m_dwTargetAddress[target->slot] >> 9;

    if (!target->image->IsEmpty() && result != 0) {
        result = dlg.TransferImage(*target->image, XFER_WRITER, 1, dwSector, 0);
        if (stopped())
            return 0;
    }
    if (result == 0) {
        dlg.PostRunEvent(RunEvent::EndedEarly);
        return 0;
    }

    DWORD dwSysSector = 0;
    const bool bSysDisk = !dlg.m_strSysDiskPath.IsEmpty() && SysDiskStart(dlg.m_strFsfPath, dwSysSector);

    result = dlg.TransferImage(dlg.m_strFsfPath, XFER_USER_DISK, 0, 0, dwSector);
    if (stopped())
        return 0;
    if (bSysDisk && result != 0) {
        result = dlg.TransferImage(dlg.m_strSysDiskPath, XFER_SYS_DISK, 0, dwSysSector, 0);
        if (stopped())
            return 0;
    }
    if (result == 0)
        dlg.PostRunEvent(RunEvent::StageFailed);

    // The verify pass runs whatever the download answered, and decides.
    dlg.m_nMode = MODE_VERIFY;
    result = dlg.TransferImage(dlg.m_strFsfPath, XFER_USER_DISK, 0, 0, dwSector);
    if (stopped())
        return 0;
    if (bSysDisk && result != 0)
        result = dlg.TransferImage(dlg.m_strSysDiskPath, XFER_SYS_DISK, 0, dwSysSector, 0);

    // Looked at right before the outcome too. m_bCancel is not cleared: that
    // could lose a request that arrived a moment ago.
    if (stopped())
        return 0;
    dlg.m_hWorker = nullptr;
    dlg.PostRunEvent(result != 0 ? RunEvent::Verified : RunEvent::VerifyFailed);
    {
        Finish FinishDlg;
        FinishDlg.m_bVerifyOk = result != 0;
        FinishDlg.DoModal();
    }
    dlg.m_bFinished = true;
    // The main dialog closes at its next paint: ask for it now.
    HWND hMain = dlg.GetSafeHwnd();
    if (hMain && ::IsWindow(hMain))
        ::InvalidateRect(hMain, nullptr, FALSE);
    return 0;
}
