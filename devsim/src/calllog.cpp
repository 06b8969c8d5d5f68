/*
 * Formats each line in a stack buffer, with its line feed already in place when the write is made,
 * and drops lines while no file is open.
 */
#include "calllog.h"

#include <cstdarg>
#include <cstdio>

namespace devsim {

void CallLog::Open(const std::wstring& path)
{
    // FILE_APPEND_DATA alone makes every write land at the end, even when
    // something else appends too.
    file_ = FileHandle(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void CallLog::Write(const char* format, ...)
{
    if (!file_.Valid())
        return;
    char line[160];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the length the full text needed, not what it stored. A result of 300 is
    // cut to the 158 characters kept, the line feed goes to index 158 and 159 bytes are written.
    if (n > static_cast<int>(sizeof line) - 2)
        n = static_cast<int>(sizeof line) - 2;
    line[n++] = '\n';
    DWORD written = 0;
    WriteFile(file_.Get(), line, static_cast<DWORD>(n), &written, nullptr);
}

} // namespace devsim
