/*
 * Builds the manifest text in memory and replaces the file on disk in steps that can each fail.
 * ManifestText output is meant for WriteManifestFile, which writes whatever bytes it is given
 * without parsing them. A step that fails ends the call with a sentence from Failed, leaving the
 * manifest at path as it was.
 */
#include "pin/manifestwriter.h"
#include <windows.h>
#include "platform/handle.h"
#include "platform/systemmessage.h"

namespace {

std::string Utf8(const std::wstring& wide)
{
    if (wide.empty())
        return std::string();
    // The length is passed explicitly, so n counts no terminating null and the string gets exactly
    // n bytes.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], n, nullptr, nullptr);
    return utf8;
}

std::wstring Failed(const wchar_t* what, const std::wstring& path)
{
    return std::wstring(what) + L" " + path + L": " + SystemMessage(::GetLastError());
}

} // namespace

std::string ManifestText(const std::vector<ManifestLine>& lines)
{
    std::string text;
    for (const ManifestLine& line : lines) {
        // Works on a copy, so the caller's line keeps its backslashes: fw\a.bin is written as
        // fw/a.bin.
        std::wstring name = line.name;
        for (wchar_t& c : name)
            if (c == L'\\')
                c = L'/';
        text += line.sha256 + "  " + Utf8(name) + "\n";
    }
    return text;
}

std::wstring WriteManifestFile(const std::wstring& path, const std::string& text)
{
    const std::wstring temporary = path + L".tmp";
    {
        // CREATE_ALWAYS empties a temporary left by an earlier run. The inner block closes this
        // unshared handle, which would otherwise block the move below.
        UniqueFile file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return Failed(L"Cannot create", temporary);
        DWORD written = 0;
        if (!::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size() || !::FlushFileBuffers(file.get())) {
            // The reason is taken first, since closing and deleting may change the last error; the
            // handle must be closed before the delete can succeed.
            const std::wstring why = Failed(L"Cannot write", temporary);
            file.reset();
            ::DeleteFileW(temporary.c_str());
            return why;
        }
    }
    // The manifest stays whole in its place until the move replaces it.
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES &&
        !::CopyFileW(path.c_str(), (path + L".bak").c_str(), FALSE)) {
        const std::wstring why = Failed(L"Cannot keep the manifest replaced as", path + L".bak");
        ::DeleteFileW(temporary.c_str());
        return why;
    }
    if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::wstring why = Failed(L"Cannot replace", path);
        ::DeleteFileW(temporary.c_str());
        return why;
    }
    return std::wstring();
}
