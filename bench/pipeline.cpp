// Sections 1 to 3: the utility's transfer of a user disk image (download and
// verify pass, fingerprinted) against the simulator, beside a plain loop over
// the same device calls and a pass that only reads and hashes the file; its
// share of device time on a real-speed device; what reaches the bar.
#include <algorithm>
#include <cstring>
#include "bench/benchhost.h"
#include "bench/clock.h"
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
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ChunkBuffer data = NewChunkBuffer();
    ChunkBuffer readBack = NewChunkBuffer();
    if (!file || !data || !readBack)
        return false;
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
        if (got == 0)
            break;
        DWORD done = 0;
        if (verify) {
            lib.Read(offset >> 9, readBack.get(), got, &done);
            ok = std::memcmp(data.get(), readBack.get(), got) == 0;
        } else {
            ok = lib.Program(offset >> 9, data.get(), got, &done) == 0;
        }
        if (!ok || done != got)
            break;
        offset += got;
    }
    lib.CloseUSBUBP();
    return ok;
}

struct TwoPasses {
    double download = 0;
    double verify = 0;
    double device = 0;   // of both, inside device calls
    bool ok = false;
    double Total() const { return download + verify; }
    double Outside() const { return Total() - device; }
};

// lib: the timed forwarding of this program's own exports.
TwoPasses Plain(DeviceLibrary& lib, const std::wstring& path)
{
    TwoPasses t;
    const double device0 = DeviceSeconds();
    Clock c1;
    const bool down = PlainPass(lib, path, false);
    t.download = c1.Seconds();
    Clock c2;
    const bool back = PlainPass(lib, path, true);
    t.verify = c2.Seconds();
    t.device = DeviceSeconds() - device0;
    t.ok = down && back;
    return t;
}

// Reads the file and hashes it, nothing else: with fingerprints on, a
// download pass cannot be faster than this on any device.
struct HashRun {
    double seconds = 0;
    std::string sha256;
};

HashRun ReadAndHash(const std::wstring& path)
{
    HashRun h;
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
    std::memset(data.get(), 0x5A, kChunk);
    const Clock clock;
    for (unsigned long long done = 0; done < bytes; done += kChunk)
        hash.Update(data.get(), kChunk);
    hash.FinishHex();
    return static_cast<double>(bytes) / clock.Seconds() / 1e6;
}

struct UtilityRun {
    TwoPasses time;
    ImageRun download, verify;
};

UtilityRun Utility(Host& host, const std::wstring& path)
{
    UtilityRun u;
    const double device0 = DeviceSeconds();
    u.download = host.Transfer(path, XFER_USER_DISK, MODE_DOWNLOAD, 0, kBaseSector);
    u.verify = host.Transfer(path, XFER_USER_DISK, MODE_VERIFY, 0, kBaseSector);
    u.time = { u.download.seconds, u.verify.seconds, DeviceSeconds() - device0,
               u.download.result == 1 && u.verify.result == 1 };
    return u;
}

double MBps(unsigned long long bytes, double seconds)
{
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0;
}

void PrintRepaints(const char* pass, const ImageRun& r)
{
    const long bound = r.clientWidth + r.labelChanges + 2;
    const double chunks = static_cast<double>(r.Chunks());
    Say("   %-9s %4ld paints (%ld of them with nothing left to paint) <= %ld = width %ld + %ld label changes + 2: "
        "%s\n             sent by the worker: %ld WM_SETTEXT + %ld WM_PAINT = %.5f per chunk (%.0f chunks);\n"
        "             painting those took the bar %.1f ms while the worker waited\n",
        pass, r.paints, r.emptyPaints, bound, r.clientWidth, r.labelChanges, r.paints <= bound ? "met" : "MISSED",
        r.sentText, r.sentPaint, static_cast<double>(r.sentText + r.sentPaint) / chunks, chunks,
        r.sentPaintSeconds * 1e3);
}

// A simulator loaded fresh for one device folder, released before it goes.
struct LoadedSimulator {
    explicit LoadedSimulator(const devsim::SimDevice& device)
    {
        device.UseForThisProcess();
        module.reset(::LoadLibraryW(devsim::SimulatorDllPath(devsim::Variant::Cdecl).c_str()));
    }
    UniqueModule module;
};

} // namespace

