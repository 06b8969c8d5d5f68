// LoadConfiguration: reads usbubp.ini beside the executable, then finds the
// three image files and selects the storage target. Whatever the file leaves
// out or spoils falls back to a default; only the image folders warn.
#include "config/sessionconfig.h"
#include "platform/modulepath.h"
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <vector>

namespace {

constexpr DWORD kDefaultUbpAddress = 0xFFE7A000;
constexpr DWORD kAddressChars = 256;
constexpr DWORD kSectionChars = 4096;

// ADDRESS as "%x" reads it. The conversion saturates or wraps a number wider
// than 32 bits without saying so, and may read a bare "0x" as 0; such a text,
// like one without a number, gives the default rather than some other address.
DWORD ParseUbpAddress(const wchar_t* psz)
{
    const wchar_t* p = psz;
    while (std::iswspace(*p))
        ++p;
    if (*p == L'+' || *p == L'-')
        ++p;
    if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X') && !std::iswxdigit(p[2]))
        return kDefaultUbpAddress;

    unsigned int value = 0;
    int end = 0;
    if (std::swscanf(psz, L"%x%n", &value, &end) != 1)
        return kDefaultUbpAddress;
    int i = 0;
    while (i < end && std::iswspace(psz[i]))
        ++i;
    if (i < end && (psz[i] == L'+' || psz[i] == L'-'))
        ++i;
    if (i + 1 < end && psz[i] == L'0' && (psz[i + 1] == L'x' || psz[i + 1] == L'X'))
        i += 2;
    while (i < end && psz[i] == L'0')
        ++i;
    return end - i > 8 ? kDefaultUbpAddress : value;
}

// Reads a list section and returns, for at most maxEntries of its lines in
// file order, the entry section each names: the value the INI reader gives for
// the line's key. A line without "=" names nothing and is skipped; a line cut
// by the end of the buffer (its terminator not among the characters returned)
// is not seen.
std::vector<CString> ReadListSection(const wchar_t* pszSection, const wchar_t* pszIni, size_t maxEntries)
{
    wchar_t szSection[kSectionChars] = {};
    DWORD n = ::GetPrivateProfileSectionW(pszSection, szSection, kSectionChars, pszIni);
    if (n > kSectionChars - 1)
        n = kSectionChars - 1;

    std::vector<CString> names;
    DWORD start = 0;
    for (DWORD i = 0; i < n && names.size() < maxEntries; ++i) {
        if (szSection[i] != L'\0')
            continue;
        const CString strLine(szSection + start, i - start);
        start = i + 1;
        const int eq = strLine.ReverseFind(L'=');
        if (eq < 0)
            continue;
        const CString strPreKeyName = strLine.Left(eq);
        const DWORD nValueChars = static_cast<DWORD>(strLine.GetLength() - eq - 1);
        std::vector<wchar_t> szName(nValueChars + 2, L'\0');
        ::GetPrivateProfileStringW(pszSection, strPreKeyName, L"NULL", szName.data(), nValueChars + 2, pszIni);
        names.emplace_back(szName.data());
    }
    return names;
}

void ReadEntryKey(const CString& strSection, const wchar_t* pszKey, const wchar_t* pszDefault,
                  wchar_t (&row)[kTableChars], const wchar_t* pszIni)
{
    ::GetPrivateProfileStringW(strSection, pszKey, pszDefault, row, kTableChars, pszIni);
}

// Tested in this order: "NAND_EraseAll" must win over the "NAND" it contains.
struct TargetKeyword {
    const wchar_t* pszKeyword;
    TargetKind slot;
};
constexpr TargetKeyword kTargetKeywords[] = {
    { L"NAND_EraseAll", NAND_EraseAll }, { L"NAND", NAND }, { L"SD", SD }, { L"SPI0", SPI0 },
    { L"SPI1", SPI1 }, { L"NOR_ROM0", NOR_ROM0 }, { L"NOR_ROM1", NOR_ROM1 }, { L"NOR_ROM2", NOR_ROM2 },
};

}  // namespace

SessionConfig::SessionConfig()
    : m_dwUbpAddress(kDefaultUbpAddress),
      m_nWriterEntries(0),
      m_nFsfFiles(0), m_nUbpFiles(0), m_nWriterFiles(0),
      m_bNand(0), m_bSd(0), m_bSpi0(0), m_bSpi1(0), m_bNandEraseAll(0)
{
    for (DWORD& a : m_dwTargetAddress)
        a = 0x30000;
    // Rows are only read once written; clear them so nothing stale is ever seen.
    std::memset(m_szUbpDesc, 0, sizeof m_szUbpDesc);
    std::memset(m_szUbpFile, 0, sizeof m_szUbpFile);
    std::memset(m_szWriterDesc, 0, sizeof m_szWriterDesc);
    std::memset(m_szWriterFile, 0, sizeof m_szWriterFile);
    std::memset(m_szWriterProperty, 0, sizeof m_szWriterProperty);
    std::memset(m_szWriterAddress, 0, sizeof m_szWriterAddress);
}

void SessionConfig::Warn(const wchar_t* text)
{
    if (KeepsWarnings())
        m_warnings.emplace_back(text);
    else
        ShowWarning(text);
}

std::wstring JoinWarnings(const std::vector<std::wstring>& warnings, size_t from)
{
    std::wstring joined;
    for (size_t i = from; i < warnings.size(); ++i)
        joined += (joined.empty() ? L"" : L" ") + warnings[i] + L".";
    return joined;
}

