// The sample usbubp.ini of the operator's package, with the Windows line ends
// it is packed with, read as the program reads it: it gives what its notes say.
// (Wine's reader skips note lines everywhere; Windows returns them inside a
// list section, so the sample keeps none there.)
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "config_station.h"
#include "journal/journalplace.h"

#ifndef KV_SAMPLE_INI
#error "the build passes the sample's path"
#endif

namespace {

std::string ReadWithCrLf(const wchar_t* path)
{
    std::string text, crlf;
    if (FILE* f = _wfopen(path, L"rb")) {
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    for (char c : text) {
        if (c == '\n' && (crlf.empty() || crlf.back() != '\r'))
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

TEST(PackageSample, ReadsAsItsNotesSay)
{
    const std::string ini = ReadWithCrLf(KV_SAMPLE_INI);
    ASSERT_NE(ini.find("[Writer]"), std::string::npos) << "sample not found";
    TempStation station;
    station.Add(L"usbubp.ini", ini);
    station.Add(L"USBUBP\\usbubp.bin", "loader");
    station.Add(L"ImageWriter\\writer.bin", "writer");
    station.Add(L"output\\disk.fsf", "disk");
    OwnedDialog dlg;

    EXPECT_TRUE(LoadStation(dlg, station).empty()) << "a warning for a complete station";

    EXPECT_EQ(dlg->m_dwUbpAddress, 0xFFE7A000u);
    EXPECT_STREQ(dlg->m_szUbpDesc[0], L"USB loader");
    EXPECT_STREQ(dlg->m_szUbpFile[0], L"usbubp.bin");
    ASSERT_EQ(dlg->m_nWriterEntries, 1) << "a note became a writer entry";
    EXPECT_STREQ(dlg->m_szWriterDesc[0], L"SPI0 serial flash");
    EXPECT_STREQ(dlg->m_szWriterAddress[0], L"30000");
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(dlg->m_dwTargetAddress[slot], 0x30000u) << "slot " << slot;
    EXPECT_EQ(dlg->m_bSpi0, 1);

    // A station set up from the package keeps a journal, in logs beside the program.
    const JournalPlace place = ReadJournalPlace(station.Folder() + L"usbubp.ini", station.Folder());
    EXPECT_TRUE(place.kept);
    EXPECT_EQ(place.folder, station.Folder() + L"logs");
}

} // namespace
