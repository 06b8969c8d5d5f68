// The PostgreSQL the factory database's tests share (started by CTest's
// kv_pg fixture, tests/pg/pgcluster.py): how to reach it, and a row's
// column as it holds it; a link to it that the test can make hang.
#pragma once
#include <windows.h>   // and its winsock.h: the calls the link needs
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uplink_test {

// An ODBC connection string for the cluster, as user to database.
std::wstring Connection(const wchar_t* user = L"kv_station", const wchar_t* database = L"kv");
// The cluster's port, as the fixture wrote it.
std::wstring Port();
// A column of run_id's row as text; "(none)" without a row, "(null)" for NULL.
std::wstring Stored(const std::wstring& runId, const std::wstring& column,
                    const std::wstring& connection = Connection());
// SHA-256 of bytes, lower-case hex, as the table's digests are written.
std::wstring Sha256Of(const std::string& bytes);

}  // namespace uplink_test

namespace uplink_test {

// A loopback link to the cluster that the test can make hang, as a router
// gone or a VPN dropped leaves a connection: open, and silent. Frozen, the
// bytes given to it either way are held, not passed on, until it is thawed.
class FrozenLink {
public:
    explicit FrozenLink(const std::wstring& port = Port());
    ~FrozenLink();
    FrozenLink(const FrozenLink&) = delete;
    FrozenLink& operator=(const FrozenLink&) = delete;

    // The connection string through the link, as Connection() gives it.
    std::wstring Connection() const;
    void Freeze();
    // Freezes on the first bytes towards the server that hold text (a
    // statement's words): the session is open then, and the call hangs.
    void FreezeOn(const std::string& text);
    void Thaw();

private:
    void Accept();
    void Pump(SOCKET from, SOCKET to, bool towardsServer);

    unsigned short m_target = 0;
    SOCKET m_listen = INVALID_SOCKET;
    unsigned short m_port = 0;
    std::mutex m_lock;
    std::condition_variable m_thawed;
    bool m_frozen = false, m_closing = false;
    std::string m_freezeOn;
    std::vector<SOCKET> m_sockets;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

}  // namespace uplink_test

namespace uplink_test {

// A command of the host's shell (UTF-8) run to its end (Wine starts Linux
// programs, but hands back no exit code): its exit code and what it printed;
// ended is false when it had not ended within ms.
struct HostRun {
    bool ended = false;
    int code = -1;
    std::string output;
};
HostRun RunOnHost(const std::string& command, DWORD ms = 120000);
// The host's path of a file of Wine's, as the host's programs name it.
std::string HostPathOf(const std::wstring& path);

// A PostgreSQL of the test's own, for a test that stops it (the shared one
// serves other cases meanwhile): started on a free port, stopped as a power
// cut stops it, started again on that port; removed at the end.
class OwnCluster {
public:
    explicit OwnCluster(const std::string& name);
    ~OwnCluster();
    OwnCluster(const OwnCluster&) = delete;
    OwnCluster& operator=(const OwnCluster&) = delete;
    bool Running() const { return !m_port.empty(); }
    const std::wstring& Port() const { return m_port; }
    bool StopAbruptly();
    bool Restart();

private:
    std::string m_folder;
    std::wstring m_port;
};

// tests/pg/check_rows.py on the journal: what it says of each run of the
// journal against its row, in every column; only its verdict when all hold.
std::string CheckRows(const std::wstring& port, const std::wstring& journal, size_t runs);

}  // namespace uplink_test
