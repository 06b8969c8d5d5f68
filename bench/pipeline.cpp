// Section 2 and 3: the utility's transfer of a user disk image (download and
// verify pass, fingerprinted) against the simulator without a cap, beside a
// plain loop over the same device calls and a pass that only reads and hashes
// the file; what reaches the bar.
#include <algorithm>
#include <cstring>
#include "bench/clock.h"
#include "bench/passes.h"
#include "bench/sections.h"
#include "bench/timeddevice.h"
#include "devsim/testkit/simdevice.h"
#include "engine/chunkbuffer.h"
#include "engine/devlib.h"
#include "platform/handle.h"
#include "platform/sha256.h"

namespace bench {

namespace {

constexpr DWORD kChunk = kTransferChunk;   // the plain loop is a fair floor only with the engine's chunk
constexpr double kMiB = 1024.0 * 1024.0;
// How far apart a run asks for repaints, roughly: tens of milliseconds.
constexpr DWORD kRepaintGapMs = 16;

// The same device calls as a transfer of the user disk makes, and the same
// file reads, with nothing shown: the floor that the utility is held to.
bool PlainPass(DeviceLibrary& lib, const std::wstring& path, bool verify)
{
    // Share mode 0 makes the open fail while another handle to the image is open, so passes over
    // one file must follow each other; the handle closes when this function returns.
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ChunkBuffer data = NewChunkBuffer();
    ChunkBuffer readBack = NewChunkBuffer();
    if (!file || !data || !readBack)
        return false;
    // Mode and base sector are set before the device is opened, and the base is the one Utility
    // hands to the host, so both write the same sectors.
    lib.SetUSBUBPMode(1, kBaseSector);
    lib.OpenUSBUBP();
    bool ok = true;
    DWORD offset = 0;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), data.get(), kChunk, &got, nullptr)) {
            ok = false;
            break;
        }
        // A successful read of no bytes is the end of the file. An empty file therefore ends here
        // at once, with no chunk sent.
        if (got == 0)
            break;
        DWORD done = 0;
        if (verify) {
            // The device counts in sectors of 512 bytes, hence the shift by 9: the second 16 KiB
            // chunk starts at offset 16384, which is sector 32. The comparison covers only the
            // bytes this read of the file gave, as the last chunk can be shorter.
            lib.Read(offset >> 9, readBack.get(), got, &done);
            ok = std::memcmp(data.get(), readBack.get(), got) == 0;
        } else {
            ok = lib.Program(offset >> 9, data.get(), got, &done) == 0;
        }
        if (!ok || done != got)
            break;
        // Advances by what was read, not by a full chunk. 32 bits hold offsets below 4 GiB, four
        // times the image used here.
        offset += got;
    }
    // Each way out of the loop leads here, so the device is closed after a failure too and the
    // next pass can open it again.
    lib.CloseUSBUBP();
    return ok;
}

} // namespace

// Runs the download first, because the verify pass compares the file with what that download left
// on the device.
TwoPasses Plain(DeviceLibrary& lib, const std::wstring& path)
{
    TwoPasses t;
    // The device time is read as a difference around both passes, so what earlier rounds added to
    // the counter drops out.
    const double device0 = DeviceSeconds();
    // The clock starts before the pass opens the file and allocates its buffers, so that set-up
    // counts towards the pass.
    Clock c1;
    const bool down = PlainPass(lib, path, false);
    t.download = c1.Seconds();
    Clock c2;
    // Runs even when the download failed; the result is good only if both passes were.
    const bool back = PlainPass(lib, path, true);
    t.verify = c2.Seconds();
    t.device = DeviceSeconds() - device0;
    t.ok = down && back;
    return t;
}

UtilityRun Utility(Host& host, const std::wstring& path)
{
    UtilityRun u;
    const double device0 = DeviceSeconds();
    // The same order as in Plain: verify needs the downloaded data. Both calls must stay between
    // the two readings of DeviceSeconds.
    u.download = host.Transfer(path, XFER_USER_DISK, MODE_DOWNLOAD, 0, kBaseSector);
    u.verify = host.Transfer(path, XFER_USER_DISK, MODE_VERIFY, 0, kBaseSector);
    // The values follow the order of the fields in TwoPasses: download, verify, device, ok. The
    // pass times are the host's own, and a result of 1 counts as success.
    u.time = { u.download.seconds, u.verify.seconds, DeviceSeconds() - device0,
               u.download.result == 1 && u.verify.result == 1 };
    return u;
}

