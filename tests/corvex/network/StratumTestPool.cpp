/*
 * Runs a loopback stratum server for tests, over plain TCP or TLS, and makes the self-signed
 * certificate it can present. The pool's accept thread creates one Conn per client. Each Conn's
 * own thread reads bytes, splits them into lines and passes each line to the pool. The pool
 * records the line and calls the test's handler outside its lock, so the handler may send,
 * broadcast or close. m_mutex guards the handler, the recorded lines and the connection list,
 * while each Conn's m_io serializes use of its socket and SSL object between its reader thread and
 * senders.
 */
#include "StratumTestPool.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "corvex/test_hex.h"

namespace corvex {
namespace test {

// ---------------------------------------------------------------- certificate

TestCertificate::TestCertificate(const char *commonName)
{
    // mkdtemp replaces the six X characters in place, so on success tmpl holds the new folder's
    // name; on failure the files go straight into /tmp.
    char tmpl[] = "/tmp/corvex-tls-XXXXXX";
    m_dir  = mkdtemp(tmpl) ? tmpl : "/tmp";
    m_cert = m_dir + "/cert.pem";
    m_key  = m_dir + "/key.pem";

    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert    = X509_new();
    // The version field is zero-based, so 2 makes an X.509 v3 certificate, which the
    // subjectAltName extension below needs.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(getpid()));
    // Valid from one hour ago, so a small clock difference cannot make it not-yet-valid, until two
    // days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
    X509_set_pubkey(cert, key);

    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    // Issuer equals subject, making the certificate self-signed; it is signed below with its own
    // key.
    X509_set_issuer_name(cert, name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // An IP subjectAltName lets clients that check the host match the certificate against
    // 127.0.0.1.
    if (X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes after every field and extension is set, because the signature covers them.
    X509_sign(cert, key, EVP_sha256());

    FILE *f = fopen(m_cert.c_str(), "w");
    PEM_write_X509(f, cert);
    fclose(f);
    f = fopen(m_key.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The digest is taken over the DER encoding; SHA-256 gives 32 bytes, which toHex turns into 64
    // digits.
    X509_digest(cert, EVP_sha256(), md, &size);
    m_fingerprint = toHex(md, size);

    // Only the PEM files and the fingerprint outlive the constructor; the in-memory certificate
    // and key are released here.
    X509_free(cert);
    EVP_PKEY_free(key);
}


TestCertificate::~TestCertificate()
{
    // The files go first because rmdir only removes an empty folder.
    unlink(m_cert.c_str());
    unlink(m_key.c_str());
    rmdir(m_dir.c_str());
}

// ---------------------------------------------------------------- connection

class StratumTestPool::Conn : public StratumTestPool::Connection
{
public:
    // The socket becomes non-blocking so run and sendRaw can drain or fill it and fall back to
    // poll. With a context, the SSL object acts as a server and run drives its handshake once data
    // arrives. The thread starts last, after every field is set.
    Conn(StratumTestPool *pool, int fd, SSL_CTX *ctx, int index) : m_pool(pool), m_fd(fd), m_index(index)
    {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (ctx) {
            m_ssl = SSL_new(ctx);
            SSL_set_fd(m_ssl, fd);
            SSL_set_accept_state(m_ssl);
        }
        m_thread = std::thread([this] { run(); });
    }

    // The reader is joined before SSL_free and close because run still uses m_ssl and m_fd; m_stop
    // ends its loop within one 20 ms poll.
    ~Conn() override
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_ssl) {
            SSL_free(m_ssl);
        }
        ::close(m_fd);
    }

    void send(const std::string &line) override { sendRaw(line + "\n"); }

    // Retries partial writes and would-block results, waiting up to 5 ms for writability between
    // tries. It returns with the rest unsent after 2000 rounds, after close(), or on a hard error.
    // m_io keeps it from using the SSL object while run reads; MSG_NOSIGNAL keeps a vanished peer
    // from raising SIGPIPE on the plain path.
    void sendRaw(const std::string &bytes) override
    {
        std::lock_guard<std::mutex> lock(m_io);
        size_t done = 0;
        for (int spins = 0; done < bytes.size() && !m_closed && spins < 2000; ++spins) {
            if (m_ssl) {
                const int rc = SSL_write(m_ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
                if (rc > 0) {
                    done += static_cast<size_t>(rc);
                    continue;
                }
                const int err = SSL_get_error(m_ssl, rc);
                // Both want codes mean try again after poll; any other error drops the remaining
                // bytes.
                if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
                    ERR_clear_error();
                    return;
                }
            }
            else {
                const ssize_t rc = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (rc > 0) {
                    done += static_cast<size_t>(rc);
                    continue;
                }
                if (rc < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    return;
                }
            }
            pollfd p{ m_fd, POLLOUT, 0 };
            poll(&p, 1, 5);
        }
    }

    // shutdown makes the reader see end of stream, which sets m_eof; the descriptor itself stays
    // open until the Conn is destroyed.
    void close() override
    {
        m_closed = true;
        ::shutdown(m_fd, SHUT_RDWR);
    }

    int index() const override  { return m_index; }
    // Turns false once close() was called or the reader saw end of stream or a read error.
    bool isOpen() const         { return !m_closed && !m_eof; }

private:
    // Polls in 20 ms steps so m_stop is seen promptly. Under m_io it first completes the TLS
    // handshake, then reads until the socket would block, so each wake-up drains everything
    // available. Complete lines go to the pool only after m_io is released, so a handler that
    // sends on this connection does not deadlock on the non-recursive mutex.
    void run()
    {
        std::string pending;
        char buf[16384];

        while (!m_stop && !m_eof) {
            pollfd p{ m_fd, POLLIN, 0 };
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }

            std::string received;
            {
                std::lock_guard<std::mutex> lock(m_io);
                // A handshake that still wants data goes back to poll; any other failure ends the
                // connection.
                if (m_ssl && !SSL_is_init_finished(m_ssl)) {
                    const int rc = SSL_do_handshake(m_ssl);
                    if (rc != 1) {
                        const int err = SSL_get_error(m_ssl, rc);
                        // Clearing OpenSSL's per-thread error queue keeps this failure from
                        // showing up in later calls on the thread.
                        ERR_clear_error();
                        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
                            m_eof = true;
                        }
                        continue;
                    }
                }

                for (;;) {
                    ssize_t rc;
                    if (m_ssl) {
                        rc = SSL_read(m_ssl, buf, sizeof(buf));
                        if (rc <= 0) {
                            const int err = SSL_get_error(m_ssl, static_cast<int>(rc));
                            ERR_clear_error();
                            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
                                m_eof = true;
                            }
                            break;
                        }
                    }
                    else {
                        rc = ::recv(m_fd, buf, sizeof(buf), 0);
                        if (rc <= 0) {
                            // recv returning 0 is an orderly close by the peer; would-block only
                            // means the socket is drained.
                            if (rc == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                                m_eof = true;
                            }
                            break;
                        }
                    }
                    received.append(buf, static_cast<size_t>(rc));
                }
            }

            pending += received;
            size_t pos;
            // Example: pending "a\nb" hands over "a" and keeps "b" until more bytes arrive. The
            // '\n' is dropped, but a '\r' before it stays in the line.
            while ((pos = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, pos);
                pending.erase(0, pos + 1);
                m_pool->received(*this, line);
            }
        }
    }

