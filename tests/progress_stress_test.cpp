// The progress bar over many paints: no GDI object outlives a paint, and a
// worker moving the position while the UI thread paints and resizes never
// gets a picture whose fill and percentage come from different positions.
#include <gtest/gtest.h>
#include <atomic>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>
#include "tests/progress_support.h"

using namespace progress_test;

namespace {

// Growth of the live GDI objects made through the platform layer over a
// number of repaints; plantLeak adds one object per paint that is not
// released until the count has been taken.
long GrowthOverRepaints(BarDialog& d, int repaints, bool plantLeak, int* painted)
{
    PaintRecorder rec(d.Bar());
    std::vector<std::unique_ptr<CRgn>> planted;
    if (plantLeak)
        rec.after = [&](HWND) {
            planted.push_back(std::make_unique<CRgn>());
            planted.back()->CreateRectRgn(0, 0, 1, 1);
        };
    const long before = GdiCounter::Live();
    for (int i = 0; i < repaints; ++i) {
        if (i % 2) {
            d.progress.SetPos(i % 101);   // also the worker's path, which asks for the repaint
            ::UpdateWindow(d.Bar());      // that the UI thread does at its next turn
        } else {
            ::RedrawWindow(d.Bar(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        }
    }
    Pump();
    const long growth = GdiCounter::Live() - before;
    *painted = rec.paints;
    return growth;
}

} // namespace

TEST(ProgressGdi, RepaintsKeepTheLiveObjectCountFlat)
{
    BarDialog d;
    ASSERT_NE(d.Bar(), nullptr);
    // A small bar keeps 10,000 paints quick; the label still runs across
    // the fill edge, so both text passes draw.
    d.SetClientSize(120, 20);
    ::SetWindowTextW(d.Bar(), L"Downloading User Disk file...");
    int painted = 0;

    // The check sees a leak: one planted object per paint shows as that many.
    EXPECT_EQ(GrowthOverRepaints(d, 1000, true, &painted), painted);
    EXPECT_GE(painted, 990);

    const int repaints = 10000;
    EXPECT_EQ(GrowthOverRepaints(d, repaints, false, &painted), 0);
    EXPECT_GE(painted, repaints * 99 / 100);
}

namespace {

// Checks each paint's picture, taken right after the paint on the UI thread:
// the fill must belong to a position 0..100 and the text to that same position.
class PaintChecker {
public:
    PaintChecker(const Colors& colors) : m_colors(colors) {}

    void Check(HWND hWnd)
    {
        const Image shot = CaptureNow(hWnd);
        ++checked;
        int fill = 0;   // row 0 lies above the glyphs
        while (fill < shot.width && shot.at(fill, 0) == m_colors.fill)
            ++fill;
        int position = -1;
        for (int p = 0; p <= 100 && position < 0; ++p)
            if (static_cast<int>(shot.width * (p / 100.0)) == fill)
                position = p;
        if (position < 0) {
            Fail("fill of " + std::to_string(fill) + " columns belongs to no position");
            return;
        }
        seen[static_cast<size_t>(position)] = true;
        const Image expected = ExpectedBar(shot.width, shot.height, Percent(position), true, fill, m_colors);
        if (CountDiff(shot, expected) == 0)
            return;
        std::string which = "none";
        for (int p = 0; p <= 100; ++p)
            if (CountDiff(shot, ExpectedBar(shot.width, shot.height, Percent(p), true, fill, m_colors)) == 0)
                which = std::to_string(p);
        Fail("fill of position " + std::to_string(position) + " (width " + std::to_string(shot.width) +
             ") with the text of position " + which);
    }

    int checked = 0;
    std::vector<bool> seen = std::vector<bool>(101, false);
    std::vector<std::string> failures;

private:
    static std::wstring Percent(int p) { return std::to_wstring(static_cast<int>(p / 100.0 * 100.0)) + L"%"; }
    void Fail(const std::string& what) { if (failures.size() < 10) failures.push_back(what); }
    Colors m_colors;
};

} // namespace

TEST(ProgressThreads, PaintNeverMixesTwoPositions)
{
    BarDialog d;
    ASSERT_NE(d.Bar(), nullptr);
    const Colors colors{RGB(0, 128, 0), RGB(255, 255, 255), 0xFF0000, RGB(255, 255, 0)};
    d.SetColors(colors);
    const int widths[] = {300, 301, 263, 344};
    const int height = 40;
    d.SetClientSize(widths[0], height);

    PaintChecker checker(colors);
    PaintRecorder rec(d.Bar());
    // Every paint draws the whole bar, so each picture is one paint's alone.
    rec.before = [](HWND h) { ::InvalidateRect(h, nullptr, FALSE); };
    rec.after = [&](HWND h) { checker.Check(h); };

    // The worker makes at least kMoves moves, and goes on until the UI thread
    // has resized kResizes times, so a loaded machine that serves the worker
    // first still interleaves both. Its moves never wait for the UI thread, so
    // that comes; a time limit ends it should the UI thread's loop not.
    const int kMoves = 1500, kResizes = 100;
    const ULONGLONG kLimitMs = 60000;
    std::atomic<bool> workerDone{false};
    std::atomic<int> moves{0}, resizes{0};
    std::thread worker([&] {
        std::mt19937 rng(20240611);
        std::uniform_int_distribution<int> pos(0, 100);
        const ULONGLONG until = ::GetTickCount64() + kLimitMs;
        while ((moves < kMoves || resizes < kResizes) && ::GetTickCount64() < until) {
            d.progress.SetPos(pos(rng));
            ++moves;
        }
        workerDone = true;
    });
    std::thread load([&] {   // a third busy thread on two cores: preemption anywhere
        volatile unsigned spin = 0;
        while (!workerDone)
            spin = spin + 1;
    });

    // Resize and repaint from the UI thread for as long as the worker moves;
    // between resizes, one turn of its queue paints what the worker asked for
    // (the worker asks again at once, so a full pump could go on painting).
    while (!workerDone) {
        d.SetClientSize(widths[resizes % 4], height);
        ++resizes;
        MSG msg;
        if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    worker.join();
    load.join();

    std::cout << "[ STATS    ] " << moves.load() << " moves, " << resizes.load() << " resizes, "
              << checker.checked << " paints checked\n";
    std::ostringstream report;
    for (const std::string& f : checker.failures)
        report << f << "\n";
    EXPECT_TRUE(checker.failures.empty()) << report.str();
    EXPECT_GE(resizes.load(), kResizes);   // fails only if the worker ran out of time first
    EXPECT_GT(checker.checked, resizes.load());
    int distinct = 0;
    for (bool s : checker.seen)
        distinct += s;
    EXPECT_GT(distinct, 50);   // the worker's positions did reach the screen
}
