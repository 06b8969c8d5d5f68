// CTextProgressCtrl: a progress bar that draws itself, fill and rest in two
// colours and one centred line of text (the label, or else the percentage)
// drawn twice, clipped to each part in its own colour, composed off-screen
// (platform/memdc.h) so nothing flickers. On request the bar posts each change
// of its percentage to a window.
#pragma once
#include <atomic>
#include "platform/controls.h"
#include "platform/gdi.h"

class CTextProgressCtrl : public CProgressCtrl {
public:
    CTextProgressCtrl();
    ~CTextProgressCtrl() override;

    // As a run's bar is shown: text visible, blue over the unfilled part,
    // range 0 to 100.
    void SetUpForRun()
    {
        SetTextVisible(TRUE);
        SetTextOnBackgroundColor(0xFF0000);
        SetRange(0, 100);
    }

    void SetFillColor(COLORREF cr) { m_crFill = cr; }
    void SetBackgroundColor(COLORREF cr) { m_crBackground = cr; }
    void SetTextOnBackgroundColor(COLORREF cr) { m_crTextOnBackground = cr; }
    void SetTextOnFillColor(COLORREF cr) { m_crTextOnFill = cr; }
    COLORREF GetFillColor() const { return m_crFill; }
    COLORREF GetBackgroundColor() const { return m_crBackground; }
    COLORREF GetTextOnBackgroundColor() const { return m_crTextOnBackground; }
    COLORREF GetTextOnFillColor() const { return m_crTextOnFill; }

    void SetTextVisible(BOOL visible);
    void SetRange(int lower, int upper);
    int SetPos(int pos);
    int OffsetPos(int delta);
    int StepIt();
    int SetStep(int step);
    int GetPos() const { return m_nPosition.load(); }
    // Opt-in: from now on every change of the percentage the bar shows is
    // posted to hWnd as msg, the percentage in wParam. Posted, never sent:
    // SetPos runs on the worker. Set before a worker starts.
    void NotifyPercentTo(HWND hWnd, UINT msg);

protected:
    BOOL OnEraseBkgnd(HDC hdc);
    void OnPaint();
    void OnSize(UINT type, int cx, int cy);
    LRESULT OnSetText(WPARAM wParam, LPARAM lParam);
    LRESULT OnGetText(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

    // The fraction of the range that position covers; only for lower < upper
    // or lower > upper (an empty range has none).
    double Fraction(int position) const;
    void NotifyPercent(double fraction);

    // Position and filled width are written by the worker's SetPos and read by
    // the UI thread's paint and resize: one atomic word each.
    std::atomic<int> m_nPosition;
    int m_nStep;
    int m_nUpper;
    int m_nLower;
    CString m_strLabel;
    BOOL m_bTextVisible;
    std::atomic<int> m_nFilledWidth;
    COLORREF m_crFill;
    COLORREF m_crBackground;
    COLORREF m_crTextOnBackground;
    COLORREF m_crTextOnFill;

    HWND m_hNotify = nullptr;
    UINT m_nNotifyMsg = 0;
    std::atomic<int> m_nNotifiedPercent;   // the last percentage posted
};