void HostPipeline()
{
    const unsigned long long size = 1ull << 30;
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
    devsim::SimDevice device;
    device.SetSetting(L"log", 0);
    const std::wstring image = device.Folder() + L"\\disk.fsf";
    if (!WriteSparseFile(image, size)) {
        Say("   cannot make the image\n\n");
        return;
    }
    LoadedSimulator sim(device);
    DeviceLibrary timed;
    if (!sim.module || !OpenStorage(sim.module.get()) || !TimeDeviceCalls(sim.module.get()) ||
        !timed.Bind(::GetModuleHandleW(nullptr))) {
        Say("   cannot load or prepare the simulator\n\n");
        return;
    }
    Host host(::GetModuleHandleW(nullptr), 600, 500);

    TwoPasses plain[kRounds];
    HashRun hashed[kRounds];
    UtilityRun utility[kRounds];
    bool ok = true;
    Say("   round  plain loop: total  (device  outside)   read+hash    utility: total  (device  outside)\n");
    for (int i = 0; i < kRounds; ++i) {
        plain[i] = Plain(timed, image);
        hashed[i] = ReadAndHash(image);
        utility[i] = Utility(host, image);
        ok = ok && plain[i].ok && !hashed[i].sha256.empty() && utility[i].time.ok;
        Say("   %d        %8.2f s (%6.2f s %6.2f s)   %8.2f s     %8.2f s (%6.2f s %6.2f s)\n", i + 1,
            plain[i].Total(), plain[i].device, plain[i].Outside(), hashed[i].seconds, utility[i].time.Total(),
            utility[i].time.device, utility[i].time.Outside());
    }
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
    Say("   plain loop %8.0f MB/s %8.0f MB/s %8.0f MB/s\n", MBps(size, bestPlain.download),
        MBps(size, bestPlain.verify), MBps(2 * size, bestPlain.Total()));
    Say("   read+hash  %8.0f MB/s\n", MBps(size, bestHash.seconds));
    Say("   utility    %8.0f MB/s %8.0f MB/s %8.0f MB/s\n", MBps(size, best.time.download),
        MBps(size, best.time.verify), MBps(2 * size, best.time.Total()));
    Say("   hash throughput: CNG SHA-256 alone %.0f MB/s (256 MiB from memory); reading and hashing the file %.0f MB/s\n",
        HashMBps(256ull << 20), MBps(size, bestHash.seconds));
    const bool sameDigest = best.download.sha256 == bestHash.sha256 && !bestHash.sha256.empty();
    Say("   the utility's fingerprint %s the read+hash pass's (%s)\n", sameDigest ? "equals" : "DIFFERS FROM",
        best.download.sha256.empty() ? "none" : best.download.sha256.c_str());
    const double reference = std::max(bestPlain.Total(), bestHash.seconds);
    const double ratio = best.time.Total() / reference;
    Say("   reference: the slower of the plain loop (%.2f s) and read+hash (%.2f s)\n", bestPlain.Total(),
        bestHash.seconds);
    Say("   ratio utility/reference %.3f  (goal <= 1.02: %s)%s\n", ratio, ratio <= 1.02 ? "met" : "MISSED",
        ok ? "" : "   (A TRANSFER OR THE HASH FAILED: figures invalid)");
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
    Say("   the fastest a run can be: %.2f s (those two floors), %.3f of the reference; the utility %.3f of it\n",
        floor, floor / reference, best.time.Total() / floor);
    // The device time is the noisy part on a shared machine; the host's own
    // share shows what the utility adds.
    const auto leastOutside = [&](auto get) {
        double least = get(0);
        for (int i = 1; i < kRounds; ++i)
            least = std::min(least, get(i));
        return least;
    };
    const double plainOutside = leastOutside([&](int i) { return plain[i].Outside(); });
    const double utilityOutside = leastOutside([&](int i) { return utility[i].time.Outside(); });
    const long repaints = best.download.sentPaint + best.verify.sentPaint;
    const double repaint = host.SyncRepaintSeconds(60, kRepaintGapMs);
    Say("   outside device calls (least of the rounds): plain %.2f s = %.1f us per chunk, utility %.2f s = %.1f us\n"
        "   per chunk; difference %.2f s, in which the worker waited for %ld synchronous repaints (%.2f ms each\n"
        "   when asked for from a thread of their own %lu ms apart: %.2f s)\n",
        plainOutside, plainOutside / (2 * chunks) * 1e6, utilityOutside, utilityOutside / (2 * chunks) * 1e6,
        utilityOutside - plainOutside, repaints, repaint * 1e3, kRepaintGapMs, repaints * repaint);

    Say("\n3. Repaints and cross-thread sends per image (the best utility run)\n");
    PrintRepaints("download", best.download);
    PrintRepaints("verify", best.verify);
    Say("\n");
}