bool OpenTimedStorage(const LoadedSimulator& sim, DeviceLibrary& timed)
{
    // The order matters and each step runs only if the one before succeeded: a simulator that did
    // not load is never opened, and the calls are timed before the library is bound to this
    // program's own exports.
    return sim.module && OpenStorage(sim.module.get()) && TimeDeviceCalls(sim.module.get()) &&
           timed.Bind(::GetModuleHandleW(nullptr));
}

void PrintRepaints(const char* pass, const ImageRun& r)
{
    // One paint for each pixel of width, one for each label change and two to spare: a bar 400
    // wide with 100 label changes may paint 502 times.
    const long bound = r.clientWidth + r.labelChanges + 2;
    const double chunks = static_cast<double>(r.Chunks());
    Say("   %-9s %4ld paints (%ld of them with nothing left to paint) <= %ld = width %ld + %ld label changes + 2: "
        "%s\n             sent by the worker: %ld WM_SETTEXT + %ld WM_PAINT = %.5f per chunk (%.0f chunks);\n"
        "             painting those took the bar %.1f ms while the worker waited\n",
        pass, r.paints, r.emptyPaints, bound, r.clientWidth, r.labelChanges, r.paints <= bound ? "met" : "MISSED",
        r.sentText, r.sentPaint, static_cast<double>(r.sentText + r.sentPaint) / chunks, chunks,
        r.sentPaintSeconds * 1e3);
}

namespace {

// Reads the file and hashes it, nothing else: with fingerprints on, a
// download pass cannot be faster than this on any device.
struct HashRun {
    // Both fields keep their defaults when a run fails part way, so an empty digest is the sign of
    // failure; a time of 0 is not a measurement.
    double seconds = 0;
    std::string sha256;
};

HashRun ReadAndHash(const std::wstring& path)
{
    HashRun h;
    // Started before the file is opened, as in the plain loop's timing, so both carry the cost of
    // opening and allocating.
    const Clock clock;
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ChunkBuffer data = NewChunkBuffer();
    Sha256 hash;
    if (!file || !data || !hash)
        return h;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), data.get(), kChunk, &got, nullptr))
            return h;
        if (got == 0)
            break;
        hash.Update(data.get(), got);
    }
    // The digest is finished before the clock is read, so the last step of hashing is part of the
    // time.
    h.sha256 = hash.FinishHex();
    h.seconds = clock.Seconds();
    return h;
}

// CNG's SHA-256 alone, over one chunk in memory hashed again and again.
double HashMBps(unsigned long long bytes)
{
    ChunkBuffer data = NewChunkBuffer();
    Sha256 hash;
    if (!data || !hash)
        return 0;
    // The buffer is filled before the clock starts, so the fill costs the figure nothing.
    std::memset(data.get(), 0x5A, kChunk);
    const Clock clock;
    // Whole chunks are hashed, so the rate is exact only for a multiple of the chunk: 256 MiB
    // makes 16384 updates of 16 KiB.
    for (unsigned long long done = 0; done < bytes; done += kChunk)
        hash.Update(data.get(), kChunk);
    hash.FinishHex();
    return static_cast<double>(bytes) / clock.Seconds() / 1e6;
}

double MBps(unsigned long long bytes, double seconds)
{
    // Decimal megabytes, though the sizes are powers of two: 1 GiB in 2 s gives about 537 MB/s. A
    // time of 0 gives 0 instead of a division by zero.
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0;
}

} // namespace

