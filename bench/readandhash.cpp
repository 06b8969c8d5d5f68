// The reference of the pinned-run benchmark (bench/pinned_run.sh): one plain
// pass that reads the given files and hashes them (SHA-256 through CNG),
// 16 KiB at a time, nothing else; its time printed for the script.
#include <windows.h>
#include <cstdio>
#include <memory>
#include "bench/clock.h"
#include "bench/sections.h"
#include "platform/handle.h"
#include "platform/sha256.h"

namespace bench {

int ReadAndHashChild(int count, wchar_t** files)
{
    constexpr DWORD kChunk = 16384;
    std::unique_ptr<BYTE[]> buffer(new BYTE[kChunk]);
    unsigned long long bytes = 0;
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
    std::printf("read+hash %llu bytes %.4f s\n", bytes, clock.Seconds());
    return 0;
}

} // namespace bench