namespace {

// Where a run's time outside device calls went, as far as it can be told.
struct Outside {
    double total = 0;
    long slowReads = 0;
    double slowReadSeconds = 0;
    long repaints = 0;   // synchronous, requested by the worker
};

Outside OutsideOf(const UtilityRun& run, double device)
{
    Outside o;
    o.total = run.time.Total() - device;
    for (const ImageRun* r : { &run.download, &run.verify }) {
        o.slowReads += r->slowReads;
        o.slowReadSeconds += r->slowReadSeconds;
        o.repaints += r->sentPaint;
    }
    return o;
}

// A plain ReadFile loop over a sparse file that nobody has read yet: the
// reads that take over a millisecond, and where they fall.
struct ColdReads {
    long reads = 0;
    double seconds = 0;
    double longest = 0;
    std::vector<unsigned long long> at;
};

ColdReads ReadFresh(const std::wstring& path, unsigned long long size)
{
    ColdReads c;
    ChunkBuffer data = NewChunkBuffer();
    if (!data || !WriteSparseFile(path, size))
        return c;
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    for (unsigned long long offset = 0; file;) {
        DWORD got = 0;
        const Clock clock;
        if (!::ReadFile(file.get(), data.get(), kChunk, &got, nullptr) || got == 0)
            break;
        const double seconds = clock.Seconds();
        ++c.reads;
        if (seconds > 1e-3) {
            c.seconds += seconds;
            c.longest = std::max(c.longest, seconds);
            c.at.push_back(offset);
        }
        offset += got;
    }
    // Kept until the device folder goes: its cache stays taken, so that the
    // first board reads into memory nobody has used yet, as this loop did.
    return c;
}

} // namespace

