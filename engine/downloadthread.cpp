// PLACEHOLDER (to be replaced by the real sequence): lets the tree link.
#include "dialog/smpl_kelvanedlg.h"
DWORD WINAPI DownloadThreadProc(LPVOID) { return 0; }
