// Start-up as an operator meets it: the real executable in a station folder.
#include <gtest/gtest.h>
#include <algorithm>
#include "station.h"
#include "tests/product_texts.h"

using namespace station;

// Without a usable Kelvane.dll beside the executable: the one message box,
// nothing else, and the process ends once it is answered.
TEST(StartupStation, NoUsableLibraryGivesTheOneMessage)
{
    struct {
        const char* name;
        void (*layOut)(Station& st, Station& cwd);
    } const cases[] = {
        // A library in the folder the program is started from, none beside it.
        { "OnlyInTheCurrentDirectory", [](Station&, Station& cwd) { cwd.InstallSimulator(); } },
        { "NotALibrary", [](Station& st, Station&) { st.WriteFile(L"Kelvane.dll", "this is not a library\r\n"); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station st;
        st.InstallProduct();
        Station cwd;
        c.layOut(st, cwd);

        auto proc = st.Launch(cwd.Folder());
        ASSERT_TRUE(proc);
        HWND box = proc->WaitWindow(L"Error", 20000);
        ASSERT_NE(box, nullptr) << "no message box";
        EXPECT_EQ(MessageBoxText(box), L"Kelvane.dll does not exits");
        EXPECT_TRUE(MessageBoxHasIcon(box));
        // The box is the only window: no dialog, no discovery warnings behind it.
        EXPECT_EQ(TopWindows(proc->Pid()).size(), 1u);
        EXPECT_TRUE(cwd.Device().ReadLog().empty()) << "the library in the current directory was used";

        ASSERT_TRUE(PressButton(box, L"OK"));
        EXPECT_TRUE(proc->WaitExit(10000));
        EXPECT_TRUE(TopWindows(proc->Pid()).empty());
    }
}

TEST(StartupStation, DialogOpensFromNonAsciiFolderAndClosingEndsTheProcess)
{
    Station st;   // its folder name has spaces and non-ASCII letters
    st.InstallProduct();
    st.InstallSimulator();
    st.LayOutImages(PatternBytes(100, 1), PatternBytes(100, 2), PatternBytes(100, 3));
    st.Device().SetSetting(L"log_unload", 1);   // the simulator logs FreeLibrary

    auto proc = st.Launch();
    ASSERT_TRUE(proc);
    HWND dlg = proc->WaitWindow(product_text::kTitle, 20000);
    ASSERT_NE(dlg, nullptr) << "main dialog did not open";
    EXPECT_EQ(TopWindows(proc->Pid()).size(), 1u) << "a warning or another window is up";
    // The library beside the executable is loaded while the dialog is up.
    const std::vector<std::wstring> modules = proc->Modules();
    EXPECT_EQ(std::count_if(modules.begin(), modules.end(),
                            [&](const std::wstring& m) { return ::lstrcmpiW(m.c_str(), st.PathOf(L"Kelvane.dll").c_str()) == 0; }),
              1)
        << modules.size() << " modules";
    HWND button = ::GetDlgItem(dlg, 1001);
    EXPECT_EQ(TextOf(button), L"Restore/Upgrade system");

    // Closing while idle asks nothing and ends the process; the library was
    // released by the program itself, after its dialog was gone.
    ::PostMessageW(dlg, WM_CLOSE, 0, 0);
    ASSERT_TRUE(proc->WaitExit(10000));
    EXPECT_EQ(st.Device().ReadLogLines(), std::vector<std::string>{"Unload 0 -> 0"});
}
