// The progress control's operations and messages: when it repaints, how it
// answers for its text, what it does without a window, and its drawing surface.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "platform/memdc.h"
#include "tests/progress_support.h"

using namespace progress_test;

namespace {

// Paint messages caused by action, once everything it queued has been handled.
template <typename Action>
int PaintsFor(PaintRecorder& rec, HWND hWnd, Action action)
{
    ::UpdateWindow(hWnd);
    Pump();
    const int before = rec.paints;
    action();
    ::UpdateWindow(hWnd);
    Pump();
    return rec.paints - before;
}

} // namespace

TEST(ProgressPaints, RepaintOnlyWhenTheBarChanges)
{
    BarDialog d;
    ASSERT_NE(d.Bar(), nullptr);
    HWND bar = d.Bar();
    CTextProgressCtrl& p = d.progress;
    PaintRecorder rec(bar);
    RECT rc;
    ::GetClientRect(bar, &rc);
    ASSERT_GT(rc.right, 100);

    // Range alone: shown at the next repaint, none of its own.
    EXPECT_EQ(PaintsFor(rec, bar, [&] { p.SetRange(0, 1000); }), 0);
    // Two positions with the same filled width, and one with another.
    const int same = 500, width = static_cast<int>(rc.right * 0.5);
    const int also = same + 1, other = 600;
    ASSERT_EQ(static_cast<int>(rc.right * (also / 1000.0)), width);
    EXPECT_EQ(PaintsFor(rec, bar, [&] { p.SetPos(same); }), 1);   // first SetPos always
    EXPECT_EQ(PaintsFor(rec, bar, [&] { p.SetPos(also); }), 0);
    EXPECT_EQ(PaintsFor(rec, bar, [&] { p.SetPos(other); }), 1);
    EXPECT_EQ(PaintsFor(rec, bar, [&] { p.SetPos(other); }), 0);

    // The same label twice: one repaint; clearing it: one; clearing again: none.
    EXPECT_EQ(PaintsFor(rec, bar, [&] {
        ::SetWindowTextW(bar, L"Downloading OK              ");
        ::UpdateWindow(bar);
        ::SetWindowTextW(bar, L"Downloading OK              ");
    }), 1);
    EXPECT_EQ(PaintsFor(rec, bar, [&] { ::SetWindowTextW(bar, L"downloading ok              "); }), 1);
    EXPECT_EQ(PaintsFor(rec, bar, [&] { ::SendMessageW(bar, WM_SETTEXT, 0, 0); }), 1);
    EXPECT_EQ(PaintsFor(rec, bar, [&] { ::SendMessageW(bar, WM_SETTEXT, 0, 0); }), 0);
    EXPECT_EQ(PaintsFor(rec, bar, [&] { ::SetWindowTextW(bar, L""); }), 0);

    // Text visibility: the stored value again changes nothing.
    EXPECT_EQ(PaintsFor(rec, bar, [&] { p.SetTextVisible(TRUE); }), 0);
    EXPECT_EQ(PaintsFor(rec, bar, [&] { p.SetTextVisible(FALSE); }), 1);
    EXPECT_EQ(PaintsFor(rec, bar, [&] { p.SetTextVisible(FALSE); }), 0);

    // A resize forgets the cached width: the same position repaints again.
    d.SetClientSize(rc.right + 1, rc.bottom);
    d.SetClientSize(rc.right, rc.bottom);
    EXPECT_EQ(PaintsFor(rec, bar, [&] { p.SetPos(other); }), 1);
}

TEST(ProgressPaints, EmptyOrInvertedRangeCompletesThePaintWithoutDrawing)
{
    BarDialog d;
    ASSERT_NE(d.Bar(), nullptr);
    HWND bar = d.Bar();
    PaintRecorder rec(bar);
    const COLORREF scribble = RGB(12, 34, 56);
    for (auto range : { std::pair<int, int>{5, 5}, std::pair<int, int>{10, 0} }) {
        SCOPED_TRACE(range.first);
        d.progress.SetRange(range.first, range.second);
        HDC wdc = ::GetDC(bar);
        RECT all;
        ::GetClientRect(bar, &all);
        HBRUSH brush = ::CreateSolidBrush(scribble);
        ::FillRect(wdc, &all, brush);
        ::DeleteObject(brush);
        ::ReleaseDC(bar, wdc);

        EXPECT_EQ(PaintsFor(rec, bar, [&] { ::InvalidateRect(bar, nullptr, TRUE); }), 1);
        EXPECT_FALSE(::GetUpdateRect(bar, nullptr, FALSE));
        EXPECT_EQ(PaintsFor(rec, bar, [] {}), 0);   // no storm
        const Image shot = Capture(bar);
        int drawn = 0;
        for (COLORREF c : shot.px)
            drawn += c != scribble;
        EXPECT_EQ(drawn, 0);
    }
    // An empty range stores the position without asking for a repaint.
    d.progress.SetRange(5, 5);
    int previous = -2;
    EXPECT_EQ(PaintsFor(rec, bar, [&] { previous = d.progress.SetPos(7); }), 0);
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(d.progress.GetPos(), 7);
}

