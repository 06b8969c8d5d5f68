// TransferImage: one image file to the device (download pass) or read back and
// compared with the file (verify pass), in 16 KiB chunks, with the progress and
// status text shown in m_progress. The file is read ahead on a thread of its
// own, so the worker waits only for the device; when the run is recorded, the
// download pass fingerprints the file as it goes.
#include "dialog/smpl_kelvanedlg.h"
#include "engine/chunkbuffer.h"
#include "engine/devlib.h"
#include "engine/readahead.h"
#include "platform/handle.h"
#include <cstdint>
#include <cstring>

namespace {

constexpr DWORD kChunk = kTransferChunk;
constexpr unsigned kSectorShift = 9;   // 512-byte sectors
constexpr int kOpenAttempts = 20;
constexpr DWORD kOpenRetryMs = 1000;

const wchar_t kDownloadOk[] = L"Downloading OK              ";
const wchar_t kVerifyOk[] = L"Download and Verify OK      ";
const wchar_t kCancelled[] = L"Cancel Download !        ";

struct KindTexts {
    const wchar_t* start;
    const wchar_t* failure;
};

// Only the disks are ever verified; the other kinds keep their download texts.
KindTexts TextsFor(int nKind, bool verify)
{
    switch (nKind) {
    case XFER_USBUBP:
        return { L"Downloading USBUBP file...", L"Downloading USBUBP FAIL !     " };
    case XFER_WRITER:
        return { L"Downloading Writer Image file...", L"Downloading Writer Image FAIL !   " };
    case XFER_SYS_DISK:
        return verify ? KindTexts{ L"Verifying Sys Disk file...", L"Verifying Sys Disk FAIL !     " }
                      : KindTexts{ L"Downloading Sys Disk file...", L"Downloading Sys Disk FAIL !     " };
    default:
        return verify ? KindTexts{ L"Verifying User Disk file...", L"Verifying User Disk FAIL !    " }
                      : KindTexts{ L"Downloading User Disk file...", L"Downloading User Disk FAIL !    " };
    }
}

// The control draws its text on the UI thread: setting it is a synchronous
// cross-thread send, so a text equal to the one shown is not sent again.
void ShowStatus(CSmpl_KelvaneDlg& dlg, const CString& text)
{
    if (text == dlg.m_strShownStatus)
        return;
    dlg.m_progress.SetWindowText(text);
    dlg.m_strShownStatus = text;
}

int Percent(DWORD done, DWORD size)
{
    return static_cast<int>(std::uint64_t{done} * 100 / size);
}

// Up to 20 attempts, a second apart; a stop request ends them at once.
bool OpenDevice(DeviceLibrary& lib, bool loader, const std::atomic<LONG>& cancel)
{
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if ((loader ? lib.Open() : lib.PureOpen()) == 0)
            return true;
        if (cancel.load() != 0)
            return false;
        ::Sleep(kOpenRetryMs);
    }
    return false;
}

RunImage ImageSlot(int nKind)
{
    switch (nKind) {
    case XFER_USBUBP: return IMAGE_LOADER;
    case XFER_WRITER: return IMAGE_WRITER;
    case XFER_SYS_DISK: return IMAGE_SYSDISK;
    default: return IMAGE_DISK;
    }
}

} // namespace

