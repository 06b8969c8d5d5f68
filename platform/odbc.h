// ODBC through Windows' own odbc32.dll: an environment, a connection and its
// statements, each freed once, and what the driver said when a call failed.
// Nothing here knows a table; every value goes in as a bound parameter.
#pragma once
#include <windows.h>
#include <sql.h>
#include <sqlext.h>
#include <string>
#include <vector>

// The first diagnostic record of a failed call: SQLSTATE ("23505"), the
// driver's native error (SQL Server's 2627), its message.
struct OdbcDiag {
    std::wstring state;
    long native = 0;
    std::wstring text;
    bool Is(const wchar_t* sqlState) const { return state == sqlState; }
};

// How a failed call's diagnostics are read: SQLGetDiagRecW, unless a test
// put its own in (a driver this machine has none of). Null puts it back.
using DiagReadFn = SQLRETURN(SQL_API*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*,
                                       SQLSMALLINT, SQLSMALLINT*);
void SetDiagReadForTests(DiagReadFn read);

class OdbcHandle {
public:
    OdbcHandle() = default;
    ~OdbcHandle() { Reset(); }
    OdbcHandle(const OdbcHandle&) = delete;
    OdbcHandle& operator=(const OdbcHandle&) = delete;

    // A new handle of type under parent (null for the environment).
    bool Allocate(SQLSMALLINT type, SQLHANDLE parent);
    void Reset();
    SQLHANDLE Get() const { return m_handle; }
    SQLSMALLINT Type() const { return m_type; }
    // What the driver said of the last call on this handle.
    OdbcDiag Diag() const;

private:
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
    SQLSMALLINT m_type = 0;
};

class OdbcConnection {
public:
    OdbcConnection() = default;
    ~OdbcConnection() { Disconnect(); }
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // SQLDriverConnectW without a prompt; loginSeconds bounds the login.
    // The string may hold a password: it is used for this call and kept nowhere.
    bool Connect(const std::wstring& connection, SQLUINTEGER loginSeconds, OdbcDiag& diag);
    void Disconnect();
    bool Connected() const { return m_connected; }
    // Manual commit, so that a batch is one transaction.
    bool SetAutoCommit(bool on, OdbcDiag& diag);
    bool Commit(OdbcDiag& diag) { return End(SQL_COMMIT, diag); }
    bool Rollback(OdbcDiag& diag) { return End(SQL_ROLLBACK, diag); }
    // A statement's handle parent.
    SQLHDBC Handle() const { return m_dbc.Get(); }
    // The DBMS's name as the driver gives it ("PostgreSQL", "Microsoft SQL Server").
    std::wstring DbmsName() const;

private:
    bool End(SQLSMALLINT how, OdbcDiag& diag);
    OdbcHandle m_env, m_dbc;
    bool m_connected = false;
};

class OdbcStatement {
public:
    // A statement on the connection, every call bounded by querySeconds (0: none).
    bool Open(const OdbcConnection& connection, SQLULEN querySeconds, OdbcDiag& diag);
    // Runs text with no parameters (a savepoint, say).
    bool Run(const std::wstring& text, OdbcDiag& diag);
    bool Prepare(const std::wstring& text, OdbcDiag& diag);
    // The values of the parameters, in order; an absent value binds NULL.
    // They must stay as they are until Execute returns.
    struct Value {
        bool null = true;
        std::wstring text;
    };
    bool Execute(const std::vector<Value>& values, OdbcDiag& diag);
    // The rows of a query: Fetch, then Text of each column (1-based).
    bool Fetch(OdbcDiag& diag, bool& got);
    bool Text(SQLUSMALLINT column, Value& value, OdbcDiag& diag);
    // Lets go of a query's remaining rows, so the statement runs again.
    void CloseCursor();

private:
    OdbcHandle m_stmt;
    std::vector<SQLLEN> m_lengths;
};
