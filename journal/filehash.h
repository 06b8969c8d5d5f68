// The fingerprint of a whole file that no transfer reads (the device library).
#pragma once
#include <string>

// SHA-256 of the file's bytes as lower-case hex; empty when it cannot be read whole.
std::wstring FileSha256(const std::wstring& path);
