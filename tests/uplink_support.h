// The PostgreSQL the factory database's tests share (started by CTest's
// kv_pg fixture, tests/pg/pgcluster.py): how to reach it, and a row's
// column as it holds it.
#pragma once
#include <string>

namespace uplink_test {

// An ODBC connection string for the cluster, as user to database.
std::wstring Connection(const wchar_t* user = L"kv_station", const wchar_t* database = L"kv");
// The cluster's port, as the fixture wrote it.
std::wstring Port();
// A column of run_id's row as text; "(none)" without a row, "(null)" for NULL.
std::wstring Stored(const std::wstring& runId, const std::wstring& column);
// SHA-256 of bytes, lower-case hex, as the table's digests are written.
std::wstring Sha256Of(const std::string& bytes);

}  // namespace uplink_test
