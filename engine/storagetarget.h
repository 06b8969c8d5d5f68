// The storage target a run writes its writer image to: the first one selected
// in the sequence's order, NAND, NAND_EraseAll, SPI0, SPI1, SD. The sequence,
// the run's record and the image checks all go by this one order.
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

// Nothing when no target is selected. Read from whatever holds the session's
// members (the main dialog today), so that the engine needs no window's header.
template <class Session>
std::optional<StorageTarget> SelectedStorageTarget(const Session& s)
{
    if (s.m_bNand == 1) return StorageTarget{ NAND, L"NAND", &s.m_strNandImage };
    if (s.m_bNandEraseAll == 1) return StorageTarget{ NAND_EraseAll, L"NAND_EraseAll", &s.m_strNandEraseAllImage };
    if (s.m_bSpi0 == 1) return StorageTarget{ SPI0, L"SPI0", &s.m_strSpi0Image };
    if (s.m_bSpi1 == 1) return StorageTarget{ SPI1, L"SPI1", &s.m_strSpi1Image };
    if (s.m_bSd == 1) return StorageTarget{ SD, L"SD", &s.m_strSdImage };
    return std::nullopt;
}
