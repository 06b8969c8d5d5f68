// Sections 1 to 3: the utility's transfer of a user disk image (download and
// verify pass) against the simulator, beside a plain loop over the same device
// calls; its share of device time on a real-speed device; what reaches the bar.
#include <malloc.h>
#include <cstring>
#include <memory>
#include "bench/benchhost.h"
#include "bench/clock.h"
#include "bench/sections.h"
#include "bench/timeddevice.h"
#include "devsim/testkit/simdevice.h"
#include "engine/devlib.h"
#include "platform/handle.h"

namespace bench {

namespace {

constexpr DWORD kChunk = 0x4000;
constexpr DWORD kBaseSector = 384;   // SPI0's default start address, 0x30000
constexpr double kMiB = 1024.0 * 1024.0;

struct AlignedFree {
    void operator()(BYTE* p) const { _aligned_free(p); }
};
using Buffer = std::unique_ptr<BYTE, AlignedFree>;

Buffer NewBuffer()
{
    return Buffer(static_cast<BYTE*>(_aligned_malloc(kChunk, 16)));
}

// The same device calls as a transfer of the user disk makes, and the same
// file reads, with nothing shown: the floor that the utility is held to.
bool PlainPass(DeviceLibrary& lib, const std::wstring& path, bool verify)
{
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    Buffer data = NewBuffer();
    Buffer readBack = NewBuffer();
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
    bool ok = false;
    double Total() const { return download + verify; }
};

TwoPasses Plain(HMODULE sim, const std::wstring& path)
{
    DeviceLibrary lib;
    TwoPasses t;
    if (!lib.Bind(sim))
        return t;
    Clock c1;
    const bool down = PlainPass(lib, path, false);
    t.download = c1.Seconds();
    Clock c2;
    const bool back = PlainPass(lib, path, true);
    t.verify = c2.Seconds();
    t.ok = down && back;
    return t;
}

struct UtilityRun {
    TwoPasses time;
    ImageRun download, verify;
};

UtilityRun Utility(Host& host, const std::wstring& path)
{
    UtilityRun u;
    u.download = host.Transfer(path, XFER_USER_DISK, MODE_DOWNLOAD, 0, kBaseSector);
    u.verify = host.Transfer(path, XFER_USER_DISK, MODE_VERIFY, 0, kBaseSector);
    u.time = { u.download.seconds, u.verify.seconds, u.download.result == 1 && u.verify.result == 1 };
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
        "%s\n             sent by the worker: %ld WM_SETTEXT + %ld WM_PAINT = %.5f per chunk (%.0f chunks)\n",
        pass, r.paints, r.emptyPaints, bound, r.clientWidth, r.labelChanges, r.paints <= bound ? "met" : "MISSED",
        r.sentText, r.sentPaint, static_cast<double>(r.sentText + r.sentPaint) / chunks, chunks);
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
    Say("1. Host pipeline: a %.0f MiB sparse user disk image, download pass then verify pass, 16 KiB chunks,\n"
        "   simulator without latency or cap. The utility: TransferImage on a worker with the main dialog\n"
        "   and its progress bar live on this thread. The plain loop: the same file reads and device calls\n"
        "   (read the file, program; read the file, read back, compare), nothing shown. Alternated, best of 2.\n",
        static_cast<double>(size) / kMiB);
    devsim::SimDevice device;
    device.SetSetting(L"log", 0);
    const std::wstring image = device.Folder() + L"\\disk.fsf";
    if (!WriteSparseFile(image, size)) {
        Say("   cannot make the image\n\n");
        return;
    }
    LoadedSimulator sim(device);
    if (!sim.module || !OpenStorage(sim.module.get())) {
        Say("   cannot load or prepare the simulator\n\n");
        return;
    }
    Host host(sim.module.get(), 600, 500);

    TwoPasses plain[2];
    UtilityRun utility[2];
    for (int i = 0; i < 2; ++i) {
        plain[i] = Plain(sim.module.get(), image);
        utility[i] = Utility(host, image);
    }
    const auto bestPlain = plain[0].Total() <= plain[1].Total() ? plain[0] : plain[1];
    const UtilityRun& best = utility[0].time.Total() <= utility[1].time.Total() ? utility[0] : utility[1];
    const bool ok = plain[0].ok && plain[1].ok && utility[0].time.ok && utility[1].time.ok;

    Say("                     download      verify       both    (runs: %.2f s, %.2f s)\n",
        bestPlain.Total(), best.time.Total());
    Say("   plain loop   %8.0f MB/s %8.0f MB/s %8.0f MB/s   (%.2f s and %.2f s)\n", MBps(size, bestPlain.download),
        MBps(size, bestPlain.verify), MBps(2 * size, bestPlain.Total()), plain[0].Total(), plain[1].Total());
    Say("   utility      %8.0f MB/s %8.0f MB/s %8.0f MB/s   (%.2f s and %.2f s)\n", MBps(size, best.time.download),
        MBps(size, best.time.verify), MBps(2 * size, best.time.Total()), utility[0].time.Total(),
        utility[1].time.Total());
    const double ratio = best.time.Total() / bestPlain.Total();
    Say("   ratio utility/plain time %.3f  (goal <= 1.25: %s)%s\n", ratio, ratio <= 1.25 ? "met" : "MISSED",
        ok ? "" : "   (A TRANSFER FAILED: figures invalid)");

    Say("\n3. Repaints and cross-thread sends per image (the same utility run)\n");
    PrintRepaints("download", best.download);
    PrintRepaints("verify", best.verify);
    Say("\n");
}

void RealSpeedOverhead()
{
    const unsigned long long size = 256ull << 20;
    const unsigned mbps = 40;
    Say("2. Overhead on a real-speed device: a %.0f MiB sparse user disk image, download and verify, the\n"
        "   simulator capped at %u MB/s (about USB 2.0). Device time is summed around every entry-point call.\n",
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
    if (!sim.module || !OpenStorage(sim.module.get()) || !TimeDeviceCalls(sim.module.get())) {
        Say("   cannot load or prepare the simulator\n\n");
        return;
    }
    // This program's own exports forward to the simulator and time each call.
    Host host(::GetModuleHandleW(nullptr), 600, 500);
    const UtilityRun run = Utility(host, image);
    const double device_s = DeviceSeconds();
    const double total = run.time.Total();
    Say("   total %.2f s, inside device calls %.2f s, outside %.3f s (%.1f MB/s overall)\n", total, device_s,
        total - device_s, MBps(2 * size, total));
    const double ratio = total / device_s;
    Say("   ratio total/device time %.4f  (goal <= 1.10: %s)%s\n", ratio, ratio <= 1.10 ? "met" : "MISSED",
        run.time.ok ? "" : "   (A TRANSFER FAILED: figures invalid)");
    Say("\n3. Repaints and cross-thread sends per image (the capped run)\n");
    PrintRepaints("download", run.download);
    PrintRepaints("verify", run.verify);
    Say("\n");
}

} // namespace bench