    StratumTestPool *m_pool;
    int m_fd;
    int m_index;
    // Stays null for plain TCP; every I/O path branches on it.
    SSL *m_ssl = nullptr;
    std::mutex m_io;
    // Set only by the destructor; m_closed is set by close() and stops sendRaw, and m_eof is set
    // by the reader.
    std::atomic<bool> m_stop{ false };
    std::atomic<bool> m_closed{ false };
    std::atomic<bool> m_eof{ false };
    std::thread m_thread;
};

// ---------------------------------------------------------------- pool

StratumTestPool::StratumTestPool()
{
    // Port 0 lets the kernel pick an ephemeral port.
    start();
}


StratumTestPool::StratumTestPool(uint16_t port)
{
    start(port);
}


StratumTestPool::StratumTestPool(const TestCertificate &certificate)
{
    // The context must exist before start, since the accept thread hands m_ctx to each new
    // connection. Certificate and key are read from the PEM files, so the TestCertificate's files
    // must still exist here.
    m_ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(m_ctx, certificate.certFile().c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(m_ctx, certificate.keyFile().c_str(), SSL_FILETYPE_PEM);
    start();
}


// The accept thread is joined first so no connection is added afterwards. Connections are moved
// out under the lock but destroyed after it is released, because each Conn destructor joins a
// reader that may be waiting for m_mutex inside received. The listening socket and the context go
// last, after every SSL object made from the context is freed.
StratumTestPool::~StratumTestPool()
{
    m_stop = true;
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }

    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        conns.swap(m_conns);
    }
    conns.clear();

    ::close(m_listenFd);
    if (m_ctx) {
        SSL_CTX_free(m_ctx);
    }
}


void StratumTestPool::start(uint16_t port)
{
    // The server side of TLS writes with write(2): a peer that went away must not end the test.
    ::signal(SIGPIPE, SIG_IGN);

    m_listenFd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    // SO_REUSEADDR lets a fixed port be bound again while an earlier socket on it lingers in
    // TIME_WAIT.
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));

    sockaddr_in addr{};
    addr.sin_family      = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port        = htons(port);
    bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    listen(m_listenFd, 16);

    socklen_t len = sizeof(addr);
    // For port 0 the kernel chooses; getsockname reads back the port actually bound, which port()
    // reports.
    getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);

    m_acceptThread = std::thread([this] { acceptLoop(); });
}


