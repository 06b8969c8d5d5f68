// Where the journal is kept: real usbubp.ini files read by the real profile
// API, in a station folder whose own name is not ASCII.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "config_station.h"
#include "journal/journal.h"
#include "journal/journalplace.h"
#include "journal/runrecord.h"

namespace {

struct PlaceCase {
    const char* name;
    std::wstring ini;       // empty: no usbubp.ini at all
    bool utf16;             // saved as UTF-16LE with its byte-order mark, else as ASCII
    bool kept;
    std::wstring folder;    // absolute, or relative to the station when it begins with '.'
};

std::ostream& operator<<(std::ostream& os, const PlaceCase& c) { return os << c.name; }

const std::vector<PlaceCase> kPlaces = {
    { "NoFile", L"", false, false, L".\\logs" },
    { "NoSection", L"[USBUBP_DEF]\r\nADDRESS=0x1000\r\nFolder=elsewhere\r\n", false, false, L".\\logs" },
    { "EmptySection", L"[USBUBP_DEF]\r\nADDRESS=0x1000\r\n[LOG]\r\n[Writer]\r\nW=X\r\n", false, true, L".\\logs" },
    { "EmptySectionLast", L"[Writer]\r\nW=X\r\n[LOG]\r\n", false, true, L".\\logs" },
    { "EmptyValue", L"[LOG]\r\nFolder=\r\n", false, true, L".\\logs" },
    { "NamesIgnoreCase", L"[log]\r\nfolder=runs\r\n", false, true, L".\\runs" },
    { "RelativeNested", L"[LOG]\r\nFolder=journal\\..\\station logs\\2024\\\r\n", false, true, L".\\station logs\\2024" },
    { "Quoted", L"[LOG]\r\nFolder=\"my logs\"\r\n", false, true, L".\\my logs" },
    { "Absolute", L"[LOG]\r\nFolder=C:\\kv journal\\line 3\r\n", false, true, L"C:\\kv journal\\line 3" },
    { "AbsoluteForwardSlashes", L"[LOG]\r\nFolder=d:/logs/a/\r\n", false, true, L"d:\\logs\\a" },
    { "Unc", L"[LOG]\r\nFolder=\\\\fileserver\\stations\\line 3\r\n", false, true, L"\\\\fileserver\\stations\\line 3" },
    { "RootOfOwnDrive", L"[LOG]\r\nFolder=\\journal\r\n", false, true, L"C:\\journal" },
    { "DriveRoot", L"[LOG]\r\nFolder=E:\\\r\n", false, true, L"E:\\" },
    { "ShareRoot", L"[LOG]\r\nFolder=\\\\srv\\line3\\\r\n", false, true, L"\\\\srv\\line3" },
    { "NonAsciiUtf16", L"[LOG]\r\nFolder=Protokolle\\Pr\u00fcfstand \u03a9 \u65e5\u672c\r\n", true, true,
      L".\\Protokolle\\Pr\u00fcfstand \u03a9 \u65e5\u672c" },
    { "AbsoluteUtf16", L"[LOG]\r\nFolder=\\\\srv\\\u00e9t\u00e9\r\n", true, true, L"\\\\srv\\\u00e9t\u00e9" },
};

std::string IniBytes(const std::wstring& text, bool utf16)
{
    std::string out;
    if (utf16) {
        out = "\xFF\xFE";
        for (wchar_t ch : text) {
            out += static_cast<char>(ch & 0xFF);
            out += static_cast<char>((ch >> 8) & 0xFF);
        }
    } else {
        for (wchar_t ch : text)
            out += static_cast<char>(ch);
    }
    return out;
}

class JournalPlaceIni : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(JournalPlaceIni, Reads)
{
    const PlaceCase& c = GetParam();
    TempStation station;
    if (!c.ini.empty())
        station.Add(L"usbubp.ini", IniBytes(c.ini, c.utf16));
    std::wstring base = station.Folder();
    base.pop_back();
    // The station lives on C: under %TEMP%, which the root-relative case relies on.
    ASSERT_EQ(base.compare(0, 3, L"C:\\"), 0) << "station not on C:";

    const JournalPlace place = ReadJournalPlace(station.Folder() + L"usbubp.ini", station.Folder());
    const std::wstring expected = c.folder[0] == L'.' ? base + c.folder.substr(1) : c.folder;
    EXPECT_EQ(place.kept, c.kept);
    EXPECT_EQ(place.folder, expected);

    // The executable's folder may come without its trailing backslash.
    EXPECT_EQ(ReadJournalPlace(station.Folder() + L"usbubp.ini", base).folder, expected);
}

INSTANTIATE_TEST_SUITE_P(Journal, JournalPlaceIni, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<PlaceCase>& p) { return std::string(p.param.name); });

// The root of a drive or a share is never created: Windows answers that with
// "access denied" on some file systems, so every append would fail. Wine
// answers otherwise, hence the decision itself, as a table.
struct RootCase {
    const wchar_t* folder;
    bool root;
};

TEST(JournalFolder, RootsAreKnownAndNeverCreated)
{
    const RootCase cases[] = {
        { L"E:\\", true }, { L"E:", true }, { L"e:/", true }, { L"\\\\server\\share", true },
        { L"\\\\server\\share\\", true }, { L"//server/share/", true }, { L"\\\\?\\E:\\", true },
        { L"\\\\?\\UNC\\server\\share\\", true }, { L"\\", true },
        { L"E:\\logs", false }, { L"E:\\logs\\", false }, { L"\\\\server\\share\\logs", false },
        { L"\\\\server", false }, { L"\\\\?\\E:\\logs", false }, { L"logs", false }, { L"", false },
    };
    for (const RootCase& c : cases)
        EXPECT_EQ(IsRootFolder(c.folder), c.root) << testing::PrintToString(std::wstring(c.folder));
}

// A journal at a drive's root works as any other: here the root of the test
// prefix's own C: drive.
TEST(JournalFolder, ADrivesRootTakesTheJournal)
{
    const std::wstring file = L"C:\\runs.csv";
    ASSERT_EQ(::GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << "left from an earlier run";
    Journal journal(L"C:\\");
    EXPECT_FALSE(journal.Probe(L"ST").Failed());
    RunRecord record;
    record.runId = NewRunId();
    EXPECT_FALSE(journal.Append(record).Failed());
    EXPECT_TRUE(journal.HasRun(record.runId));
    ::DeleteFileW(file.c_str());
}

}  // namespace
