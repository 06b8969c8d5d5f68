// Helpers for the progress control's tests: the main dialog's bar on a real
// window, pixels read back from it, references drawn by GDI with the same
// default font, and a recorder of the bar's paint messages.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include <vector>
#include "controls/textprogressctrl.h"

namespace progress_test {

// Pixels as COLORREF values (0x00BBGGRR), row by row from the top.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> px;
    COLORREF at(int x, int y) const { return px[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

// The client area of hWnd as it is on screen, read from the window's own DC
// after any pending paint has been done.
Image Capture(HWND hWnd);
// The same without painting first (for use inside a paint hook).
Image CaptureNow(HWND hWnd);
// A rectangle of the screen, in screen coordinates (any process's windows).
Image CaptureScreen(const RECT& r);

// One line of text drawn as the control does (transparent, DT_CENTER |
// DT_VCENTER | DT_SINGLELINE, the memory surface's default font) over a
// solid background of width x height.
Image RenderText(int width, int height, const std::wstring& text, COLORREF background, COLORREF textColor);

// The header of a 32-bit top-down DIB of width x height: pixels row by row
// from the top, one DWORD each.
BITMAPINFO TopDown32(int width, int height);

struct Colors {
    COLORREF fill, background, textOnBackground, textOnFill;
};

// What the bar must show: columns left of edge as the text drawn in
// textOnFill over fill, the others as the text in textOnBackground over the
// background. Built from two unclipped drawings, independently of the
// control's clipping.
Image ExpectedBar(int width, int height, const std::wstring& text, bool textVisible, int edge, const Colors& c);

// Whether c lies on the straight line from a to b (within rounding): the
// default font is antialiased under some systems, so a glyph's edge pixels
// mix the text colour with what lies under it.
bool IsBlend(COLORREF c, COLORREF a, COLORREF b);

// Number of pixels that differ, and the first of them in *where (x, y).
int CountDiff(const Image& a, const Image& b, POINT* where = nullptr);

// Dispatches what is queued for this thread (at most a thousand messages).
void Pump();

// Records the WM_PAINT messages of a window, with optional hooks just before
// and just after the window's own painting (on the UI thread).
class PaintRecorder {
public:
    explicit PaintRecorder(HWND hWnd);
    ~PaintRecorder();
    PaintRecorder(const PaintRecorder&) = delete;
    PaintRecorder& operator=(const PaintRecorder&) = delete;

    int paints = 0;
    std::function<void(HWND)> before;
    std::function<void(HWND)> after;

private:
    static LRESULT CALLBACK Proc(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp);
    HWND m_hWnd;
    WNDPROC m_prev;
};

// The main dialog (template 102) created modelessly, its bar attached to a
// CTextProgressCtrl by the dialog's data exchange and configured as the main
// dialog configures it: text visible, blue text over the rest, range 0..100.
class BarDialog {
public:
    BarDialog();
    ~BarDialog();
    BarDialog(const BarDialog&) = delete;
    BarDialog& operator=(const BarDialog&) = delete;

    HWND Bar() const { return progress.GetSafeHwnd(); }
    // Moves the bar to the dialog's top-left corner and resizes it so that its
    // client area is width x height; then paints it.
    void SetClientSize(int width, int height);
    Colors CurrentColors() const;
    void SetColors(const Colors& c);

    HWND hDlg = nullptr;
    CTextProgressCtrl progress;
};

} // namespace progress_test
