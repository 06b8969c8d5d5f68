// PLACEHOLDER (to be replaced by the real transfer): lets the tree link.
#include "dialog/smpl_kelvanedlg.h"
int CSmpl_KelvaneDlg::TransferImage(const wchar_t*, int, int, DWORD, DWORD) { return 0; }
