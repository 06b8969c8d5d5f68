// The main dialog where it must be looked at from inside its own process: its
// system menu (another process cannot read it under Wine) and the About box
// reached through it; and where the minimised icon goes.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <cstdlib>
#include <thread>
#include "dialog/iconplace.h"
#include "dialog/smpl_kelvanedlg.h"
#include "station.h"

using namespace station;

namespace {

struct ThreadWindow {
    DWORD tid;
    const wchar_t* title;
    HWND found;
};

BOOL CALLBACK MatchTitle(HWND h, LPARAM lp)
{
    auto* w = reinterpret_cast<ThreadWindow*>(lp);
    if (::IsWindowVisible(h) && TextOf(h) == w->title) {
        w->found = h;
        return FALSE;
    }
    return TRUE;
}

// A visible top-level window of thread tid titled title, or null.
HWND WindowOfThread(DWORD tid, const wchar_t* title)
{
    ThreadWindow w{ tid, title, nullptr };
    ::EnumThreadWindows(tid, &MatchTitle, reinterpret_cast<LPARAM>(&w));
    return w.found;
}

std::wstring MenuText(HMENU menu, int pos)
{
    wchar_t text[128] = {};
    ::GetMenuStringW(menu, static_cast<UINT>(pos), text, 128, MF_BYPOSITION);
    return text;
}

enum class Closing { OkButton, EscKey };

class MainDialogAbout : public testing::TestWithParam<Closing> {};

// The entry is last, after a separator; choosing it opens the About box modal
// to the main dialog, which closes with OK or Esc and leaves the dialog as it was.
TEST_P(MainDialogAbout, LastSystemMenuEntryOpensTheBoxModally)
{
    INITCOMMONCONTROLSEX icc{ sizeof icc, ICC_WIN95_CLASSES };
    ::InitCommonControlsEx(&icc);
    const DWORD ui = ::GetCurrentThreadId();
    CSmpl_KelvaneDlg dlg;

    int items = 0;
    bool separator = false;
    UINT lastId = 0;
    std::wstring lastText, version;
    HWND main = nullptr, about = nullptr, aboutOwner = nullptr;
    bool mainEnabledUnderAbout = true, aboutCentred = false, aboutClosed = false, mainBack = false;

    // The operator, on another thread while this one runs the dialog.
    std::thread op([&] {
        // Beside the test program there are no image folders: the warning is answered.
        WaitFor([&] {
            if (HWND box = WindowOfThread(ui, L"Error"))
                PressButton(box, L"OK");
            main = WindowOfThread(ui, L"Smpl_Kelvane");
            return main != nullptr;
        }, 20000);
        if (!main) {
            ::PostThreadMessageW(ui, WM_QUIT, 0, 0);   // ends DoModal, so the test fails instead of hanging
            return;
        }
        HMENU menu = ::GetSystemMenu(main, FALSE);
        items = ::GetMenuItemCount(menu);
        if (items >= 2) {
            separator = (::GetMenuState(menu, static_cast<UINT>(items - 2), MF_BYPOSITION) & MF_SEPARATOR) != 0;
            lastId = ::GetMenuItemID(menu, items - 1);
            lastText = MenuText(menu, items - 1);
        }

        ::PostMessageW(main, WM_SYSCOMMAND, lastId, 0);
        WaitFor([&] { return (about = WindowOfThread(ui, L"About Smpl_Kelvane")) != nullptr; }, 10000);
        if (about) {
            aboutOwner = ::GetWindow(about, GW_OWNER);
            RECT a{}, m{};
            ::GetWindowRect(about, &a);
            ::GetWindowRect(main, &m);
            aboutCentred = std::abs((a.left + a.right) - (m.left + m.right)) <= 2
                           && std::abs((a.top + a.bottom) - (m.top + m.bottom)) <= 2;
            mainEnabledUnderAbout = ::IsWindowEnabled(main) != FALSE;
            for (HWND c : Children(about))
                if (TextOf(c).rfind(L"Smpl_Kelvane Version", 0) == 0)
                    version = TextOf(c);
            if (GetParam() == Closing::OkButton)
                ::PostMessageW(::GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
            else
                ::PostMessageW(::GetDlgItem(about, IDOK), WM_KEYDOWN, VK_ESCAPE, 0);
            aboutClosed = WaitFor([&] { return !::IsWindow(about); }, 10000);
            mainBack = ::IsWindowVisible(main) && ::IsWindowEnabled(main);
        }
        ::PostMessageW(main, WM_CLOSE, 0, 0);
    });
    const INT_PTR code = dlg.DoModal();
    op.join();

    ASSERT_NE(main, nullptr) << "the dialog did not show";
    EXPECT_TRUE(separator) << "no separator before the last entry";
    EXPECT_EQ(lastId, static_cast<UINT>(0x10));
    EXPECT_EQ(lastText, L"&About Smpl_Kelvane...");
    EXPECT_GT(items, 2) << "the platform's own entries are gone";
    ASSERT_NE(about, nullptr) << "the About entry opened nothing";
    EXPECT_EQ(aboutOwner, main);
    EXPECT_TRUE(aboutCentred) << "the About box is not centred over the main dialog";
    EXPECT_FALSE(mainEnabledUnderAbout) << "the main dialog stayed usable under the About box";
    EXPECT_EQ(version, L"Smpl_Kelvane Version 1.0");
    EXPECT_TRUE(aboutClosed);
    EXPECT_TRUE(mainBack) << "the main dialog did not come back after the About box";
    EXPECT_EQ(code, IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(, MainDialogAbout, testing::Values(Closing::OkButton, Closing::EscKey),
                         [](const testing::TestParamInfo<Closing>& i) {
                             return i.param == Closing::OkButton ? "ClosedWithOk" : "ClosedWithEsc";
                         });

// Centred, each coordinate truncated toward zero: a client area too small for
// the icon gives -15 for a 32-pixel icon, not -16.
TEST(MainDialogIconPlace, CentresAndTruncatesTowardZero)
{
    struct Case { int width, height, icon, x, y; };
    const Case cases[] = {
        { 36, 36, 32, 2, 2 },
        { 35, 36, 32, 2, 2 },
        { 0, 0, 32, -15, -15 },
        { 100, 37, 32, 34, 3 },
        { 1, 0, 16, -7, -7 },
    };
    for (const Case& c : cases) {
        const POINT at = MinimizedIconOrigin(c.width, c.height, c.icon, c.icon);
        EXPECT_EQ(at.x, c.x) << c.width << " x " << c.height << ", icon " << c.icon;
        EXPECT_EQ(at.y, c.y) << c.width << " x " << c.height << ", icon " << c.icon;
    }
}

} // namespace
