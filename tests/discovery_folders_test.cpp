// Image discovery against real folder layouts: counts, paths, target flags and
// the warnings shown, read from the real message boxes, in order.
#include <gtest/gtest.h>
#include <cwchar>
#include <string>
#include <vector>
#include "config_station.h"
#include "tests/product_texts.h"

using namespace product_text;

namespace {


// One row of the discovery table: the files to lay out, then what the dialog object must hold and
// show after loading them. The three counts are of matches found, so they can exceed one while a
// single path, or none, is chosen.
struct DiscoveryCase {
    const char* name;
    std::vector<std::wstring> entries;   // relative; a trailing backslash makes a folder
    int fsf, ubp, writer;
    // Empty when there is no .fsf file and also when there are several: the row TwoFsf counts 2
    // yet expects no path, because none is picked by name here, unlike the other two kinds.
    std::wstring fsfPath;        // relative to the station; empty: stays empty
    // This and writerPath are compared with the station folder put in front, so neither can stand
    // for an empty string. Where nothing matches, the row gives the bare folder, such as
    // "USBUBP\".
    std::wstring ubpPath;
    std::wstring writerPath;
    // In the order the boxes must appear. Having no .fsf or several ends in kCheckUser, and no
    // writer image gives kCheckWriter, but a missing loader gives no box at all.
    std::vector<const wchar_t*> warnings;
};

// GoogleTest prints the parameter through this when a case fails. It is found by the argument's
// type, so it has to stay in the same namespace as DiscoveryCase.
std::ostream& operator<<(std::ostream& os, const DiscoveryCase& c) { return os << c.name; }

// Takes a by value, so a row can extend kOneEach without changing it for the rows after it.
std::vector<std::wstring> Join(std::vector<std::wstring> a, const std::vector<std::wstring>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// prefix01 ... prefixNN followed by suffix.
std::vector<std::wstring> Numbered(const wchar_t* prefix, int n, const wchar_t* suffix)
{
    // Two digits keep name order equal to number order up to 99; without the leading zero, n10
    // would sort before n2. Numbers start at 1, so element i - 1 holds number i.
    std::vector<std::wstring> v;
    for (int i = 1; i <= n; ++i) {
        wchar_t num[8];
        std::swprintf(num, 8, L"%02d", i);
        v.push_back(std::wstring(prefix) + num + suffix);
    }
    return v;
}

// 7 + 170 + 4 = 181 characters for the name alone. This and kOneEach must stay above the case
// table, which copies them while it is being initialised.
const std::wstring kLongName = std::wstring(L"loader_") + std::wstring(170, L'x') + L".bin";
const std::vector<std::wstring> kOneEach = { L"output\\a.fsf", L"USBUBP\\u.bin", L"ImageWriter\\w.bin" };

// Where several files match, the least name with case ignored is used: with
// case respected, "B.bin" or "U01.bin" would come first.
const std::vector<DiscoveryCase> kDiscoveryCases = {
    { "OneOfEach", kOneEach, 1, 1, 1, L"output\\a.fsf", L"USBUBP\\u.bin", L"ImageWriter\\w.bin", {} },
    { "TwoFsf", Join(kOneEach, { L"output\\b.fsf" }), 2, 1, 1, L"", L"USBUBP\\u.bin", L"ImageWriter\\w.bin",
      { kMoreFsf, kCheckUser } },
    { "NoOutputFolder", { L"USBUBP\\u.bin", L"ImageWriter\\w.bin" }, 0, 1, 1, L"", L"USBUBP\\u.bin",
      L"ImageWriter\\w.bin", { kCheckUser } },
    { "EmptyUsbubp", { L"output\\a.fsf", L"USBUBP\\", L"ImageWriter\\w.bin" }, 1, 0, 1, L"output\\a.fsf",
      L"USBUBP\\", L"ImageWriter\\w.bin", {} },
    { "FolderNamedOldBin", Join(kOneEach, { L"ImageWriter\\old.bin\\", L"ImageWriter\\old.bin\\x.bin" }), 1, 1, 1,
      L"output\\a.fsf", L"USBUBP\\u.bin", L"ImageWriter\\w.bin", {} },
    { "ReadmeTxt", Join(kOneEach, { L"USBUBP\\readme.txt", L"output\\notes.txt" }), 1, 1, 1, L"output\\a.fsf",
      L"USBUBP\\u.bin", L"ImageWriter\\w.bin", {} },
    { "ThreeWriterImages", { L"output\\a.fsf", L"USBUBP\\u.bin", L"ImageWriter\\c.bin", L"ImageWriter\\B.bin",
      L"ImageWriter\\a.bin" }, 1, 1, 3, L"output\\a.fsf", L"USBUBP\\u.bin", L"ImageWriter\\a.bin", { kMoreWriter } },
    { "ElevenLoaders", Join(Numbered(L"USBUBP\\U", 10, L".bin"), { L"USBUBP\\t.bin", L"output\\a.fsf",
      L"ImageWriter\\w.bin" }), 1, 11, 1, L"output\\a.fsf", L"USBUBP\\t.bin", L"ImageWriter\\w.bin", { kMoreUbp } },
    { "TwentyFiveWriterImages", Join(Numbered(L"ImageWriter\\W", 24, L".bin"), { L"ImageWriter\\v.bin",
      L"output\\a.fsf", L"USBUBP\\u.bin" }), 1, 1, 25, L"output\\a.fsf", L"USBUBP\\u.bin", L"ImageWriter\\v.bin",
      { kMoreWriter } },
    // Each folder holds two names that share the first three letters of the
    // extension (matched through their short names) beside any real image.
    { "ExtensionMustMatchWholly", { L"output\\a.fsf", L"output\\b.fsfx", L"USBUBP\\x.binary", L"USBUBP\\y.bin.txt",
      L"ImageWriter\\w.bin", L"ImageWriter\\y.binary" }, 1, 0, 1, L"output\\a.fsf", L"USBUBP\\", L"ImageWriter\\w.bin",
      {} },
    { "ExtensionCaseIgnored", { L"output\\A.FSF", L"USBUBP\\U.Bin", L"ImageWriter\\W.BIN" }, 1, 1, 1,
      L"output\\A.FSF", L"USBUBP\\U.Bin", L"ImageWriter\\W.BIN", {} },
    { "EmptyImageWriter", { L"output\\a.fsf", L"USBUBP\\u.bin", L"ImageWriter\\" }, 1, 1, 0, L"output\\a.fsf",
      L"USBUBP\\u.bin", L"ImageWriter\\", { kCheckWriter } },
    { "NothingAtAll", {}, 0, 0, 0, L"", L"USBUBP\\", L"ImageWriter\\", { kCheckUser, kCheckWriter } },
    { "AllWarnings", Join(kOneEach, { L"output\\b.fsf", L"USBUBP\\v.bin", L"ImageWriter\\x.bin" }), 2, 2, 2,
      L"", L"USBUBP\\u.bin", L"ImageWriter\\w.bin", { kMoreFsf, kCheckUser, kMoreUbp, kMoreWriter } },
    { "NonAsciiAndLongNames", { L"output\\\u00dcn\u00efc\u00f8d\u00e9 \u043e\u0431\u0440\u0430\u0437.fsf",
      L"USBUBP\\" + kLongName, L"ImageWriter\\\u65e5\u672c\u8a9e \u30a4\u30e1\u30fc\u30b8.bin" }, 1, 1, 1,
      L"output\\\u00dcn\u00efc\u00f8d\u00e9 \u043e\u0431\u0440\u0430\u0437.fsf", L"USBUBP\\" + kLongName,
      L"ImageWriter\\\u65e5\u672c\u8a9e \u30a4\u30e1\u30fc\u30b8.bin", {} },
};

class DiscoveryLayout : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(DiscoveryLayout, Finds)
{
    const DiscoveryCase& c = GetParam();
    TempStation station;
    // The bytes matter only for files; an entry ending in a backslash becomes a folder, which is
    // how the row with "old.bin\" gets a folder that looks like an image.
    for (const std::wstring& e : c.entries)
        station.Add(e, "image");
    // Descriptions naming every other target must not change the selection.
    station.Add(L"usbubp.ini", "[Writer]\r\n1=N\r\n2=S\r\n[N]\r\nDescription=NAND_EraseAll\r\n[S]\r\nDescription=SD\r\n");

    // A new object per row, so no count, path or flag carries over from the row before.
    OwnedDialog dlg;
    const std::vector<CaughtBox> boxes = LoadStation(dlg, station);

    EXPECT_EQ(dlg->m_nFsfFiles, c.fsf);
    EXPECT_EQ(dlg->m_nUbpFiles, c.ubp);
    EXPECT_EQ(dlg->m_nWriterFiles, c.writer);
    const std::wstring folder = station.Folder();
    // A row without an .fsf path demands a truly empty string, not the station folder by itself.
    EXPECT_EQ(dlg->m_strFsfPath.str(), c.fsfPath.empty() ? std::wstring() : folder + c.fsfPath);
    EXPECT_EQ(dlg->m_strUbpPath.str(), folder + c.ubpPath);
    EXPECT_EQ(dlg->m_strSpi0Image.str(), folder + c.writerPath);

    // The same flags are expected whatever the row holds, even in NothingAtAll, where there is no
    // writer image to go with the one that is set.
    EXPECT_EQ(dlg->m_bSpi0, 1);
    EXPECT_EQ(dlg->m_bNand, 0);
    EXPECT_EQ(dlg->m_bNandEraseAll, 0);
    EXPECT_EQ(dlg->m_bSd, 0);
    EXPECT_EQ(dlg->m_bSpi1, 0);
    for (const CString* p : { &dlg->m_strNandImage, &dlg->m_strNandEraseAllImage, &dlg->m_strSdImage,
                              &dlg->m_strSpi1Image, &dlg->m_strSysDiskPath })
        EXPECT_TRUE(p->IsEmpty());

    // Stops here on a mismatch, since the loop indexes both lists by the same i and would run past
    // the end of the shorter one.
    ASSERT_EQ(boxes.size(), c.warnings.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].text, c.warnings[i]) << "box " << i;
        EXPECT_EQ(boxes[i].caption, L"Error") << "box " << i;
        EXPECT_EQ(boxes[i].owner, dlg.Window()) << "box " << i;
        EXPECT_TRUE(boxes[i].errorIcon) << "box " << i;
        // One button here and okButton below together mean that OK is the only choice.
        EXPECT_EQ(boxes[i].buttons, 1) << "box " << i;
        EXPECT_TRUE(boxes[i].okButton) << "box " << i;
    }
}

