/*
 * Gives the tests a stack address to compare and a module's export names. ExportedNames follows
 * the mapped image from DOS header to NT headers to export directory, copying each structure out
 * through ReadAt.
 */
#include "simtest.h"

#include <cstring>

namespace devsim_test {
namespace {

std::uintptr_t StackMarkHere()
{
    volatile char here = 0;
    return reinterpret_cast<std::uintptr_t>(&here);
}

// Called through a volatile pointer so it is never inlined into the caller.
std::uintptr_t (*volatile g_stackMark)() = &StackMarkHere;

// Copies bytes because base + rva need not be aligned for T.
template <class T>
T ReadAt(const unsigned char* base, DWORD rva)
{
    T value;
    std::memcpy(&value, base + rva, sizeof value);
    return value;
}

} // namespace

std::uintptr_t StackMark()
{
    return g_stackMark();
}

std::vector<std::string> ExportedNames(HMODULE module)
{
    std::vector<std::string> names;
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto dos = ReadAt<IMAGE_DOS_HEADER>(base, 0);
    const auto nt = ReadAt<IMAGE_NT_HEADERS>(base, static_cast<DWORD>(dos.e_lfanew));
    const IMAGE_DATA_DIRECTORY dir = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // Without an export directory the list stays empty; reading on at RVA 0 would take the DOS
    // header for one.
    if (dir.VirtualAddress == 0)
        return names;
    const auto exports = ReadAt<IMAGE_EXPORT_DIRECTORY>(base, dir.VirtualAddress);
    for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
        // The table holds 4-byte RVAs: name 3 is found at AddressOfNames + 12.
        const auto nameRva = ReadAt<DWORD>(base, exports.AddressOfNames + i * static_cast<DWORD>(sizeof(DWORD)));
        names.emplace_back(reinterpret_cast<const char*>(base + nameRva));
    }
    return names;
}

} // namespace devsim_test
