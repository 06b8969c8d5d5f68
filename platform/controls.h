// Standard control classes: attached to dialog items, no behaviour of their own.
#pragma once
#include "platform/wnd.h"

class CButton : public CWnd {
protected:
    DECLARE_MESSAGE_MAP()
};
class CProgressCtrl : public CWnd {
protected:
    DECLARE_MESSAGE_MAP()
};
