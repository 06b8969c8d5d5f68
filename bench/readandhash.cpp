// The pinned-run benchmark's processes (bench/pinned_run.sh): its reference,
// one plain pass that reads the given files and hashes them (SHA-256 through
// CNG), 16 KiB at a time, nothing else; and the product's check of a
// station's images alone, without a window. Each prints its time.
#include <windows.h>
#include <cstdio>
#include <memory>
#include "bench/clock.h"
#include "bench/sections.h"
#include "pin/imagecheck.h"
#include "pin/pinnedset.h"
#include "platform/handle.h"
#include "platform/sha256.h"

namespace bench {

namespace {

// The processor time this process has had so far (user and kernel), in
// seconds: what the pass cost, whatever else the machine was doing.
double ProcessorSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    auto seconds = [](const FILETIME& t) {
        return static_cast<double>((ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

} // namespace

int ReadAndHashChild(int count, wchar_t** files)
{
    constexpr DWORD kChunk = 16384;
    std::unique_ptr<BYTE[]> buffer(new BYTE[kChunk]);
    unsigned long long bytes = 0;
    const double cpu0 = ProcessorSeconds();
    const Clock clock;
    for (int i = 0; i < count; ++i) {
        UniqueFile file(::CreateFileW(files[i], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        Sha256 hash;
        if (!file || !hash) {
            std::printf("read+hash: cannot read %ls\n", files[i]);
            return 1;
        }
        for (;;) {
            DWORD got = 0;
            if (!::ReadFile(file.get(), buffer.get(), kChunk, &got, nullptr)) {
                std::printf("read+hash: reading %ls failed\n", files[i]);
                return 1;
            }
            if (got == 0)
                break;
            hash.Update(buffer.get(), got);
            bytes += got;
        }
        if (hash.FinishHex().empty())
            return 1;
    }
    const double seconds = clock.Seconds();
    std::printf("read+hash %llu bytes %.4f s, processor %.4f s\n", bytes, seconds, ProcessorSeconds() - cpu0);
    return 0;
}

int CheckImagesChild(const wchar_t* folder)
{
    const std::wstring dir = std::wstring(folder) + L"\\";
    const Clock clock;
    PinnedSet set;
    if (set.Open(dir) != PinnedSet::State::inForce) {
        std::printf("check: the set is not in force: %ls\n", set.Refusal().box.c_str());
        return 1;
    }
    set.LibraryLoaded();
    set.SettingsRead();
    const double opened = clock.Seconds();
    const double cpu0 = ProcessorSeconds();
    ImageCheck check;
    std::atomic<LONG> cancel{0};
    int updates = 0;
    const ImageCheck::Result result =
        check.Check(set, { dir + L"USBUBP\\loader.bin", dir + L"ImageWriter\\writer.bin", dir + L"output\\disk.fsf" },
                    &cancel, [&](int) { ++updates; });
    if (result != ImageCheck::Result::approved) {
        std::printf("check: refused: %ls\n", check.Refusal().box.c_str());
        return 1;
    }
    const double seconds = clock.Seconds() - opened;
    std::printf("check %.4f s, processor %.4f s (library and usbubp.ini at start %.4f s), %d progress steps\n",
                seconds, ProcessorSeconds() - cpu0, opened, updates);
    return 0;
}

} // namespace bench
