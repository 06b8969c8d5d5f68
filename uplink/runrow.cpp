/*
 * Turns an outbox record's CSV line into the names and values the sender binds in its INSERT.
 * MakeRunRow parses the line, copies the journal's columns in order and appends three derived
 * ones; ColumnType gives the cast for a column's placeholder. BoardKeyDigest serves both stored
 * rows and the factory check's lookup, so changing it would stop rows already stored from
 * matching.
 */
#include "uplink/runrow.h"
#include "journal/csvread.h"
#include "journal/csvrow.h"
#include "journal/journalscan.h"
#include "journal/runclass.h"
#include "platform/sha256.h"

namespace {

// Empty when hashing fails; MakeRunRow returns false if that happens to the line's digest.
std::wstring HexDigest(const std::string& bytes)
{
    Sha256 hash;
    if (!hash || !hash.Update(bytes.data(), static_cast<ULONG>(bytes.size())))
        return std::wstring();
    const std::string hex = hash.FinishHex();
    return std::wstring(hex.begin(), hex.end());
}

bool EndsWith(const std::wstring& s, const wchar_t* tail)
{
    const size_t n = std::char_traits<wchar_t>::length(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

std::wstring ColumnType(const std::wstring& column, bool sqlServer)
{
    // SQL Server keeps the run_id as its 36 characters (uniqueidentifier would print it in capitals).
    if (column == L"run_id")
        return sqlServer ? std::wstring() : L"uuid";
    // station_utc_offset_minutes contains _utc but does not end in it, so it falls through to its
    // own test below.
    if (EndsWith(column, L"_utc"))
        return sqlServer ? L"datetimeoffset(3)" : L"timestamptz";
    if (EndsWith(column, L"_bytes") || column == L"return_code" || column == L"mismatch_offset")
        return L"bigint";
    if (EndsWith(column, L"_ms"))
        return L"numeric(12,3)";
    if (EndsWith(column, L"_mbps"))
        return L"numeric(10,2)";
    if (column == L"station_utc_offset_minutes")
        return L"int";
    return std::wstring();
}

bool MakeRunRow(const OutboxRecord& record, RunRow& row)
{
    row = RunRow();
    std::vector<CsvSpan> cells;
    const std::string& line = record.line;
    const std::vector<std::string>& columns = JournalColumns();
    // The parse must end exactly at the line's end: bytes left over, or a cell count other than
    // the journal's, refuse the row.
    if (ParseCsvRecord(line.data(), line.data() + line.size(), cells) != line.size() || cells.size() != columns.size())
        return false;
    std::string boardId;
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string text = CsvCellText(cells[i]);
        row.names.push_back(WideFromUtf8(columns[i]));
        RunRow::Cell cell;
        cell.null = text.empty();
        cell.text = WideFromUtf8(text);
        row.values.push_back(cell);
        if (columns[i] == "run_id")
            row.runId = cell.text;
        else if (columns[i] == "board_id")
            boardId = text;
    }
    if (row.runId.empty())
        return false;
    // Taken over the line's exact bytes: the sender compares it with the stored record_sha256 to
    // tell a resent record from a different one under the same run_id.
    row.digest = HexDigest(line);
    row.names.push_back(L"station_utc_offset_minutes");
    row.values.push_back(record.offsetKnown ? RunRow::Cell{ false, std::to_wstring(record.utcOffsetMinutes) }
                                            : RunRow::Cell());
    row.names.push_back(L"record_sha256");
    row.values.push_back({ false, row.digest });
    row.names.push_back(L"board_key");
    // NULL when there is no board id, since hashing an empty one would give all such runs one
    // shared key.
    row.values.push_back(boardId.empty() ? RunRow::Cell() : RunRow::Cell{ false, BoardKeyDigest(boardId) });
    return !row.digest.empty();
}

std::wstring BoardKeyDigest(const std::string& boardIdUtf8)
{
    return HexDigest(BoardKey(boardIdUtf8));
}
