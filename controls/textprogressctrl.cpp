// PLACEHOLDER (to be replaced by the real control): lets the tree link.
#include "controls/textprogressctrl.h"
CMemDC::CMemDC(CDC* pDC) : m_pTargetDC(pDC), m_bOffscreen(FALSE) {}
CMemDC::~CMemDC() = default;
CTextProgressCtrl::CTextProgressCtrl() : m_nPosition(0), m_nStep(1), m_nUpper(100), m_nLower(0), m_bTextVisible(TRUE),
    m_nFilledWidth(-1), m_crFill(0), m_crBackground(0), m_crTextOnBackground(0), m_crTextOnFill(0) {}
CTextProgressCtrl::~CTextProgressCtrl() = default;
void CTextProgressCtrl::SetTextVisible(BOOL v) { m_bTextVisible = v; }
void CTextProgressCtrl::SetRange(int l, int u) { m_nLower = l; m_nUpper = u; }
int CTextProgressCtrl::SetPos(int p) { return m_nPosition.exchange(p); }
int CTextProgressCtrl::OffsetPos(int d) { return SetPos(m_nPosition + d); }
int CTextProgressCtrl::StepIt() { return SetPos(m_nPosition + m_nStep); }
int CTextProgressCtrl::SetStep(int s) { int o = m_nStep; m_nStep = s; return o; }
BOOL CTextProgressCtrl::OnEraseBkgnd(HDC) { return TRUE; }
void CTextProgressCtrl::OnPaint() { Default(); }
void CTextProgressCtrl::OnSize(UINT, int, int) { Default(); }
LRESULT CTextProgressCtrl::OnSetText(WPARAM, LPARAM) { return Default(); }
LRESULT CTextProgressCtrl::OnGetText(WPARAM, LPARAM) { return Default(); }
BEGIN_MESSAGE_MAP(CTextProgressCtrl, CProgressCtrl)
END_MESSAGE_MAP()