void HostPipeline()
{
    const unsigned long long size = 1ull << 30;
    // 1 GiB in 16 KiB chunks is 65536 for one pass; figures over both passes divide by twice that.
    const double chunks = static_cast<double>(size / kChunk);
    constexpr int kRounds = 3;
    Say("2. Host pipeline: a %.0f MiB sparse user disk image, download pass then verify pass, 16 KiB chunks,\n"
        "   simulator without latency or cap. The utility: TransferImage on a worker with the main dialog\n"
        "   and its progress bar live on this thread, a run record kept (the download pass fingerprints\n"
        "   the image). Two references: the plain loop, the same file reads and device calls one after\n"
        "   another (read the file, program; read the file, read back, compare), nothing shown; and a pass\n"
        "   that only reads and hashes the file (SHA-256 through CNG). The device calls go through this\n"
        "   program's timed forwarding; %d rounds alternated, the best of each.\n",
        static_cast<double>(size) / kMiB, kRounds);
    // Declared before the simulator, the bound library and the host, so it is destroyed after them
    // and its folder outlasts all that use it.
    devsim::SimDevice device;
    device.SetSetting(L"log", 0);
    const std::wstring image = device.Folder() + L"\\disk.fsf";
    if (!WriteSparseFile(image, size)) {
        Say("   cannot make the image\n\n");
        return;
    }
    LoadedSimulator sim(device);
    DeviceLibrary timed;
    if (!OpenTimedStorage(sim, timed)) {
        Say("   cannot load or prepare the simulator\n\n");
        return;
    }
    // The host gets this program's module, not the simulator's, so the utility's device calls pass
    // through the same timed exports as the plain loop's. Given the simulator directly, its device
    // time would not be counted.
    Host host(::GetModuleHandleW(nullptr), 600, 500);

    TwoPasses plain[kRounds];
    HashRun hashed[kRounds];
    UtilityRun utility[kRounds];
    bool ok = true;
    Say("   round  plain loop: total  (device  outside)   read+hash    utility: total  (device  outside)\n");
    for (int i = 0; i < kRounds; ++i) {
        // The three run in turn within a round, so a slow spell of the machine falls on all of
        // them and not on one alone.
        plain[i] = Plain(timed, image);
        hashed[i] = ReadAndHash(image);
        utility[i] = Utility(host, image);
        // Tested after all three have run: one failure keeps this false for good, but the
        // remaining rounds still run and print.
        ok = ok && plain[i].ok && !hashed[i].sha256.empty() && utility[i].time.ok;
        Say("   %d        %8.2f s (%6.2f s %6.2f s)   %8.2f s     %8.2f s (%6.2f s %6.2f s)\n", i + 1,
            plain[i].Total(), plain[i].device, plain[i].Outside(), hashed[i].seconds, utility[i].time.Total(),
            utility[i].time.device, utility[i].time.Outside());
    }
    // The best round is chosen by its total, so its download and verify times belong together;
    // neither need be the fastest of its kind. The plain loop, the hash and the utility may each
    // have their best in a different round.
    const TwoPasses& bestPlain = *std::min_element(plain, plain + kRounds, [](const TwoPasses& a, const TwoPasses& b) {
        return a.Total() < b.Total();
    });
    const HashRun& bestHash = *std::min_element(hashed, hashed + kRounds, [](const HashRun& a, const HashRun& b) {
        return a.seconds < b.seconds;
    });
    const UtilityRun& best = *std::min_element(utility, utility + kRounds, [](const UtilityRun& a, const UtilityRun& b) {
        return a.time.Total() < b.time.Total();
    });

    Say("   best         download      verify        both\n");
    // The last column counts the image twice, since its time covers two passes over it.
    Say("   plain loop %8.0f MB/s %8.0f MB/s %8.0f MB/s\n", MBps(size, bestPlain.download),
        MBps(size, bestPlain.verify), MBps(2 * size, bestPlain.Total()));
    Say("   read+hash  %8.0f MB/s\n", MBps(size, bestHash.seconds));
    Say("   utility    %8.0f MB/s %8.0f MB/s %8.0f MB/s\n", MBps(size, best.time.download),
        MBps(size, best.time.verify), MBps(2 * size, best.time.Total()));
    Say("   hash throughput: CNG SHA-256 alone %.0f MB/s (256 MiB from memory); reading and hashing the file %.0f MB/s\n",
        HashMBps(256ull << 20), MBps(size, bestHash.seconds));
    // Two failed runs would both have an empty digest and compare equal, hence the second test.
    const bool sameDigest = best.download.sha256 == bestHash.sha256 && !bestHash.sha256.empty();
    Say("   the utility's fingerprint %s the read+hash pass's (%s)\n", sameDigest ? "equals" : "DIFFERS FROM",
        best.download.sha256.empty() ? "none" : best.download.sha256.c_str());
    // With a plain loop of 4 s and a hash of 3 s the reference is 4 s, and a utility run of 5.2 s
    // has a ratio of 1.3.
    const double reference = std::max(bestPlain.Total(), bestHash.seconds);
    const double ratio = best.time.Total() / reference;
    Say("   reference: the slower of the plain loop (%.2f s) and read+hash (%.2f s)\n", bestPlain.Total(),
        bestHash.seconds);
    Say("   ratio utility/reference %.3f%s\n", ratio, ok ? "" : "   (A TRANSFER OR THE HASH FAILED: figures invalid)");
    // Where the time goes: the download pass cannot beat the slower of its
    // device calls and the hash; the verify pass only its device calls.
    const double downloadFloor = std::max(bestPlain.download, bestHash.seconds);
    Say("   by pass: download %.2f s over the slower of plain download and read+hash (%.2f s): %.3f;\n"
        "            verify %.2f s over plain verify (%.2f s): %.3f\n",
        best.time.download, downloadFloor, best.time.download / downloadFloor, best.time.verify, bestPlain.verify,
        best.time.verify / bestPlain.verify);
    // The reference holds one pass of hashing against two passes of device
    // calls; when the hash is the slower, no run can reach it.
    const double floor = downloadFloor + bestPlain.verify;
    const double ofFloor = best.time.Total() / floor;
    Say("   the fastest a run can be (the floor): %.2f s, those two floors, %.3f of the reference\n", floor,
        floor / reference);
    Say("   utility/floor %.3f  (goal <= 1.05: %s)\n", ofFloor, ofFloor <= 1.05 ? "met" : "MISSED");
    // The device time is the noisy part on a shared machine; the host's own
    // share shows what the utility adds.
    const auto leastOutside = [&](auto get) {
        // Starts from round 0, so it needs at least one round; the getter picks which measurement
        // is compared.
        double least = get(0);
        for (int i = 1; i < kRounds; ++i)
            least = std::min(least, get(i));
        return least;
    };
    // The least is taken for each side on its own and over every round, so it need not come from
    // the round with the best total.
    const double plainOutside = leastOutside([&](int i) { return plain[i].Outside(); });
    const double utilityOutside = leastOutside([&](int i) { return utility[i].time.Outside(); });
    // Counts the best run only, both passes, while the time outside device calls beside it may be
    // another round's.
    const long repaints = best.download.sentPaint + best.verify.sentPaint;
    // Measured once the rounds are over, so the repaints it asks for disturb none of their times.
    const double repaint = host.SyncRepaintSeconds(60, kRepaintGapMs);
    // Both passes together make 131072 chunks, so 1.31 s outside device calls is about 10 us per
    // chunk.
    Say("   outside device calls (least of the rounds): plain %.2f s = %.1f us per chunk, utility %.2f s = %.1f us\n"
        "   per chunk; difference %.2f s. The worker sent the bar %ld paints (each would have held it %.2f ms,\n"
        "   asked for from a thread of its own %lu ms apart)\n",
        plainOutside, plainOutside / (2 * chunks) * 1e6, utilityOutside, utilityOutside / (2 * chunks) * 1e6,
        utilityOutside - plainOutside, repaints, repaint * 1e3, kRepaintGapMs);

    // Takes its counts from the run already chosen above; nothing is transferred again for this
    // section, which is why it cannot be run alone.
    Say("\n3. Repaints and cross-thread sends per image (the best utility run)\n");
    PrintRepaints("download", best.download);
    PrintRepaints("verify", best.verify);
    Say("\n");
}

} // namespace bench
