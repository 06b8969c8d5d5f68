// Writing images.sha256 as sha256sum writes it (LF, no byte-order mark, '/'
// between folders), so that `sha256sum -c` reads it unchanged.
#pragma once
#include <string>
#include <vector>
#include "pin/manifest.h"

// The manifest's bytes for these lines, in their order (names as given,
// backslashes written as '/'; the line numbers are not used).
std::string ManifestText(const std::vector<ManifestLine>& lines);

// Writes text to path so that path always holds a whole manifest: into a
// temporary file beside it, flushed, then moved over it with the move
// written through. A manifest replaced is kept as path + ".bak". Empty when
// done, otherwise why it was not.
std::wstring WriteManifestFile(const std::wstring& path, const std::string& text);
