/*
 * Picks the dialog's target by the first flag equal to 1: with m_bSpi0 and m_bSd both set, SPI0
 * wins. The image pointer refers into dlg, which must outlive the result.
 */
#include "engine/storagetarget.h"
#include "dialog/smpl_kelvanedlg.h"

std::optional<StorageTarget> SelectedStorageTarget(const CSmpl_KelvaneDlg& dlg)
{
    if (dlg.m_bNand == 1) return StorageTarget{ NAND, L"NAND", &dlg.m_strNandImage };
    if (dlg.m_bNandEraseAll == 1) return StorageTarget{ NAND_EraseAll, L"NAND_EraseAll", &dlg.m_strNandEraseAllImage };
    if (dlg.m_bSpi0 == 1) return StorageTarget{ SPI0, L"SPI0", &dlg.m_strSpi0Image };
    if (dlg.m_bSpi1 == 1) return StorageTarget{ SPI1, L"SPI1", &dlg.m_strSpi1Image };
    if (dlg.m_bSd == 1) return StorageTarget{ SD, L"SD", &dlg.m_strSdImage };
    return std::nullopt;
}
