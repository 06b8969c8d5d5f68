/*
 * Reads a checksum list in the layout sha256sum writes and turns it into lines of fingerprint and
 * relative path. ReadManifest loads the whole file with a size limit and tells a missing file from
 * one that is refused; Parse then accepts all of it or nothing. Paths are brought to backslashes
 * before they are checked and compared, so the rules see one spelling. Find and the check for
 * duplicates share SameRelativePath, so two lines can never match the same lookup.
 */
#include "pin/manifest.h"
#include <windows.h>
#include "platform/handle.h"
#include "platform/systemmessage.h"

namespace {

constexpr size_t kHexDigits = 64;
// A manifest names five files; anything this large is not one, and is not
// read into memory.
constexpr LONGLONG kLargestManifest = 1 << 20;

const char kUtf8Bom[] = "\xEF\xBB\xBF";

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Fingerprints are compared elsewhere with plain ==, against lower-case digits, so a list written
// in capitals has to be lowered first.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool Utf8ToWide(const std::string& utf8, std::wstring& wide)
{
    // MultiByteToWideChar fails for a length of zero, so empty text is answered here.
    if (utf8.empty()) {
        wide.clear();
        return true;
    }
    // The first call only measures; with MB_ERR_INVALID_CHARS it also fails on malformed UTF-8
    // instead of putting in replacement characters.
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                        nullptr, 0);
    if (n <= 0)
        return false;
    wide.assign(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    return true;
}

std::wstring Backslashed(std::wstring path)
{
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

bool HasParentStep(const std::wstring& name)
{
    size_t start = 0;
    for (;;) {
        // Each part between backslashes is compared whole: a\..\b is refused for its middle part,
        // while a..b is an ordinary name.
        const size_t end = name.find(L'\\', start);
        if (name.compare(start, end == std::wstring::npos ? std::wstring::npos : end - start, L"..") == 0)
            return true;
        if (end == std::wstring::npos)
            return false;
        start = end + 1;
    }
}

// Why a name is refused; empty when it is accepted.
std::wstring NameProblem(const std::wstring& name)
{
    // The name must not be empty; Parse makes sure of that by requiring at least one byte after
    // the two separators. Slashes are already backslashes here, so /a and //server/a are caught as
    // well.
    if (name[0] == L'\\')
        return L"an absolute path is not accepted, only a path relative to the executable's folder";
    if (name.size() >= 2 && name[1] == L':' &&
        ((name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z')))
        return L"a drive letter is not accepted, only a path relative to the executable's folder";
    // Comes after the drive letter test, which would otherwise never get to give its own reason.
    if (name.find(L':') != std::wstring::npos)
        return L"a ':' (an alternate data stream) is not accepted in a path";
    if (HasParentStep(name))
        return L"'..' is not accepted in a path";
    return std::wstring();
}

} // namespace

std::wstring ManifestError::Sentence() const
{
    std::wstring s = kManifestName;
    if (line > 0)
        s += L" line " + std::to_wstring(line);
    return s + L": " + text;
}

bool SameRelativePath(const std::wstring& a, const std::wstring& b)
{
    const std::wstring x = Backslashed(a), y = Backslashed(b);
    // An ordinal comparison without regard to case, which does not depend on the user's locale.
    return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()),
                                  TRUE) == CSTR_EQUAL;
}

bool Manifest::Parse(const std::string& bytes, Manifest& manifest, ManifestError& error)
{
    manifest.m_lines.clear();
    // With fewer than three bytes the comparison simply fails and reading starts at 0.
    size_t pos = bytes.compare(0, 3, kUtf8Bom) == 0 ? 3 : 0;
    int number = 0;
    // Lines accepted before the bad one are dropped too, so a refused manifest is never left half
    // filled.
    auto refuse = [&](std::wstring text) {
        error.line = number;
        error.text = std::move(text);
        manifest.m_lines.clear();
        return false;
    };
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        // A last line without a line break still counts; pos then lands one past the size and the
        // loop ends.
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(pos, end - pos);
        pos = end + 1;
        // Counted before blank and comment lines are skipped, so the number matches what an editor
        // shows.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // sha256sum escapes a name holding a backslash or a line break this way.
        if (line[0] == '\\')
            return refuse(L"an escaped line (one that begins with '\\') is not accepted");
        // The digits take positions 0 to 63, the blank is at 64, the second blank or '*' at 65,
        // and the path starts at 66. The length is tested first, so the indexing below stays
        // inside the line.
        bool shaped = line.size() > kHexDigits + 2 && line[kHexDigits] == ' ' &&
                      (line[kHexDigits + 1] == ' ' || line[kHexDigits + 1] == '*');
        for (size_t i = 0; shaped && i < kHexDigits; ++i)
            shaped = IsHex(line[i]);
        if (!shaped)
            return refuse(L"expected 64 hex digits, a blank, a blank or '*', then the file's path");
        ManifestLine entry;
        entry.line = number;
        for (size_t i = 0; i < kHexDigits; ++i)
            entry.sha256 += Lower(line[i]);
        std::wstring name;
        if (!Utf8ToWide(line.substr(kHexDigits + 2), name))
            return refuse(L"the file's path is not UTF-8 text");
        entry.name = Backslashed(name);
        const std::wstring problem = NameProblem(entry.name);
        if (!problem.empty())
            return refuse(problem);
        // Case and slash direction do not matter here: bin/a.img and BIN\A.img are the same entry,
        // and the second one is refused.
        if (const ManifestLine* earlier = manifest.Find(entry.name))
            return refuse(entry.name + L" is listed twice (also on line " + std::to_wstring(earlier->line) + L")");
        manifest.m_lines.push_back(std::move(entry));
    }
    // A file that is empty or holds only comments is accepted, with no lines.
    return true;
}

const ManifestLine* Manifest::Find(const std::wstring& relative) const
{
    for (const ManifestLine& line : m_lines)
        if (SameRelativePath(line.name, relative))
            return &line;
    return nullptr;
}

ManifestState ReadManifest(const std::wstring& path, Manifest& manifest, ManifestError& error)
{
    // Only Parse touches manifest: when the file is absent or cannot be read it keeps its former
    // contents, so callers must look at the state first.
    error = ManifestError();
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = ::GetLastError();
        // Only these two codes mean there is no manifest; a file that exists but cannot be opened,
        // such as one locked by another process, is refused.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return ManifestState::absent;
        error.text = L"it cannot be read: " + SystemMessage(code);
        return ManifestState::refused;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) {
        error.text = L"it cannot be read: " + SystemMessage(::GetLastError());
        return ManifestState::refused;
    }
    // Tested before the allocation; it also keeps the size within the DWORD that ReadFile takes.
    if (size.QuadPart > kLargestManifest) {
        error.text = L"it is " + std::to_wstring(size.QuadPart) + L" bytes long, larger than any manifest";
        return ManifestState::refused;
    }
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    // An empty file skips the read, got stays 0, and the size test below still holds.
    if (!bytes.empty() && !::ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr)) {
        error.text = L"it cannot be read: " + SystemMessage(::GetLastError());
        return ManifestState::refused;
    }
    // ReadFile can succeed with fewer bytes than asked for, and the rest of the buffer would then
    // be parsed as zero bytes.
    if (got != bytes.size()) {
        error.text = L"it changed while it was read";
        return ManifestState::refused;
    }
    return Manifest::Parse(bytes, manifest, error) ? ManifestState::read : ManifestState::refused;
}
