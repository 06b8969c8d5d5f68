/*
 * Computes the figures, renders them as one HTML string in memory and only then touches the disk,
 * so an unreadable journal leaves an earlier report as it was. The page goes to the output path
 * plus ".tmp", which takes the report's name once written and flushed. The first failure's code is
 * kept in e, which gates the rename and words the message.
 */
#include "report/shiftreport.h"
#include <algorithm>
#include "journal/csvrow.h"
#include "journal/longpath.h"
#include "platform/handle.h"
#include "platform/localtime.h"
#include "platform/systemmessage.h"
#include "report/htmlreport.h"

namespace {

bool WriteWhole(HANDLE file, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // At most 1 MiB a call keeps the count within a DWORD: 2.5 MiB goes out as three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD wrote = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0)
            return false;
        done += wrote;
    }
    return ::FlushFileBuffers(file) != FALSE;
}

} // namespace

ShiftReportResult MakeShiftReport(const ShiftReportRequest& request, std::wstring& error)
{
    ShiftFigures figures;
    if (ReadShift(request.journals, request.range, figures, error) != ShiftReadResult::ok)
        return ShiftReportResult::journalUnreadable;
    ReportMeta meta;
    meta.madeUtc = UtcNowTicks();
    meta.madeOn = ToUtf8(request.madeOn);
    for (const ShiftJournal& j : request.journals)
        meta.journals.push_back(ToUtf8(j.path));
    const std::string html = ShiftReportHtml(figures, meta);

    const std::wstring temporary = request.output + L".tmp";
    DWORD e = ERROR_SUCCESS;
    {
        // Share mode 0 blocks a rename while the handle is open, so this block must end, closing
        // it, before MoveFileExW runs.
        UniqueFile file(longpath::Create(temporary, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL));
        if (!file)
            e = ::GetLastError();
        else if (!WriteWhole(file.get(), html))
            e = ::GetLastError();
    }
    if (e == ERROR_SUCCESS &&
        !::MoveFileExW(LongForm(temporary).c_str(), LongForm(request.output).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        e = ::GetLastError();
    if (e == ERROR_SUCCESS)
        return ShiftReportResult::written;
    // e already holds the cause, so a last error set by Remove is not reported.
    longpath::Remove(temporary);
    error = request.output + L": " + SystemMessage(e);
    return ShiftReportResult::reportUnwritable;
}
