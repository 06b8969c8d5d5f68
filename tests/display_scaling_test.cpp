// The real executable at a display scaling other than 100 %, looked at on the
// X screen: tests/display_scaling.sh runs these in a Wine prefix of its own
// whose LogPixels is the DPI named in KV_DISPLAY_DPI, in a Wine virtual desktop
// (it draws title bars and minimised windows), and answers each line
// "SHOT name" with the screen in KV_DISPLAY_SHOTS\name.png and name.ppm.
// Elsewhere they are skipped.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "resources/resource.h"
#include "station.h"
#include "tests/product_texts.h"
#include "tests/progress_support.h"
#include "tests/station_window_kit.h"
#include "station/verdictpanel.h"
#include <cmath>
#include <functional>

using namespace station;
using namespace product_text;
using progress_test::Image;

namespace {

const DWORD kWindowMs = 20000;
const DWORD kRunMs = 60000;

std::wstring Env(const wchar_t* name)
{
    wchar_t value[512] = {};
    const DWORD n = ::GetEnvironmentVariableW(name, value, 512);
    return n > 0 && n < 512 ? std::wstring(value, n) : std::wstring();
}

// A binary PPM (P6, 8 bits a channel) as pixels; empty when unreadable.
Image ReadPpm(const std::wstring& path)
{
    Image img;
    FILE* f = ::_wfopen(path.c_str(), L"rb");
    if (!f)
        return img;
    int width = 0, height = 0, maxval = 0;
    if (std::fscanf(f, "P6 %d %d %d", &width, &height, &maxval) == 3 && maxval == 255 && std::fgetc(f) != EOF
        && width > 0 && height > 0) {
        std::string rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, '\0');
        if (std::fread(&rgb[0], 1, rgb.size(), f) == rgb.size()) {
            img.width = width;
            img.height = height;
            img.px.resize(rgb.size() / 3);
            for (size_t i = 0; i < img.px.size(); ++i)
                img.px[i] = RGB(static_cast<BYTE>(rgb[3 * i]), static_cast<BYTE>(rgb[3 * i + 1]),
                                static_cast<BYTE>(rgb[3 * i + 2]));
        }
    }
    std::fclose(f);
    return img;
}

// A small window in the screen's top right corner, in a colour of this
// process's own: a capture that does not show it is of another screen (two
// runs that shared an X display), and no pixel of it may be judged.
class ScreenMark {
public:
    ScreenMark()
    {
        m_colour = RGB(0x20 + (::GetCurrentProcessId() & 0x7F), 0x5A, 0xA0 + (::GetCurrentProcessId() >> 7 & 0x3F));
        WNDCLASSW wc{};
        wc.lpfnWndProc = &::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KvScreenMark";
        wc.hbrBackground = ::CreateSolidBrush(m_colour);
        ::RegisterClassW(&wc);
        m_at = POINT{ ::GetSystemMetrics(SM_CXSCREEN) - kSize, 0 };
        m_hWnd = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"KvScreenMark", L"", WS_POPUP,
                                   m_at.x, m_at.y, kSize, kSize, nullptr, nullptr, wc.hInstance, nullptr);
        ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
    }
    ~ScreenMark() { ::DestroyWindow(m_hWnd); }
    // Painted now, before the screen is taken.
    void Show() const
    {
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        ::GdiFlush();
    }
    bool SeenIn(const Image& shot) const
    {
        for (int y = m_at.y + 2; y < m_at.y + kSize - 2; ++y)
            for (int x = m_at.x + 2; x < m_at.x + kSize - 2; ++x)
                if (shot.at(x, y) != m_colour)
                    return false;
        return true;
    }

private:
    static constexpr int kSize = 12;
    COLORREF m_colour;
    POINT m_at{};
    HWND m_hWnd = nullptr;
};

