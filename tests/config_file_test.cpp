// Reading usbubp.ini: real files, read by the real profile API, in a fresh
// station folder per case. Every station also holds one image per folder, so
// no warning may appear and the target selection must not follow the file.
#include <gtest/gtest.h>
#include <cwchar>
#include <random>
#include <string>
#include <vector>
#include "config_station.h"

namespace {

constexpr DWORD kDefaultUbp = 0xFFE7A000;
constexpr DWORD kDefaultSlot = 0x30000;

struct Slot {
    int index;
    DWORD address;
};
struct Row {   // expected texts of writer row `row`
    int row;
    const wchar_t* desc;
    const wchar_t* file;
    const wchar_t* property;
    const wchar_t* address;
};

struct ConfigCase {
    const char* name;
    std::string ini;        // empty: no usbubp.ini at all
    bool utf16;             // written as UTF-16LE with its byte-order mark
    DWORD ubpAddress;
    std::vector<Slot> slots;    // slots that differ from 0x30000
    int writerEntries;
    std::vector<Row> rows;
    const wchar_t* ubpDesc;
    const wchar_t* ubpFile;
};

std::ostream& operator<<(std::ostream& os, const ConfigCase& c) { return os << c.name; }

// n writer lines naming sections W0..W(n-1), each with its own texts.
std::string ManyWriters(int n)
{
    std::string s = "[Writer]\r\n";
    for (int i = 0; i < n; ++i)
        s += std::to_string(i) + "=W" + std::to_string(i) + "\r\n";
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        s += "[W" + k + "]\r\nDescription=" + (i < 20 ? "SPI1 #" : "NOR_ROM2 #") + k + "\r\nFile_name=f" + k
            + ".bin\r\nProperty=p" + k + "\r\nAddress=" + std::to_string(1000 + i) + "\r\n";
    }
    return s;
}

const std::string kTypical =
    "[USBUBP_DEF]\r\nADDRESS=0x1000\r\n"
    "[USB_UBP]\r\nloader=UBP0\r\n"
    "[UBP0]\r\nDescription=USB loader\r\nFile_name=ubp.bin\r\n"
    "[Writer]\r\nw0=WR_NAND\r\nw1=WR_SPI\r\n"
    "[WR_NAND]\r\nDescription=NAND writer\r\nFile_name=nand.bin\r\nProperty=2\r\nAddress=0x40000\r\n"
    "[WR_SPI]\r\nDescription=SPI0 writer\r\nFile_name=spi.bin\r\nAddress=50000\r\n";