void RealSpeedOverhead()
{
    const unsigned long long size = 256ull << 20;
    const unsigned mbps = 40;
    const double chunks = 2.0 * static_cast<double>(size / kChunk);
    Say("1. Overhead on a real-speed device: a %.0f MiB sparse user disk image, download and verify, the\n"
        "   simulator capped at %u MB/s (about USB 2.0), a run record kept (fingerprints on). Device time is\n"
        "   summed around every entry-point call. The first board reads an image the system has not yet\n"
        "   cached; the plain loop and the next board read it from the cache, as a station does from its\n"
        "   second board on.\n",
        static_cast<double>(size) / kMiB, mbps);
    devsim::SimDevice device;
    device.SetSetting(L"log", 0);
    device.SetSetting(L"throughput_mbps", mbps);
    const std::wstring image = device.Folder() + L"\\disk.fsf";
    if (!WriteSparseFile(image, size)) {
        Say("   cannot make the image\n\n");
        return;
    }
    LoadedSimulator sim(device);
    DeviceLibrary timed;
    if (!sim.module || !OpenStorage(sim.module.get()) || !TimeDeviceCalls(sim.module.get()) ||
        !timed.Bind(::GetModuleHandleW(nullptr))) {
        Say("   cannot load or prepare the simulator\n\n");
        return;
    }
    // This program's own exports forward to the simulator and time each call.
    Host host(::GetModuleHandleW(nullptr), 600, 500);
    // A run asks for a repaint every few tens of milliseconds, each time
    // waking a UI thread that had gone idle: measured so, and back to back.
    const double repaint = host.SyncRepaintSeconds(60, kRepaintGapMs);
    const double repaintBackToBack = host.SyncRepaintSeconds(60, 0);

    auto report = [&](const char* what, double total, double device_s, bool ok) {
        const double ratio = total / device_s;
        Say("   %-11s total %6.2f s, inside device calls %6.2f s, outside %.3f s: ratio %.4f%s\n", what, total,
            device_s, total - device_s, ratio, ok ? "" : "   (A TRANSFER FAILED: figures invalid)");
        return ratio;
    };
    // Whether reading what the system has not cached stalls here, with nothing else running.
    const ColdReads cold = ReadFresh(device.Folder() + L"\\fresh.fsf", size);
    const UtilityRun first = Utility(host, image);
    const double firstDevice = DeviceSeconds();
    const double firstRatio = report("first board", first.time.Total(), firstDevice, first.time.ok);
    TimeDeviceCalls(sim.module.get());
    const TwoPasses plain = Plain(timed, image);
    report("plain loop", plain.Total(), plain.device, plain.ok);
    TimeDeviceCalls(sim.module.get());
    const UtilityRun next = Utility(host, image);
    const double nextDevice = DeviceSeconds();
    const double nextRatio = report("next board", next.time.Total(), nextDevice, next.time.ok);
    const auto goal = [](double r) { return r <= 1.02 ? "met" : "MISSED"; };
    Say("   goal total/device time <= 1.02: first board %s, next board %s\n", goal(firstRatio), goal(nextRatio));
    Say("   fingerprint of the download pass: %s\n", next.download.sha256.empty() ? "NONE" : next.download.sha256.c_str());
    // The simulator sleeps to its cap and overshoots where the machine is busy,
    // which flatters the ratio: the same host time over an exact 40 MB/s device.
    const double nominal = 2.0 * static_cast<double>(size) / (mbps * 1e6);
    Say("   an exact %u MB/s would take %.2f s inside the device: with the next board's %.3f s outside, %.4f\n", mbps,
        nominal, next.time.Total() - nextDevice, (nominal + next.time.Total() - nextDevice) / nominal);

    // The worker waits outside device calls for a piece the reader has not
    // yet read, and for each repaint of the bar it asks for.
    const Outside o1 = OutsideOf(first, firstDevice), o2 = OutsideOf(next, nextDevice);
    Say("   where the time outside device calls went          first board       next board\n");
    Say("     file reads over 1 ms (%4ld / %4ld reads)   %3ld, %.3f s      %3ld, %.3f s\n", first.download.reads +
        first.verify.reads, next.download.reads + next.verify.reads, o1.slowReads, o1.slowReadSeconds, o2.slowReads,
        o2.slowReadSeconds);
    Say("       of the download pass, apart in the file      %5.1f MiB         %5.1f MiB\n",
        MeanSpacing(first.download.slowReadAt) / kMiB, MeanSpacing(next.download.slowReadAt) / kMiB);
    Say("     synchronous repaints at %.2f ms each       %3ld, %.3f s      %3ld, %.3f s\n", repaint * 1e3,
        o1.repaints, o1.repaints * repaint, o2.repaints, o2.repaints * repaint);
    Say("       (asked for from a thread of their own %lu ms apart; back to back %.2f ms each)\n", kRepaintGapMs,
        repaintBackToBack * 1e3);
    const double rest1 = o1.total - o1.slowReadSeconds - o1.repaints * repaint;
    const double rest2 = o2.total - o2.slowReadSeconds - o2.repaints * repaint;
    Say("     the rest, per chunk                            %5.1f us          %5.1f us   (plain loop %.1f us,\n"
        "                                                                                  its file reads included)\n",
        rest1 / chunks * 1e6, rest2 / chunks * 1e6, plain.Outside() / chunks * 1e6);
    Say("   before the first board, a plain ReadFile loop over another fresh %.0f MiB sparse file, nothing else\n"
        "   running: %zu of %ld reads over 1 ms, %.3f s in all, the longest %.1f ms, %.1f MiB apart in the file\n",
        static_cast<double>(size) / kMiB, cold.at.size(), cold.reads, cold.seconds, cold.longest * 1e3,
        MeanSpacing(cold.at) / kMiB);
    Say("\n3. Repaints and cross-thread sends per image (the next board)\n");
    PrintRepaints("download", next.download);
    PrintRepaints("verify", next.verify);
    Say("\n");
}

} // namespace bench