TEST(ProgressText, GetTextCopiesWithinTheCount)
{
    BarDialog d;
    ASSERT_NE(d.Bar(), nullptr);
    const std::wstring label = L"Downloading OK              ";
    const int length = static_cast<int>(label.size());
    ::SetWindowTextW(d.Bar(), label.c_str());

    struct Case { int count; int copied; };
    const Case cases[] = { {0, 0}, {1, 0}, {5, 4}, {length, length - 1}, {length + 1, length}, {length + 10, length} };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::wstring buf(static_cast<size_t>(length) + 20, L'#');
        const LRESULT r = ::SendMessageW(d.Bar(), WM_GETTEXT, static_cast<WPARAM>(c.count),
                                         reinterpret_cast<LPARAM>(&buf[0]));
        EXPECT_EQ(r, c.copied);
        EXPECT_EQ(buf.substr(0, static_cast<size_t>(c.copied)), label.substr(0, static_cast<size_t>(c.copied)));
        if (c.count > 0) {
            EXPECT_EQ(buf[static_cast<size_t>(c.copied)], L'\0');
        }
        // Nothing written at or beyond the count.
        EXPECT_EQ(buf.find_first_not_of(L'#', static_cast<size_t>(c.count)), std::wstring::npos);
        if (c.count == 0) {
            EXPECT_EQ(buf, std::wstring(buf.size(), L'#'));
        }
    }
    EXPECT_EQ(::SendMessageW(d.Bar(), WM_GETTEXT, 10, 0), 0);   // no buffer
    EXPECT_EQ(::SendMessageW(d.Bar(), WM_GETTEXTLENGTH, 0, 0), length);
    EXPECT_EQ(d.progress.GetWindowText().str(), label);
}

