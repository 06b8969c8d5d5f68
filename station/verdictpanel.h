// CVerdictPanel: the station window's large, self-drawn verdict, to be read
// from across the bench: a state word (READY, RUNNING, PASS, FAIL, CHECK
// SERIAL, CHECK FILES) on its colour, at least 48 pixels high at 96 DPI and
// scaled with the DPI, a line under it and, smaller, a detail cut with an
// ellipsis when it does not fit; a notice about the board may run along its
// bottom in amber. Every text stands on its background at a
// contrast of at least 4.5:1. The window's own text is what it shows, so
// that tests and screen readers can read it.
#pragma once
#include <string>
#include "platform/gdi.h"
#include "platform/wnd.h"

class CVerdictPanel : public CWnd {
public:
    enum class State { Ready, Running, Pass, Fail, CheckSerial, CheckFiles };

    void Show(State state, const std::wstring& line, const std::wstring& detail = std::wstring());
    // A notice about the board in an amber strip along the bottom, kept
    // through the states until it is set again (empty: none). It ends the
    // window's text.
    void SetNotice(const std::wstring& notice);
    State GetState() const { return m_state; }

    // The colours of a state: background, text.
    static COLORREF Background(State state);
    static COLORREF Foreground(State state);
    // The state word's height in pixels at a DPI (its em height).
    static int WordHeight(int dpi) { return ::MulDiv(72, dpi, 96); }
    // The height that shows the word, its line and the detail whole.
    static int BlockHeight(int dpi) { return WordHeight(dpi) * 5 / 4 + ::MulDiv(30 + 24 + 16, dpi, 96); }

protected:
    void OnPaint();
    BOOL OnEraseBkgnd(HDC) { return TRUE; }
    DECLARE_MESSAGE_MAP()

private:
    // A font of the dialog's face, height pixels tall (em), bold or not.
    void MakeFont(CFont& font, int height, bool bold) const;

    void ShowText();

    State m_state = State::Ready;
    std::wstring m_word, m_line, m_detail, m_notice;
    CFont m_wordFont, m_lineFont, m_detailFont;
    int m_fontDpi = 0;
};