// The whole X screen as the script took it, kept for people to look at;
// empty, with a failure, when it is not this test's screen.
Image Shot(const char* name)
{
    static const ScreenMark mark;
    mark.Show();
    std::printf("SHOT %s\n", name);
    std::fflush(stdout);
    const std::wstring ppm = Env(L"KV_DISPLAY_SHOTS") + L"\\" + std::wstring(name, name + std::strlen(name)) + L".ppm";
    if (!WaitFor([&] { return ::GetFileAttributesW(ppm.c_str()) != INVALID_FILE_ATTRIBUTES; }, 60000))
        return Image();
    Image shot = ReadPpm(ppm);
    if (shot.width > 0 && !mark.SeenIn(shot)) {
        ADD_FAILURE() << "the screenshot " << name << " does not show this test's screen";
        return Image();
    }
    return shot;
}

// The part of a screenshot within r (screen coordinates).
Image Crop(const Image& screen, const RECT& r)
{
    Image out;
    out.width = r.right - r.left;
    out.height = r.bottom - r.top;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            out.px.push_back(screen.at(x, y));
    return out;
}

RECT ClientOnScreen(HWND hWnd)
{
    RECT rc{};
    ::GetClientRect(hWnd, &rc);
    ::MapWindowPoints(hWnd, nullptr, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// A window's rectangle in its parent's client coordinates.
RECT InParent(HWND child)
{
    RECT rc{};
    ::GetWindowRect(child, &rc);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

std::string Describe(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " x "
           + std::to_string(r.bottom - r.top);
}

INT_PTR CALLBACK PlainDialogProc(HWND, UINT msg, WPARAM, LPARAM)
{
    return msg == WM_INITDIALOG;
}

// Dialog units to pixels as this DPI lays out the product's templates (all in
// "MS Shell Dlg" 8 points): through a hidden dialog of the outcome template.
class DialogUnits {
public:
    DialogUnits()
        : m_hDlg(::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_FINISH), nullptr,
                                      &PlainDialogProc, 0))
    {
    }
    ~DialogUnits() { if (m_hDlg) ::DestroyWindow(m_hDlg); }
    DialogUnits(const DialogUnits&) = delete;
    DialogUnits& operator=(const DialogUnits&) = delete;

    // A control's rectangle: position and size are each scaled, as the
    // dialog manager does it (not the two edges).
    RECT Map(int x, int y, int cx, int cy) const
    {
        RECT rc{ x, y, cx, cy };
        ::MapDialogRect(m_hDlg, &rc);
        return RECT{ rc.left, rc.top, rc.left + rc.right, rc.top + rc.bottom };
    }
    // The height of the templates' font in pixels.
    LONG FontHeight() const
    {
        LOGFONTW lf{};
        ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(m_hDlg, WM_GETFONT, 0, 0)), sizeof lf, &lf);
        return lf.lfHeight;
    }

private:
    HWND m_hDlg;
};

// Pixels of a screenshot within r that are none of the allowed colours.
int Foreign(const Image& shot, const RECT& r, std::initializer_list<COLORREF> allowed)
{
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            n += std::find(allowed.begin(), allowed.end(), shot.at(x, y)) == allowed.end();
    return n;
}

// The box around the pixels of the icon's own colours (package, pins, arrow:
// see resources/make_icon.py) within r; empty when there are none.
RECT IconInk(const Image& shot, const RECT& r)
{
    const COLORREF ink[] = { RGB(40, 48, 60), RGB(170, 170, 180), RGB(20, 140, 230) };
    RECT box{ INT_MAX, INT_MAX, INT_MIN, INT_MIN };
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (std::find(std::begin(ink), std::end(ink), shot.at(x, y)) != std::end(ink)) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    return box.left == INT_MAX ? RECT{} : box;
}

bool Inside(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right
           && inner.bottom <= outer.bottom && inner.right > inner.left && inner.bottom > inner.top;
}

