/*
 * Puts a real progress bar on screen and turns what it shows into pixel arrays, to be compared
 * with arrays drawn separately through GDI. Captures and reference drawings both go through one
 * memory bitmap class, so they share a pixel format. PaintRecorder replaces the bar's window
 * procedure, and its hooks run while a paint message is being handled. A recorder must be
 * destroyed before the BarDialog whose bar it watches, because its destructor still uses the
 * window handle.
 */
#include "tests/progress_support.h"
#include <commctrl.h>
#include "platform/dialog.h"
#include "resources/resource.h"
#include <cmath>
#include <cstdlib>

namespace progress_test {

namespace {

// A 32-bit top-down DIB selected into a memory DC: pixels addressable in memory.
class DibSurface {
public:
    DibSurface(int width, int height) : m_width(width), m_height(height)
    {
        BITMAPINFO bi = TopDown32(width, height);
        m_dc = ::CreateCompatibleDC(nullptr);
        m_bmp = ::CreateDIBSection(m_dc, &bi, DIB_RGB_COLORS, &m_bits, nullptr, 0);
        // The DC's first bitmap is kept because a bitmap cannot be deleted while it is selected;
        // the destructor puts the old one back before deleting.
        m_old = ::SelectObject(m_dc, m_bmp);
    }
    ~DibSurface()
    {
        ::SelectObject(m_dc, m_old);
        ::DeleteObject(m_bmp);
        ::DeleteDC(m_dc);
    }
    DibSurface(const DibSurface&) = delete;
    DibSurface& operator=(const DibSurface&) = delete;

