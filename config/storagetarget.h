// The storage targets and the one a run writes its writer image to: the first
// selected in the sequence's order, NAND, NAND_EraseAll, SPI0, SPI1, SD. The
// sequence, the run's record and the image checks all go by this one order.
#pragma once
#include <optional>
#include "platform/cstring.h"

// Storage targets, in the order of the slots of m_dwTargetAddress; the names
// are the configuration keywords.
enum TargetKind { NAND, NAND_EraseAll, SD, SPI0, SPI1, NOR_ROM0, NOR_ROM1, NOR_ROM2 };

struct StorageTarget {
    TargetKind slot;
    const wchar_t* keyword;   // its configuration keyword
    const CString* image;     // its writer image, a member of the session
};

class SessionConfig;

// Nothing when no target is selected.
std::optional<StorageTarget> SelectedStorageTarget(const SessionConfig& s);

// The writer image of the selected target; with none selected, the SD slot's
// (the last in the order), which is then checked and named.
const CString& SelectedTargetImage(const SessionConfig& s);
