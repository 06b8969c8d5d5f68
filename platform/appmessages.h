// Every WM_APP message this program posts to its own windows, handed out in
// one place so no two share a number. The numbers stay as they are: windows
// and tests post them by name, and a change here would reach every one.
#pragma once
#include <windows.h>

// Posted to the main dialog: start an unattended run; a run's worker ended
// (posted by the worker, to the main dialog or the station window); a journal
// append failed (RunContext::journalError); the unattended run's journal
// probe answered; the verdict was closed (the dialog closes itself).
constexpr UINT WM_KV_AUTOSTART = WM_APP + 1;
constexpr UINT WM_KV_RUNENDED = WM_APP + 2;
constexpr UINT WM_KV_JOURNALERROR = WM_APP + 3;
constexpr UINT WM_KV_AUTOPROBED = WM_APP + 4;
constexpr UINT WM_KV_FINISHED = WM_APP + 5;

// Posted to the main dialog (and the station window): by its bar when the
// percentage it shows changes (wParam the percentage), and by the worker with
// how the run goes (wParam a RunEvent, lParam whether this program was in the
// foreground).
constexpr UINT WM_KV_BAR_PERCENT = WM_APP + 0x40;
constexpr UINT WM_KV_RUN_EVENT = WM_APP + 0x41;

// Posted to the station window: the journal's index is read; images were
// fingerprinted (lParam: an ImageSet*); the journal probe answered (lParam:
// its error text, or null); how the run goes (wParam: a RunEvent, lParam: in
// the foreground). WM_APP + 0x83 is no longer used.
constexpr UINT WM_ST_INDEX_READY = WM_APP + 0x80;
constexpr UINT WM_ST_HASHED = WM_APP + 0x81;
constexpr UINT WM_ST_PROBED = WM_APP + 0x82;
constexpr UINT WM_ST_RUN_EVENT = WM_APP + 0x84;
// Posted to the station window: the shift report was made, or not (lParam: a StationReport*).
constexpr UINT WM_ST_REPORTED = WM_APP + 0x85;
// The outbox was sent to the journal aside: wParam the records appended.
constexpr UINT WM_ST_DELIVERED = WM_APP + 0x86;
// The outbox was sent to the factory's database aside (lParam: a SendOutcome*).
constexpr UINT WM_ST_SENT = WM_APP + 0x87;
// A press's board was looked for in the outbox and the factory's database
// (lParam: the window's PressCheck).
constexpr UINT WM_ST_PRESS_CHECKED = WM_APP + 0x88;
