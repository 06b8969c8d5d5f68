/*
 * Makes the report of the day so far and opens it. MakeStationReport names the file after station
 * and minute and tries the journal's folder, then the temporary one. OpenReport hands the finished
 * path to the shell, or writes it to a file when an environment variable names one.
 */
#include "station/stationreport.h"
#include <shellapi.h>
#include <cstdio>
#include "platform/handle.h"
#include "platform/localtime.h"

namespace {

// report_<station>_<yyyymmdd-hhmm>.html, the station's name kept to what a file name may hold.
std::wstring ReportName(const std::wstring& station, ULONGLONG nowUtc)
{
    std::wstring name = L"report_";
    for (wchar_t c : station)
        name += (c < 32 || std::wstring(L"\\/:*?\"<>|").find(c) != std::wstring::npos) ? L'_' : c;
    SYSTEMTIME l{};
    wchar_t when[32] = L"";
    if (UtcToLocal(nowUtc, l))
        std::swprintf(when, 32, L"_%04u%02u%02u-%02u%02u", l.wYear, l.wMonth, l.wDay, l.wHour, l.wMinute);
    return name + when + L".html";
}

std::wstring TempFolder()
{
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    // GetTempPathW returns the length needed when the buffer is too small, so a result above
    // MAX_PATH means that no path was written.
    std::wstring folder = n > 0 && n <= MAX_PATH ? std::wstring(temp, n) : std::wstring();
    // The caller adds its own backslash between folder and name.
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

} // namespace

StationReport MakeStationReport(const std::wstring& journalFolder, const std::wstring& journalPath,
                                const std::wstring& station)
{
    ShiftReportRequest request;
    request.journals.push_back({ journalPath, false });
    // The clock is read once, so the end of the range, its midnight and the time in the file name
    // belong to the same moment.
    request.range.to = UtcNowTicks();
    request.range.from = LocalMidnightBefore(request.range.to);
    request.madeOn = station;
    const std::wstring name = ReportName(station, request.range.to);
    StationReport done;
    for (const std::wstring& folder : { journalFolder, TempFolder() }) {
        if (folder.empty())
            continue;
        request.output = folder + L"\\" + name;
        done.path = request.output;
        done.error.clear();
        done.result = MakeShiftReport(request, done.error);
        // Only a report that could not be written is worth a second folder. Any other result,
        // success included, ends the loop with that attempt's path and error.
        if (done.result != ShiftReportResult::reportUnwritable)
            break;
    }
    return done;
}

bool OpenReport(const std::wstring& path)
{
    wchar_t seam[MAX_PATH] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"KV_STATION_OPENED", seam, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        UniqueFile log(::CreateFileW(seam, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr));
        const std::wstring line = path + L"\r\n";
        DWORD wrote = 0;
        return log && ::WriteFile(log.get(), line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &wrote,
                                  nullptr);
    }
    const HINSTANCE h = ::ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW returns a number dressed as a handle; above 32 means success.
    return reinterpret_cast<INT_PTR>(h) > 32;
}
