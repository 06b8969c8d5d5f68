/*
 * Lets database tests reach a PostgreSQL server, make a connection to it hang, and run programs of
 * the Linux host from under Wine. FrozenLink is a relay: one thread accepts connections, two more
 * per connection copy the bytes each way, and they share the frozen and closing flags and the
 * socket list under one lock. OwnCluster and CheckRows both build a shell command around a Python
 * script, hand it to RunOnHost and judge it by the exit code or the text that comes back through
 * files.
 */
#include "uplink_support.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <cstdlib>
#include "journal_support.h"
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

// The column's name is put into the statement as a quoted identifier, since a parameter can stand
// only for a value; the run's id is bound as one.
std::wstring Stored(const std::wstring& runId, const std::wstring& column, const std::wstring& connection)
{
    OdbcConnection link;
    OdbcDiag d;
    OdbcStatement q;
    if (!link.Connect(connection, 5, d) || !q.Open(link, 5, d) ||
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

namespace uplink_test {

namespace {
// winsock2.h's names, which windows.h's winsock.h lacks.
constexpr int kShutSend = 1, kShutBoth = 2;
}  // namespace

FrozenLink::FrozenLink(const std::wstring& port)
{
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    m_target = static_cast<unsigned short>(std::stoi(port));
    m_listen = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // The port is left at 0, so the system picks a free one and getsockname reads it back. If any
    // of the three calls fails, m_port stays 0.
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof at;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&at), &size) == 0 && ::listen(m_listen, 16) == 0)
        m_port = ntohs(at.sin_port);
    // Started last: Accept reads m_listen and m_target without the lock.
    m_acceptor = std::thread([this] { Accept(); });
}

// The order matters. Closing the listening socket ends Accept, the shutdowns end blocked recv
// calls, and the notify wakes pumps that hold bytes. The lock is let go before the joins because
// the threads need it to finish. The acceptor is joined first, as it alone adds to m_threads, and
// the sockets are closed once no pump can still use their handles.
FrozenLink::~FrozenLink()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closing = true;
        m_frozen = false;
        ::closesocket(m_listen);
        for (SOCKET s : m_sockets)
            ::shutdown(s, kShutBoth);
    }
    m_thawed.notify_all();
    m_acceptor.join();
    for (std::thread& t : m_threads)
        t.join();
    for (SOCKET s : m_sockets)
        ::closesocket(s);
    ::WSACleanup();
}

std::wstring FrozenLink::Connection() const
{
    return L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_wstring(m_port) +
           L";Database=kv;UID=kv_station;";
}

// Takes hold at the next bytes: a pump waiting in recv sees the flag only after it has received
// something.
void FrozenLink::Freeze()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_frozen = true;
}

void FrozenLink::FreezeOn(const std::string& text)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_freezeOn = text;
}

void FrozenLink::Thaw()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_frozen = false;
        // Without this, the next block holding the text would freeze the link again.
        m_freezeOn.clear();
    }
    m_thawed.notify_all();
}

void FrozenLink::Accept()
{
    for (;;) {
        const SOCKET client = ::accept(m_listen, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            return;
        const SOCKET server = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(m_target);
        ::connect(server, reinterpret_cast<sockaddr*>(&at), sizeof at);
        // The sockets are listed and m_closing is read under one hold of the lock. So either the
        // destructor finds them in its shutdown pass, or this thread sees m_closing and starts no
        // pumps; the destructor closes them in both cases.
        std::lock_guard<std::mutex> hold(m_lock);
        m_sockets.push_back(client);
        m_sockets.push_back(server);
        if (m_closing)
            return;
        m_threads.emplace_back([this, client, server] { Pump(client, server, true); });
        m_threads.emplace_back([this, client, server] { Pump(server, client, false); });
    }
}

// Copies one direction until its stream ends, a call fails or the link closes. It then shuts down
// only the sending side of the other socket, which passes the end of the stream on while the
// opposite pump can still deliver.
void FrozenLink::Pump(SOCKET from, SOCKET to, bool towardsServer)
{
    char buffer[16384];
    for (;;) {
        const int got = ::recv(from, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            // Checked before the wait, so the block that holds the text is itself held back. The
            // text has to lie within one received block.
            if (towardsServer && !m_freezeOn.empty() &&
                std::string(buffer, got).find(m_freezeOn) != std::string::npos)
                m_frozen = true;
            m_thawed.wait(hold, [this] { return !m_frozen || m_closing; });
            if (m_closing)
                break;
        }
        // Sent with the lock released, so a slow receiver does not block Freeze, Thaw or the other
        // pumps.
        if (::send(to, buffer, got, 0) != got)
            break;
    }
    ::shutdown(to, kShutSend);
}

}  // namespace uplink_test

