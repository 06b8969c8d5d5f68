// PLACEHOLDER (to be replaced by the real reading and discovery): lets the tree link.
#include "dialog/smpl_kelvanedlg.h"
void CSmpl_KelvaneDlg::LoadConfiguration() {}
int CSmpl_KelvaneDlg::CollectFiles(const CString&, const wchar_t*, CString*, int) { return 0; }
