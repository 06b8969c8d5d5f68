// A freshly constructed main dialog object holds the session defaults.
#include <gtest/gtest.h>
#include <memory>
#include "dialog/smpl_kelvanedlg.h"

TEST(SessionDefaults, FreshDialogObject)
{
    auto dlg = std::make_unique<CSmpl_KelvaneDlg>();
    EXPECT_EQ(dlg->m_dwUbpAddress, 0xFFE7A000u);
    // A byte address: 0x30000 / 512 gives sector 384 (0x180), the value the sequence tests expect
    // in their device calls.
    for (DWORD a : dlg->m_dwTargetAddress)
        EXPECT_EQ(a, 0x30000u);
    EXPECT_EQ(dlg->m_hWorker.load(), nullptr);
    EXPECT_FALSE(dlg->m_bFinished.load());
    // Empty means not chosen: an empty m_strSpi0Image skips the writer, while an empty
    // m_strUbpPath ends the run before any device call.
    const CString* paths[] = { &dlg->m_strFsfPath, &dlg->m_strSysDiskPath, &dlg->m_strUbpPath,
                               &dlg->m_strNandImage, &dlg->m_strNandEraseAllImage, &dlg->m_strSdImage,
                               &dlg->m_strSpi0Image, &dlg->m_strSpi1Image };
    for (const CString* p : paths)
        EXPECT_TRUE(p->IsEmpty());
    EXPECT_NE(dlg->m_hIcon, nullptr);
    // No window exists yet, so the values checked above must come from construction alone, not
    // from dialog initialisation.
    EXPECT_EQ(dlg->GetSafeHwnd(), nullptr);
}

TEST(SessionDefaults, EnumerationValues)
{
    // Slot order of the target table: SD before SPI0.
    EXPECT_EQ(NAND, 0); EXPECT_EQ(NAND_EraseAll, 1); EXPECT_EQ(SD, 2); EXPECT_EQ(SPI0, 3);
    EXPECT_EQ(SPI1, 4); EXPECT_EQ(NOR_ROM0, 5); EXPECT_EQ(NOR_ROM2, 7);
    EXPECT_EQ(XFER_USBUBP, 0); EXPECT_EQ(XFER_SYS_DISK, 3);
    EXPECT_EQ(MODE_DOWNLOAD, 1); EXPECT_EQ(MODE_VERIFY, 3);
    // Shared words keep their widths.
    static_assert(sizeof(std::atomic<LONG>) == 4 && sizeof(std::atomic<bool>) == 1, "widths");
    // HANDLE is 4 bytes in a 32-bit build and 8 in a 64-bit one, so no fixed number fits here.
    static_assert(sizeof(std::atomic<HANDLE>) == sizeof(HANDLE), "handle width");
}