class DisplayScaling : public testing::Test {
protected:
    void SetUp() override
    {
        const std::wstring dpi = Env(L"KV_DISPLAY_DPI");
        if (dpi.empty())
            GTEST_SKIP() << "run by tests/display_scaling.sh, in a prefix of its own per DPI";
        HDC screen = ::GetDC(nullptr);
        m_dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
        ::ReleaseDC(nullptr, screen);
        ASSERT_EQ(m_dpi, std::wcstol(dpi.c_str(), nullptr, 10)) << "the prefix does not run at the DPI asked for";
        // The templates' font grows with the DPI, and their layout with it.
        ASSERT_EQ(m_units.FontHeight(), -::MulDiv(8, m_dpi, 72));
    }

    // A station for a whole run: loader 40,000 bytes, writer ten chunks, disk 40,000.
    std::unique_ptr<Process> Start(Station& st, unsigned programFailAt)
    {
        st.InstallProduct();
        st.InstallSimulator();
        st.LayOutImages(PatternBytes(40000, 1), PatternBytes(10 * 16384, 2), PatternBytes(40000, 3));
        if (programFailAt)
            st.Device().SetSetting(L"program_fail_at", programFailAt);
        std::unique_ptr<Process> proc = st.Launch();
        m_dlg = proc ? proc->WaitWindow(kTitle, kWindowMs) : nullptr;
        return proc;
    }

    int m_dpi = 0;
    DialogUnits m_units;
    HWND m_dlg = nullptr;
};

