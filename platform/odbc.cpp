/*
 * Runs SQL through ODBC handles that free themselves, and turns a failed call into a diagnostic
 * record for the caller. A connection allocates an environment, then a connection handle under it,
 * and logs in; a statement is opened on that connection and then either runs text directly or is
 * prepared and executed with bound values. Rows are read by Fetch, then Text for each column, and
 * CloseCursor makes the statement ready to run again. Diagnostics are read straight after the
 * failing call, because the next call on the same handle replaces them.
 */
#include "platform/odbc.h"

namespace {

DiagReadFn g_diagRead = nullptr;

bool Ok(SQLRETURN r)
{
    return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO;
}

// Stands in for a driver's record when there is no handle to ask; HY001 is ODBC's state for a
// failed allocation.
OdbcDiag NoHandle(const wchar_t* what)
{
    OdbcDiag d;
    d.state = L"HY001";
    d.text = what;
    return d;
}

}  // namespace

void SetDiagReadForTests(DiagReadFn read)
{
    g_diagRead = read;
}

bool OdbcHandle::Allocate(SQLSMALLINT type, SQLHANDLE parent)
{
    Reset();
    if (!Ok(::SQLAllocHandle(type, parent, &m_handle))) {
        m_handle = SQL_NULL_HANDLE;
        return false;
    }
    // Set only with a live handle, because Reset and Diag pass the type along with the handle.
    m_type = type;
    return true;
}

void OdbcHandle::Reset()
{
    if (m_handle != SQL_NULL_HANDLE)
        ::SQLFreeHandle(m_type, m_handle);
    m_handle = SQL_NULL_HANDLE;
}

OdbcDiag OdbcHandle::Diag() const
{
    OdbcDiag d;
    if (m_handle == SQL_NULL_HANDLE)
        return NoHandle(L"No ODBC handle.");
    // Five characters of SQLSTATE and the terminator.
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[1024] = {};
    SQLSMALLINT length = 0;
    const auto read = g_diagRead ? g_diagRead : &::SQLGetDiagRecW;
    // A message longer than the buffer returns SQL_SUCCESS_WITH_INFO, which Ok accepts, so it is
    // kept cut short. If no record can be read, the result stays empty.
    if (Ok(read(m_type, m_handle, 1, state, &native, text, 1024, &length))) {
        d.state.assign(reinterpret_cast<const wchar_t*>(state));
        d.native = native;
        d.text.assign(reinterpret_cast<const wchar_t*>(text));
    }
    return d;
}

bool OdbcConnection::Connect(const std::wstring& connection, SQLUINTEGER loginSeconds, OdbcDiag& diag)
{
    Disconnect();
    if (!m_env.Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE)) {
        diag = NoHandle(L"ODBC is not available.");
        return false;
    }
    ::SQLSetEnvAttr(m_env.Get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    // The ODBC version has to be set on the environment before a connection handle can be
    // allocated under it.
    if (!m_dbc.Allocate(SQL_HANDLE_DBC, m_env.Get())) {
        diag = m_env.Diag();
        return false;
    }
    ::SQLSetConnectAttrW(m_dbc.Get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{ loginSeconds }), 0);
    ::SQLSetConnectAttrW(m_dbc.Get(), SQL_ATTR_CONNECTION_TIMEOUT,
                         reinterpret_cast<SQLPOINTER>(SQLULEN{ loginSeconds }), 0);
    // The driver manager takes a non-const pointer, so it gets a copy that can also be wiped.
    std::wstring text = connection;
    const SQLRETURN r = ::SQLDriverConnectW(m_dbc.Get(), nullptr, reinterpret_cast<SQLWCHAR*>(&text[0]),
                                            static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr,
                                            SQL_DRIVER_NOPROMPT);
    // The copy may hold a password.
    ::SecureZeroMemory(&text[0], text.size() * sizeof(wchar_t));
    // After a failed login both handles stay allocated, with m_connected false, until the next
    // Connect or Disconnect frees them.
    if (!Ok(r)) {
        diag = m_dbc.Diag();
        return false;
    }
    m_connected = true;
    return true;
}

// Goes from the inside out: log off, free the connection, then the environment, which cannot be
// freed while a connection handle exists. SQLDisconnect also frees statements still allocated on
// the connection, so OdbcStatement objects must be gone before this runs.
void OdbcConnection::Disconnect()
{
    if (m_connected)
        ::SQLDisconnect(m_dbc.Get());
    m_connected = false;
    m_dbc.Reset();
    m_env.Reset();
}

bool OdbcConnection::SetAutoCommit(bool on, OdbcDiag& diag)
{
    const SQLULEN value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    if (Ok(::SQLSetConnectAttrW(m_dbc.Get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(value), 0)))
        return true;
    diag = m_dbc.Diag();
    return false;
}

bool OdbcConnection::End(SQLSMALLINT how, OdbcDiag& diag)
{
    if (Ok(::SQLEndTran(SQL_HANDLE_DBC, m_dbc.Get(), how)))
        return true;
    diag = m_dbc.Diag();
    return false;
}

