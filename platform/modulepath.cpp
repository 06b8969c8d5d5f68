#include "platform/modulepath.h"
#include <vector>

CString GetModuleFullPath(HMODULE hModule)
{
    // Long-path names can reach 32,767 characters.
    for (DWORD size = MAX_PATH; size <= 65536; size *= 2) {
        std::vector<wchar_t> buf(size);
        DWORD n = ::GetModuleFileNameW(hModule, buf.data(), size);
        if (n == 0)
            return CString();
        if (n < size)   // a cut path comes back as exactly size characters
            return CString(buf.data(), n);
    }
    return CString();
}

CString GetExecutableFolder()
{
    CString path = GetModuleFullPath();
    int cut = path.ReverseFind(L'\\');
    return (cut < 0 ? CString() : path.Left(cut)) + L'\\';
}
