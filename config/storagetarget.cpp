/*
 * Tests the session's flags in turn; only the value 1 selects, and the NOR slots are never
 * returned. The result points into the session, which must outlive it.
 */
#include "config/storagetarget.h"
#include "config/sessionconfig.h"

std::optional<StorageTarget> SelectedStorageTarget(const SessionConfig& s)
{
    if (s.m_bNand == 1) return StorageTarget{ NAND, L"NAND", &s.m_strNandImage };
    if (s.m_bNandEraseAll == 1) return StorageTarget{ NAND_EraseAll, L"NAND_EraseAll", &s.m_strNandEraseAllImage };
    if (s.m_bSpi0 == 1) return StorageTarget{ SPI0, L"SPI0", &s.m_strSpi0Image };
    if (s.m_bSpi1 == 1) return StorageTarget{ SPI1, L"SPI1", &s.m_strSpi1Image };
    if (s.m_bSd == 1) return StorageTarget{ SD, L"SD", &s.m_strSdImage };
    return std::nullopt;
}

const CString& SelectedTargetImage(const SessionConfig& s)
{
    const std::optional<StorageTarget> target = SelectedStorageTarget(s);
    // Refers to a session member, so it outlives the local target.
    return target ? *target->image : s.m_strSdImage;
}
