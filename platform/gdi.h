// GDI wrappers: rectangles, drawing surfaces and the objects selected into them.
// Every GDI object or memory surface created through these classes is counted
// while it lives, so tests can see a leak (GetGuiResources answers 0 under Wine).
#pragma once
#include <windows.h>
#include <atomic>

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& rc) : RECT(rc) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    POINT TopLeft() const { return POINT{left, top}; }
};

// Live count of GDI handles created through this layer (objects and surfaces).
class GdiCounter {
public:
    static long Live() { return s_live.load(); }
    static void Created() { ++s_live; }
    static void Deleted() { --s_live; }
private:
    static std::atomic<long> s_live;
};

class CGdiObject {
public:
    CGdiObject() = default;
    virtual ~CGdiObject() { DeleteObject(); }
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;

    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    BOOL DeleteObject();

protected:
    BOOL Attach(HGDIOBJ h);
    HGDIOBJ m_hObject = nullptr;
};

class CDC;

class CBitmap : public CGdiObject {
public:
    BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};

class CFont : public CGdiObject {
public:
    BOOL CreateFontIndirect(const LOGFONTW* lf) { return Attach(::CreateFontIndirectW(lf)); }
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
};

class CRgn : public CGdiObject {
public:
    BOOL CreateRectRgn(int l, int t, int r, int b) { return Attach(::CreateRectRgn(l, t, r, b)); }
    operator HRGN() const { return static_cast<HRGN>(m_hObject); }
};

// A drawing surface. Owns its HDC only when made by CreateCompatibleDC.
class CDC {
public:
    CDC() = default;
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    HDC GetAttribHdc() const { return m_hAttribDC; }
    operator HDC() const { return m_hDC; }

    BOOL CreateCompatibleDC(CDC* other);
    // Deletes a surface made by CreateCompatibleDC; forgets a borrowed one.
    void DeleteDC();
    BOOL IsPrinting() const { return m_bPrinting; }

    int GetClipBox(LPRECT rc) const { return ::GetClipBox(m_hDC, rc); }
    POINT SetWindowOrg(int x, int y) { POINT old{}; ::SetWindowOrgEx(m_hDC, x, y, &old); return old; }
    // Selects a bitmap; returns the one it replaces as a raw handle to select back.
    HGDIOBJ SelectObject(CGdiObject* obj) { return ::SelectObject(m_hDC, obj->GetSafeHandle()); }
    HGDIOBJ SelectObject(HGDIOBJ h) { return ::SelectObject(m_hDC, h); }
    int SelectClipRgn(CRgn* rgn) { return ::SelectClipRgn(m_hDC, rgn ? static_cast<HRGN>(*rgn) : nullptr); }
    void FillSolidRect(const RECT& rc, COLORREF cr);
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    COLORREF SetTextColor(COLORREF cr) { return ::SetTextColor(m_hDC, cr); }
    int DrawText(const wchar_t* text, int count, LPRECT rc, UINT format)
    { return ::DrawTextW(m_hDC, text, count, rc, format); }
    BOOL BitBlt(int x, int y, int w, int h, CDC* src, int xSrc, int ySrc, DWORD rop)
    { return ::BitBlt(m_hDC, x, y, w, h, src->m_hDC, xSrc, ySrc, rop); }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
    BOOL LPtoDP(LPPOINT pts, int n) const { return ::LPtoDP(m_hDC, pts, n); }
    int SaveDC() { return ::SaveDC(m_hDC); }
    BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }

protected:
    HDC m_hDC = nullptr;          // output surface
    HDC m_hAttribDC = nullptr;    // attribute surface (the same unless borrowed)
    BOOL m_bPrinting = FALSE;
    bool m_bOwned = false;        // made by CreateCompatibleDC: deleted here
};

// The paint pass of one window: BeginPaint on construction, EndPaint on destruction.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(HWND hWnd);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps{};
private:
    HWND m_hWnd;
};
