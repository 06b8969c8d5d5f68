// Resource identifiers shared by the .rc file and the code.
#pragma once

// Numbers the dialogs, strings, controls and the one menu command, so that the .rc file and the
// code mean the same thing by a name. Values are grouped by range: station controls from 2000,
// station strings from 2100. The numbers are compiled into both sides, so after a change both have
// to be built again.
#define IDD_ABOUTBOX              100
#define IDS_ABOUTBOX              101
#define IDD_SMPL_KELVANE_DIALOG   102
#define IDR_MAINFRAME             128
#define IDD_FINISH                129
#define IDS_CHECKING_IMAGES       300

// The station window uses these two as well: IDC_PROGRESS is its bar and IDC_RESTORE its start
// button.
#define IDC_PROGRESS              1000
#define IDC_RESTORE               1001

#define IDM_ABOUTBOX              0x0010

// The station window (its texts in the string table).
#define IDD_STATION               2000
#define IDC_STATION_IMAGES        2001
#define IDC_STATION_SERIAL_LABEL  2002
#define IDC_STATION_SERIAL        2003
#define IDC_STATION_BANNER        2004
#define IDC_STATION_VERDICT       2005
#define IDC_STATION_TODAY         2006
#define IDC_STATION_SESSION       2007
#define IDC_STATION_RECENT_LABEL  2008
#define IDC_STATION_RECENT        2009
#define IDC_STATION_PINNED        2010

// Several of these texts are filled in by FormatText from a list of values, so a text and its call
// have to agree on how many there are and in what order.
#define IDS_STATION_CUE           2100
#define IDS_STATION_FINGERPRINTING 2101
#define IDS_STATION_READY         2102
#define IDS_STATION_RUNNING       2103
#define IDS_STATION_PASS          2104
#define IDS_STATION_FAIL          2105
#define IDS_STATION_CHECK_SERIAL  2106
#define IDS_STATION_CHECK_FILES   2107
#define IDS_STATION_ALREADY_OPEN  2108
#define IDS_STATION_CLOSE         2109
#define IDS_STATION_DONE_BEFORE   2110
#define IDS_STATION_BANNER        2111
#define IDS_STATION_TODAY         2112
#define IDS_STATION_SESSION       2113
#define IDS_STATION_NO_SERIAL     2114
#define IDS_STATION_NO_MATCH      2115
#define IDS_STATION_PASSED        2116
#define IDS_STATION_FAILED        2117
#define IDS_STATION_READING       2118
#define IDS_STATION_LIBRARY       2119
#define IDS_STATION_COMBINED      2120
#define IDS_STATION_COL_TIME      2121
#define IDS_STATION_COL_SERIAL    2122
#define IDS_STATION_COL_OUTCOME   2123
#define IDS_STATION_COL_DURATION  2124
#define IDS_STATION_COL_IMAGE     2125
#define IDS_STATION_COL_FILE      2126
#define IDS_STATION_COL_SIZE      2127
#define IDS_STATION_COL_TARGET    2128
#define IDS_STATION_COL_SHA256    2129
// ShowImages lists these three in the order of ImageSlot: loader, writer, disk.
#define IDS_STATION_IMG_LOADER    2130
#define IDS_STATION_IMG_WRITER    2131
#define IDS_STATION_IMG_DISK      2132
#define IDS_STATION_NO_BOARD      2133
#define IDS_STATION_CANCELLED     2134
#define IDS_STATION_NONE          2135
#define IDS_STATION_PINNED_YES    2136
#define IDS_STATION_PINNED_NO     2137

