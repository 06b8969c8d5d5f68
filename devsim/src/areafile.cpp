#include "areafile.h"

#include <winioctl.h>

#include <cstring>

namespace devsim {
namespace {

OVERLAPPED At(std::uint64_t offset)
{
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ov;
}

} // namespace

bool AreaFile::EnsureOpen()
{
    if (file_.Valid())
        return true;
    // Shared for reading and writing: tests and other processes read the files
    // while the simulator runs.
    FileHandle f(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.Valid())
        return false;
    // Memory is addressed up to 4 GiB; without this NTFS would fill the gap
    // below a high address with real zeros. Where it is not supported the file
    // is simply not sparse.
    DWORD unused = 0;
    DeviceIoControl(f.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
    file_ = std::move(f);
    return true;
}

bool AreaFile::ReadAt(std::uint64_t offset, unsigned char* buffer, DWORD count)
{
    if (!EnsureOpen())
        return false;
    DWORD total = 0;
    while (total < count) {
        OVERLAPPED ov = At(offset + total);
        DWORD got = 0;
        if (!ReadFile(file_.Get(), buffer + total, count - total, &got, &ov)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return false;
        }
        if (got == 0)
            break;
        total += got;
    }
    std::memset(buffer + total, 0, count - total);
    return true;
}

bool AreaFile::WriteAt(std::uint64_t offset, const unsigned char* data, DWORD count)
{
    if (!EnsureOpen())
        return false;
    if (count == 0)
        return true;
    OVERLAPPED ov = At(offset);
    DWORD written = 0;
    return WriteFile(file_.Get(), data, count, &written, &ov) && written == count;
}

bool AreaFile::Truncate()
{
    if (!EnsureOpen())
        return false;
    LARGE_INTEGER zero{};
    return SetFilePointerEx(file_.Get(), zero, nullptr, FILE_BEGIN) && SetEndOfFile(file_.Get());
}

} // namespace devsim