TEST(ProgressControl, WithoutAWindowOnlyStoresWithOneItMoves)
{
    CTextProgressCtrl alone;
    EXPECT_EQ(alone.SetPos(42), -1);
    EXPECT_EQ(alone.StepIt(), -1);
    EXPECT_EQ(alone.GetPos(), 0);
    EXPECT_EQ(alone.GetFillColor(), ::GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(alone.GetBackgroundColor(), ::GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(alone.GetTextOnBackgroundColor(), ::GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(alone.GetTextOnFillColor(), ::GetSysColor(COLOR_WINDOW));

    BarDialog d;
    ASSERT_NE(d.Bar(), nullptr);
    EXPECT_EQ(d.progress.StepIt(), 0);
    EXPECT_EQ(d.progress.GetPos(), 1);
    EXPECT_EQ(d.progress.SetStep(5), 1);
    EXPECT_EQ(d.progress.StepIt(), 1);
    EXPECT_EQ(d.progress.OffsetPos(-6), 6);
    EXPECT_EQ(d.progress.GetPos(), 0);
}

namespace {

// A DIB-backed target surface through the platform's CDC, optionally
// pretending to be a printer's.
class TargetDC : public CDC {
public:
    TargetDC(int width, int height, BOOL printing) : m_width(width), m_height(height)
    {
        BITMAPINFO bi = TopDown32(width, height);
        m_hDC = m_hAttribDC = ::CreateCompatibleDC(nullptr);
        m_bmp = ::CreateDIBSection(m_hDC, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&m_bits), nullptr, 0);
        m_old = ::SelectObject(m_hDC, m_bmp);
        m_bPrinting = printing;
    }
    ~TargetDC() override
    {
        ::SelectObject(m_hDC, m_old);
        ::DeleteObject(m_bmp);
        ::DeleteDC(m_hDC);
        m_hDC = m_hAttribDC = nullptr;
    }
    DWORD Pixel(int x, int y) const { ::GdiFlush(); return m_bits[y * m_width + x] & 0xFFFFFF; }
    int Count(DWORD rgb) const
    {
        int n = 0;
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x)
                n += Pixel(x, y) == rgb;
        return n;
    }

private:
    int m_width, m_height;
    HBITMAP m_bmp = nullptr;
    HGDIOBJ m_old = nullptr;
    DWORD* m_bits = nullptr;
};

} // namespace

TEST(ProgressMemDC, OffscreenComposesTheClipBoxAndCopiesItOnClose)
{
    TargetDC target(40, 30, FALSE);
    HRGN clip = ::CreateRectRgn(10, 5, 25, 20);
    ::SelectClipRgn(target, clip);
    ::DeleteObject(clip);
    const long live = GdiCounter::Live();
    {
        CMemDC dc(&target);
        EXPECT_EQ(GdiCounter::Live(), live + 2);   // its surface and its bitmap
        dc.FillSolidRect(CRect(0, 0, 40, 30), RGB(255, 0, 0));
        EXPECT_EQ(target.Count(0xFF0000), 0);     // nothing shows before the copy
    }
    EXPECT_EQ(GdiCounter::Live(), live);
    EXPECT_EQ(target.Count(0xFF0000), 15 * 15);   // exactly the clip box
    EXPECT_EQ(target.Pixel(10, 5), 0xFF0000u);
    EXPECT_EQ(target.Pixel(24, 19), 0xFF0000u);
    EXPECT_EQ(target.Pixel(9, 5), 0u);
}

TEST(ProgressMemDC, PrintingDrawsStraightOnTheTargetAndLeavesItIntact)
{
    TargetDC target(40, 30, TRUE);
    const HDC hdc = target.GetSafeHdc();
    const long live = GdiCounter::Live();
    {
        CMemDC dc(&target);
        EXPECT_EQ(dc.GetSafeHdc(), hdc);
        EXPECT_TRUE(dc.IsPrinting());
        EXPECT_EQ(GdiCounter::Live(), live);
        dc.FillSolidRect(CRect(0, 0, 8, 30), RGB(0, 0, 255));
        EXPECT_EQ(target.Count(0x0000FF), 8 * 30);
    }
    EXPECT_EQ(::GetObjectType(hdc), static_cast<DWORD>(OBJ_MEMDC));
    target.FillSolidRect(CRect(8, 0, 9, 30), RGB(0, 0, 255));   // still usable
    EXPECT_EQ(target.Count(0x0000FF), 9 * 30);
}

// Asked to, the bar posts each change of the percentage it shows (as the paint
// writes it, truncated) to the window it was given; nothing before it is asked.
TEST(ProgressNotify, PostsEachNewPercentageOnceAsked)
{
    BarDialog d;
    ASSERT_NE(d.Bar(), nullptr);
    CTextProgressCtrl& p = d.progress;
    const UINT msg = WM_APP + 7;
    auto posted = [&] {
        std::vector<int> percents;
        MSG m;
        while (::PeekMessageW(&m, d.hDlg, msg, msg, PM_REMOVE))
            percents.push_back(static_cast<int>(m.wParam));
        return percents;
    };
    p.SetPos(10);
    EXPECT_TRUE(posted().empty()) << "posted without being asked";

    p.NotifyPercentTo(d.hDlg, msg);
    p.SetRange(0, 1000);
    // 1 %, 1 %, 1 %, 2 %, 28 % (29/100 is 28.99...), 2 %, 0 % (-0.5), -2 %.
    for (int pos : { 10, 15, 19, 20, 290, 20, -5, -20 })
        p.SetPos(pos);
    EXPECT_EQ(posted(), (std::vector<int>{ 1, 2, 28, 2, 0, -2 }));
}

namespace {
DWORD WINAPI SetPos60(LPVOID bar)
{
    static_cast<CTextProgressCtrl*>(bar)->SetPos(60);   // 30 columns of 50, from 25
    return 0;
}
}

// The worker's SetPos never waits on the UI thread, neither for the
// notification nor for the repaint of a fill that changes its width: it
// returns while the UI thread does not pump, with the percentage waiting in
// the queue and the bar invalidated; the UI thread's next turn paints the new
// position.
TEST(ProgressNotify, WorkerSetPosWaitsNeitherForTheNotificationNorForThePaint)
{
    BarDialog d;
    ASSERT_NE(d.Bar(), nullptr);
    CTextProgressCtrl& p = d.progress;
    RECT rc;
    ::GetClientRect(d.Bar(), &rc);
    d.SetClientSize(50, rc.bottom);
    const UINT msg = WM_APP + 7;
    p.NotifyPercentTo(d.hDlg, msg);
    p.SetPos(50);
    ::UpdateWindow(d.Bar());
    MSG m;
    while (::PeekMessageW(&m, d.hDlg, msg, msg, PM_REMOVE)) {}
    PaintRecorder rec(d.Bar());

    HANDLE worker = ::CreateThread(nullptr, 0, &SetPos60, &p, 0, nullptr);
    ASSERT_NE(worker, nullptr);
    const DWORD waited = ::WaitForSingleObject(worker, 5000);   // no message pump here
    if (waited != WAIT_OBJECT_0) {
        Pump();
        ::WaitForSingleObject(worker, INFINITE);
    }
    ::CloseHandle(worker);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "SetPos waited on the UI thread";
    EXPECT_EQ(rec.paints, 0);
    EXPECT_TRUE(::GetUpdateRect(d.Bar(), nullptr, FALSE)) << "no repaint was asked for";
    ASSERT_TRUE(::PeekMessageW(&m, d.hDlg, msg, msg, PM_REMOVE)) << "nothing posted";
    EXPECT_EQ(m.wParam, 60u);

    const Image shot = Capture(d.Bar());
    EXPECT_EQ(rec.paints, 1);
    POINT at{};
    EXPECT_EQ(CountDiff(shot, ExpectedBar(shot.width, shot.height, L"60%", true, 30, d.CurrentColors()), &at), 0)
        << "first at " << at.x << "," << at.y;
}

TEST(ProgressMemDCDeathTest, NoTargetStopsNamingTheSource)
{
    EXPECT_DEATH({ CMemDC dc(nullptr); }, "textprogressctrl");
}