    HDC dc() const { return m_dc; }
    // GDI may batch drawing calls, so they are flushed before the bits are read directly;
    // otherwise the latest drawing could be absent.
    Image Read() const
    {
        ::GdiFlush();
        Image img;
        img.width = m_width;
        img.height = m_height;
        img.px.resize(static_cast<size_t>(m_width) * static_cast<size_t>(m_height));
        // Rows of 32-bit pixels need no padding, so the bitmap is one run of width * height DWORDs
        // and a single index covers it.
        const auto* p = static_cast<const DWORD*>(m_bits);
        for (size_t i = 0; i < img.px.size(); ++i)   // 0x00RRGGBB to 0x00BBGGRR
            img.px[i] = RGB((p[i] >> 16) & 0xFF, (p[i] >> 8) & 0xFF, p[i] & 0xFF);
        return img;
    }

private:
    int m_width, m_height;
    HDC m_dc = nullptr;
    HBITMAP m_bmp = nullptr;
    HGDIOBJ m_old = nullptr;
    void* m_bits = nullptr;
};

void Fill(HDC dc, const RECT& rc, COLORREF cr)
{
    HBRUSH b = ::CreateSolidBrush(cr);
    ::FillRect(dc, &rc, b);
    ::DeleteObject(b);
}

INT_PTR CALLBACK PlainDlgProc(HWND, UINT msg, WPARAM, LPARAM)
{
    // TRUE for WM_INITDIALOG lets the system set the default focus; FALSE for the rest leaves them
    // to the dialog manager.
    return msg == WM_INITDIALOG;
}

// The dialog's window as the data exchange needs it, without taking it over.
class DialogHandle : public CWnd {
public:
    explicit DialogHandle(HWND h) { m_hWnd = h; }
    // Cleared before the base destructor runs, so the base no longer holds a window that BarDialog
    // destroys itself.
    ~DialogHandle() override { m_hWnd = nullptr; }
};

} // namespace

Image Capture(HWND hWnd)
{
    ::UpdateWindow(hWnd);
    return CaptureNow(hWnd);
}

Image CaptureScreen(const RECT& r)
{
    DibSurface dib(r.right - r.left, r.bottom - r.top);
    HDC screen = ::GetDC(nullptr);
    ::BitBlt(dib.dc(), 0, 0, r.right - r.left, r.bottom - r.top, screen, r.left, r.top, SRCCOPY);
    ::ReleaseDC(nullptr, screen);
    return dib.Read();
}

Image CaptureNow(HWND hWnd)
{
    RECT rc;
    ::GetClientRect(hWnd, &rc);
    DibSurface dib(rc.right, rc.bottom);
    HDC wdc = ::GetDC(hWnd);
    ::BitBlt(dib.dc(), 0, 0, rc.right, rc.bottom, wdc, 0, 0, SRCCOPY);
    ::ReleaseDC(hWnd, wdc);
    return dib.Read();
}

Image RenderText(int width, int height, const std::wstring& text, COLORREF background, COLORREF textColor)
{
    DibSurface dib(width, height);
    RECT rc{0, 0, width, height};
    Fill(dib.dc(), rc, background);
    // Empty text leaves the plain background, which is how ExpectedBar gets a bar with its text
    // hidden.
    if (!text.empty()) {
        ::SetBkMode(dib.dc(), TRANSPARENT);
        ::SetTextColor(dib.dc(), textColor);
        ::DrawTextW(dib.dc(), text.c_str(), static_cast<int>(text.size()), &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    return dib.Read();
}

Image ExpectedBar(int width, int height, const std::wstring& text, bool textVisible, int edge, const Colors& c)
{
    const std::wstring shown = textVisible ? text : std::wstring();
    // Both drawings lay the text out over the full width, so glyphs fall on the same pixels and
    // one crossing the edge is split by column. With width 300 and edge 150, columns 0 to 149 come
    // from onFill and 150 to 299 from onRest.
    Image onFill = RenderText(width, height, shown, c.fill, c.textOnFill);
    Image onRest = RenderText(width, height, shown, c.background, c.textOnBackground);
    Image out = onRest;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width && x < edge; ++x)
            out.px[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = onFill.at(x, y);
    return out;
}

bool IsBlend(COLORREF c, COLORREF a, COLORREF b)
{
    const int ca[3] = {GetRValue(a), GetGValue(a), GetBValue(a)};
    const int cb[3] = {GetRValue(b), GetGValue(b), GetBValue(b)};
    const int cc[3] = {GetRValue(c), GetGValue(c), GetBValue(c)};
    int k = 0;   // the channel where a and b lie farthest apart fixes the mix
    for (int i = 1; i < 3; ++i)
        if (std::abs(cb[i] - ca[i]) > std::abs(cb[k] - ca[k]))
            k = i;
    // No distance even in the widest channel means a and b are the same colour; this also keeps
    // the division below from dividing by zero.
    if (cb[k] == ca[k])
        return c == a;
    // From white to RGB(0, 128, 0), red fixes the mix: for c = RGB(127, 191, 127), t is 128/255,
    // about 0.502. Green should then be about 191.25, so 191 passes, while 200 would be refused.
    const double t = static_cast<double>(cc[k] - ca[k]) / (cb[k] - ca[k]);
    if (t < 0.0 || t > 1.0)
        return false;
    for (int i = 0; i < 3; ++i)
        if (std::abs(ca[i] + t * (cb[i] - ca[i]) - cc[i]) > 2.5)
            return false;
    return true;
}

// Images of different size give -1, so a test for 0 cannot take them as equal. *where is written
// only when a pixel differs, and the scan goes row by row from the top.
int CountDiff(const Image& a, const Image& b, POINT* where)
{
    if (a.width != b.width || a.height != b.height)
        return -1;
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.at(x, y) != b.at(x, y)) {
                if (n++ == 0 && where)
                    *where = POINT{x, y};
            }
    return n;
}

void Pump()
{
    // Bounded, so that a window that never completes its paint shows up as
    // many paints instead of a hang.
    MSG msg;
    for (int i = 0; i < 1000 && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

namespace {
const wchar_t kRecorderProp[] = L"progress_test.PaintRecorder";
}

PaintRecorder::PaintRecorder(HWND hWnd) : m_hWnd(hWnd)
{
    ::SetPropW(hWnd, kRecorderProp, this);
    // The property is set before the procedure is swapped, since Proc uses the recorder it finds
    // there for every message. The destructor undoes the two in reverse order for the same reason.
    m_prev = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
}

PaintRecorder::~PaintRecorder()
{
    ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_prev));
    ::RemovePropW(m_hWnd, kRecorderProp);
}

LRESULT CALLBACK PaintRecorder::Proc(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp)
{
    auto* self = static_cast<PaintRecorder*>(::GetPropW(hWnd, kRecorderProp));
    if (msg != WM_PAINT)
        return ::CallWindowProcW(self->m_prev, hWnd, msg, wp, lp);
    // Counted on arrival, so both hooks already see this paint in the total.
    ++self->paints;
    if (self->before)
        self->before(hWnd);
    // The earlier procedure may be a special handle and not a plain address, so it has to be
    // called through CallWindowProc.
    LRESULT r = ::CallWindowProcW(self->m_prev, hWnd, msg, wp, lp);
    if (self->after)
        self->after(hWnd);
    return r;
}

BarDialog::BarDialog()
{
    // The bar's window class, as start-up registers it.
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&icc);
    hDlg = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SMPL_KELVANE_DIALOG),
                                nullptr, &PlainDlgProc, 0);
    // On failure hDlg stays null and the bar unattached; tests notice this through Bar().
    if (!hDlg)
        return;
    DialogHandle dlg(hDlg);
    CDataExchange dx(&dlg, FALSE);
    DDX_Control(&dx, IDC_PROGRESS, progress);
    progress.SetTextVisible(TRUE);
    // The highest of a COLORREF's three colour bytes is blue, so this is pure blue.
    progress.SetTextOnBackgroundColor(0xFF0000);
    progress.SetRange(0, 100);
    ::UpdateWindow(hDlg);
    Pump();
}

