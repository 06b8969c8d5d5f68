// 200 transfers in one process, succeeding and failing, keep the process's
// open handles and live GDI objects flat. GetProcessHandleCount and
// GetGuiResources answer 0 under Wine, so handles are counted by probing every
// handle value, and GDI objects by the platform layer's own count; each count
// is first shown to catch a leak planted on purpose.
#include <gtest/gtest.h>
#include "platform/gdi.h"
#include "tests/engine_fixture.h"

using namespace engine_test;

namespace {

// Handle values are multiples of 4 given out lowest first; every value that
// names an open handle of this process answers GetHandleInformation.
long OpenHandles()
{
    long n = 0;
    for (ULONG_PTR value = 4; value < 0x4000; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++n;
    }
    return n;
}

struct Counts {
    long handles = OpenHandles();
    long gdi = GdiCounter::Live();
};

TEST(FaultSweepLeaks, TwoHundredTransfersKeepHandlesAndGdiObjectsFlat)
{
    Rig rig;
    rig.Start(DeviceState::StorageOpen);
    const std::wstring good = rig.sim.WriteImage(L"good.fsf", Pattern(100000, 1));
    const std::wstring other = rig.sim.WriteImage(L"other.fsf", Pattern(100000, 2));
    const std::wstring absent = rig.sim.device.Folder() + L"\\absent.fsf";
    // Written, read back equal, read back different (fails in its first
    // chunk), a file that is not there (fails before any device call).
    auto transfer = [&](int i) {
        const bool verify = i % 4 != 0;
        rig.session->m_nMode = verify ? MODE_VERIFY : MODE_DOWNLOAD;
        const std::wstring& file = i % 4 == 2 ? other : i % 4 == 3 ? absent : good;
        return rig.Transfer(file, XFER_USER_DISK, 0, 0, 384);
    };
    // One round first, so that whatever is made once on first use is made.
    for (int i = 0; i < 4; ++i)
        transfer(i);

    // The counts see one handle and one GDI object kept per transfer.
    {
        const Counts before;
        std::vector<UniqueHandle> keptHandles;
        std::vector<std::unique_ptr<CRgn>> keptRegions;
        for (int i = 0; i < 8; ++i) {
            transfer(i);
            keptHandles.emplace_back(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
            keptRegions.push_back(std::make_unique<CRgn>());
            keptRegions.back()->CreateRectRgn(0, 0, 1, 1);
        }
        const Counts planted;
        EXPECT_EQ(planted.handles - before.handles, 8) << "the handle count misses a planted leak";
        EXPECT_EQ(planted.gdi - before.gdi, 8) << "the GDI count misses a planted leak";
    }

    const Counts before;
    int ok = 0;
    for (int i = 0; i < 200; ++i)
        ok += transfer(i);
    const Counts after;
    EXPECT_EQ(ok, 100) << "the transfers did not go as planned";
    EXPECT_EQ(after.handles, before.handles) << "open handles";
    EXPECT_EQ(after.gdi, before.gdi) << "live GDI objects";
}

} // namespace
