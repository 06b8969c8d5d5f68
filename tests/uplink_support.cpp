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

namespace uplink_test {

namespace {
// winsock2.h's names, which windows.h's winsock.h lacks.
constexpr int kShutSend = 1, kShutBoth = 2;
}  // namespace

FrozenLink::FrozenLink()
{
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    m_target = static_cast<unsigned short>(std::stoi(Port()));
    m_listen = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof at;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&at), &size) == 0 && ::listen(m_listen, 16) == 0)
        m_port = ntohs(at.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
}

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
        std::lock_guard<std::mutex> hold(m_lock);
        m_sockets.push_back(client);
        m_sockets.push_back(server);
        if (m_closing)
            return;
        m_threads.emplace_back([this, client, server] { Pump(client, server, true); });
        m_threads.emplace_back([this, client, server] { Pump(server, client, false); });
    }
}

void FrozenLink::Pump(SOCKET from, SOCKET to, bool towardsServer)
{
    char buffer[16384];
    for (;;) {
        const int got = ::recv(from, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            if (towardsServer && !m_freezeOn.empty() &&
                std::string(buffer, got).find(m_freezeOn) != std::string::npos)
                m_frozen = true;
            m_thawed.wait(hold, [this] { return !m_frozen || m_closing; });
            if (m_closing)
                break;
        }
        if (::send(to, buffer, got, 0) != got)
            break;
    }
    ::shutdown(to, kShutSend);
}

}  // namespace uplink_test