BarDialog::~BarDialog()
{
    // This runs before the progress member is destroyed; the pump then clears what the closing
    // left in the queue.
    if (hDlg)
        ::DestroyWindow(hDlg);
    Pump();
}

// The explicit invalidation asks for a full repaint even if the size stays the same, and
// UpdateWindow has it done before returning, so a caller can capture at once.
void BarDialog::SetClientSize(int width, int height)
{
    RECT win, client;
    ::GetWindowRect(Bar(), &win);
    ::GetClientRect(Bar(), &client);
    // The border's share of the size: a window 304 wide with a client area of 300 gives 4, so a
    // client width of 120 needs a window of 124.
    const int extraX = (win.right - win.left) - client.right;
    const int extraY = (win.bottom - win.top) - client.bottom;
    // Near the dialog's top-left corner, clear of the button at every size used.
    ::SetWindowPos(Bar(), nullptr, 8, 8, width + extraX, height + extraY, SWP_NOZORDER | SWP_NOACTIVATE);
    ::InvalidateRect(Bar(), nullptr, FALSE);
    ::UpdateWindow(Bar());
}

Colors BarDialog::CurrentColors() const
{
    // The initialiser goes by position, so text over the background must come before text over the
    // fill.
    return Colors{progress.GetFillColor(), progress.GetBackgroundColor(),
                  progress.GetTextOnBackgroundColor(), progress.GetTextOnFillColor()};
}

void BarDialog::SetColors(const Colors& c)
{
    progress.SetFillColor(c.fill);
    progress.SetBackgroundColor(c.background);
    progress.SetTextOnBackgroundColor(c.textOnBackground);
    progress.SetTextOnFillColor(c.textOnFill);
}

BITMAPINFO TopDown32(int width, int height)
{
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so index 0 is the top left pixel, as Image
    // expects.
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return bi;
}

} // namespace progress_test
