// What TransferImage writes into the run record, against the simulator's
// faults: the failure's kind, call, code and stage for every way a transfer
// fails; the offset of the byte the simulator corrupted; fingerprints against
// a SHA-256 of the test's own; bytes moved and stage times against a capped
// device; the entry point in flight while a call is under way.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include "app/exitcode.h"
#include "engine/readahead.h"
#include "tests/journal_reader.h"
#include "tests/engine_fixture.h"

using namespace engine_test;
using devsim::Variant;

namespace {

// The reference fingerprint is the tests' own, not CNG: a mistake in how
// the engine feeds CNG (or in CNG itself under Wine) cannot then hide in the
// reference too. It is held to the standard vectors below.
std::string ReferenceSha256(const std::vector<unsigned char>& message)
{
    return journal_test::Sha256Hex(std::string(message.begin(), message.end()));
}

std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

TEST(TransferRecordReference, Sha256OfTheStandardVectors)
{
    EXPECT_EQ(ReferenceSha256({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ReferenceSha256(Bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(ReferenceSha256(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

constexpr unsigned long long kNoFile = ~0ull;
constexpr DWORD kUbpAddress = 0xFFE7A000;
constexpr DWORD kChunk = 16384;

DeviceState StateFor(int kind)
{
    return kind == XFER_USBUBP ? DeviceState::Fresh : kind == XFER_WRITER ? DeviceState::LoaderRunning
                                                                          : DeviceState::StorageOpen;
}

DWORD StartFor(int kind)
{
    return kind == XFER_USBUBP ? kUbpAddress : kind == XFER_WRITER ? 384 : kind == XFER_SYS_DISK ? 200 : 0;
}

struct Setting {
    const wchar_t* key;
    unsigned value;
};

enum class Trigger { None, CancelAtStart, ReadFails, ReadShort };

struct FailureCase {
    const char* name;
    int kind;
    int mode;
    unsigned long long size;   // kNoFile: no file; above 1 MB: a sparse file
    Variant variant;
    std::vector<Setting> settings;
    Trigger trigger;
    unsigned triggerPiece;      // the read that fails or comes short
    RunOutcome outcome;
    RunStage stage;
    const char* call;
    bool hasCode;
    long long code;
    const char* detailHas;      // a part of the sentence, "" for none
    bool reached;               // a device call was made
    unsigned long long moved;   // bytes that reached the device or were read back equal
    bool fingerprinted;         // the download pass read the file whole
    long long mismatchAt;       // the first differing byte of the file; -1: none
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

// 40,000 bytes: chunks of 16,384 at 0 and 16,384, a last piece of 7,232 at 32,768.
const FailureCase kFailures[] = {
    { "LibraryLackingAnEntryPoint", XFER_USBUBP, MODE_DOWNLOAD, 40000, Variant::Missing, {}, Trigger::None, 0,
      RunOutcome::library_error, STAGE_LOADER, "TQ38M61InitFlash", false, 0, "TQ38M61InitFlash", false, 0, false, -1 },
    { "MissingFile", XFER_WRITER, MODE_DOWNLOAD, kNoFile, Variant::Cdecl, {}, Trigger::None, 0,
      RunOutcome::file_error, STAGE_WRITER, "CreateFileW", true, ERROR_FILE_NOT_FOUND, "absent.bin", false, 0, false, -1 },
    { "FileOf4GiBAndMore", XFER_USER_DISK, MODE_DOWNLOAD, 0x100000000ull + 40000, Variant::Cdecl, {}, Trigger::None, 0,
      RunOutcome::file_error, STAGE_DISK_WRITE, "GetFileSizeEx", false, 0, "4295007296 bytes", false, 0, false, -1 },
    // Refusals count from the load on, so the device that never opens is a fresh one.
    { "DeviceNeverOpens", XFER_USBUBP, MODE_DOWNLOAD, 40000, Variant::Cdecl, { { L"open_refusals", 25 } },
      Trigger::None, 0, RunOutcome::device_not_found, STAGE_LOADER, "TQ38M61Open", true, 3, "20 times", true, 0,
      false, -1 },
    { "InitFlashFails", XFER_USER_DISK, MODE_DOWNLOAD, 40000, Variant::Cdecl, { { L"initflash_fail", 1 } },
      Trigger::None, 0, RunOutcome::transfer_failed, STAGE_DISK_WRITE, "TQ38M61InitFlash", true, 3, "", true, 0,
      false, -1 },
    // The loader of the set-up is Program call 1 for the devices past it.
    { "LoaderProgramFailsAtTheSecondChunk", XFER_USBUBP, MODE_DOWNLOAD, 40000, Variant::Cdecl,
      { { L"program_fail_at", 2 } }, Trigger::None, 0, RunOutcome::transfer_failed, STAGE_LOADER, "TQ38M61Program",
      true, 3, "at byte 16384", true, 16384, false, -1 },
    // ... and the user disk's write that sets up the area call 2.
    { "SysDiskProgramFailsAtTheLastPiece", XFER_SYS_DISK, MODE_DOWNLOAD, 40000, Variant::Cdecl,
      { { L"program_fail_at", 5 } }, Trigger::None, 0, RunOutcome::transfer_failed, STAGE_SYSDISK_WRITE,
      "TQ38M61Program", true, 3, "7232 bytes at byte 32768", true, 32768, true, -1 },
    { "WriterShortCount", XFER_WRITER, MODE_DOWNLOAD, 40000, Variant::Cdecl, { { L"short_count_at", 2 } },
      Trigger::None, 0, RunOutcome::transfer_failed, STAGE_WRITER, "TQ38M61Program", true, 0,
      "reported 16383 of 16384 bytes", true, 0, false, -1 },
    // In the verify pass the user disk's write of the set-up is data call 2.
    { "VerifyShortCount", XFER_USER_DISK, MODE_VERIFY, 40000, Variant::Cdecl, { { L"short_count_at", 4 } },
      Trigger::None, 0, RunOutcome::transfer_failed, STAGE_DISK_VERIFY, "TQ38M61Read", true, 0,
      "reported 16383 of 16384 bytes", true, 16384, false, -1 },
    // The simulator corrupts the byte at count / 2 of the n-th Read.
    { "VerifyMismatchInTheFirstChunk", XFER_USER_DISK, MODE_VERIFY, 40000, Variant::Cdecl,
      { { L"corrupt_read_at", 1 } }, Trigger::None, 0, RunOutcome::verify_mismatch, STAGE_DISK_VERIFY, "TQ38M61Read",
      true, 0, "at byte 8192", true, 0, false, 8192 },
    { "VerifyMismatchInTheSecondChunk", XFER_USER_DISK, MODE_VERIFY, 40000, Variant::Cdecl,
      { { L"corrupt_read_at", 2 } }, Trigger::None, 0, RunOutcome::verify_mismatch, STAGE_DISK_VERIFY, "TQ38M61Read",
      true, 0, "at byte 24576", true, 16384, false, 24576 },
    { "VerifyMismatchInTheLastPiece", XFER_USER_DISK, MODE_VERIFY, 40000, Variant::Cdecl,
      { { L"corrupt_read_at", 3 } }, Trigger::None, 0, RunOutcome::verify_mismatch, STAGE_DISK_VERIFY, "TQ38M61Read",
      true, 0, "at byte 36384", true, 32768, false, 36384 },
    { "ReadFileFails", XFER_USER_DISK, MODE_DOWNLOAD, 40000, Variant::Cdecl, {}, Trigger::ReadFails, 1,
      RunOutcome::file_error, STAGE_DISK_WRITE, "ReadFile", true, ERROR_CRC, "at byte 16384", true, 16384, false, -1 },
    { "ReadFileComesShortAtTheLastPiece", XFER_USER_DISK, MODE_DOWNLOAD, 40000, Variant::Cdecl, {}, Trigger::ReadShort,
      2, RunOutcome::file_error, STAGE_DISK_WRITE, "ReadFile", false, 0, "gave 7231 of 7232 bytes", true, 32768,
      false, -1 },
    // An empty image is refused before any device call, whatever its kind.
    { "EmptyLoader", XFER_USBUBP, MODE_DOWNLOAD, 0, Variant::Cdecl, {}, Trigger::None, 0, RunOutcome::file_error,
      STAGE_LOADER, "", false, 0, "image.bin is empty.", false, 0, false, -1 },
    { "EmptyWriter", XFER_WRITER, MODE_DOWNLOAD, 0, Variant::Cdecl, {}, Trigger::None, 0, RunOutcome::file_error,
      STAGE_WRITER, "", false, 0, "image.bin is empty.", false, 0, false, -1 },
    { "EmptyUserDiskVerified", XFER_USER_DISK, MODE_VERIFY, 0, Variant::Cdecl, {}, Trigger::None, 0,
      RunOutcome::file_error, STAGE_DISK_VERIFY, "", false, 0, "image.bin is empty.", false, 0, false, -1 },
    { "CancelledBeforeTheFirstChunk", XFER_WRITER, MODE_DOWNLOAD, 40000, Variant::Cdecl, {}, Trigger::CancelAtStart, 0,
      RunOutcome::cancelled, STAGE_WRITER, "", false, 0, "after 0 of 40000 bytes", true, 0, false, -1 },
};

class TransferRecordFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(TransferRecordFailures, NoteKindCallCodeStageAndWhatWasDone)
{
    const FailureCase& c = GetParam();
    Rig rig(c.variant);
    for (const Setting& s : c.settings)
        rig.sim.Set(s.key, s.value);
    rig.Start(StateFor(c.kind));
    const bool sparse = c.size != kNoFile && c.size > 1000000;
    const std::vector<unsigned char> image = Pattern(c.size == kNoFile || sparse ? 0 : static_cast<size_t>(c.size), 9);
    // The system disk goes to the area the user disk's transfer set up.
    if (c.mode == MODE_VERIFY || c.kind == XFER_SYS_DISK)
        WriteUserDisk(rig.session->m_hDevLib, image);
    const std::wstring path = c.size == kNoFile ? rig.sim.device.Folder() + L"\\absent.bin"
                              : sparse          ? rig.sim.WriteSparseImage(L"image.bin", c.size)
                                                : rig.sim.WriteImage(L"image.bin", image);
    rig.session->m_nMode = c.mode;
    rig.session->m_bNandEraseAll = 1;   // InitFlash runs in a user disk's download pass
    rig.session->m_run = std::make_unique<RunRecord>();
    rig.window->onText = [&](const std::wstring&) {
        if (c.trigger == Trigger::CancelAtStart)
            rig.session->m_bCancel = 1;
    };
    const FileReadSeam seam([&](unsigned index, HANDLE file, BYTE* buffer, DWORD count, DWORD* got) {
        if (index == c.triggerPiece && c.trigger == Trigger::ReadFails) {
            ::SetLastError(ERROR_CRC);
            return FALSE;
        }
        if (index == c.triggerPiece && c.trigger == Trigger::ReadShort)
            --count;
        return FileReadSeam::Real(file, buffer, count, got);
    });

    EXPECT_EQ(rig.Transfer(path, c.kind, 1, StartFor(c.kind), 384), 0);

    const RunRecord& run = *rig.session->m_run;
    EXPECT_EQ(OutcomeName(run.first.kind), std::string(OutcomeName(c.outcome)));
    EXPECT_EQ(StageName(run.first.stage), std::string(StageName(c.stage)));
    EXPECT_EQ(run.first.call, c.call);
    EXPECT_EQ(run.first.hasCode, c.hasCode);
    if (c.hasCode) {
        EXPECT_EQ(run.first.code, c.code);
    }
    EXPECT_NE(run.first.detail.find(std::wstring(c.detailHas, c.detailHas + std::strlen(c.detailHas))),
              std::wstring::npos)
        << "detail: " << testing::PrintToString(run.first.detail);
    EXPECT_FALSE(run.first.detail.empty());
    // One transfer, one failure.
    EXPECT_EQ(run.last.detail, run.first.detail);
    EXPECT_EQ(run.stageUnderWay.load(), c.stage);
    EXPECT_EQ(run.calls.InFlight(), nullptr);
    EXPECT_EQ(run.stages[c.stage].reached, c.reached);
    EXPECT_EQ(run.stages[c.stage].bytesMoved, c.moved);
    EXPECT_EQ(run.hasMismatch, c.mismatchAt >= 0);
    if (c.mismatchAt >= 0) {
        EXPECT_EQ(run.mismatchOffset, static_cast<unsigned long long>(c.mismatchAt));
    }
    const RunImage slot = c.kind == XFER_USBUBP ? IMAGE_LOADER : c.kind == XFER_WRITER ? IMAGE_WRITER
                          : c.kind == XFER_SYS_DISK ? IMAGE_SYSDISK : IMAGE_DISK;
    EXPECT_EQ(run.images[slot].file, c.size == kNoFile ? L"absent.bin" : L"image.bin");
    EXPECT_EQ(run.images[slot].opened, c.size != kNoFile && c.variant != Variant::Missing);
    if (run.images[slot].opened) {
        EXPECT_EQ(run.images[slot].bytes, c.size);
    }
    EXPECT_EQ(run.images[slot].sha256, c.fingerprinted ? ReferenceSha256(image) : "");
}

INSTANTIATE_TEST_SUITE_P(Record, TransferRecordFailures, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

struct Fingerprint {
    const char* name;
    int kind;
    size_t size;
};

std::ostream& operator<<(std::ostream& os, const Fingerprint& f) { return os << f.name; }

const Fingerprint kFingerprints[] = {
    { "OneByteWriter", XFER_WRITER, 1 },
    { "OneChunkLoader", XFER_USBUBP, kChunk },
    { "ChunksAndAPieceSysDisk", XFER_SYS_DISK, 3 * kChunk + 1234 },
    { "WholeChunksUserDisk", XFER_USER_DISK, 8 * kChunk },
};

class TransferRecordFingerprints : public testing::TestWithParam<Fingerprint> {};

// The download pass fingerprints what it reads; the verify pass reads the
// same file and leaves the fingerprint alone.
TEST_P(TransferRecordFingerprints, DownloadPassGivesTheFilesSha256)
{
    const Fingerprint& f = GetParam();
    Rig rig;
    rig.Start(StateFor(f.kind));
    const std::vector<unsigned char> image = Pattern(f.size, 17);
    const std::wstring path = rig.sim.WriteImage(L"image.bin", image);
    if (f.kind == XFER_SYS_DISK)
        WriteUserDisk(rig.session->m_hDevLib, {});   // sets up the area
    rig.session->m_nMode = MODE_DOWNLOAD;
    rig.session->m_run = std::make_unique<RunRecord>();

    ASSERT_EQ(rig.Transfer(path, f.kind, 0, StartFor(f.kind), 0), 1);

    const RunImage slot = f.kind == XFER_USBUBP ? IMAGE_LOADER : f.kind == XFER_WRITER ? IMAGE_WRITER
                          : f.kind == XFER_SYS_DISK ? IMAGE_SYSDISK : IMAGE_DISK;
    RunRecord& run = *rig.session->m_run;
    EXPECT_EQ(run.images[slot].sha256, ReferenceSha256(image));
    EXPECT_EQ(run.images[slot].file, L"image.bin");
    EXPECT_TRUE(run.images[slot].opened);
    EXPECT_EQ(run.images[slot].bytes, f.size);
    EXPECT_EQ(run.first.kind, RunOutcome::none);
    for (int other = 0; other < IMAGE_COUNT; ++other) {
        if (other != slot) {
            EXPECT_TRUE(run.images[other].sha256.empty()) << "image " << other;
        }
    }

    if (f.kind == XFER_USER_DISK || f.kind == XFER_SYS_DISK) {
        run.images[slot].sha256 = "kept";
        rig.session->m_nMode = MODE_VERIFY;
        ASSERT_EQ(rig.Transfer(path, f.kind, 0, StartFor(f.kind), 0), 1);
        EXPECT_EQ(run.images[slot].sha256, "kept");
        EXPECT_EQ(run.stages[f.kind == XFER_SYS_DISK ? STAGE_SYSDISK_VERIFY : STAGE_DISK_VERIFY].bytesMoved, f.size);
    }
}

INSTANTIATE_TEST_SUITE_P(Record, TransferRecordFingerprints, testing::ValuesIn(kFingerprints),
                         [](const testing::TestParamInfo<Fingerprint>& i) { return std::string(i.param.name); });

// A read-back over zero-filled data, where every chunk equals the one before
// it: a read that fails and leaves the buffer and the count as the previous
// chunk left them must fail the verify pass, at any chunk, as a broken
// transfer (exit 3), not pass and not pass for bad data. A short count and a
// whole chunk that differs stay what they are.
struct ReadBackCase {
    const char* name;
    const wchar_t* key;
    unsigned read;                // the Read call the fault hits, from 1
    RunOutcome outcome;
    long long code;               // the Read call's answer, recorded
    unsigned long long moved;     // bytes read back equal before it
    long long mismatchAt;         // -1: none
    int exitCode;
};

std::ostream& operator<<(std::ostream& os, const ReadBackCase& c) { return os << c.name; }

// Four chunks and a last piece of 1,000 bytes: Read calls 1 to 5.
constexpr DWORD kZeroDisk = 4 * kChunk + 1000;
const ReadBackCase kReadBacks[] = {
    { "UntouchedAtTheFirstChunk", L"read_untouched_at", 1, RunOutcome::transfer_failed, 3, 0, -1, EXIT_TRANSFER_FAILED },
    { "UntouchedInTheMiddle", L"read_untouched_at", 3, RunOutcome::transfer_failed, 3, 2 * kChunk, -1,
      EXIT_TRANSFER_FAILED },
    { "UntouchedAtTheLastPiece", L"read_untouched_at", 5, RunOutcome::transfer_failed, 3, 4 * kChunk, -1,
      EXIT_TRANSFER_FAILED },
    { "ShortCountInTheMiddle", L"short_count_at", 3, RunOutcome::transfer_failed, 0, 2 * kChunk, -1,
      EXIT_TRANSFER_FAILED },
    // A read that fails yet reports the whole count leaves the complement
    // fill in the buffer: a broken read, not a mismatch.
    { "FailedWithItsCountAtTheFirstChunk", L"read_fail_count_at", 1, RunOutcome::transfer_failed, 3, 0, -1,
      EXIT_TRANSFER_FAILED },
    { "FailedWithItsCountAtTheLastPiece", L"read_fail_count_at", 5, RunOutcome::transfer_failed, 3, 4 * kChunk, -1,
      EXIT_TRANSFER_FAILED },
    { "DifferentInTheMiddle", L"corrupt_read_at", 3, RunOutcome::verify_mismatch, 0, 2 * kChunk,
      2 * kChunk + kChunk / 2, EXIT_VERIFY_MISMATCH },
};

class TransferRecordReadBack : public testing::TestWithParam<ReadBackCase> {};

TEST_P(TransferRecordReadBack, ZeroFilledDiskNeverVerifiesOnAFailedRead)
{
    const ReadBackCase& c = GetParam();
    Rig rig;
    const std::vector<unsigned char> zeros(kZeroDisk, 0);
    // The short count counts the set-up's two writes (loader, disk) too.
    rig.sim.Set(c.key, std::wstring(c.key) == L"short_count_at" ? c.read + 2 : c.read);
    rig.Start(DeviceState::StorageOpen);
    WriteUserDisk(rig.session->m_hDevLib, zeros);
    const std::wstring path = rig.sim.WriteImage(L"disk.fsf", zeros);
    rig.session->m_nMode = MODE_VERIFY;
    rig.session->m_run = std::make_unique<RunRecord>();
    const size_t logFrom = rig.sim.LogSize();

    EXPECT_EQ(rig.Transfer(path, XFER_USER_DISK, 0, 0, 384), 0);

    RunRecord& run = *rig.session->m_run;
    // The sequence's verdict is this pass's result.
    run.verdictShown = true;
    run.verdictOk = false;
    EXPECT_EQ(OutcomeName(run.Outcome()), std::string(OutcomeName(c.outcome))) << testing::PrintToString(run.Detail());
    EXPECT_EQ(ExitCodeFor(run.Outcome()), c.exitCode);
    EXPECT_EQ(run.first.call, "TQ38M61Read");
    EXPECT_TRUE(run.first.hasCode);
    EXPECT_EQ(run.first.code, c.code);
    EXPECT_EQ(StageName(run.first.stage), std::string("disk_verify"));
    EXPECT_EQ(run.stages[STAGE_DISK_VERIFY].bytesMoved, c.moved);
    EXPECT_EQ(run.hasMismatch, c.mismatchAt >= 0);
    if (c.mismatchAt >= 0) {
        EXPECT_EQ(run.mismatchOffset, static_cast<unsigned long long>(c.mismatchAt));
    }
    EXPECT_EQ(rig.window->log.texts.back().text, kVerifyFail);
    // Nothing is read after the failed chunk.
    unsigned reads = 0;
    for (const std::string& line : rig.sim.LogLines(logFrom))
        reads += line.rfind("TQ38M61Read ", 0) == 0;
    EXPECT_EQ(reads, c.read);
}

INSTANTIATE_TEST_SUITE_P(Record, TransferRecordReadBack, testing::ValuesIn(kReadBacks),
                         [](const testing::TestParamInfo<ReadBackCase>& i) { return std::string(i.param.name); });

// Without fingerprinting asked for, the reader hashes nothing; with it, the
// digest is the file's.
TEST(TransferRecord, ReaderHashesOnlyWhenAsked)
{
    devsim::SimDevice folder;
    const std::vector<unsigned char> bytes = Pattern(2 * kChunk + 5, 2);
    const std::wstring path = folder.Folder() + L"\\image.bin";
    {
        UniqueFile out(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    }
    for (bool fingerprint : { false, true }) {
        UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        ReadAhead reader(file.get(), static_cast<DWORD>(bytes.size()), fingerprint);
        std::vector<unsigned char> read;
        for (int i = 0; i < 3; ++i) {
            const ReadAhead::Piece* piece = reader.Next(nullptr);
            ASSERT_NE(piece, nullptr);
            ASSERT_TRUE(piece->Whole());
            read.insert(read.end(), piece->data, piece->data + piece->got);
        }
        EXPECT_EQ(reader.Next(nullptr), nullptr) << "a piece past the end";
        EXPECT_EQ(read, bytes);
        EXPECT_EQ(reader.Digest(), fingerprint ? ReferenceSha256(bytes) : "");
    }
}

// On a device capped at 4 MB/s, 400,000 bytes take at least 0.1 s inside the
// device, and a stage's time lies between that and the call around it.
TEST(TransferRecord, StageTimesAndBytesAgainstACappedDevice)
{
    constexpr size_t kSize = 400000;
    Rig rig;
    rig.sim.Set(L"throughput_mbps", 4);
    rig.Start(DeviceState::StorageOpen);
    const std::vector<unsigned char> image = Pattern(kSize, 6);
    const std::wstring path = rig.sim.WriteImage(L"disk.fsf", image);
    rig.session->m_run = std::make_unique<RunRecord>();
    const RunRecord& run = *rig.session->m_run;

    for (int mode : { MODE_DOWNLOAD, MODE_VERIFY }) {
        const RunStage stage = mode == MODE_DOWNLOAD ? STAGE_DISK_WRITE : STAGE_DISK_VERIFY;
        SCOPED_TRACE(StageName(stage));
        rig.session->m_nMode = mode;
        ULONGLONG ms = 0;
        ASSERT_EQ(rig.Transfer(path, XFER_USER_DISK, 0, 0, 384, &ms), 1);
        EXPECT_TRUE(run.stages[stage].reached);
        EXPECT_EQ(run.stages[stage].bytesMoved, kSize);
        EXPECT_GE(run.stages[stage].micros, 100000u);
        EXPECT_LE(run.stages[stage].micros, (ms + 20) * 1000);
    }
    EXPECT_FALSE(run.stages[STAGE_LOADER].reached);
    EXPECT_FALSE(run.stages[STAGE_WRITER].reached);
}

// While a call is under way the record names its entry point, and between
// calls nothing: each call lasts 300 ms here, the test looks every 10 ms.
TEST(TransferRecord, CallInFlightNamesEachEntryPointWhileItRuns)
{
    Rig rig;
    rig.sim.Set(L"latency_ms", 300);
    rig.Start(DeviceState::LoaderRunning);
    const std::wstring path = rig.sim.WriteImage(L"writer.bin", Pattern(40000, 1));
    rig.session->m_nMode = MODE_DOWNLOAD;
    rig.session->m_run = std::make_unique<RunRecord>();
    RunRecord& run = *rig.session->m_run;

    std::vector<std::string> seen;
    int stageSeen = STAGE_NONE;
    RunSession& dlg = *rig.session;
    UniqueHandle worker = StartThread([&] { dlg.TransferImage(path.c_str(), XFER_WRITER, 1, 384, 0); });
    ASSERT_TRUE(PumpUntilEnded(worker.get(), 60000, [&] {
        const char* call = run.calls.InFlight();
        if (call && (seen.empty() || seen.back() != call))
            seen.push_back(call);
        if (call)
            stageSeen = run.stageUnderWay.load();
    }));

    EXPECT_EQ(seen, (std::vector<std::string>{ "TQ38M61PureOpen", "TQ38M61SetUSBUBPMode", "TQ38M61OpenUSBUBP",
                                               "TQ38M61Program", "TQ38M61CloseUSBUBP" }));
    EXPECT_EQ(stageSeen, STAGE_WRITER);
    EXPECT_EQ(run.calls.InFlight(), nullptr);
}

} // namespace