std::wstring OdbcConnection::DbmsName() const
{
    SQLWCHAR name[128] = {};
    SQLSMALLINT length = 0;
    // The size is given in bytes, not characters, even in the wide call.
    if (!Ok(::SQLGetInfoW(m_dbc.Get(), SQL_DBMS_NAME, name, sizeof name, &length)))
        return std::wstring();
    return reinterpret_cast<const wchar_t*>(name);
}

bool OdbcStatement::Open(const OdbcConnection& connection, SQLULEN querySeconds, OdbcDiag& diag)
{
    if (!m_stmt.Allocate(SQL_HANDLE_STMT, connection.Handle())) {
        diag = NoHandle(L"No ODBC statement could be made.");
        return false;
    }
    ::SQLSetStmtAttrW(m_stmt.Get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(querySeconds), 0);
    return true;
}

bool OdbcStatement::Run(const std::wstring& text, OdbcDiag& diag)
{
    std::wstring copy = text;
    const SQLRETURN r =
        ::SQLExecDirectW(m_stmt.Get(), reinterpret_cast<SQLWCHAR*>(&copy[0]), static_cast<SQLINTEGER>(copy.size()));
    // SQL_NO_DATA is what an UPDATE or DELETE that matched no rows returns, so it counts as
    // success.
    if (Ok(r) || r == SQL_NO_DATA)
        return true;
    diag = m_stmt.Diag();
    return false;
}

bool OdbcStatement::Prepare(const std::wstring& text, OdbcDiag& diag)
{
    std::wstring copy = text;
    if (Ok(::SQLPrepareW(m_stmt.Get(), reinterpret_cast<SQLWCHAR*>(&copy[0]), static_cast<SQLINTEGER>(copy.size()))))
        return true;
    diag = m_stmt.Diag();
    return false;
}

bool OdbcStatement::Execute(const std::vector<Value>& values, OdbcDiag& diag)
{
    // Sized before the loop because the driver keeps the address of each element until SQLExecute;
    // growing the vector later would move them.
    m_lengths.assign(values.size(), 0);
    for (size_t i = 0; i < values.size(); ++i) {
        const Value& v = values[i];
        // Drivers can refuse a column size of 0, so empty text is declared as one character while
        // its length stays 0. For "abc" the size is 3 characters, the length 6 bytes and the
        // buffer 8 bytes.
        const SQLULEN chars = v.text.empty() ? 1 : v.text.size();
        m_lengths[i] = v.null ? SQL_NULL_DATA : static_cast<SQLLEN>(v.text.size() * sizeof(wchar_t));
        const SQLRETURN r = ::SQLBindParameter(
            m_stmt.Get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR,
            chars > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR, chars, 0,
            const_cast<SQLPOINTER>(static_cast<const void*>(v.text.c_str())),
            static_cast<SQLLEN>((v.text.size() + 1) * sizeof(wchar_t)), &m_lengths[i]);
        if (!Ok(r)) {
            diag = m_stmt.Diag();
            return false;
        }
    }
    const SQLRETURN r = ::SQLExecute(m_stmt.Get());
    // Read before the parameters are let go, which clears them.
    const bool ok = Ok(r) || r == SQL_NO_DATA;
    if (!ok)
        diag = m_stmt.Diag();
    ::SQLFreeStmt(m_stmt.Get(), SQL_RESET_PARAMS);
    return ok;
}

// The end of the rows is not a failure: it returns true with got false.
bool OdbcStatement::Fetch(OdbcDiag& diag, bool& got)
{
    const SQLRETURN r = ::SQLFetch(m_stmt.Get());
    got = Ok(r);
    if (got || r == SQL_NO_DATA)
        return true;
    diag = m_stmt.Diag();
    return false;
}

bool OdbcStatement::Text(SQLUSMALLINT column, Value& value, OdbcDiag& diag)
{
    // Starts as NULL, so a NULL column or a failed read leaves no text from an earlier row.
    value = Value();
    std::vector<SQLWCHAR> buffer(1024);
    std::wstring text;
    for (;;) {
        SQLLEN length = 0;
        const SQLRETURN r = ::SQLGetData(m_stmt.Get(), column, SQL_C_WCHAR, buffer.data(),
                                         static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR)), &length);
        if (r == SQL_NO_DATA)
            break;
        if (!Ok(r)) {
            diag = m_stmt.Diag();
            return false;
        }
        if (length == SQL_NULL_DATA)
            return true;
        // Each full piece holds 1023 characters and a terminator, so 2500 characters arrive as
        // 1023, 1023 and 454. The cut pieces return SQL_SUCCESS_WITH_INFO and the last
        // SQL_SUCCESS, which ends the loop.
        text += reinterpret_cast<const wchar_t*>(buffer.data());
        if (r == SQL_SUCCESS)
            break;
    }
    value.null = false;
    value.text = std::move(text);
    return true;
}

void OdbcStatement::CloseCursor()
{
    ::SQLFreeStmt(m_stmt.Get(), SQL_CLOSE);
}
