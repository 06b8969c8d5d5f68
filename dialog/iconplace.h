// Where the minimised dialog draws its icon: centred, each coordinate a signed
// division truncating toward zero (a 0 x 0 client area and a 32-pixel icon
// give -15, not -16).
#pragma once
#include <windows.h>

inline POINT MinimizedIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight)
{
    return POINT{ (clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2 };
}