// The main dialog stopped by a failed writer chunk at 40 %: laid out from its
// template at this DPI; on the screen the bar fills its whole client area,
// its fill edge at 40 % of the width, the status text centred and legible in
// both colours, exactly as GDI draws it here; button and bar inside the dialog.
// Minimised, the dialog's caption shows its icon at this DPI's small size.
TEST_F(DisplayScaling, MainDialogBarAndMinimisedIcon)
{
    Station st;
    std::unique_ptr<Process> proc = Start(st, 3 + 5);   // the loader's three chunks, then the writer's fifth
    ASSERT_NE(m_dlg, nullptr) << "the main dialog did not open";
    HWND bar = ::GetDlgItem(m_dlg, IDC_PROGRESS);
    HWND button = ::GetDlgItem(m_dlg, IDC_RESTORE);
    ::PostMessageW(button, BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return TextOf(bar) == kWriterFail; }, kRunMs)) << "bar: " << testing::PrintToString(TextOf(bar));
    ::Sleep(500);

    // Laid out from the template at this DPI, nothing moved or resized since.
    RECT client{};
    ::GetClientRect(m_dlg, &client);
    EXPECT_EQ(Describe(client), Describe(m_units.Map(0, 0, 295, 76)));
    EXPECT_EQ(Describe(InParent(bar)), Describe(m_units.Map(33, 23, 231, 14)));
    EXPECT_EQ(Describe(InParent(button)), Describe(m_units.Map(93, 46, 110, 14)));

    const Image screen = Shot("main-dialog");
    ASSERT_GT(screen.width, 0) << "no screenshot";
    const RECT dlgArea = ClientOnScreen(m_dlg);
    const RECT barArea = ClientOnScreen(bar);
    RECT buttonArea{};
    ::GetWindowRect(button, &buttonArea);
    ASSERT_TRUE(Inside(barArea, dlgArea) && Inside(buttonArea, dlgArea) && Inside(dlgArea, RECT{ 0, 0, screen.width, screen.height }))
        << "dialog " << Describe(dlgArea) << ", bar " << Describe(barArea) << ", button " << Describe(buttonArea);

    // Around bar and button only the dialog's face: nothing drawn outside them.
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    int strays = 0;
    for (int y = dlgArea.top; y < dlgArea.bottom; ++y)
        for (int x = dlgArea.left; x < dlgArea.right; ++x) {
            const POINT pt{ x, y };
            if (!::PtInRect(&barArea, pt) && !::PtInRect(&buttonArea, pt))
                strays += screen.at(x, y) != face;
        }
    EXPECT_EQ(strays, 0) << "pixels other than the dialog's face outside the bar and the button";
    const Image buttonShot = Crop(screen, buttonArea);
    EXPECT_GT(std::count(buttonShot.px.begin(), buttonShot.px.end(), ::GetSysColor(COLOR_BTNTEXT)), 20)
        << "the button's label is not drawn";

    // The bar: fill and rest split at 40 % of the width, the text over both.
    const Image shot = Crop(screen, barArea);
    const int edge = shot.width * 40 / 100;
    const progress_test::Colors colors{ ::GetSysColor(COLOR_HIGHLIGHT), ::GetSysColor(COLOR_WINDOW), 0xFF0000,
                                        ::GetSysColor(COLOR_WINDOW) };
    EXPECT_EQ(shot.at(edge - 1, 0), colors.fill) << "the fill does not reach column " << edge - 1;
    EXPECT_EQ(shot.at(edge, 0), colors.background) << "the fill goes past column " << edge - 1;
    EXPECT_EQ(shot.at(0, shot.height - 1), colors.fill);
    EXPECT_EQ(shot.at(shot.width - 1, shot.height - 1), colors.background);
    int onFill = 0, onRest = 0, top = INT_MAX, bottom = -1, left = INT_MAX, right = -1;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const COLORREF c = shot.at(x, y);
            if (c == (x < edge ? colors.fill : colors.background))
                continue;
            onFill += x < edge && c == colors.textOnFill;
            onRest += x >= edge && c == colors.textOnBackground;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            left = std::min(left, x);
            right = std::max(right, x);
        }
    EXPECT_GT(onFill, 20) << "no text in its colour over the fill";
    EXPECT_GT(onRest, 20) << "no text in its colour over the rest";
    // Legible: glyphs the height of a good part of the bar, none cut off.
    EXPECT_GE(bottom - top + 1, shot.height * 2 / 5) << "text " << bottom - top + 1 << " of " << shot.height << " pixels high";
    EXPECT_GT(top, 0);
    EXPECT_LT(bottom, shot.height - 1);
    EXPECT_GT(left, 0);
    EXPECT_LT(right, shot.width - 1);
    // And exactly what GDI draws here with the same default font, centred.
    const Image expected = progress_test::ExpectedBar(shot.width, shot.height, kWriterFail, true, edge, colors);
    POINT at{};
    EXPECT_EQ(progress_test::CountDiff(shot, expected, &at), 0) << "first at " << at.x << "," << at.y;

    // Minimised: the caption that stands for the window carries the icon,
    // scaled to this DPI's small icon (the pins span 38 of its 48 pixels).
    ::PostMessageW(m_dlg, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(WaitFor([&] { return ::IsIconic(m_dlg) != FALSE; }, kWindowMs));
    ::Sleep(500);
    RECT minimised{};
    ::GetWindowRect(m_dlg, &minimised);
    const Image iconic = Shot("minimised");
    ASSERT_TRUE(Inside(minimised, RECT{ 0, 0, iconic.width, iconic.height })) << Describe(minimised);
    const RECT icon = IconInk(iconic, minimised);
    const int small = ::GetSystemMetrics(SM_CXSMICON);
    EXPECT_NEAR(icon.right - icon.left, small * 38 / 48, 2) << "icon at " << Describe(icon) << ", small icons " << small;
    EXPECT_NEAR(icon.bottom - icon.top, small * 38 / 48, 2) << "icon at " << Describe(icon) << ", small icons " << small;
    EXPECT_LT(icon.left - minimised.left, small) << "not at the caption's start: " << Describe(icon);

    // Back, and ended as an operator ends a run that stopped early.
    ::PostMessageW(m_dlg, WM_SYSCOMMAND, SC_RESTORE, 0);
    ::PostMessageW(m_dlg, WM_CLOSE, 0, 0);
    HWND box = proc->WaitWindow(kQuestionCaption, kWindowMs);
    ASSERT_NE(box, nullptr);
    PressButton(box, L"&Yes");
    EXPECT_TRUE(proc->WaitExit(kWindowMs));
}

