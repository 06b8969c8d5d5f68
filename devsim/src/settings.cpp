/*
 * Fills a Settings value from one ini section through the profile API, which answers with the
 * given fallback when a key or the file is absent.
 */
#include "settings.h"

#include <windows.h>

namespace devsim {

Settings Settings::Load(const std::wstring& iniPath)
{
    const wchar_t* ini = iniPath.c_str();
    auto get = [ini](const wchar_t* key, UINT fallback) {
        return static_cast<unsigned>(GetPrivateProfileIntW(L"sim", key, static_cast<INT>(fallback), ini));
    };
    // The fallbacks below overwrite the initialisers in the struct, so a changed default has to be
    // changed in both places.
    Settings s;
    s.openRefusals = get(L"open_refusals", 0);
    s.programFailAt = get(L"program_fail_at", 0);
    s.shortCountAt = get(L"short_count_at", 0);
    s.corruptReadAt = get(L"corrupt_read_at", 0);
    s.readUntouchedAt = get(L"read_untouched_at", 0);
    s.readFailCountAt = get(L"read_fail_count_at", 0);
    s.jmpAndRunAnswer = get(L"jmpandrun_answer", 0);
    s.initFlashFail = get(L"initflash_fail", 0) != 0;
    s.latencyMs = get(L"latency_ms", 0);
    s.throughputMBps = get(L"throughput_mbps", 0);
    s.log = get(L"log", 1) != 0;
    s.logUnload = get(L"log_unload", 0) != 0;
    s.logAttach = get(L"log_attach", 0) != 0;
    s.blockAt = get(L"block_at", 0);
    wchar_t entry[64] = {};
    // The buffer takes 63 characters and the terminator; a longer value is cut.
    GetPrivateProfileStringW(L"sim", L"block_entry", L"", entry, 64, ini);
    for (const wchar_t* c = entry; *c; ++c)
        s.blockEntry += static_cast<char>(*c);   // entry point names are ASCII
    return s;
}

} // namespace devsim
