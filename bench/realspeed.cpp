// Section 1: the utility on a device capped at about USB 2.0 speed, beside the
// plain loop, in alternated rounds: the first board reads an image that was
// written and then dropped from the Linux page cache, the next board the same
// image cached. And the measurement the read-ahead's depth is sized by: what
// each depth would have made the worker wait on the reads of the dropped image.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include "bench/clock.h"
#include "bench/evict.h"
#include "bench/passes.h"
#include "bench/sections.h"
#include "bench/timeddevice.h"
#include "engine/chunkbuffer.h"
#include "engine/readahead.h"
#include "platform/sha256.h"

namespace bench {

namespace {

constexpr unsigned kMbps = 40;
constexpr int kRounds = 5;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGoalMargin = 0.005;
const unsigned kDepths[] = { 3, 8, 16, 32, 48, 64, 96, 127 };
constexpr size_t kDepthCount = sizeof kDepths / sizeof kDepths[0];

// Every byte written, none of it a hole, as an image a line keeps.
bool WriteImage(const std::wstring& path, unsigned long long size)
{
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    const std::vector<unsigned char> block = devsim::Pattern(1u << 20, 77);
    for (unsigned long long done = 0; done < size; done += block.size()) {
        const DWORD n = static_cast<DWORD>(std::min<unsigned long long>(block.size(), size - done));
        DWORD wrote = 0;
        if (!::WriteFile(file.get(), block.data(), n, &wrote, nullptr) || wrote != n)
            return false;
    }
    return ::FlushFileBuffers(file.get()) != FALSE;
}

// Reads and hashes the file piece by piece, as the reader of a download pass
// does, nothing else running: how long each piece took.
std::vector<double> ReadTrace(const std::wstring& path)
{
    std::vector<double> trace;
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ChunkBuffer data = NewChunkBuffer();
    Sha256 hash;
    if (!file || !data || !hash)
        return trace;
    for (;;) {
        const Clock clock;
        DWORD got = 0;
        if (!::ReadFile(file.get(), data.get(), kTransferChunk, &got, nullptr) || got == 0)
            break;
        hash.Update(data.get(), got);
        trace.push_back(clock.Seconds());
    }
    return trace;
}

// How long a transfer's worker would wait for pieces on a device that takes
// chunkSeconds a chunk, were its reads to take as long as in trace, with the
// reader at most depth pieces ahead. Piece i goes into the slot of piece
// i - depth - 1, free once the worker has taken piece i - depth; it is read
// after piece i - 1. The worker takes piece i once the device is done with
// piece i - 1 and piece i is there. The first piece is read while the device
// is being opened, and not counted.
double WorkerWait(const std::vector<double>& trace, unsigned depth, double chunkSeconds)
{
    std::vector<double> taken(trace.size());
    double ready = 0, deviceFree = 0, wait = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        double begin = ready;
        if (i > depth)
            begin = std::max(begin, taken[i - depth]);
        ready = begin + trace[i];
        if (i == 0)
            deviceFree = ready;
        wait += std::max(0.0, ready - deviceFree);
        taken[i] = std::max(deviceFree, ready);
        deviceFree = taken[i] + chunkSeconds;
    }
    return wait;
}

struct Spread {
    double median = 0, least = 0, most = 0;
};

Spread SpreadOf(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.least = v.front();
    s.most = v.back();
    return s;
}

double Ratio(const TwoPasses& t)
{
    return t.device > 0 ? t.Total() / t.device : 0;
}

} // namespace

