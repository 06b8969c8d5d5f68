/*
 * Test helpers that build a login for the local cluster and read a single stored column back as
 * text over a connection of their own. Failures come back as bracketed strings, so a failed
 * comparison shows the SQLSTATE in place of the value.
 */
#include "uplink_support.h"
#include <fstream>
#include "platform/odbc.h"
#include "platform/sha256.h"

namespace uplink_test {

std::wstring Port()
{
    std::ifstream in(KV_PG_PORT_FILE);
    std::string port;
    in >> port;
    return std::wstring(port.begin(), port.end());
}

std::wstring Connection(const wchar_t* user, const wchar_t* database)
{
    return L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + Port() + L";Database=" + database +
           L";UID=" + user + L";";
}

std::wstring Sha256Of(const std::string& bytes)
{
    Sha256 hash;
    hash.Update(bytes.data(), static_cast<ULONG>(bytes.size()));
    const std::string hex = hash.FinishHex();
    return std::wstring(hex.begin(), hex.end());
}

std::wstring Stored(const std::wstring& runId, const std::wstring& column)
{
    OdbcConnection link;
    OdbcDiag d;
    OdbcStatement q;
    // A column name cannot be a bound parameter, so it is pasted in as a quoted identifier; the
    // run_id is bound as text and cast.
    if (!link.Connect(Connection(), 5, d) || !q.Open(link, 5, d) ||
        !q.Prepare(L"SELECT \"" + column + L"\" FROM kv_runs WHERE run_id = CAST(? AS uuid)", d) ||
        !q.Execute({ { false, runId } }, d))
        return L"(error " + d.state + L")";
    bool got = false;
    OdbcStatement::Value v;
    if (!q.Fetch(d, got) || !got || !q.Text(1, v, d))
        return L"(none)";
    return v.null ? L"(null)" : v.text;
}

}  // namespace uplink_test
