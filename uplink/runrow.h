// A record of the outbox as a row of the factory's database: every journal
// column under its journal name (an empty cell is NULL, the formula guard
// taken off), the station's UTC offset when it was made, the SHA-256 of the
// journal line, and the board's key hashed to a fixed length.
#pragma once
#include <string>
#include <vector>
#include "journal/outbox.h"

struct RunRow {
    std::vector<std::wstring> names;   // the table's columns, in the order of values
    struct Cell {
        bool null = true;
        std::wstring text;
    };
    std::vector<Cell> values;
    std::wstring runId;
    std::wstring digest;               // record_sha256
};

// False when the line is not one whole record with a run_id.
bool MakeRunRow(const OutboxRecord& record, RunRow& row);

// board_key: the board id as stations compare it (journal/runclass.h's
// BoardKey), hashed so that any id indexes at a fixed length.
std::wstring BoardKeyDigest(const std::string& boardIdUtf8);

// The DBMS's type of each column, for the casts of an INSERT whose values are
// all bound as text: "uuid", "timestamptz", "bigint", "numeric(12,3)", ...
// (SQL Server's own names when sqlServer). Empty for text.
std::wstring ColumnType(const std::wstring& column, bool sqlServer);
