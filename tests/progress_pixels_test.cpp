// What the progress bar shows on a real window, read back from the window's DC
// and compared with references drawn by GDI in the same default font.
#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include "tests/progress_support.h"

using namespace progress_test;

namespace {

int GlyphPixels(const Image& img, COLORREF background)
{
    int n = 0;
    for (COLORREF c : img.px)
        n += c != background;
    return n;
}

} // namespace

TEST(ProgressPixels, FreshBarShowsBlueZeroPercentCentred)
{
    BarDialog d;
    ASSERT_NE(d.Bar(), nullptr);
    const Image shot = Capture(d.Bar());
    ASSERT_GT(shot.width, 100);
    const COLORREF background = ::GetSysColor(COLOR_WINDOW);

    // Background everywhere but the glyphs; the glyphs pure blue, their
    // antialiased edges (if the font has them) mixes of blue and background.
    int glyphs = 0, pureBlue = 0, foreign = 0, minX = INT_MAX, maxX = -1, minY = INT_MAX, maxY = -1;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const COLORREF c = shot.at(x, y);
            if (c == background)
                continue;
            ++glyphs;
            pureBlue += c == 0xFF0000;
            foreign += !IsBlend(c, background, 0xFF0000);
            minX = std::min(minX, x); maxX = std::max(maxX, x);
            minY = std::min(minY, y); maxY = std::max(maxY, y);
        }
    EXPECT_EQ(foreign, 0);
    EXPECT_GT(pureBlue, 10);
    EXPECT_GT(glyphs, 10);

    // Centred: the ink's middle within a pixel and a half of the bar's, and
    // the ink inside the text cell centred vertically.
    EXPECT_LE(std::abs((minX + maxX + 1) - shot.width), 3) << minX << ".." << maxX << " of " << shot.width;
    HDC screen = ::CreateCompatibleDC(nullptr);
    SIZE cell{};
    ::GetTextExtentPoint32W(screen, L"0%", 2, &cell);
    ::DeleteDC(screen);
    const int top = (shot.height - cell.cy) / 2;
    EXPECT_GE(minY, top);
    EXPECT_LT(maxY, top + cell.cy);

    // And the glyphs are those of "0%" in the surface's default font.
    const Image expected = ExpectedBar(shot.width, shot.height, L"0%", true, 0, d.CurrentColors());
    POINT at{};
    EXPECT_EQ(CountDiff(shot, expected, &at), 0) << "first at " << at.x << "," << at.y;
}

TEST(ProgressPixels, PositionsShowTruncatedFillAndPercentage)
{
    struct Case {
        int lower, upper;
        int clientWidth;
        int position;
        bool textVisible;
        const wchar_t* text;   // what must be written
        int edge;              // columns of fill
    };
    // The fraction is a double and both the fill and the percentage truncate:
    // 29/100 of 200 columns is 57.99999... so 57, and it reads 28%.
    const Case cases[] = {
        {0, 100, 200, 29, true, L"28%", 57},
        {0, 100, 200, 57, true, L"56%", 113},
        {0, 100, 200, 58, true, L"57%", 115},
        {0, 100, 300, 50, true, L"50%", 150},     // half of an even width
        {0, 100, 301, 50, true, L"50%", 150},     // truncated half of an odd one
        {0, 100, 301, 100, true, L"100%", 301},
        {0, 100, 300, 150, true, L"150%", 300},   // above the range: all fill
        {0, 100, 300, -50, true, L"-50%", 0},     // below it: no fill
        {0, 1000, 300, -5, true, L"0%", 0},       // -0.5% truncates to 0
        {0, 100, 300, 43, false, L"", 129},       // no text at all
    };
    BarDialog d;
    ASSERT_NE(d.Bar(), nullptr);
    RECT rc;
    ::GetClientRect(d.Bar(), &rc);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "position " << c.position << " of " << c.lower << ".." << c.upper
                                          << ", width " << c.clientWidth);
        d.SetClientSize(c.clientWidth, rc.bottom);
        d.progress.SetRange(c.lower, c.upper);
        d.progress.SetTextVisible(c.textVisible ? TRUE : FALSE);
        d.progress.SetPos(c.position);
        ::InvalidateRect(d.Bar(), nullptr, FALSE);   // a range alone shows only at the next paint
        const Image shot = Capture(d.Bar());
        ASSERT_EQ(shot.width, c.clientWidth);

        const Image expected = ExpectedBar(shot.width, shot.height, c.text, c.textVisible, c.edge, d.CurrentColors());
        POINT at{};
        EXPECT_EQ(CountDiff(shot, expected, &at), 0) << "first at " << at.x << "," << at.y;
        // The reference must be able to tell texts apart: it has glyphs.
        if (c.textVisible) {
            EXPECT_GT(GlyphPixels(RenderText(shot.width, shot.height, c.text, 0, 0xFFFFFF), 0), 10);
        }
    }
}

