/*
 * Turns what happens during one image transfer into entries of the shared run record. The
 * constructor settles the stage and the image slot once, and later calls write into those two
 * slots. The methods that report a failure build a sentence and pass it to Fail, which adds the
 * stage and hands it to NoteFailure. Writing stops when there is no record or when the worker has
 * learned that the run was taken over, so the side that took over is not disturbed.
 */
#include "engine/transferrecord.h"
#include "engine/runsession.h"
#include "platform/systemmessage.h"

namespace {

// The loader and writer kinds have one stage each, so verify makes no difference for them. A kind
// not listed here counts as the disk image.
RunStage StageOf(int nKind, bool verify)
{
    switch (nKind) {
    case XFER_USBUBP: return STAGE_LOADER;
    case XFER_WRITER: return STAGE_WRITER;
    case XFER_SYS_DISK: return verify ? STAGE_SYSDISK_VERIFY : STAGE_SYSDISK_WRITE;
    default: return verify ? STAGE_DISK_VERIFY : STAGE_DISK_WRITE;
    }
}

// The verify flag plays no part here: both passes over a disk image share one image slot, which is
// why Opened and Fingerprint must keep the second pass from overwriting the first.
RunImage ImageOf(int nKind)
{
    switch (nKind) {
    case XFER_USBUBP: return IMAGE_LOADER;
    case XFER_WRITER: return IMAGE_WRITER;
    case XFER_SYS_DISK: return IMAGE_SYSDISK;
    default: return IMAGE_DISK;
    }
}

// Widens byte by byte without decoding, so it is right for ASCII only. The pointer must not be
// null, since its length is measured first.
std::wstring Wide(const char* ascii)
{
    return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii));
}

std::wstring Num(ULONGLONG n)
{
    return std::to_wstring(n);
}

// The high half of the byte picks the first digit and the low half the second: 10 gives 0x0A, 255
// gives 0xFF.
std::wstring Hex2(BYTE b)
{
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    return std::wstring(L"0x") + kHex[b >> 4] + kHex[b & 15];
}

} // namespace

TransferRecord::TransferRecord(RunRecord* run, int nKind, bool verify, const wchar_t* pszFile)
    : m_run(run), m_verify(verify), m_stage(StageOf(nKind, verify)), m_image(ImageOf(nKind))
{
    // Live() can go from true to false but not back, so a record left without path and name here
    // is not written to later.
    if (!Live())
        return;
    m_path = pszFile ? pszFile : L"";
    // Either separator counts, whichever comes last: C:\img\a.bin gives a.bin. A path without one
    // is taken whole as the name.
    const size_t slash = m_path.find_last_of(L"\\/");
    m_name = slash == std::wstring::npos ? m_path : m_path.substr(slash + 1);
    m_run->stageUnderWay = m_stage;
    m_run->images[m_image].file = m_name;
}

void TransferRecord::Opened(ULONGLONG length)
{
    // The download pass opens it first: its size is the one the record keeps.
    if (Live() && !m_run->images[m_image].opened) {
        m_run->images[m_image].opened = true;
        m_run->images[m_image].bytes = length;
    }
}

// Adds to a running sum, so the caller passes the size of each piece, not the total so far.
void TransferRecord::Moved(DWORD bytes)
{
    if (Live())
        m_run->stages[m_stage].bytesMoved += bytes;
}

void TransferRecord::Fingerprint(const std::string& hex)
{
    if (Live() && !m_verify)
        m_run->images[m_image].sha256 = hex;
}

void TransferRecord::Ended(const DeviceLibrary& lib)
{
    // A start time of 0 means the library made no call. The stage then stays unreached, and
    // CsvRecordLine leaves its time and rate cells blank.
    if (!Live() || lib.FirstCallAt() == 0)
        return;
    LARGE_INTEGER now, frequency;
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&frequency);
    StageRecord& stage = m_run->stages[m_stage];
    stage.reached = true;
    // Multiplying before dividing keeps the fraction of a second: 25,000,000 ticks at 10,000,000
    // per second give 2,500,000 microseconds. The product fits 64 bits up to about 1.8e13 ticks,
    // some 21 days at that rate.
    stage.micros = static_cast<std::uint64_t>(now.QuadPart - lib.FirstCallAt()) * 1000000u /
                   static_cast<std::uint64_t>(frequency.QuadPart);
}

// The callers test Live() themselves before building their sentence, which spares the work when
// nothing is recorded. With hasCode false the code is only a filler 0, and the journal shows a
// blank instead.
void TransferRecord::Fail(RunOutcome kind, const char* call, bool hasCode, long long code, const std::wstring& detail)
{
    if (Live())
        m_run->NoteFailure(m_stage, kind, call, hasCode, code, detail);
}

void TransferRecord::MissingEntry(const char* entry)
{
    if (Live())
        Fail(RunOutcome::library_error, entry, false, 0,
             L"The device library has no entry point " + Wide(entry) + L".");
}

void TransferRecord::OutOfMemory()
{
    if (Live())
        Fail(RunOutcome::transfer_failed, nullptr, false, 0, L"There was no memory for the transfer's buffers.");
}