int CSmpl_KelvaneDlg::TransferImage(const wchar_t* pszFile, int nKind, int bRunAfterLoad, DWORD dwStart,
                                    DWORD dwBaseSector)
{
    int result = 1;
    const bool verify = m_nMode == MODE_VERIFY;
    const KindTexts texts = TextsFor(nKind, verify);
    DeviceLibrary lib;
    const bool bound = lib.Bind(m_hDevLib);
    ChunkBuffer readBack = NewChunkBuffer();
    const CString strStatus = texts.start;
    // Each call shows its start and final texts; only repeats within it are skipped.
    m_strShownStatus.Empty();
    auto failureText = [&] { return m_bCancel.load() != 0 ? kCancelled : texts.failure; };

    // A library lacking an entry point is refused before any call into it.
    UniqueFile file;
    if (bound && readBack)
        file.reset(::CreateFileW(pszFile, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER length{};
    // 4 GiB or more cannot be addressed with 32-bit counts: refused rather than
    // sent as its low 32 bits and reported a success.
    if (!file || !::GetFileSizeEx(file.get(), &length) || length.QuadPart > 0xFFFFFFFFLL) {
        ShowStatus(*this, failureText());
        return 0;
    }
    const DWORD size = static_cast<DWORD>(length.QuadPart);
    // Reading starts here, while the device is still being opened and set up;
    // it ends (and lets go of the file) before the file is closed.
    ReadAhead reader(file.get(), size, m_run && !verify);
    if (!reader.Ready()) {
        ShowStatus(*this, failureText());
        return 0;
    }
    DWORD remaining = size;
    // The bar is given a position when it changes: a hundred times an image
    // rather than at each of its chunks (each look at the bar's window costs).
    int shownPos = 0;
    m_progress.SetPos(0);
    ShowStatus(*this, strStatus);

    if (nKind == XFER_USBUBP || nKind == XFER_WRITER) {
        if (!OpenDevice(lib, nKind == XFER_USBUBP, m_bCancel)) {
            // The device never answered: say so, rather than leave the start
            // text up as if work were still going on.
            ShowStatus(*this, failureText());
            return 0;
        }
    }

    switch (nKind) {
    case XFER_WRITER:
        lib.SetUSBUBPMode(0, dwStart);
        lib.OpenUSBUBP();
        break;
    case XFER_USER_DISK:
        lib.SetUSBUBPMode(1, dwBaseSector);
        lib.OpenUSBUBP();
        if (m_bNandEraseAll == 1 && m_nMode == MODE_DOWNLOAD && lib.InitFlash() != 0)
            result = 0;
        break;
    case XFER_SYS_DISK:
        // The user disk's transfer has already handed the area to the device.
        lib.OpenUSBUBP();
        break;
    default:
        break;
    }

    DWORD dwByteTraned = 0;
    // Sends (or reads back and compares) a piece read whole, found at offset.
    auto moveChunk = [&](const ReadAhead::Piece& piece, DWORD offset) {
        const DWORD count = piece.got;
        if (!verify) {
            const DWORD address = nKind == XFER_USBUBP ? dwStart + offset : dwStart + (offset >> kSectorShift);
            if (lib.Program(address, piece.data, count, &dwByteTraned) != 0)
                return false;
        } else {
            lib.Read(dwStart + (offset >> kSectorShift), readBack.get(), count, &dwByteTraned);
            if (std::memcmp(piece.data, readBack.get(), count) != 0)
                return false;
        }
        return dwByteTraned == count;
    };

    while (result == 1 && remaining > kChunk) {
        // A stop request is looked at before each chunk, and while its bytes are awaited.
        const ReadAhead::Piece* piece = m_bCancel.load() != 0 ? nullptr : reader.Next(&m_bCancel);
        // A piece that came short or failed is reported at its own chunk.
        if (!piece || !piece->Whole() || !moveChunk(*piece, size - remaining)) {
            // A failed chunk does not advance the bar.
            result = 0;
            break;
        }
        remaining -= kChunk;
        const int pos = Percent(size - remaining, size);
        if (pos != shownPos) {
            shownPos = pos;
            m_progress.SetPos(pos);
        }
        ShowStatus(*this, strStatus);
    }

    if (result == 1) {
        const ReadAhead::Piece* piece = reader.Next(nullptr);
        if (!piece || !piece->Whole()) {
            result = 0;
        } else {
            // Every byte of the file has been read: its fingerprint is whole.
            if (m_run && !verify)
                m_run->images[ImageSlot(nKind)].sha256 = reader.Digest();
            if (!moveChunk(*piece, size - remaining)) {
                result = 0;
            } else {
                remaining = 0;
                m_progress.SetPos(100);
                ShowStatus(*this, strStatus);
            }
        }
    }

    if (nKind != XFER_USBUBP)
        lib.CloseUSBUBP();
    reader.Stop();
    file.reset();
    if (nKind == XFER_USBUBP) {
        if (result == 1 && bRunAfterLoad != 0)
            lib.JmpAndRun(0, 0, dwStart);
        else
            lib.Close();
    }

    ShowStatus(*this, result == 1 ? (verify ? kVerifyOk : kDownloadOk) : failureText());
    return result;
}
