// The built executable: a 32-bit GUI PE importing only system libraries, with
// its dialog templates, strings, icon, version and manifest.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Maps the executable as an image, with sections at their virtual addresses but without running
// its entry point or loading its imports. That layout is what lets callers add an RVA from the
// headers straight to base().
struct MappedImage {
    HMODULE h = ::LoadLibraryExW(KV_PRODUCT_EXE, nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ~MappedImage() { if (h) ::FreeLibrary(h); }
    const BYTE* base() const { return reinterpret_cast<const BYTE*>(h); }
    // Lays the 32-bit header structure over the file, so the optional header's fields are right
    // for a PE32 image only. The handle must be non-null, which is why the tests assert h before
    // they call this.
    const IMAGE_NT_HEADERS32* nt() const {
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
        return reinterpret_cast<const IMAGE_NT_HEADERS32*>(base() + dos->e_lfanew);
    }
};

// Reads a DLGTEMPLATEEX: header fields and each item's style, ex-style, id, rect.
struct DialogItem { DWORD style, exStyle; int id; short x, y, cx, cy; };
// Items keep the order of the template, and the tests pick them out by position. Positions and
// sizes are in dialog units, not pixels.
struct DialogTemplate { DWORD style, exStyle; short x, y, cx, cy; std::vector<DialogItem> items; };

// Steps over one variable-length template field and returns the word after it. 0xFFFF means that a
// single ordinal word follows, two words in all; anything else is a null-terminated string. "OK"
// takes three words, and an empty field takes just its terminator.
const WORD* SkipSzOrOrd(const WORD* p)
{
    if (*p == 0xFFFF) return p + 2;
    while (*p) ++p;
    return p + 1;
}

// Walks the packed resource by hand, since string fields of varying length leave no fixed
// structure to cast to. A missing or non-extended template comes back zeroed with no items, so
// callers fail on the style or the item count.
DialogTemplate ReadTemplate(HMODULE h, int id)
{
    DialogTemplate t{};
    HRSRC r = ::FindResourceW(h, MAKEINTRESOURCEW(id), RT_DIALOG);
    if (!r) return t;
    auto p = static_cast<const BYTE*>(::LockResource(::LoadResource(h, r)));
    // dlgVer, signature, helpID, exStyle, style, cDlgItems, x, y, cx, cy
    auto w = reinterpret_cast<const WORD*>(p);
    // These two words mark the extended format. The older template starts with its style instead,
    // and the offsets below would misread it.
    if (w[0] != 1 || w[1] != 0xFFFF) return t;
    // From byte 4 the DWORDs are help ID, extended style and style, ending at byte 16. The item
    // count follows there, four shorts begin at 18, and the first variable field is at 26.
    auto d = reinterpret_cast<const DWORD*>(p + 4);
    t.exStyle = d[1]; t.style = d[2];
    const WORD count = *reinterpret_cast<const WORD*>(p + 16);
    auto s = reinterpret_cast<const short*>(p + 18);
    t.x = s[0]; t.y = s[1]; t.cx = s[2]; t.cy = s[3];
    const WORD* q = reinterpret_cast<const WORD*>(p + 26);
    q = SkipSzOrOrd(q);   // menu
    q = SkipSzOrOrd(q);   // class
    q = SkipSzOrOrd(q);   // title
    // Point size, weight, and the italic and charset bytes that share a word make three words
    // before the typeface name. They are present only in templates that carry a font, and a wrong
    // skip here would shift every item.
    if (t.style & (DS_SETFONT | DS_SHELLFONT)) { q += 3; q = SkipSzOrOrd(q); }
    for (WORD i = 0; i < count; ++i) {
        // Each item starts on a DWORD boundary, while the strings before it can end on any word.
        // Adding 3 and clearing the low two bits rounds up: an address ending in 0x1A becomes
        // 0x1C, and one already aligned stays put.
        q = reinterpret_cast<const WORD*>((reinterpret_cast<uintptr_t>(q) + 3) & ~uintptr_t(3));
        auto dd = reinterpret_cast<const DWORD*>(q);
        DialogItem it{};
        it.exStyle = dd[1]; it.style = dd[2];
        // Three DWORDs fill words 0 to 5, the rectangle words 6 to 9, and the ID, a full DWORD in
        // this format, words 10 and 11. The class field therefore starts at word 12.
        auto ss = reinterpret_cast<const short*>(q + 6);
        it.x = ss[0]; it.y = ss[1]; it.cx = ss[2]; it.cy = ss[3];
        it.id = static_cast<int>(*reinterpret_cast<const DWORD*>(q + 10));
        q += 12;
        q = SkipSzOrOrd(q);   // class
        q = SkipSzOrOrd(q);   // title
        // The word at q counts the bytes of creation data after it, not including itself. The
        // count may be odd; the rounding at the top of the loop realigns the next item.
        q = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(q + 1) + *q);   // creation data
        t.items.push_back(it);
    }
    return t;
}

} // namespace

