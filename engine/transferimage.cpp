// TransferImage: one image file to the device (download pass) or read back and
// compared with the file (verify pass), in 16 KiB chunks, with the progress and
// status text shown through the session's host. The file is read ahead on a thread of its
// own, so the worker waits only for the device; when the run is recorded, the
// transfer fills in its image, its stage and how it failed.
#include "engine/runsession.h"
#include "engine/chunkbuffer.h"
#include "engine/devlib.h"
#include "engine/heldimage.h"
#include "engine/pinnedimages.h"
#include "engine/readahead.h"
#include "engine/transferrecord.h"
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

int Percent(DWORD done, DWORD size)
{
    return static_cast<int>(std::uint64_t{done} * 100 / size);
}

// Up to 20 attempts, a second apart; a stop request ends them at once.
// answer: the last one; attempts: how many were made.
bool OpenDevice(DeviceLibrary& lib, bool loader, const std::atomic<LONG>& cancel, int& answer, int& attempts)
{
    for (attempts = 1; attempts <= kOpenAttempts; ++attempts) {
        answer = loader ? lib.Open() : lib.PureOpen();
        if (answer == 0)
            return true;
        if (cancel.load() != 0)
            return false;
        ::Sleep(kOpenRetryMs);
    }
    attempts = kOpenAttempts;
    return false;
}

// Every byte of to differs from the byte of from at the same place.
void Complement(const BYTE* from, BYTE* to, DWORD count)
{
    for (DWORD i = 0; i < count; ++i)
        to[i] = static_cast<BYTE>(~from[i]);
}

DWORD FirstDifference(const BYTE* a, const BYTE* b, DWORD count)
{
    DWORD i = 0;
    while (i < count && a[i] == b[i])
        ++i;
    return i;
}

} // namespace