const std::vector<ConfigCase> kConfigCases = {
    { "Typical", kTypical, false, 0x1000, { { NAND, 0x40000 }, { SPI0, 0x50000 } }, 2,
      { { 0, L"NAND writer", L"nand.bin", L"2", L"0x40000" }, { 1, L"SPI0 writer", L"spi.bin", L"1", L"50000" } },
      L"USB loader", L"ubp.bin" },
    { "TypicalUtf16", kTypical, true, 0x1000, { { NAND, 0x40000 }, { SPI0, 0x50000 } }, 2,
      { { 0, L"NAND writer", L"nand.bin", L"2", L"0x40000" }, { 1, L"SPI0 writer", L"spi.bin", L"1", L"50000" } },
      L"USB loader", L"ubp.bin" },
    { "MissingFile", "", false, kDefaultUbp, {}, 0, {}, L"NULL", L"NULL" },
    { "AddressBare", "[USBUBP_DEF]\r\nADDRESS=1000\r\n", false, 0x1000, {}, 0, {}, L"NULL", L"NULL" },
    { "AddressEmpty", "[USBUBP_DEF]\r\nADDRESS=\r\n", false, kDefaultUbp, {}, 0, {}, L"NULL", L"NULL" },
    { "AddressFullWidthTrailingText", "[USBUBP_DEF]\r\nADDRESS=  0X8000abcd load here\r\n", false, 0x8000ABCD,
      {}, 0, {}, L"NULL", L"NULL" },
    { "AddressLeadingZeros", "[USBUBP_DEF]\r\nADDRESS=0x0000000000001234\r\n", false, 0x1234, {}, 0, {}, L"NULL", L"NULL" },
    { "AddressNegative", "[USBUBP_DEF]\r\nADDRESS=-1\r\n", false, 0xFFFFFFFF, {}, 0, {}, L"NULL", L"NULL" },
    { "AddressGarbage", "[USBUBP_DEF]\r\nADDRESS=zzz\r\n", false, kDefaultUbp, {}, 0, {}, L"NULL", L"NULL" },
    // A prefix without a hexadecimal number after it is no number; zero written out is.
    { "AddressPrefixOnly", "[USBUBP_DEF]\r\nADDRESS=0x\r\n", false, kDefaultUbp, {}, 0, {}, L"NULL", L"NULL" },
    { "AddressPrefixNoHexDigits", "[USBUBP_DEF]\r\nADDRESS=0xZZ\r\n", false, kDefaultUbp, {}, 0, {}, L"NULL", L"NULL" },
    { "AddressPrefixThenBlank", "[USBUBP_DEF]\r\nADDRESS= -0X 12\r\n", false, kDefaultUbp, {}, 0, {}, L"NULL", L"NULL" },
    { "AddressZero", "[USBUBP_DEF]\r\nADDRESS=0\r\n", false, 0, {}, 0, {}, L"NULL", L"NULL" },
    { "AddressHexZero", "[USBUBP_DEF]\r\nADDRESS=0x0\r\n", false, 0, {}, 0, {}, L"NULL", L"NULL" },
    { "AddressBeyond32Bits", "[USBUBP_DEF]\r\nADDRESS=0x123456789\r\n", false, kDefaultUbp, {}, 0, {}, L"NULL", L"NULL" },
    // Only the first 255 characters are read: the digits past them do not make it too wide.
    { "AddressCutAt255", "[USBUBP_DEF]\r\nADDRESS=" + std::string(250, '0') + "ABCDE" + std::string(10, 'F') + "\r\n",
      false, 0xABCDE, {}, 0, {}, L"NULL", L"NULL" },
    { "SectionAndKeyNamesIgnoreCase", "[usbubp_def]\r\naddress=4000\r\n", false, 0x4000, {}, 0, {}, L"NULL", L"NULL" },
    { "EraseAllBeforeNand",
      "[Writer]\r\n1=E\r\n[E]\r\nDescription=NAND_EraseAll boot area\r\nAddress=0x20000\r\n", false, kDefaultUbp,
      { { NAND_EraseAll, 0x20000 } }, 1, { { 0, L"NAND_EraseAll boot area", L"NULL", L"1", L"0x20000" } }, L"NULL", L"NULL" },
    { "SdBeforeSpi0", "[Writer]\r\n1=E\r\n[E]\r\nDescription=SPI0 SD card\r\nAddress=40000\r\n", false, kDefaultUbp,
      { { SD, 0x40000 } }, 1, {}, L"NULL", L"NULL" },
    { "KeywordCaseSensitive", "[Writer]\r\n1=E\r\n[E]\r\nDescription=nand flash\r\nAddress=40000\r\n", false,
      kDefaultUbp, {}, 1, {}, L"NULL", L"NULL" },
    { "AddressReadAsHex", "[Writer]\r\n1=E\r\n[E]\r\nDescription=NOR_ROM1\r\nAddress=10\r\n", false, kDefaultUbp,
      { { NOR_ROM1, 0x10 } }, 1, {}, L"NULL", L"NULL" },
    { "AddressMissingGivesOne", "[Writer]\r\n1=E\r\n[E]\r\nDescription=SPI1\r\n", false, kDefaultUbp,
      { { SPI1, 1 } }, 1, { { 0, L"SPI1", L"NULL", L"1", L"1" } }, L"NULL", L"NULL" },
    { "AddressWcstoulSaturates", "[Writer]\r\n1=E\r\n[E]\r\nDescription=SD\r\nAddress=123456789\r\n", false,
      kDefaultUbp, { { SD, 0xFFFFFFFF } }, 1, {}, L"NULL", L"NULL" },
    { "LastEntryWins",
      "[Writer]\r\n1=A\r\n2=B\r\n[A]\r\nDescription=SPI0 first\r\nAddress=10000\r\n"
      "[B]\r\nDescription=SPI0 second\r\nAddress=20000\r\n", false, kDefaultUbp, { { SPI0, 0x20000 } }, 2, {},
      L"NULL", L"NULL" },
    { "ThreeWritersWithoutSections", "[Writer]\r\na=X\r\nb=Y\r\nc=Z\r\n", false, kDefaultUbp, {}, 3,
      { { 0, L"NULL", L"NULL", L"1", L"1" }, { 2, L"NULL", L"NULL", L"1", L"1" } }, L"NULL", L"NULL" },
    { "ThreeWritersWithSections",
      "[Writer]\r\na=X\r\nb=Y\r\nc=Z\r\n[X]\r\nDescription=dx\r\nFile_name=fx\r\nProperty=px\r\nAddress=ax\r\n"
      "[Y]\r\nDescription=dy\r\n[Z]\r\nDescription=dz\r\nFile_name=fz\r\n", false, kDefaultUbp, {}, 3,
      { { 0, L"dx", L"fx", L"px", L"ax" }, { 1, L"dy", L"NULL", L"1", L"1" }, { 2, L"dz", L"fz", L"1", L"1" } },
      L"NULL", L"NULL" },
    { "TwoUsbUbpLines",
      "[USB_UBP]\r\na=L1\r\nb=L2\r\n[L1]\r\nDescription=first\r\nFile_name=one.bin\r\n"
      "[L2]\r\nDescription=second\r\nFile_name=two.bin\r\n", false, kDefaultUbp, {}, 0, {}, L"first", L"one.bin" },
    { "UsbUbpWithoutLines", "[USB_UBP]\r\n[Writer]\r\n", false, kDefaultUbp, {}, 0, {}, L"NULL", L"NULL" },
    // Lines past the twentieth have no row: entry 20 names NOR_ROM2 and must set nothing.
    { "MoreThanTwentyWriterLines", ManyWriters(25), false, kDefaultUbp, { { SPI1, 0x1019 } }, 20,
      { { 0, L"SPI1 #0", L"f0.bin", L"p0", L"1000" }, { 19, L"SPI1 #19", L"f19.bin", L"p19", L"1019" } },
      L"NULL", L"NULL" },
    { "LinesWithoutEquals",
      "[Writer]\r\njust a line\r\n1=E\r\nanother\r\n[E]\r\nDescription=SD card\r\nAddress=7000\r\n", false,
      kDefaultUbp, { { SD, 0x7000 } }, 1, { { 0, L"SD card", L"NULL", L"1", L"7000" } }, L"NULL", L"NULL" },
    { "UsbUbpOnlyLinesWithoutEquals", "[USB_UBP]\r\nno key here\r\n", false, kDefaultUbp, {}, 0, {}, L"NULL", L"NULL" },
};