TEST(Artefact, Pe32GuiI386ImportingSystemLibrariesOnly)
{
#ifdef _WIN64
    GTEST_SKIP() << "the 64-bit test flavour; the 32-bit one checks the product's PE32";
#endif
    MappedImage img;
    ASSERT_NE(img.h, nullptr);
    const IMAGE_NT_HEADERS32* nt = img.nt();
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

    // This is a list of what may be imported, not of what must be. Entries are lower case because
    // the names read from the image are lowered before the lookup.
    const std::set<std::string> system = { "kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll",
        "advapi32.dll", "shell32.dll", "msvcrt.dll", "ole32.dll", "bcrypt.dll", "version.dll", "odbc32.dll" };
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // With a zero address the walk below would start at the DOS header and read it as import
    // descriptors.
    ASSERT_NE(dir.VirtualAddress, 0u);
    int imports = 0;
    // The descriptor array carries no count; an entry whose Name is zero ends it.
    for (auto imp = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(img.base() + dir.VirtualAddress); imp->Name; ++imp) {
        std::string name = reinterpret_cast<const char*>(img.base() + imp->Name);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_TRUE(system.count(name)) << "imports " << name;
        ++imports;
    }
    // An empty table would otherwise pass without a single name being checked.
    EXPECT_GT(imports, 0);
}

TEST(Artefact, DialogTemplatesAsLaidOut)
{
    MappedImage img;
    ASSERT_NE(img.h, nullptr);

    DialogTemplate main = ReadTemplate(img.h, 102);
    EXPECT_EQ(main.style, 0x90C800C8u);
    EXPECT_EQ(main.exStyle, 0x00040000u);
    EXPECT_EQ(main.cx, 295); EXPECT_EQ(main.cy, 76);
    // A fatal assertion, because the lines below index the items directly.
    ASSERT_EQ(main.items.size(), 3u);
    const DialogItem& bar = main.items[0];
    EXPECT_EQ(bar.id, 1000); EXPECT_EQ(bar.style, 0x50800000u); EXPECT_EQ(bar.exStyle, 0x20u);
    EXPECT_EQ(bar.x, 33); EXPECT_EQ(bar.y, 23); EXPECT_EQ(bar.cx, 231); EXPECT_EQ(bar.cy, 14);
    const DialogItem& button = main.items[1];
    EXPECT_EQ(button.id, 1001); EXPECT_EQ(button.style, 0x50010000u);
    EXPECT_EQ(button.x, 93); EXPECT_EQ(button.y, 46); EXPECT_EQ(button.cx, 110); EXPECT_EQ(button.cy, 14);
    const DialogItem& hidden = main.items[2];
    EXPECT_EQ(hidden.style, 0x40000000u);
    EXPECT_EQ(hidden.x, 25); EXPECT_EQ(hidden.y, 41); EXPECT_EQ(hidden.cx, 243); EXPECT_EQ(hidden.cy, 11);

    DialogTemplate finish = ReadTemplate(img.h, 129);
    EXPECT_EQ(finish.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS | DS_3DLOOK));
    EXPECT_EQ(finish.cx, 113); EXPECT_EQ(finish.cy, 33);
    ASSERT_EQ(finish.items.size(), 1u);
    EXPECT_EQ(finish.items[0].id, IDOK);
    // The whole style is compared, so an extra bit fails as surely as a missing one.
    EXPECT_EQ(finish.items[0].style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON));

    DialogTemplate about = ReadTemplate(img.h, 100);
    EXPECT_EQ(about.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS));
    EXPECT_EQ(about.cx, 235); EXPECT_EQ(about.cy, 55);
    ASSERT_EQ(about.items.size(), 4u);
    EXPECT_EQ(about.items[3].id, IDOK);
    EXPECT_TRUE(about.items[3].style & BS_DEFPUSHBUTTON);
}

