// Finish, the outcome dialog, run as the worker runs it: modal on a thread of
// its own with no owner, operated from this thread.
#include <gtest/gtest.h>
#include "dialog/finish.h"
#include "tests/engine_fixture.h"

using namespace engine_test;

namespace {

enum class Ending { DoneButton, EscapeKey, CloseBox, PostedCancel };

struct FinishCase {
    const char* name;
    bool verifyOk;
    Ending ending;
    INT_PTR code;
};

std::ostream& operator<<(std::ostream& os, const FinishCase& c) { return os << c.name; }

// Polls until the window's title is want (it is set as the dialog paints).
bool TitleBecomes(HWND hWnd, const std::wstring& want)
{
    for (int i = 0; i < 500; ++i) {
        if (WindowText(hWnd) == want)
            return true;
        ::Sleep(10);
    }
    return false;
}

class OutcomeFinish : public testing::TestWithParam<FinishCase> {};

TEST_P(OutcomeFinish, TitleIsTheVerdictAtEveryPaintAndEachEndingEndsIt)
{
    const FinishCase& c = GetParam();
    const std::wstring verdict = c.verifyOk ? kSuccessful : kFailed;
    Finish FinishDlg;
    FinishDlg.m_bVerifyOk = c.verifyOk;
    INT_PTR code = -2;
    UniqueHandle thread = StartThread([&] { code = FinishDlg.DoModal(); });
    const DWORD tid = ::GetThreadId(thread.get());
    // A failed assertion returns early: the dialog's thread must not outlive
    // FinishDlg and code, which it uses.
    struct EndTheDialog {
        HANDLE thread;
        DWORD tid;
        ~EndTheDialog()
        {
            for (int i = 0; i < 50 && ::WaitForSingleObject(thread, 100) == WAIT_TIMEOUT; ++i)
                for (HWND d : DialogsOfThread(tid))
                    ::PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
    } endTheDialog{ thread.get(), tid };

    HWND hDlg = nullptr;
    for (int i = 0; i < 500 && !hDlg; ++i) {
        const std::vector<HWND> dialogs = DialogsOfThread(tid);
        if (!dialogs.empty())
            hDlg = dialogs.front();
        else
            ::Sleep(10);
    }
    ASSERT_NE(hDlg, nullptr) << "the outcome dialog did not appear";
    EXPECT_EQ(::GetWindow(hDlg, GW_OWNER), nullptr);
    EXPECT_TRUE(TitleBecomes(hDlg, verdict)) << "title: " << testing::PrintToString(WindowText(hDlg));

    // Covered and uncovered: the next paint puts the verdict back.
    ::SetWindowTextW(hDlg, L"Finished");
    ::RedrawWindow(hDlg, nullptr, nullptr, RDW_INVALIDATE);
    EXPECT_TRUE(TitleBecomes(hDlg, verdict));

    HWND hDone = ::GetDlgItem(hDlg, IDOK);
    switch (c.ending) {
    case Ending::DoneButton:
        ::PostMessageW(hDone, BM_CLICK, 0, 0);
        break;
    case Ending::EscapeKey:
        ::PostMessageW(hDone, WM_KEYDOWN, VK_ESCAPE, 0);
        break;
    case Ending::CloseBox:
        ::PostMessageW(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    case Ending::PostedCancel:   // how the main dialog's end asks it to close
        ::PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        break;
    }
    ASSERT_EQ(::WaitForSingleObject(thread.get(), 5000), WAIT_OBJECT_0) << "the outcome dialog did not end";
    EXPECT_EQ(code, c.code);
    EXPECT_FALSE(::IsWindow(hDlg));
}

const FinishCase kEndings[] = {
    { "SuccessEndedByDone", true, Ending::DoneButton, IDOK },
    { "FailureEndedByDone", false, Ending::DoneButton, IDOK },
    { "EndedByEscape", true, Ending::EscapeKey, IDCANCEL },
    { "EndedByTheCloseBox", false, Ending::CloseBox, IDCANCEL },
    { "EndedByAPostedCancel", true, Ending::PostedCancel, IDCANCEL },
};

INSTANTIATE_TEST_SUITE_P(Outcome, OutcomeFinish, testing::ValuesIn(kEndings),
                         [](const testing::TestParamInfo<FinishCase>& i) { return std::string(i.param.name); });

} // namespace
