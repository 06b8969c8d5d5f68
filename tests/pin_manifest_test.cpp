// images.sha256 read as sha256sum writes it and as people edit it, every line
// that could make a name mean another file refused with its line number, the
// manifest written so that its place always holds a whole one, and the files
// read at start held against writes from their check until released.
#include <gtest/gtest.h>
#include <string>
#include "devsim/testkit/simdevice.h"
#include "pin/manifestwriter.h"
#include "pin/pinnedset.h"
#include "platform/handle.h"
#include "tests/journal_reader.h"

using journal_test::Sha256Hex;

namespace {

const std::string kHexA(64, 'a');
const std::string kHexB = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";

// As people keep it: a byte-order mark, comments, an empty line, CRLF and LF,
// upper-case hex, '*' (binary mode), '\' and '/' between folders.
TEST(ManifestParse, AcceptsTheFormsOfSha256sumAndOfEditors)
{
    const std::string text = "\xEF\xBB\xBF# approved set\r\n"
                             "\r\n" +
                             kHexA + "  Kelvane.dll\r\n" + kHexB + " *USBUBP\\loader.bin\n" + kHexA +
                             "  output/Disk \xC3\xA9t\xC3\xA9.fsf";
    Manifest m;
    ManifestError error;
    ASSERT_TRUE(Manifest::Parse(text, m, error)) << testing::PrintToString(error.Sentence());
    ASSERT_EQ(m.Lines().size(), 3u);
    EXPECT_EQ(m.Lines()[0].name, L"Kelvane.dll");
    EXPECT_EQ(m.Lines()[0].line, 3);
    EXPECT_EQ(m.Lines()[1].name, L"USBUBP\\loader.bin");
    EXPECT_EQ(m.Lines()[1].sha256, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    EXPECT_EQ(m.Lines()[2].name, L"output\\Disk \u00e9t\u00e9.fsf");
    EXPECT_EQ(m.Lines()[2].line, 5);
    // Names are matched as Windows matches them.
    EXPECT_NE(m.Find(L"kelvane.DLL"), nullptr);
    EXPECT_NE(m.Find(L"usbubp/LOADER.bin"), nullptr);
    EXPECT_EQ(m.Find(L"loader.bin"), nullptr);
}

struct Refused {
    const char* name;
    std::string line;      // the third line, after a comment and a good line
    const wchar_t* says;   // part of what the box says
};

std::ostream& operator<<(std::ostream& os, const Refused& c) { return os << c.name; }
class ManifestRefusal : public testing::TestWithParam<Refused> {};

TEST_P(ManifestRefusal, NamesTheLineAndWhatWasExpected)
{
    const Refused& c = GetParam();
    const std::string text = "# set\n" + kHexA + "  ImageWriter/writer.bin\n" + c.line + "\n" + kHexA + "  x.bin\n";
    Manifest m;
    ManifestError error;
    ASSERT_FALSE(Manifest::Parse(text, m, error));
    EXPECT_EQ(error.line, 3);
    EXPECT_EQ(error.Sentence().rfind(L"images.sha256 line 3: ", 0), 0u) << testing::PrintToString(error.Sentence());
    EXPECT_NE(error.text.find(c.says), std::wstring::npos) << testing::PrintToString(error.text);
    EXPECT_TRUE(m.Lines().empty()) << "a refused manifest approves nothing";
}

const Refused kRefused[] = {
    { "NotAFingerprint", "d41d8cd98f00b204e9800998ecf8427e  output/disk.fsf", L"expected 64 hex digits" },
    { "NotHex", std::string(63, 'a') + "g  output/disk.fsf", L"expected 64 hex digits" },
    { "TabNotBlank", kHexA + "\toutput/disk.fsf", L"expected 64 hex digits" },
    { "NoName", kHexA + "  ", L"expected 64 hex digits" },
    { "OnlyBlanks", "   ", L"expected 64 hex digits" },
    { "Escaped", "\\" + kHexA + "  output/a\\\\b.fsf", L"escaped" },
    { "AbsoluteSlash", kHexA + "  /etc/disk.fsf", L"absolute path" },
    { "AbsoluteUnc", kHexA + "  \\\\server\\share\\disk.fsf", L"absolute path" },
    { "DriveLetter", kHexA + "  C:output/disk.fsf", L"drive letter" },
    { "ParentFolder", kHexA + "  output/../../disk.fsf", L"'..'" },
    { "ParentAtTheStart", kHexA + "  ../disk.fsf", L"'..'" },
    { "AlternateStream", kHexA + "  output/disk.fsf:hidden", L"':'" },
    { "ListedTwice", kHexB + " *imagewriter\\WRITER.BIN", L"listed twice (also on line 2)" },
    { "NotUtf8", kHexA + "  output/\xE9t\xE9.fsf", L"UTF-8" },
};

INSTANTIATE_TEST_SUITE_P(, ManifestRefusal, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<Refused>& i) { return std::string(i.param.name); });

// Names that only look odd are names: refusing them would refuse real files.
TEST(ManifestParse, DotsInsideANameAreNotAParentFolder)
{
    Manifest m;
    ManifestError error;
    ASSERT_TRUE(Manifest::Parse(kHexA + "  output/..disk...fsf\n" + kHexB + "  a b/c  d.bin\n", m, error))
        << testing::PrintToString(error.Sentence());
    EXPECT_NE(m.Find(L"output\\..disk...fsf"), nullptr);
    EXPECT_NE(m.Find(L"a b\\c  d.bin"), nullptr);
}

std::string ReadAll(const std::wstring& path)
{
    UniqueFile f(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    if (!f || !::ReadFile(f.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr))
        return "<unreadable>";
    bytes.resize(got);
    return bytes;
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Written as sha256sum writes it and read back the same; a second write keeps
// the first as .bak and leaves no temporary file behind.
TEST(ManifestWrite, ReplacesWholeAndKeepsTheReplacedOne)
{
    devsim::SimDevice folder;
    const std::wstring path = folder.Folder() + L"\\images.sha256";
    std::vector<ManifestLine> lines(2);
    lines[0].name = L"Kelvane.dll";
    lines[0].sha256 = kHexA;
    lines[1].name = L"output\\Disk \u00e9t\u00e9.fsf";
    lines[1].sha256 = std::string(64, 'b');
    const std::string first = ManifestText(lines);
    EXPECT_EQ(first, kHexA + "  Kelvane.dll\n" + std::string(64, 'b') + "  output/Disk \xC3\xA9t\xC3\xA9.fsf\n");

    ASSERT_EQ(WriteManifestFile(path, first), L"");
    EXPECT_EQ(ReadAll(path), first);
    EXPECT_FALSE(Exists(path + L".bak")) << "nothing was replaced";
    Manifest m;
    ManifestError error;
    ASSERT_EQ(ReadManifest(path, m, error), ManifestState::read) << testing::PrintToString(error.Sentence());
    ASSERT_EQ(m.Lines().size(), 2u);
    EXPECT_EQ(m.Lines()[1].name, lines[1].name);

    lines.pop_back();
    ASSERT_EQ(WriteManifestFile(path, ManifestText(lines)), L"");
    EXPECT_EQ(ReadAll(path), ManifestText(lines));
    EXPECT_EQ(ReadAll(path + L".bak"), first);
    EXPECT_FALSE(Exists(path + L".tmp"));

    // A folder that is not there: said, and nothing is left half made.
    const std::wstring nowhere = folder.Folder() + L"\\missing\\images.sha256";
    EXPECT_NE(WriteManifestFile(nowhere, first), L"");
    EXPECT_FALSE(Exists(nowhere));
}

std::wstring Short(const std::string& hex)
{
    return std::wstring(hex.begin(), hex.begin() + 16);
}

bool Writable(const std::wstring& path)
{
    UniqueFile f(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    return static_cast<bool>(f);
}

// The library and usbubp.ini cannot be written from their check until each
// has been loaded or read, also when the library is checked again before
// another load; a set refused holds nothing.
TEST(PinnedSetAtStart, HoldsWhatWasCheckedUntilLoadedAndRead)
{
    devsim::SimDevice folder;
    const std::wstring dir = folder.Folder() + L"\\";
    const std::string library = "MZ library bytes", settings = "[USBUBP_DEF]\r\nADDRESS=0x1000\r\n";
    auto put = [&](const wchar_t* name, const std::string& bytes) {
        UniqueFile f(::CreateFileW((dir + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD n = 0;
        ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    };
    put(L"Kelvane.dll", library);
    put(L"usbubp.ini", settings);
    put(L"images.sha256", Sha256Hex(library) + "  kelvane.dll\n" + Sha256Hex(settings) + "  USBUBP.INI\n");

    {
        PinnedSet set;
        ASSERT_EQ(set.Open(dir), PinnedSet::State::inForce) << testing::PrintToString(set.Refusal().box);
        EXPECT_EQ(set.LibrarySha256(), Sha256Hex(library));
        EXPECT_FALSE(Writable(dir + L"Kelvane.dll"));
        EXPECT_FALSE(Writable(dir + L"usbubp.ini"));
        EXPECT_EQ(::DeleteFileW((dir + L"usbubp.ini").c_str()), FALSE);
        // ... while the profile reader, and so the configuration, still reads it.
        wchar_t address[16] = {};
        ::GetPrivateProfileStringW(L"USBUBP_DEF", L"ADDRESS", L"", address, 16, (dir + L"usbubp.ini").c_str());
        EXPECT_STREQ(address, L"0x1000");
        set.LibraryLoaded();
        EXPECT_TRUE(Writable(dir + L"Kelvane.dll"));
        EXPECT_FALSE(Writable(dir + L"usbubp.ini"));
        set.SettingsRead();
        EXPECT_TRUE(Writable(dir + L"usbubp.ini"));

        // Loaded again between runs: checked again, and held again until loaded.
        put(L"Kelvane.dll", library + "?");
        EXPECT_NE(set.CheckLibrary().box.find(L"Kelvane.dll is not the approved file"), std::wstring::npos);
        EXPECT_TRUE(Writable(dir + L"Kelvane.dll"));
        put(L"Kelvane.dll", library);
        EXPECT_FALSE(set.CheckLibrary().Refused());
        EXPECT_FALSE(Writable(dir + L"Kelvane.dll"));
        set.LibraryLoaded();
        EXPECT_TRUE(Writable(dir + L"Kelvane.dll"));
    }

    put(L"Kelvane.dll", library + "!");
    PinnedSet set;
    ASSERT_EQ(set.Open(dir), PinnedSet::State::refused);
    EXPECT_EQ(set.Refusal().box, L"Kelvane.dll is not the approved file\nApproved: " + Short(Sha256Hex(library)) +
                                     L"\nFound: " + Short(Sha256Hex(library + "!")));
    EXPECT_TRUE(set.SettingsApproved()) << "usbubp.ini was approved: it may name the journal's place";
    EXPECT_TRUE(Writable(dir + L"Kelvane.dll"));
    EXPECT_TRUE(Writable(dir + L"usbubp.ini"));
}

} // namespace
