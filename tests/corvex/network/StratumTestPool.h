#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace corvex {
namespace test {

// A self-signed certificate for 127.0.0.1 (CN and IP address), written as
// PEM files into a fresh folder under /tmp that lives as long as the object.
// A different common name keeps it apart from the others in a trust store.
class TestCertificate
{
public:
    explicit TestCertificate(const char *commonName = "127.0.0.1");
    ~TestCertificate();

    const std::string &dir() const          { return m_dir; }
    const std::string &certFile() const     { return m_cert; }
    const std::string &keyFile() const      { return m_key; }
    // SHA-256 of the certificate as 64 lower-case hex digits.
    const std::string &fingerprint() const  { return m_fingerprint; }

private:
    std::string m_dir;
    std::string m_cert;
    std::string m_key;
    std::string m_fingerprint;
};


// A scriptable stratum pool on 127.0.0.1 (ephemeral port), plain TCP or
// TLS. Every connection runs on its own thread; each received line is
// recorded and handed to the handler, which may answer, push, stay silent or
// close. Tests read what was received to check exact bytes.
class StratumTestPool
{
public:
    class Connection
    {
    public:
        virtual ~Connection() = default;
        virtual void send(const std::string &line) = 0;     // a line feed is added
        virtual void sendRaw(const std::string &bytes) = 0;
        virtual void close() = 0;
        virtual int index() const = 0;                      // 0 for the first accepted connection
    };

    using Handler = std::function<void(Connection &conn, const std::string &line)>;

    StratumTestPool();                                      // plain TCP
    explicit StratumTestPool(uint16_t port);                // plain TCP on a given port (0: ephemeral)
    explicit StratumTestPool(const TestCertificate &certificate);   // TLS
    ~StratumTestPool();

    StratumTestPool(const StratumTestPool &)            = delete;
    StratumTestPool &operator=(const StratumTestPool &) = delete;

    uint16_t port() const                   { return m_port; }
    void setHandler(Handler handler);

    std::vector<std::string> lines() const;                 // all connections, arrival order
    std::string firstLineWith(const std::string &text) const;   // "" when none holds it
    size_t lineCount() const;
    int connections() const                 { return m_accepted.load(); }
    int openConnections() const;

    void broadcast(const std::string &line);                // to every open connection
    void closeAll();

    // Wire texts for scripts.
    // A job object with a 76-byte blob (first byte given, zeros elsewhere).
    static std::string job(const std::string &id, const std::string &blobByte = "00",
                           const std::string &target = "b88d0600", const std::string &algo = "cn/r",
                           const std::string &extra = "");
    static std::string loginReply(const std::string &request, const std::string &rpcId, const std::string &job,
                                  const std::string &extensions = "");
    static std::string result(const std::string &request, const std::string &result = "{\"status\":\"OK\"}");
    static std::string error(const std::string &request, const std::string &message, int code = -1);
    // The "id" member of a request line, as written.
    static std::string requestId(const std::string &line);

private:
    class Conn;

    void start(uint16_t port = 0);
    void acceptLoop();
    void received(Connection &conn, const std::string &line);

    SSL_CTX *m_ctx = nullptr;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{ false };
    std::atomic<int> m_accepted{ 0 };
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    Handler m_handler;
    std::vector<std::string> m_lines;
    std::vector<std::shared_ptr<Conn>> m_conns;
};

} // namespace test
} // namespace corvex
