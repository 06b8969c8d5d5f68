// Resource identifiers shared by the .rc file and the code.
#pragma once

#define IDD_ABOUTBOX              100
#define IDS_ABOUTBOX              101
#define IDD_SMPL_KELVANE_DIALOG   102
#define IDR_MAINFRAME             128
#define IDD_FINISH                129
#define IDS_CHECKING_IMAGES       300

#define IDC_PROGRESS              1000
#define IDC_RESTORE               1001

#define IDM_ABOUTBOX              0x0010
