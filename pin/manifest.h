// images.sha256: the approved set, one file a line in sha256sum's format
// (64 hex digits, a blank, a blank or '*', then the path relative to the
// executable's folder). A line that could make a name mean another file
// (escaped, absolute, with a drive, "..", a ':' or listed twice) is refused,
// never skipped.
#pragma once
#include <string>
#include <vector>

inline constexpr wchar_t kManifestName[] = L"images.sha256";

struct ManifestLine {
    std::wstring name;     // relative path, separators as backslashes
    std::string sha256;    // 64 lower-case hex digits
    int line = 0;          // 1-based, counting every line of the file
};

// Why a manifest is refused: the line (0 for the file as a whole) and what
// was expected there, as the box says it.
struct ManifestError {
    int line = 0;
    std::wstring text;
    // "images.sha256 line N: ..." or "images.sha256: ...".
    std::wstring Sentence() const;
};

class Manifest {
public:
    // Parses the bytes of a manifest; false with error filled when a line is refused.
    static bool Parse(const std::string& bytes, Manifest& manifest, ManifestError& error);

    // The line of a relative path ('/' or '\\'), matched as Windows matches
    // names: case ignored. Null when it is not listed.
    const ManifestLine* Find(const std::wstring& relative) const;
    const std::vector<ManifestLine>& Lines() const { return m_lines; }

private:
    std::vector<ManifestLine> m_lines;
};

enum class ManifestState { absent, read, refused };

// Reads and parses the manifest at path. absent: there is no such file;
// refused: it cannot be read or a line is refused (error says which).
ManifestState ReadManifest(const std::wstring& path, Manifest& manifest, ManifestError& error);

// Two relative paths name the same file: separators either way, case ignored.
bool SameRelativePath(const std::wstring& a, const std::wstring& b);
