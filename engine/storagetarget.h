// The storage target a run writes its writer image to: the first one selected
// in the sequence's order, NAND, NAND_EraseAll, SPI0, SPI1, SD. The sequence,
// the run's record and the image checks all go by this one order.
#pragma once
#include <optional>
#include "platform/cstring.h"

class CSmpl_KelvaneDlg;

struct StorageTarget {
    int slot;                 // its TargetKind: the slot of m_dwTargetAddress
    const wchar_t* keyword;   // its configuration keyword
    const CString* image;     // its writer image, a member of the dialog
};

// Nothing when no target is selected.
std::optional<StorageTarget> SelectedStorageTarget(const CSmpl_KelvaneDlg& dlg);