int RunSession::TransferImage(const wchar_t* pszFile, int nKind, int bRunAfterLoad, DWORD dwStart,
                                    DWORD dwBaseSector)
{
    int result = 1;
    const bool verify = m_nMode == MODE_VERIFY;
    const KindTexts texts = TextsFor(nKind, verify);
    TransferRecord record(m_run.get(), nKind, verify, pszFile);
    DeviceLibrary lib;
    const bool bound = lib.Bind(m_hDevLib);
    if (m_run)
        lib.PublishCallsTo(&m_run->calls);
    ChunkBuffer readBack = NewChunkBuffer();
    const CString strStatus = texts.start;
    // Each call shows its start and final texts; only repeats within it are skipped.
    m_strShownStatus.Empty();
    auto failureText = [&] { return m_bCancel.load() != 0 ? kCancelled : texts.failure; };

    // A library lacking an entry point is refused before any call into it.
    UniqueFile file;
    if (!bound) {
        record.MissingEntry(lib.MissingEntry());
    } else if (!readBack) {
        record.OutOfMemory();
    } else {
        // Read sharing lets the verify pass open the file the download pass holds.
        file.reset(::CreateFileW(pszFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
        if (!file)
            record.CannotOpen(::GetLastError());
        // A disk the download pass held that is gone from its path, or not
        // the same file any more, is not what was sent.
        if (verify && m_heldImages.Holds(pszFile) && (!file || !m_heldImages.Unchanged(pszFile, file.get()))) {
            RefuseChangedImage(*this, pszFile, record);
            file.reset();
        }
    }
    LARGE_INTEGER length{};
    if (file && !::GetFileSizeEx(file.get(), &length)) {
        record.CannotSize(::GetLastError());
        file.reset();
    }
    if (file) {
        record.Opened(static_cast<ULONGLONG>(length.QuadPart));
        // 4 GiB or more cannot be addressed with 32-bit counts: refused rather
        // than sent as its low 32 bits and reported a success.
        if (length.QuadPart > 0xFFFFFFFFLL) {
            record.TooLarge(static_cast<ULONGLONG>(length.QuadPart));
            file.reset();
        } else if (length.QuadPart == 0) {
            // Nothing sent is nothing verified: an empty image never passes.
            record.Empty();
            file.reset();
        }
    }
    // A disk is read twice: the verify pass must compare the board with the
    // file the download pass sent, not with whatever lies at the path then.
    const bool readTwice = nKind == XFER_USER_DISK || nKind == XFER_SYS_DISK;
    if (file && readTwice && !verify && !m_heldImages.Hold(pszFile, file.get())) {
        record.CannotOpen(::GetLastError());
        file.reset();
    }

    if (!file) {
        ShowStatusOnce(failureText());
        return 0;
    }
    const DWORD size = static_cast<DWORD>(length.QuadPart);
    // Reading starts here, while the device is still being opened and set up;
    // it ends (and lets go of the file) before the file is closed.
    ReadAhead reader(file.get(), size, record.Fingerprints());
    if (!reader.Ready()) {
        record.OutOfMemory();
        ShowStatusOnce(failureText());
        return 0;
    }
    DWORD remaining = size;
    Host().ShowProgress(0);
    ShowStatusOnce(strStatus);

    if (nKind == XFER_USBUBP || nKind == XFER_WRITER) {
        int answer = 0;
        int attempts = 0;
        if (!OpenDevice(lib, nKind == XFER_USBUBP, m_bCancel, answer, attempts)) {
            if (attempts < kOpenAttempts)
                record.Cancelled(0, size);
            else
                record.DeviceNotFound(nKind == XFER_USBUBP ? DEV_OPEN : DEV_PURE_OPEN, attempts, answer);
            record.Ended(lib);
            // The device never answered: say so, rather than leave the start
            // text up as if work were still going on.
            ShowStatusOnce(failureText());
            return 0;
        }
    }

    // Answers the sequence does not act on still go into the record: they
    // explain a device that does not open afterwards.
    switch (nKind) {
    case XFER_WRITER:
        record.IgnoredAnswer(DEV_SET_USBUBP_MODE, lib.SetUSBUBPMode(0, dwStart));
        record.IgnoredAnswer(DEV_OPEN_USBUBP, lib.OpenUSBUBP());
        break;
    case XFER_USER_DISK:
        record.IgnoredAnswer(DEV_SET_USBUBP_MODE, lib.SetUSBUBPMode(1, dwBaseSector));
        record.IgnoredAnswer(DEV_OPEN_USBUBP, lib.OpenUSBUBP());
        if (m_bNandEraseAll == 1 && m_nMode == MODE_DOWNLOAD) {
            const int answer = lib.InitFlash();
            if (answer != 0) {
                record.DeviceRefused(DEV_INIT_FLASH, answer, 0, 0);
                result = 0;
            }
        }
        break;
    case XFER_SYS_DISK:
        // The user disk's transfer has already handed the area to the device.
        record.IgnoredAnswer(DEV_OPEN_USBUBP, lib.OpenUSBUBP());
        break;
    default:
        break;
    }

    DWORD dwByteTraned = 0;
    // Sends (or reads back and compares) a piece read whole, found at offset.
    // A library that fails a call without writing the count or the buffer must
    // never pass a chunk on what an earlier call left there: the count starts
    // at 0 for every call, and the read-back buffer holds bytes that differ
    // from the file's in every place.
    auto moveChunk = [&](const ReadAhead::Piece& piece, DWORD offset) {
        const DWORD count = piece.got;
        int answer = 0;
        dwByteTraned = 0;
        if (!verify) {
            const DWORD address = nKind == XFER_USBUBP ? dwStart + offset : dwStart + (offset >> kSectorShift);
            answer = lib.Program(address, piece.data, count, &dwByteTraned);
            if (answer != 0) {
                record.DeviceRefused(DEV_PROGRAM, answer, offset, count);
                return false;
            }
        } else {
            Complement(piece.data, readBack.get(), count);
            answer = lib.Read(dwStart + (offset >> kSectorShift), readBack.get(), count, &dwByteTraned);
            // A read that came back short is a broken link, not bad data: the
            // count is looked at before the bytes. So is a read that failed,
            // whatever count it wrote: its buffer holds no device data. A chunk
            // that came back equal passes whatever the answer.
            if (dwByteTraned == count && std::memcmp(piece.data, readBack.get(), count) != 0) {
                if (answer != 0) {
                    record.DeviceRefused(DEV_READ, answer, offset, count);
                } else if (record.Recording()) {
                    const DWORD at = FirstDifference(readBack.get(), piece.data, count);
                    record.Mismatch(answer, offset + at, readBack.get()[at], piece.data[at]);
                }
                return false;
            }
        }
        if (dwByteTraned != count) {
            record.ShortCount(verify ? DEV_READ : DEV_PROGRAM, answer, dwByteTraned, count, offset);
            return false;
        }
        record.Moved(count);
        return true;
    };
    // The piece that came short or failed is reported at its own chunk.
    auto readWhole = [&](const ReadAhead::Piece& piece) {
        if (!piece.Whole())
            record.ReadFailed(piece.offset, piece.asked, piece.got, piece.read, piece.error);
        return piece.Whole();
    };

    while (result == 1 && remaining > kChunk) {
        // A stop request is looked at before each chunk, and while its bytes are awaited.
        const ReadAhead::Piece* piece = m_bCancel.load() != 0 ? nullptr : reader.Next(&m_bCancel);
        if (!piece || !readWhole(*piece) || !moveChunk(*piece, size - remaining)) {
            if (!piece && m_bCancel.load() != 0)
                record.Cancelled(size - remaining, size);
            // A failed chunk does not advance the bar.
            result = 0;
            break;
        }
        remaining -= kChunk;
        Host().ShowProgress(Percent(size - remaining, size));
        ShowStatusOnce(strStatus);
    }

    if (result == 1) {
        const ReadAhead::Piece* piece = reader.Next(nullptr);
        if (!piece || !readWhole(*piece)) {
            result = 0;
        } else {
            // Every byte of the file has been read: its fingerprint is whole.
            record.Fingerprint(reader.Digest());
            if (!moveChunk(*piece, size - remaining)) {
                result = 0;
            } else {
                remaining = 0;
                Host().ShowProgress(100);
                ShowStatusOnce(strStatus);
            }
        }
    }

    // With a pinned set, the bytes sent must be the approved ones: a loader
    // that is not is closed, never started.
    if (result == 1 && !verify && !SentAsApproved(*this, pszFile, reader.Digest(), record))
        result = 0;

    if (nKind != XFER_USBUBP)
        lib.CloseUSBUBP();
    reader.Stop();
    file.reset();
    if (nKind == XFER_USBUBP) {
        if (result == 1 && bRunAfterLoad != 0)
            record.IgnoredAnswer(DEV_JMP_AND_RUN, lib.JmpAndRun(0, 0, dwStart));
        else
            lib.Close();
    }
    record.Ended(lib);

    ShowStatusOnce(result == 1 ? (verify ? kVerifyOk : kDownloadOk) : failureText());
    return result;
}
