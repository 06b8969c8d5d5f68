// CMemDC: composes a paint pass off-screen and copies it to the target in one
// block, so nothing flickers.
#pragma once
#include "platform/gdi.h"

// Lives for one paint pass. Off-screen it owns a memory surface and a bitmap
// as large as the target's clip box; a printing target is drawn on directly
// and its borrowed handles are never released.
class CMemDC : public CDC {
public:
    explicit CMemDC(CDC* pDC);
    ~CMemDC() override;
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

private:
    void Borrow(CDC* pDC);

    CBitmap m_bmpBuffer;
    HGDIOBJ m_pOldBitmap = nullptr;   // selected back before m_bmpBuffer is released
    CDC* m_pTargetDC;
    CRect m_rcBounds;
    BOOL m_bOffscreen = FALSE;
};