TEST(Artefact, StringIconVersionAndManifest)
{
    // Mapped as data, which is enough for the resource functions used here. RVAs cannot be added
    // to this handle as they are to a MappedImage.
    HMODULE h = ::LoadLibraryExW(KV_PRODUCT_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(h, nullptr);
    wchar_t text[64] = {};
    ::LoadStringW(h, 101, text, 64);
    EXPECT_STREQ(text, L"&About Smpl_Kelvane...");

    // Icon 128: nine images, 48/32/16 pixels at 4, 8 and 24 bits.
    HRSRC group = ::FindResourceW(h, MAKEINTRESOURCEW(128), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    // The group header is three words: reserved, type and image count. Packed entries of 14 bytes
    // follow, each with its width in byte 0 and its bit depth in the word at byte 6.
    auto dir = static_cast<const WORD*>(::LockResource(::LoadResource(h, group)));
    ASSERT_EQ(dir[2], 9);
    std::set<std::pair<int, int>> seen;
    auto entries = reinterpret_cast<const BYTE*>(dir + 3);
    for (int i = 0; i < 9; ++i) {
        const BYTE* e = entries + i * 14;
        seen.insert({ e[0], *reinterpret_cast<const WORD*>(e + 6) });
    }
    // Nine entries and nine distinct pairs found among them leave no room for a duplicate or an
    // unexpected size.
    for (int size : { 48, 32, 16 })
        for (int bpp : { 4, 8, 24 })
            EXPECT_TRUE(seen.count({ size, bpp })) << size << "px " << bpp << "bpp";

    HRSRC manifest = ::FindResourceW(h, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    // Resource data has no terminator of its own, so the length has to come from SizeofResource.
    std::string xml(static_cast<const char*>(::LockResource(::LoadResource(h, manifest))), ::SizeofResource(h, manifest));
    EXPECT_NE(xml.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(xml.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(xml.find("8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"), std::string::npos);   // Windows 10 and 11

    EXPECT_NE(::FindResourceW(h, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION), nullptr);
    ::FreeLibrary(h);
}

// The version resource: the project's version (the journal's tool_version
// reads it) and the commit the build came from, while the description keeps
// its text. Neither the PE header nor the resource directory holds a time
// stamp, so two builds of one commit are the same bytes.
TEST(Artefact, VersionCommitAndNoTimeStamps)
{
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(KV_PRODUCT_EXE, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(KV_PRODUCT_EXE, 0, size, info.data()));
    // Looks a string up in the 040904B0 block only; a key that is absent or stored under another
    // block gives an empty string, which fails the comparisons below. The value found points into
    // info, so it is copied out.
    auto text = [&](const std::wstring& key) {
        void* value = nullptr;
        UINT len = 0;
        const std::wstring path = L"\\StringFileInfo\\040904B0\\" + key;
        return ::VerQueryValueW(info.data(), path.c_str(), &value, &len) && len
            ? std::wstring(static_cast<const wchar_t*>(value)) : std::wstring();
    };
    // The empty wide literal joins with KV_VERSION to make it wide, which works only while the
    // macro is a string literal.
    EXPECT_EQ(text(L"FileVersion"), L"" KV_VERSION);
    EXPECT_EQ(text(L"ProductVersion"), L"" KV_VERSION);
    EXPECT_EQ(text(L"FileDescription"), L"Smpl_Kelvane Version 1.0");
    // The match covers the whole string: forty lower-case hex digits, with or without the suffix.
    // An absent key is empty and fails.
    EXPECT_TRUE(std::regex_match(text(L"SourceRevision"), std::wregex(L"[0-9a-f]{40}(-modified)?")))
        << testing::PrintToString(text(L"SourceRevision"));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
        std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." + std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
        std::to_wstring(LOWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, L"" KV_VERSION);

    MappedImage img;
    ASSERT_NE(img.h, nullptr);
    // The flavour's own header layout: PE32 here, PE32+ in the 64-bit flavour.
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        img.base() + reinterpret_cast<const IMAGE_DOS_HEADER*>(img.base())->e_lfanew);
    EXPECT_EQ(nt->FileHeader.TimeDateStamp, 0u);
    const IMAGE_DATA_DIRECTORY& res = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
    ASSERT_NE(res.VirtualAddress, 0u);
    EXPECT_EQ(reinterpret_cast<const IMAGE_RESOURCE_DIRECTORY*>(img.base() + res.VirtualAddress)->TimeDateStamp, 0u);
}

// System DPI awareness, read back as the system reads it: an activation context
// made from the executable's embedded manifest answers the setting by name in
// its namespace. Per-monitor awareness is not declared. The manifest's
// dependency is left out: the prefix of a 32-bit run under emulation has no
// 32-bit common controls assembly to resolve it against.
TEST(Artefact, ManifestDeclaresSystemDpiAwareness)
{
    HMODULE h = ::LoadLibraryExW(KV_PRODUCT_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(h, nullptr);
    HRSRC res = ::FindResourceW(h, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(res, nullptr);
    // Copied before the module is freed, because the resource memory goes with it.
    std::string xml(static_cast<const char*>(::LockResource(::LoadResource(h, res))), ::SizeofResource(h, res));
    ::FreeLibrary(h);
    const size_t from = xml.find("<dependency>"), to = xml.find("</dependency>");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
    // Removes the element including its closing tag. With from at 100 and to at 300, the 13
    // characters of the tag make it 213 characters erased.
    xml.erase(from, to + std::strlen("</dependency>") - from);

    wchar_t path[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, path);
    // The process ID keeps test processes running at the same time from sharing a file.
    const std::wstring file = std::wstring(path) + L"kv-artefact-" + std::to_wstring(::GetCurrentProcessId()) + L".manifest";
    HANDLE out = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(out, xml.data(), static_cast<DWORD>(xml.size()), &written, nullptr);
    ::CloseHandle(out);

    ACTCTXW actctx{};
    actctx.cbSize = sizeof actctx;
    actctx.lpSource = file.c_str();
    HANDLE ctx = ::CreateActCtxW(&actctx);
    // Saved at once, since deleting the file can overwrite the error. The context has already been
    // built from the file by then, and deleting it before the assertion leaves nothing behind on
    // failure.
    const DWORD error = ::GetLastError();
    ::DeleteFileW(file.c_str());
    ASSERT_NE(ctx, INVALID_HANDLE_VALUE) << "no activation context from the manifest, error " << error;

    wchar_t value[64] = {};
    SIZE_T size = 0;
    EXPECT_TRUE(::QueryActCtxSettingsW(0, ctx, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware",
                                       value, 64, &size))
        << "dpiAware is not declared, error " << ::GetLastError();
    // An exact comparison, so a value such as "true/pm", which also asks for per-monitor
    // awareness, would fail.
    EXPECT_STREQ(value, L"true");
    // Here the query is meant to fail: the setting must be absent, whatever its value would be.
    EXPECT_FALSE(::QueryActCtxSettingsW(0, ctx, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness",
                                        value, 64, &size))
        << "per-monitor awareness declared: " << testing::PrintToString(std::wstring(value));
    ::ReleaseActCtx(ctx);
}