void RealSpeedOverhead()
{
    const unsigned long long size = 256ull << 20;
    const double chunkSeconds = kTransferChunk / (kMbps * 1e6);
    Say("1. Overhead on a real-speed device: a %.0f MiB user disk image, every byte written, download and\n"
        "   verify, the simulator capped at %u MB/s (about USB 2.0), a run record kept (fingerprints on).\n"
        "   Ratio: total time over the time inside device calls (summed around every entry-point call).\n"
        "   First board: the image was just dropped from the Linux page cache (fsync, then posix_fadvise\n"
        "   POSIX_FADV_DONTNEED from the Linux side), as for the first board of the day. Next board: the same\n"
        "   image, cached by the run before. The plain loop: the same reads and device calls one after another.\n"
        "   %d rounds; within a round the plain loop and the utility alternate which goes first.\n",
        static_cast<double>(size) / kMiB, kMbps, kRounds);
    devsim::SimDevice device;
    device.SetSetting(L"log", 0);
    device.SetSetting(L"throughput_mbps", kMbps);
    const std::wstring image = device.Folder() + L"\\disk.fsf";
    if (!WriteImage(image, size)) {
        Say("   cannot write the image\n\n");
        return;
    }
    LoadedSimulator sim(device);
    DeviceLibrary timed;
    if (!OpenTimedStorage(sim, timed)) {
        Say("   cannot load or prepare the simulator\n\n");
        return;
    }
    // This program's own exports forward to the simulator and time each call.
    Host host(::GetModuleHandleW(nullptr), 600, 500);

    std::vector<double> plainFirst, utilityFirst, plainNext, utilityNext;
    std::vector<double> waits[kDepthCount];
    std::vector<double> slowReads, slowSeconds, longest, spacing, readerSlow;
    long long mostLeftCached = 0;
    bool ok = true;
    UtilityRun last;
    Say("   round  goes first   first board: plain  utility   next board: plain  utility   first board's reader:\n"
        "                                                                                    reads over 1 ms\n");
    for (int round = 0; round < kRounds; ++round) {
        const bool utilityLeads = round % 2 == 1;
        // The measurement the depth is sized by, on the image just dropped.
        long long left = -1;
        if (!EvictFromCache(image, &left) || left < 0) {
            Say("   cannot drop the image from the page cache (python3, fincore from the Linux side)\n\n");
            return;
        }
        mostLeftCached = std::max(mostLeftCached, left);
        const std::vector<double> trace = ReadTrace(image);
        std::vector<unsigned long long> at;
        double slow = 0;
        for (size_t i = 0; i < trace.size(); ++i) {
            if (trace[i] > 1e-3) {
                at.push_back(i * kTransferChunk);
                slow += trace[i];
            }
        }
        slowReads.push_back(static_cast<double>(at.size()));
        slowSeconds.push_back(slow);
        longest.push_back(trace.empty() ? 0 : *std::max_element(trace.begin(), trace.end()));
        spacing.push_back(MeanSpacing(at));
        for (size_t d = 0; d < kDepthCount; ++d)
            waits[d].push_back(WorkerWait(trace, kDepths[d], chunkSeconds));

        double ratios[4] = {};   // plain first, utility first, plain next, utility next
        long readerSlowReads = 0;
        for (int board = 0; board < 2; ++board) {
            for (int k = 0; k < 2; ++k) {
                const bool utility = (k == 0) == utilityLeads;
                if (board == 0) {
                    long long stayed = -1;
                    ok = EvictFromCache(image, &stayed) && stayed >= 0 && ok;
                    mostLeftCached = std::max(mostLeftCached, stayed);
                }
                if (utility) {
                    last = Utility(host, image);
                    ok = ok && last.time.ok;
                    ratios[2 * board + 1] = Ratio(last.time);
                    if (board == 0)
                        readerSlowReads = last.download.slowReads + last.verify.slowReads;
                } else {
                    const TwoPasses plain = Plain(timed, image);
                    ok = ok && plain.ok;
                    ratios[2 * board] = Ratio(plain);
                }
            }
        }
        plainFirst.push_back(ratios[0]);
        utilityFirst.push_back(ratios[1]);
        plainNext.push_back(ratios[2]);
        utilityNext.push_back(ratios[3]);
        readerSlow.push_back(static_cast<double>(readerSlowReads));
        Say("   %d      %-12s            %7.4f  %7.4f               %7.4f  %7.4f   %ld\n", round + 1,
            utilityLeads ? "utility" : "plain loop", ratios[0], ratios[1], ratios[2], ratios[3], readerSlowReads);
    }
    if (!ok)
        Say("   A TRANSFER OR A DROP FAILED: figures invalid\n");

    const Spread pf = SpreadOf(plainFirst), uf = SpreadOf(utilityFirst), pn = SpreadOf(plainNext),
                 un = SpreadOf(utilityNext);
    Say("   median (least-most)      first board                             next board\n");
    Say("   plain loop               %.4f (%.4f-%.4f)                 %.4f (%.4f-%.4f)\n", pf.median, pf.least,
        pf.most, pn.median, pn.least, pn.most);
    Say("   utility                  %.4f (%.4f-%.4f)                 %.4f (%.4f-%.4f)\n", uf.median, uf.least,
        uf.most, un.median, un.least, un.most);
    const auto goal = [](const Spread& utility, const Spread& plain) {
        return utility.median <= plain.median + kGoalMargin ? "met" : "MISSED";
    };
    Say("   goal utility <= plain loop + %.3f (medians): first board %.4f vs %.4f: %s; next board %.4f vs %.4f: %s\n",
        kGoalMargin, uf.median, pf.median + kGoalMargin, goal(uf, pf), un.median, pn.median + kGoalMargin,
        goal(un, pn));
    Say("   after each drop at most %lld bytes of the image stayed cached\n", mostLeftCached);

    const Spread sr = SpreadOf(slowReads), ss = SpreadOf(slowSeconds), lg = SpreadOf(longest), sp = SpreadOf(spacing);
    Say("\n   The read-ahead's depth: %u pieces ahead (a ring of %u x 16 KiB = %u KiB). Each round, before the\n"
        "   boards, a plain loop read and hashed the image just dropped, nothing else running:\n",
        ReadAhead::kAhead, ReadAhead::kAhead + 1, (ReadAhead::kAhead + 1) * 16);
    Say("     reads over 1 ms: median %.0f a pass (%.0f-%.0f), %.3f s in all (%.3f-%.3f), the longest %.1f ms\n"
        "     (%.1f-%.1f), %.1f MiB apart in the file\n",
        sr.median, sr.least, sr.most, ss.median, ss.least, ss.most, lg.median * 1e3, lg.least * 1e3, lg.most * 1e3,
        sp.median / kMiB);
    Say("     what the worker would wait for its pieces over a download pass, at an exact %u MB/s (%.3f ms a chunk),\n"
        "     with so many pieces read ahead:\n       ahead ", kMbps, chunkSeconds * 1e3);
    for (unsigned d : kDepths)
        Say("%8u", d);
    Say("\n       median");
    for (const std::vector<double>& w : waits)
        Say("%6.1f ms", SpreadOf(w).median * 1e3);
    Say("\n       worst ");
    for (const std::vector<double>& w : waits)
        Say("%6.1f ms", SpreadOf(w).most * 1e3);
    Say("\n");
    const Spread rs = SpreadOf(readerSlow);
    Say("     in the utility's first boards its reader met a median %.0f reads over 1 ms (%.0f-%.0f)\n", rs.median,
        rs.least, rs.most);

    Say("\n3. Repaints and cross-thread sends per image (the last utility run of section 1)\n");
    PrintRepaints("download", last.download);
    PrintRepaints("verify", last.verify);
    Say("\n");
}

} // namespace bench