void StratumTestPool::acceptLoop()
{
    // The 20 ms poll lets the loop check m_stop between waits; a failed accept is skipped.
    while (!m_stop) {
        pollfd p{ m_listenFd, POLLIN, 0 };
        if (poll(&p, 1, 20) <= 0) {
            continue;
        }

        const int fd = accept(m_listenFd, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }

        // Listed before its thread can hand over a line, so a broadcast
        // that follows a received line always reaches the connection.
        std::lock_guard<std::mutex> lock(m_mutex);
        // fetch_add returns the previous count, so the first connection gets index 0 and the
        // second gets 1; connections() reports the running total.
        const int index = m_accepted.fetch_add(1);
        m_conns.push_back(std::make_shared<Conn>(this, fd, m_ctx, index));
    }
}


void StratumTestPool::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}


// Returns a copy, so callers can read it while lines keep arriving.
std::vector<std::string> StratumTestPool::lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}


// Substring search in arrival order; the first match wins.
std::string StratumTestPool::firstLineWith(const std::string &text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &line : m_lines) {
        if (line.find(text) != std::string::npos) {
            return line;
        }
    }
    return {};
}


size_t StratumTestPool::lineCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.size();
}


int StratumTestPool::openConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const auto &c : m_conns) {
        // A bool adds as 0 or 1.
        count += c->isOpen();
    }
    return count;
}


// Copies the list under the lock and sends without holding it, so a slow send cannot block readers
// that record lines; the shared pointers keep each Conn alive during its send.
void StratumTestPool::broadcast(const std::string &line)
{
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        conns = m_conns;
    }
    for (auto &c : conns) {
        if (c->isOpen()) {
            c->send(line);
        }
    }
}


// Only shuts down the sockets. Connections stay listed and counted by connections(), while
// openConnections falls as their readers see end of stream.
void StratumTestPool::closeAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto &c : m_conns) {
        c->close();
    }
}


// The line is recorded and the handler copied under the lock, then the handler is called outside
// it, so it may call broadcast, lines or setHandler without deadlock. A handler installed
// meanwhile applies from the next line.
void StratumTestPool::received(Connection &conn, const std::string &line)
{
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        handler = m_handler;
    }

    if (handler) {
        handler(conn, line);
    }
}


std::string StratumTestPool::job(const std::string &id, const std::string &blobByte, const std::string &target,
                                 const std::string &algo, const std::string &extra)
{
    // With a two-digit blobByte, 2 + 150 = 152 hex digits give the 76-byte blob. job("1") gives
    // {"blob":"00…","job_id":"1","target":"b88d0600","algo":"cn/r"}; extra is appended as written,
    // so it must begin with a comma.
    const std::string blob = blobByte + std::string(150, '0');
    return "{\"blob\":\"" + blob + "\",\"job_id\":\"" + id + "\",\"target\":\"" + target + "\",\"algo\":\"" + algo +
           "\"" + extra + "}";
}


// Example: request {"id":1,...}, rpcId "r" and job J give
// {"id":1,"jsonrpc":"2.0","error":null,"result":{"id":"r","job":J,"status":"OK"}}. extensions is
// inserted as raw JSON only when non-empty.
std::string StratumTestPool::loginReply(const std::string &request, const std::string &rpcId, const std::string &job,
                                        const std::string &extensions)
{
    std::string result = "{\"id\":\"" + rpcId + "\",\"job\":" + job;
    if (!extensions.empty()) {
        result += ",\"extensions\":" + extensions;
    }
    result += ",\"status\":\"OK\"}";

    return "{\"id\":" + requestId(request) + ",\"jsonrpc\":\"2.0\",\"error\":null,\"result\":" + result + "}";
}


std::string StratumTestPool::result(const std::string &request, const std::string &result)
{
    return "{\"id\":" + requestId(request) + ",\"jsonrpc\":\"2.0\",\"error\":null,\"result\":" + result + "}";
}


std::string StratumTestPool::error(const std::string &request, const std::string &message, int code)
{
    // The message goes between quotes as written, with no escaping.
    return "{\"id\":" + requestId(request) + ",\"jsonrpc\":\"2.0\",\"error\":{\"code\":" + std::to_string(code) +
           ",\"message\":\"" + message + "\"}}";
}


// Takes the text after the first "id": up to the next ',' or '}', as written.
// {"id":3,"method":"login"} gives 3, and a quoted id keeps its quotes. No spaces are skipped, so
// "id": 3 gives " 3". A line without "id": is answered with null.
std::string StratumTestPool::requestId(const std::string &line)
{
    const size_t pos = line.find("\"id\":");
    if (pos == std::string::npos) {
        return "null";
    }

    // 5 is the length of "id": including its quotes and colon.
    size_t end = pos + 5;
    while (end < line.size() && line[end] != ',' && line[end] != '}') {
        ++end;
    }

    return line.substr(pos + 5, end - pos - 5);
}

} // namespace test
} // namespace corvex