void TransferRecord::CannotOpen(DWORD error)
{
    // The DWORD error widens to long long, so a code with its top bit set stays positive.
    if (Live())
        Fail(RunOutcome::file_error, "CreateFileW", true, error, L"Cannot open " + m_path + L": " + SystemMessage(error));
}

void TransferRecord::CannotSize(DWORD error)
{
    if (Live())
        Fail(RunOutcome::file_error, "GetFileSizeEx", true, error,
             L"Cannot take the size of " + m_path + L": " + SystemMessage(error));
}

// The call is named without a code because it succeeded; it is the size that is refused. Offsets
// and counts in this class are DWORDs, which end at 4,294,967,295, one byte short of 4 GiB.
void TransferRecord::TooLarge(ULONGLONG length)
{
    if (Live())
        Fail(RunOutcome::file_error, "GetFileSizeEx", false, 0,
             m_name + L" is " + Num(length) + L" bytes long; an image of 4 GiB or more cannot be sent.");
}

void TransferRecord::Empty()
{
    if (Live())
        Fail(RunOutcome::file_error, nullptr, false, 0, m_name + L" is empty.");
}

void TransferRecord::ChangedDuringRun()
{
    if (Live())
        Fail(RunOutcome::file_error, nullptr, false, 0, m_name + L" changed during the run.");
}

// Goes to NoteAnswer and not to Fail, so the answer is not reported as a failure of the stage. An
// answer of 0 is dropped.
void TransferRecord::IgnoredAnswer(DevEntry entry, int answer)
{
    if (Live() && answer != 0)
        m_run->NoteAnswer(Wide(kDevEntryNames[entry]) + L" answered " + std::to_wstring(answer) + L".");
}

void TransferRecord::DeviceNotFound(DevEntry entry, int attempts, int answer)
{
    if (Live())
        Fail(RunOutcome::device_not_found, kDevEntryNames[entry], true, answer,
             L"The device did not open: " + Wide(kDevEntryNames[entry]) + L" failed " + Num(static_cast<ULONGLONG>(attempts)) +
                 L" times, answering " + std::to_wstring(answer) + L" the last time.");
}

void TransferRecord::DeviceRefused(DevEntry entry, int answer, DWORD offset, DWORD count)
{
    if (!Live())
        return;
    std::wstring detail = Wide(kDevEntryNames[entry]) + L" answered " + std::to_wstring(answer);
    // Offset and count are ignored for this entry, as the sentence speaks of no data sent.
    if (entry == DEV_INIT_FLASH)
        detail += L"; no data was sent.";
    else
        detail += L" for " + Num(count) + L" bytes at byte " + Num(offset) + L" of " + m_name + L".";
    Fail(RunOutcome::transfer_failed, kDevEntryNames[entry], true, answer, detail);
}

void TransferRecord::ShortCount(DevEntry entry, int answer, DWORD reported, DWORD count, DWORD offset)
{
    if (!Live())
        return;
    // An answer of 0 is left out of the sentence, which then goes straight to the byte counts; an
    // answer of -1 adds "answered -1 and" before them.
    const std::wstring answered = answer != 0 ? L" answered " + std::to_wstring(answer) + L" and" : L"";
    Fail(RunOutcome::transfer_failed, kDevEntryNames[entry], true, answer,
         Wide(kDevEntryNames[entry]) + answered + L" reported " + Num(reported) + L" of " + Num(count) +
             L" bytes at byte " + Num(offset) + L" of " + m_name + L".");
}

void TransferRecord::ReadFailed(DWORD offset, DWORD asked, DWORD got, bool read, DWORD error)
{
    if (!Live())
        return;
    // A failed read has an error code to explain it. A read that succeeded but came back short has
    // none, so the counts got and asked tell the story.
    if (!read)
        Fail(RunOutcome::file_error, "ReadFile", true, error,
             L"Reading " + m_path + L" failed at byte " + Num(offset) + L": " + SystemMessage(error));
    else
        Fail(RunOutcome::file_error, "ReadFile", false, 0,
             L"Reading " + m_name + L" at byte " + Num(offset) + L" gave " + Num(got) + L" of " + Num(asked) +
                 L" bytes: the file is shorter than when it was opened.");
}

void TransferRecord::Mismatch(int answer, DWORD offset, BYTE device, BYTE file)
{
    if (!Live())
        return;
    Fail(RunOutcome::verify_mismatch, kDevEntryNames[DEV_READ], true, answer,
         L"The device's data differ from " + m_name + L" at byte " + Num(offset) + L" (device " + Hex2(device) +
             L", file " + Hex2(file) + L").");
    // Passes the offset as a number as well, since the sentence holds it only as text.
    m_run->NoteMismatch(offset);
}

void TransferRecord::Cancelled(DWORD done, DWORD size)
{
    if (Live())
        Fail(RunOutcome::cancelled, nullptr, false, 0,
             L"Stopped at the operator's request after " + Num(done) + L" of " + Num(size) + L" bytes.");
}

void TransferRecord::NotApproved(const std::wstring& detail)
{
    if (Live())
        Fail(RunOutcome::not_approved, nullptr, false, 0, detail);
}