TEST(ProgressPixels, LabelSplitsAtTheFillEdge)
{
    BarDialog d;
    ASSERT_NE(d.Bar(), nullptr);
    const Colors colors{RGB(0, 128, 0), RGB(255, 255, 255), 0xFF0000, RGB(255, 255, 0)};
    d.SetColors(colors);
    const std::wstring label = L"Downloading Writer Image file...";
    ::SetWindowTextW(d.Bar(), label.c_str());
    RECT rc;
    ::GetClientRect(d.Bar(), &rc);
    const int width = rc.right, height = rc.bottom;

    // A position whose edge runs through glyph ink on both sides of it, so a
    // clip off by one column would show.
    const Image ink = RenderText(width, height, label, 0, 0xFFFFFF);
    auto inkAt = [&](int x) { for (int y = 0; y < height; ++y) if (ink.at(x, y)) return true; return false; };
    int position = -1, edge = 0;
    for (int p = 35; p <= 65 && position < 0; ++p) {
        const int e = static_cast<int>(width * (p / 100.0));
        if (inkAt(e - 1) && inkAt(e)) { position = p; edge = e; }
    }
    ASSERT_GE(position, 0) << "no position puts the edge through the label";

    d.progress.SetPos(position);
    const Image shot = Capture(d.Bar());
    // Left of the edge only fill and text-on-fill (and their mixes at glyph
    // edges), right of it only background and text-on-background.
    int onFill = 0, onRest = 0, wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const COLORREF c = shot.at(x, y);
            if (x < edge) {
                onFill += c == colors.textOnFill;
                wrong += !IsBlend(c, colors.fill, colors.textOnFill);
            } else {
                onRest += c == colors.textOnBackground;
                wrong += !IsBlend(c, colors.background, colors.textOnBackground);
            }
        }
    EXPECT_EQ(wrong, 0) << "edge at column " << edge;
    EXPECT_GT(onFill, 10);
    EXPECT_GT(onRest, 10);
    const Image expected = ExpectedBar(width, height, label, true, edge, colors);
    POINT at{};
    EXPECT_EQ(CountDiff(shot, expected, &at), 0) << "first at " << at.x << "," << at.y;
}

TEST(ProgressPixels, PartialRepaintMatchesFullRepaint)
{
    BarDialog d;
    ASSERT_NE(d.Bar(), nullptr);
    ::SetWindowTextW(d.Bar(), L"Verifying User Disk...");
    d.progress.SetPos(43);
    const Image full = Capture(d.Bar());
    const int edge = static_cast<int>(full.width * 0.43);

    // Scribble over the window, then have only a piece across the edge and
    // the text repainted: that piece must come back exactly, the rest not.
    const COLORREF scribble = RGB(12, 34, 56);
    HDC wdc = ::GetDC(d.Bar());
    RECT all{0, 0, full.width, full.height};
    HBRUSH brush = ::CreateSolidBrush(scribble);
    ::FillRect(wdc, &all, brush);
    ::DeleteObject(brush);
    ::ReleaseDC(d.Bar(), wdc);

    const RECT part{edge - 17, 3, edge + 23, full.height - 2};
    PaintRecorder rec(d.Bar());
    RECT clip{};
    rec.before = [&](HWND h) { ::GetUpdateRect(h, &clip, FALSE); };
    ::InvalidateRect(d.Bar(), &part, FALSE);
    const Image shot = Capture(d.Bar());
    EXPECT_EQ(rec.paints, 1);
    EXPECT_TRUE(::EqualRect(&clip, &part));

    int inside = 0, outside = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const POINT pt{x, y};
            if (::PtInRect(&part, pt))
                inside += shot.at(x, y) != full.at(x, y);
            else
                outside += shot.at(x, y) != scribble;
        }
    EXPECT_EQ(inside, 0);
    EXPECT_EQ(outside, 0);
}