namespace uplink_test {

// The exit code and output come back through files in /tmp, and the code file's appearance marks
// the end. If the start fails or the time runs out, ended stays false and code stays -1.
HostRun RunOnHost(const std::string& command, DWORD ms)
{
    static LONG made = 0;
    // Process id plus a counter keeps the names apart between test processes and between threads
    // of one.
    const std::string base = "/tmp/kv-host-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::InterlockedIncrement(&made));
    // The code is written last, whole (a rename), so that a file found is read whole.
    const std::string script = "(" + command + ") >" + base + ".out 2>&1; echo $? >" + base + ".tmp; mv " +
                               base + ".tmp " + base + ".code";
    std::wstring wide(script.size(), L'\0');
    // UTF-8 never takes fewer bytes than UTF-16 takes units, so a buffer of script.size() is
    // enough; the result is then cut to the units written.
    wide.resize(static_cast<size_t>(::MultiByteToWideChar(CP_UTF8, 0, script.data(), static_cast<int>(script.size()),
                                                          &wide[0], static_cast<int>(wide.size()))));
    // The whole script is one double-quoted argument, so a command must quote with single quotes,
    // as the callers here do.
    std::wstring line = L"/bin/sh -c \"" + wide + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    HostRun run;
    if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return run;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    // Wine shows the host's root as drive Z:, so "/tmp/a.code" becomes "Z:\tmp\a.code".
    auto windows = [](const std::string& host) {
        std::wstring w = L"Z:" + std::wstring(host.begin(), host.end());
        std::replace(w.begin(), w.end(), L'/', L'\\');
        return w;
    };
    const ULONGLONG until = ::GetTickCount64() + ms;
    while (::GetFileAttributesW(windows(base + ".code").c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (::GetTickCount64() > until)
            return run;
        ::Sleep(50);
    }
    run.code = std::atoi(journaltest::ReadBytes(windows(base + ".code")).c_str());
    run.output = journaltest::ReadBytes(windows(base + ".out"));
    ::DeleteFileW(windows(base + ".code").c_str());
    ::DeleteFileW(windows(base + ".out").c_str());
    run.ended = true;
    return run;
}

std::string HostPathOf(const std::wstring& path)
{
    using ToUnix = char*(CDECL*)(LPCWSTR);
    // Looked up at run time because only Wine's kernel32 exports it; elsewhere the path comes back
    // empty.
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = toUnix ? toUnix(path.c_str()) : nullptr;
    // Copied before the buffer, which belongs to the process heap, is freed.
    const std::string host = unix ? unix : "";
    if (unix)
        ::HeapFree(::GetProcessHeap(), 0, unix);
    return host;
}

OwnCluster::OwnCluster(const std::string& name) : m_folder(KV_PG_HOST_DIR "-" + name)
{
    const HostRun run = RunOnHost("/usr/bin/python3 '" KV_PGCLUSTER_PY "' start '" + m_folder + "'");
    // The port is the run of digits that opens the output: "54321\n" gives "54321", and an error
    // message that starts with a letter gives an empty string.
    const std::string port = run.output.substr(0, run.output.find_first_not_of("0123456789"));
    if (run.ended && run.code == 0 && !port.empty())
        m_port.assign(port.begin(), port.end());
    else
        ADD_FAILURE() << "no cluster of the test's own: " << run.output;
}

OwnCluster::~OwnCluster()
{
    RunOnHost("/usr/bin/python3 '" KV_PGCLUSTER_PY "' clean '" + m_folder + "'");
}

bool OwnCluster::StopAbruptly()
{
    const HostRun run = RunOnHost("/usr/bin/python3 '" KV_PGCLUSTER_PY "' stop '" + m_folder + "' --immediate");
    return run.ended && run.code == 0;
}

// m_port is kept as it was, so this relies on the script bringing the cluster back on the same
// port.
bool OwnCluster::Restart()
{
    const HostRun run = RunOnHost("/usr/bin/python3 '" KV_PGCLUSTER_PY "' restart '" + m_folder + "'");
    return run.ended && run.code == 0;
}

std::string CheckRows(const std::wstring& port, const std::wstring& journal, size_t runs)
{
    const HostRun run = RunOnHost("/usr/bin/python3 '" KV_CHECK_ROWS_PY "' " + std::string(port.begin(), port.end()) +
                                  " '" + HostPathOf(journal) + "' --expect " + std::to_string(runs));
    std::string said = run.output;
    // Trailing line ends go, so that a test can compare the verdict as plain text.
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
        said.pop_back();
    return run.ended ? said : "check_rows did not end";
}

}  // namespace uplink_test