// The row's name becomes the end of the test's name, as in Discovery/DiscoveryLayout.Finds/TwoFsf,
// so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Discovery, DiscoveryLayout, ::testing::ValuesIn(kDiscoveryCases),
                         [](const ::testing::TestParamInfo<DiscoveryCase>& p) { return std::string(p.param.name); });

// More matches than the list takes: every match is counted, the least names
// fill the list in order, and the element past it is never written.
TEST(DiscoveryCollectFiles, StoresOnlyWhatFits)
{
    // Just over the capacity, well over it, and a capacity of zero, where nothing may be stored
    // but the 3 files are still counted.
    struct { int files; int capacity; } cases[] = { { 11, 10 }, { 25, 20 }, { 3, 0 } };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.files);
        // A new folder per pass: in a shared one, the last pass would count the 25 files of the
        // pass before instead of 3.
        TempStation station;
        // Made from the greatest name down, so the least ones come last.
        for (int i = k.files; i >= 1; --i)
            station.Add(L"f\\" + Numbered(L"n", k.files, L".bin")[static_cast<size_t>(i - 1)], "x");
        // Room for the largest capacity, 20, plus the guard element. Raising a capacity above 20
        // means enlarging this too.
        CString names[21];
        names[k.capacity] = L"guard";
        OwnedDialog dlg;
        const int count = dlg->CollectFiles((station.Folder() + L"f").c_str(), L"\\*.bin", names, k.capacity);
        EXPECT_EQ(count, k.files);
        // With 11 files and room for 10, this expects n01 to n10 and leaves out n11. With capacity
        // 0 the loop does not run, and the guard checked below is names[0].
        for (int i = 0; i < k.capacity; ++i)
            EXPECT_EQ(names[i].str(), Numbered(L"n", k.files, L".bin")[static_cast<size_t>(i)]);
        EXPECT_EQ(names[k.capacity].str(), L"guard");
    }
}

}  // namespace