void SessionConfig::LoadConfiguration()
{
    LoadConfigurationFrom(GetExecutableFolder());
}

void SessionConfig::LoadConfigurationFrom(const CString& szPath)
{
    const CString szUSB_UBP_INI = szPath + L"usbubp.ini";

    wchar_t szAddress[kAddressChars] = {};
    if (::GetPrivateProfileStringW(L"USBUBP_DEF", L"ADDRESS", L"", szAddress, kAddressChars, szUSB_UBP_INI) == 0)
        m_dwUbpAddress = kDefaultUbpAddress;
    else
        m_dwUbpAddress = ParseUbpAddress(szAddress);

    // Only the first loader entry is used; without one its texts are the defaults.
    const std::vector<CString> pUSBUBPSectionName = ReadListSection(L"USB_UBP", szUSB_UBP_INI, 1);
    if (pUSBUBPSectionName.empty()) {
        ::lstrcpynW(m_szUbpDesc[0], L"NULL", kTableChars);
        ::lstrcpynW(m_szUbpFile[0], L"NULL", kTableChars);
    } else {
        ReadEntryKey(pUSBUBPSectionName[0], L"Description", L"NULL", m_szUbpDesc[0], szUSB_UBP_INI);
        ReadEntryKey(pUSBUBPSectionName[0], L"File_name", L"NULL", m_szUbpFile[0], szUSB_UBP_INI);
    }

    // Lines past the twentieth have no row to go to.
    const std::vector<CString> pWriterSectionName = ReadListSection(L"Writer", szUSB_UBP_INI, kTableRows);
    m_nWriterEntries = static_cast<int>(pWriterSectionName.size());
    for (int i = 0; i < m_nWriterEntries; ++i) {
        const CString& strSection = pWriterSectionName[static_cast<size_t>(i)];
        ReadEntryKey(strSection, L"Description", L"NULL", m_szWriterDesc[i], szUSB_UBP_INI);
        ReadEntryKey(strSection, L"File_name", L"NULL", m_szWriterFile[i], szUSB_UBP_INI);
        ReadEntryKey(strSection, L"Property", L"1", m_szWriterProperty[i], szUSB_UBP_INI);
        ReadEntryKey(strSection, L"Address", L"1", m_szWriterAddress[i], szUSB_UBP_INI);
    }

    for (int i = 0; i < m_nWriterEntries; ++i) {
        const CString strWriter(m_szWriterDesc[i]);
        for (const TargetKeyword& keyword : kTargetKeywords) {
            if (strWriter.Find(keyword.pszKeyword) >= 0) {
                m_dwTargetAddress[keyword.slot] = std::wcstoul(m_szWriterAddress[i], nullptr, 16);
                break;
            }
        }
    }

    // Image discovery: one file expected in each folder.
    const CString strBINPath = szPath + L"output";
    const CString strUSBUBPPath = szPath + L"USBUBP";
    const CString strImageWriterPath = szPath + L"ImageWriter";
    CString strBINFile[10];
    CString strUSBUBPFile[10];
    CString strImageWriterFile[20];

    m_nFsfFiles = CollectFiles(strBINPath, L"\\*.fsf", strBINFile, static_cast<int>(std::size(strBINFile)));
    m_nUbpFiles = CollectFiles(strUSBUBPPath, L"\\*.bin", strUSBUBPFile, static_cast<int>(std::size(strUSBUBPFile)));
    m_nWriterFiles = CollectFiles(strImageWriterPath, L"\\*.bin", strImageWriterFile,
                                  static_cast<int>(std::size(strImageWriterFile)));

    if (m_nFsfFiles > 1)
        Warn(L"More than 1 FSF file in the folder");
    if (m_nFsfFiles == 1)
        m_strFsfPath = strBINPath + L'\\' + strBINFile[0];
    else
        Warn(L"Please check user files");

    if (m_nUbpFiles > 1)
        Warn(L"More than 1 USBUBP file in the folder");
    m_strUbpPath = strUSBUBPPath + L'\\' + strUSBUBPFile[0];

    m_bNand = 0;
    m_bNandEraseAll = 0;
    m_bSpi0 = 0;
    m_bSd = 0;
    m_bSpi1 = 0;
    if (m_nWriterFiles > 1)
        Warn(L"More than 1 ImageWriter file in the folder");
    m_strSpi0Image = strImageWriterPath + L'\\' + strImageWriterFile[0];
    m_bSpi0 = 1;
    // SPI0 is selected whatever the folder holds; without a writer image the
    // run could only fail, so the operator is told now.
    if (m_nWriterFiles == 0)
        Warn(L"Please check ImageWriter files");

    // Where nobody reads a box, an empty image (what a failed copy leaves) is
    // a file that cannot be used, said before any device call; the plain
    // program learns it from the transfer, which refuses to send nothing.
    if (KeepsWarnings()) {
        for (const CString* image : { &m_strUbpPath, &m_strSpi0Image, &m_strFsfPath }) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (::GetFileAttributesExW(*image, GetFileExInfoStandard, &data) &&
                !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.nFileSizeHigh == 0 && data.nFileSizeLow == 0)
                m_warnings.push_back(image->str().substr(static_cast<size_t>(image->ReverseFind(L'\\') + 1)) + L" is empty");
        }
    }
}
