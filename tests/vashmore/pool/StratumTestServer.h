#pragma once
// Test peers for the pool clients, all on loopback:
// - StratumTestServer: a line-based TCP server on an ephemeral port of
//   127.0.0.1 or ::1. Every line a client sends is recorded and passed to the
//   script, whose answer lines go back at once; tests can also push raw bytes
//   to the newest connection.
// - TlsPeer: `openssl s_server` with a fresh self-signed certificate for
//   127.0.0.1 (or ::1); its output (which shows what the client sent) is
//   collected.
// - LogCapture: the log lines written while it lives (colours off).

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pooltest
{
enum class Loopback { IPv4, IPv6 };  // 127.0.0.1 or ::1

// A socket listening on the loopback address on a port the system picks,
// given in port; throws std::runtime_error when it cannot listen.
int listenOnLoopback(Loopback at, int backlog, uint16_t& port);

struct Received
{
    size_t connection;  // 0-based, in accept order
    std::string line;   // without the newline
};

class StratumTestServer
{
public:
    // Answer lines (without newline) for one received line.
    using Script = std::function<std::vector<std::string>(size_t connection, const std::string& line)>;

    explicit StratumTestServer(Script script = {}, Loopback at = Loopback::IPv4);
    ~StratumTestServer();

    uint16_t port() const { return m_port; }
    // Raw bytes to the newest connection.
    void sendRaw(const std::string& bytes);
    // Ends every accepted connection (shutdown); the server thread closes each one.
    void closeClients();
    std::vector<Received> received();
    std::vector<std::string> lines(size_t connection);
    size_t connections();

private:
    void run();

    Script m_script;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    uint16_t m_port = 0;
    std::mutex m_mutex;
    std::vector<int> m_clients;
    std::vector<std::string> m_partial;
    std::vector<Received> m_received;
    bool m_stop = false;
    std::thread m_thread;
};

class TlsPeer
{
public:
    // Starts the server; dir receives the key and a certificate that names
    // the loopback address it listens on.
    explicit TlsPeer(const std::string& dir, Loopback at = Loopback::IPv4);
    ~TlsPeer();
    uint16_t port() const { return m_port; }
    std::string certFile() const { return m_dir + "/cert.pem"; }
    std::string output();

private:
    std::string m_dir;
    int m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    uint16_t m_port = 0;
    std::mutex m_mutex;
    std::string m_output;
    std::thread m_reader;
};

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    // Everything logged since construction (may be called repeatedly).
    std::string text();

private:
    int m_saved = -1;
    int m_pipe[2] = {-1, -1};
    std::mutex m_mutex;
    std::string m_text;
};

// A loopback port that nobody listens on: taken from the system, then let go.
uint16_t closedPort();

// Polls pred every 5 ms up to timeout.
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

}  // namespace pooltest
