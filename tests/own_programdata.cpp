// Every test program gets a %ProgramData% of its own, for itself and the
// processes it starts: the product keeps its outbox there, and test programs
// that run at once under one Wine prefix must never send each other's records.
#include <windows.h>
#include <string>

namespace {

void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW fd{};
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                ::DeleteFileW(path.c_str());
        } while (::FindNextFileW(find, &fd));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(folder.c_str());
}

struct OwnProgramData {
    std::wstring folder;
    OwnProgramData()
    {
        wchar_t temp[MAX_PATH] = {};
        const DWORD n = ::GetTempPathW(MAX_PATH, temp);
        if (n == 0 || n >= MAX_PATH)
            return;
        folder = std::wstring(temp) + L"kv-programdata-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(::GetTickCount64());
        if (::CreateDirectoryW(folder.c_str(), nullptr))
            ::SetEnvironmentVariableW(L"ProgramData", folder.c_str());
        else
            folder.clear();
    }
    ~OwnProgramData()
    {
        if (!folder.empty())
            RemoveTree(folder);
    }
};

const OwnProgramData g_programData;

}  // namespace