class ConfigFile : public ::testing::TestWithParam<ConfigCase> {};

std::string Utf16WithBom(const std::string& ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Loads a station with one image in each folder and this usbubp.ini (none
// when empty) into dlg; returns the message boxes it showed.
std::vector<CaughtBox> LoadIni(OwnedDialog& dlg, const std::string& ini)
{
    TempStation station;
    station.Add(L"output\\a.fsf", "fsf");
    station.Add(L"USBUBP\\u.bin", "ubp");
    station.Add(L"ImageWriter\\w.bin", "writer");
    if (!ini.empty())
        station.Add(L"usbubp.ini", ini);
    return LoadStation(dlg, station);
}

TEST_P(ConfigFile, Reads)
{
    const ConfigCase& c = GetParam();
    OwnedDialog dlg;
    const std::vector<CaughtBox> boxes = LoadIni(dlg, c.utf16 ? Utf16WithBom(c.ini) : c.ini);

    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(dlg->m_dwUbpAddress, c.ubpAddress);
    for (int i = 0; i < 8; ++i) {
        DWORD expected = kDefaultSlot;
        for (const Slot& s : c.slots)
            if (s.index == i)
                expected = s.address;
        EXPECT_EQ(dlg->m_dwTargetAddress[i], expected) << "slot " << i;
    }
    EXPECT_EQ(dlg->m_nWriterEntries, c.writerEntries);
    for (const Row& r : c.rows) {
        EXPECT_STREQ(dlg->m_szWriterDesc[r.row], r.desc) << "row " << r.row;
        EXPECT_STREQ(dlg->m_szWriterFile[r.row], r.file) << "row " << r.row;
        EXPECT_STREQ(dlg->m_szWriterProperty[r.row], r.property) << "row " << r.row;
        EXPECT_STREQ(dlg->m_szWriterAddress[r.row], r.address) << "row " << r.row;
    }
    // No row past the entries is written (the constructor leaves them empty).
    if (c.writerEntries < kTableRows) {
        EXPECT_STREQ(dlg->m_szWriterDesc[c.writerEntries], L"");
        EXPECT_STREQ(dlg->m_szWriterAddress[c.writerEntries], L"");
    }
    EXPECT_STREQ(dlg->m_szUbpDesc[0], c.ubpDesc);
    EXPECT_STREQ(dlg->m_szUbpFile[0], c.ubpFile);

    // The file chooses addresses only, never the target.
    EXPECT_EQ(dlg->m_bSpi0, 1);
    EXPECT_EQ(dlg->m_bNand + dlg->m_bNandEraseAll + dlg->m_bSd + dlg->m_bSpi1, 0);
}

INSTANTIATE_TEST_SUITE_P(Config, ConfigFile, ::testing::ValuesIn(kConfigCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& p) { return std::string(p.param.name); });

// Values longer than a row are cut to 149 characters and terminated.
TEST(ConfigRows, LongValuesCut)
{
    OwnedDialog dlg;
    EXPECT_TRUE(LoadIni(dlg, "[USB_UBP]\r\na=L\r\n[L]\r\nDescription=" + std::string(200, 'd') + "\r\n[Writer]\r\n1=E\r\n[E]\r\n"
                        "File_name=" + std::string(149, 'f') + "\r\nProperty=" + std::string(150, 'p') + "\r\n").empty());
    EXPECT_EQ(std::wstring(dlg->m_szUbpDesc[0]), std::wstring(149, L'd'));
    EXPECT_EQ(std::wstring(dlg->m_szWriterFile[0]), std::wstring(149, L'f'));
    EXPECT_EQ(std::wstring(dlg->m_szWriterProperty[0]), std::wstring(149, L'p'));
    EXPECT_STREQ(dlg->m_szWriterDesc[0], L"NULL");
}

// Files no operator would write: the reading survives them and falls back to
// the defaults, or reads the part that is well formed.
TEST(ConfigHostile, RandomBytes)
{
    std::mt19937 rng(20261216);
    std::string bytes(256 * 1024, '\0');
    for (char& b : bytes)
        b = static_cast<char>(rng() & 0xFF);
    OwnedDialog dlg;
    EXPECT_TRUE(LoadIni(dlg, bytes).empty());
    EXPECT_EQ(dlg->m_dwUbpAddress, kDefaultUbp);
    EXPECT_EQ(dlg->m_nWriterEntries, 0);
    for (DWORD a : dlg->m_dwTargetAddress)
        EXPECT_EQ(a, kDefaultSlot);
}

TEST(ConfigHostile, OneMebibyteLines)
{
    // A writer section far beyond its 4,096-character buffer: the lines past
    // the cut are not seen, the cut line itself gives no entry.
    std::string ini = "[USBUBP_DEF]\r\nADDRESS=1234" + std::string(1 << 20, '5') + "\r\n[Writer]\r\n";
    ini += "1=E\r\nbig=" + std::string(1 << 20, 'A') + "\r\n3=E\r\n";
    ini += "[E]\r\nDescription=SPI1\r\nAddress=6000\r\n";
    OwnedDialog dlg;
    EXPECT_TRUE(LoadIni(dlg, ini).empty());
    EXPECT_EQ(dlg->m_dwUbpAddress, kDefaultUbp);   // 255 digits: far beyond 32 bits
    EXPECT_EQ(dlg->m_nWriterEntries, 1);
    EXPECT_EQ(dlg->m_dwTargetAddress[SPI1], 0x6000u);
}

TEST(ConfigHostile, TenThousandSections)
{
    std::string ini;
    for (int i = 0; i < 10000; ++i)
        ini += "[S" + std::to_string(i) + "]\r\nDescription=SPI1 " + std::to_string(i) + "\r\nAddress="
            + std::to_string(i) + "\r\n";
    ini += "[Writer]\r\n";
    for (int i = 0; i < 30; ++i)
        ini += "k" + std::to_string(i) + "=S" + std::to_string(9970 + i) + "\r\n";
    ini += "[USBUBP_DEF]\r\nADDRESS=2000\r\n";
    OwnedDialog dlg;
    EXPECT_TRUE(LoadIni(dlg, ini).empty());
    EXPECT_EQ(dlg->m_dwUbpAddress, 0x2000u);
    EXPECT_EQ(dlg->m_nWriterEntries, 20);
    EXPECT_STREQ(dlg->m_szWriterDesc[19], L"SPI1 9989");
    EXPECT_EQ(dlg->m_dwTargetAddress[SPI1], 0x9989u);
}

}  // namespace