// The About box and the outcome dialog, laid out from their templates at this
// DPI with everything inside them; the About box's icon drawn at this DPI's
// icon size.
TEST_F(DisplayScaling, AboutAndOutcomeDialogs)
{
    Station st;
    std::unique_ptr<Process> proc = Start(st, 0);
    ASSERT_NE(m_dlg, nullptr) << "the main dialog did not open";

    ::PostMessageW(m_dlg, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND about = proc->WaitWindow(L"About Smpl_Kelvane", kWindowMs);
    ASSERT_NE(about, nullptr);
    ::Sleep(500);
    RECT client{};
    ::GetClientRect(about, &client);
    EXPECT_EQ(Describe(client), Describe(m_units.Map(0, 0, 235, 55)));
    const std::vector<HWND> items = Children(about);
    ASSERT_EQ(items.size(), 4u);
    // An icon control takes the size of its icon: this DPI's.
    const RECT iconCell = m_units.Map(11, 17, 20, 20);
    EXPECT_EQ(Describe(InParent(items[0])),
              Describe(RECT{ iconCell.left, iconCell.top, iconCell.left + ::GetSystemMetrics(SM_CXICON),
                             iconCell.top + ::GetSystemMetrics(SM_CYICON) }));
    EXPECT_EQ(Describe(InParent(items[1])), Describe(m_units.Map(40, 10, 119, 8)));
    EXPECT_EQ(Describe(InParent(items[2])), Describe(m_units.Map(40, 25, 119, 8)));
    EXPECT_EQ(Describe(InParent(items[3])), Describe(m_units.Map(178, 7, 50, 16)));

    const Image aboutShot = Shot("about");
    ASSERT_GT(aboutShot.width, 0) << "no screenshot";
    const RECT aboutArea = ClientOnScreen(about);
    for (HWND item : items) {
        RECT r{};
        ::GetWindowRect(item, &r);
        EXPECT_TRUE(Inside(r, aboutArea)) << Describe(r) << " outside " << Describe(aboutArea);
    }
    RECT iconArea{};
    ::GetWindowRect(items[0], &iconArea);
    const RECT icon = IconInk(aboutShot, iconArea);
    const int big = ::GetSystemMetrics(SM_CXICON);
    EXPECT_NEAR(icon.right - icon.left, big * 38 / 48, 2) << "icon at " << Describe(icon) << ", icons " << big;
    EXPECT_NEAR(icon.bottom - icon.top, big * 38 / 48, 2) << "icon at " << Describe(icon) << ", icons " << big;
    ::PostMessageW(::GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(about); }, kWindowMs));

    ::PostMessageW(::GetDlgItem(m_dlg, IDC_RESTORE), BM_CLICK, 0, 0);
    HWND outcome = proc->WaitWindow(kSuccessful, kRunMs);
    ASSERT_NE(outcome, nullptr) << "no verdict";
    ::Sleep(500);
    ::GetClientRect(outcome, &client);
    EXPECT_EQ(Describe(client), Describe(m_units.Map(0, 0, 113, 33)));
    HWND done = ::GetDlgItem(outcome, IDOK);
    EXPECT_EQ(Describe(InParent(done)), Describe(m_units.Map(7, 7, 100, 22)));

    const Image verdictShot = Shot("verdict");
    ASSERT_GT(verdictShot.width, 0) << "no screenshot";
    const RECT outcomeArea = ClientOnScreen(outcome);
    RECT doneArea{};
    ::GetWindowRect(done, &doneArea);
    ASSERT_TRUE(Inside(doneArea, outcomeArea)) << Describe(doneArea) << " outside " << Describe(outcomeArea);
    const Image doneShot = Crop(verdictShot, doneArea);
    EXPECT_GT(std::count(doneShot.px.begin(), doneShot.px.end(), ::GetSysColor(COLOR_BTNTEXT)), 20)
        << "the button's label is not drawn";
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    EXPECT_EQ(Foreign(verdictShot, RECT{ outcomeArea.left, outcomeArea.top, outcomeArea.right, doneArea.top }, { face }), 0)
        << "something drawn above the button";
    EXPECT_EQ(Foreign(verdictShot, RECT{ outcomeArea.left, doneArea.bottom, outcomeArea.right, outcomeArea.bottom }, { face }), 0)
        << "something drawn below the button";

    PressButton(outcome, L"&Done");
    EXPECT_TRUE(proc->WaitExit(kWindowMs)) << "the main dialog did not close itself";
}

