/*
 * Looks up a board's latest verified run in kv_runs and returns where and when it ended.
 * AskFactory turns away unusable settings, then runs Ask under a time bound. Ask connects, queries
 * by the same hashed board key that runrow.cpp stores, and fills one FactoryAnswer. A board with
 * no verified run gives answered without found; a failure leaves both false.
 */
#include "uplink/factorycheck.h"
#include <memory>
#include "journal/csvrow.h"
#include "platform/odbc.h"
#include "platform/within.h"
#include "uplink/factorylink.h"
#include "uplink/runrow.h"

namespace {

FactoryAnswer Ask(const DatabaseSettings& settings, const std::wstring& boardId)
{
    FactoryAnswer answer;
    OdbcConnection link;
    answer.problem = ConnectToFactory(link, settings);
    if (!answer.problem.empty())
        return answer;
    const bool sqlServer = link.DbmsName().find(L"SQL Server") != std::wstring::npos;
    // The time as milliseconds since 1970 (UTC): no driver's idea of a time zone in between.
    const wchar_t* query =
        sqlServer ? L"SELECT TOP 1 station, DATEDIFF_BIG(millisecond, '1970-01-01', ended_utc) FROM kv_runs "
                    L"WHERE board_key = ? AND outcome = 'verified' AND ended_utc IS NOT NULL ORDER BY ended_utc DESC"
                  : L"SELECT station, CAST(EXTRACT(EPOCH FROM ended_utc) * 1000 AS bigint) FROM kv_runs "
                    L"WHERE board_key = ? AND outcome = 'verified' AND ended_utc IS NOT NULL "
                    L"ORDER BY ended_utc DESC LIMIT 1";
    OdbcStatement q;
    OdbcDiag d;
    bool got = false;
    OdbcStatement::Value station, ms;
    // The chain stops at the first failure, so d describes that step. Columns are read only when a
    // row came: no row is an answer, not an error.
    if (!q.Open(link, settings.timeoutSeconds, d) || !q.Prepare(query, d) ||
        !q.Execute({ { false, BoardKeyDigest(ToUtf8(boardId)) } }, d) || !q.Fetch(d, got) ||
        (got && (!q.Text(1, station, d) || !q.Text(2, ms, d)))) {
        answer.problem = L"The factory database did not answer the check: " + DiagText(d);
        return answer;
    }
    answer.answered = true;
    answer.found = got && !ms.null;
    if (answer.found) {
        answer.station = station.text;
        // FILETIME counts 100 ns ticks from 1601, so milliseconds are multiplied by 10000 and
        // shifted: 1000 ms gives 116444736010000000.
        const ULONGLONG ticks = std::wcstoull(ms.text.c_str(), nullptr, 10) * 10000ull + 116444736000000000ull;
        answer.ended.dwLowDateTime = static_cast<DWORD>(ticks);
        answer.ended.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    }
    return answer;
}

}  // namespace

FactoryAnswer AskFactory(const DatabaseSettings& settings, const std::wstring& boardId, DWORD boundMs)
{
    if (!settings.configured || !settings.refusal.empty()) {
        FactoryAnswer none;
        none.problem = settings.refusal;
        return none;
    }
    auto result = std::make_shared<FactoryAnswer>();
    // The lambda holds copies and a shared result, nothing of this frame, so work that outlasts
    // the bound has no dangling reference to write through.
    if (RunWithin(boundMs, [result, settings, boardId] { *result = Ask(settings, boardId); }))
        return *result;
    FactoryAnswer late;
    late.problem = L"The factory database did not answer within " + std::to_wstring(boundMs) + L" ms.";
    return late;
}