// The relative luminance of a colour, as contrast ratios are computed.
double Luminance(COLORREF c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(GetRValue(c)) + 0.7152 * channel(GetGValue(c)) + 0.0722 * channel(GetBValue(c));
}

double Contrast(COLORREF a, COLORREF b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The station window's verdict in each state, at this DPI: the panel at least
// a quarter of the window's height, on its colour; its text in its own
// colour at a contrast of at least 4.5:1; the state word at least 48 pixels
// high at 96 DPI, scaled with the DPI. Kept as station-STATE screenshots.
TEST_F(DisplayScaling, StationWindowStates)
{
    StationOp op;
    ASSERT_TRUE(op.Open(20, 20)) << "the station window did not open";
    struct Step {
        const char* shot;
        CVerdictPanel::State state;
        const wchar_t* word;
        std::function<bool()> act;
    };
    const Step steps[] = {
        { "station-ready", CVerdictPanel::State::Ready, L"READY", [] { return true; } },
        { "station-check-serial", CVerdictPanel::State::CheckSerial, L"CHECK SERIAL",
          [&] { return op.Scan(L"SN-12"); } },
        { "station-pass", CVerdictPanel::State::Pass, L"PASS", [&] { return op.Scan(L"SN-0042"); } },
        { "station-fail", CVerdictPanel::State::Fail, L"FAIL",
          [&] { op.st.Device().SetSetting(L"corrupt_read_at", 2); return op.Scan(L"SN-0043"); } },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shot);
        ASSERT_TRUE(step.act());
        ASSERT_TRUE(op.PanelSays(step.word)) << testing::PrintToString(op.Panel());
        ASSERT_TRUE(op.PanelColourIs(CVerdictPanel::Background(step.state)));
        const Image screen = Shot(step.shot);
        ASSERT_GT(screen.width, 0) << "no screenshot";

        RECT panel{}, frame{};
        ::GetWindowRect(op.panel, &panel);
        ::GetWindowRect(op.wnd, &frame);
        EXPECT_GE((panel.bottom - panel.top) * 4, frame.bottom - frame.top) << "the panel is less than a quarter of the window";
        EXPECT_TRUE(Inside(panel, RECT{ 0, 0, screen.width, screen.height })) << "the panel is not on the screen";
        const Image shot = Crop(screen, panel);
        const COLORREF background = CVerdictPanel::Background(step.state);
        const COLORREF text = CVerdictPanel::Foreground(step.state);
        EXPECT_GE(Contrast(background, text), 4.5);
        // The word: the first band of rows that hold the text's own colour.
        int first = -1, last = -1;
        for (int y = 0; y < shot.height; ++y) {
            bool inked = false;
            for (int x = 0; x < shot.width && !inked; ++x)
                inked = shot.at(x, y) == text;
            if (inked && first < 0)
                first = y;
            if (inked)
                last = y;
            else if (first >= 0)
                break;
        }
        ASSERT_GE(first, 0) << "no text in the panel's colour";
        EXPECT_GE(last - first + 1, ::MulDiv(48, m_dpi, 96)) << "the state word is " << last - first + 1 << " px high";
        // No colour on the panel that is neither its own nor between the two (anti-aliasing).
        EXPECT_EQ(Foreign(shot, RECT{ 0, 0, shot.width, shot.height }, { background, text }) >
                      shot.width * shot.height / 5,
                  false) << "the panel is not drawn in its two colours";
    }
    EXPECT_TRUE(op.Close());
}

} // namespace
