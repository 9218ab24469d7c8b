// StratumClient's socket side: name lookup, TCP connect, the SOCKS5 and TLS
// layers, reads and writes, deadlines, closing and reconnecting. The dialect
// (what the lines say) is in StratumClient.cpp.
#include "corvex/network/StratumClient.h"

#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "corvex/network/DnsAddressList.h"
#include "corvex/network/DnsResolver.h"
#include "corvex/network/IPoolClientListener.h"
#include "corvex/network/NetworkBufferPool.h"
#include "corvex/network/PoolClientRegistry.h"
#include "corvex/runtime/Logger.h"

namespace corvex {

namespace {

// Packs the client's registry key into a libuv data pointer so that callbacks look the client up
// by key through find() instead of holding a raw pointer that outlives destroy(). dataKey turns
// the pointer back into the same key.
void *keyData(int64_t key)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(key));
}


int64_t dataKey(const void *data)
{
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(data));
}

} // namespace


StratumClient::~StratumClient()
{
    // Normally the socket is gone by now; otherwise the loop still owns the
    // handle and its close callback, which finds no client, frees it.
    if (m_socket && !uv_is_closing(reinterpret_cast<uv_handle_t *>(m_socket))) {
        uv_close(reinterpret_cast<uv_handle_t *>(m_socket), onHandleClosed);
    }
}


// Setting m_failures to -1 is what makes reconnect() report onClose with -1 and skip
// ReconnectingState, so no retry follows. The result is close()'s: true when a close is under way
// and onClose will still run, false when there was nothing to close.
bool StratumClient::disconnect()
{
    m_keepAlive = 0;
    m_expire    = 0;
    m_failures  = -1;

    return close();
}


bool StratumClient::isTLS() const
{
    return isTLSWanted() && m_tls;
}


const char *StratumClient::tlsFingerprint() const
{
    // Null when TLS is not in use, and also when the pool entry has a fingerprint of its own.
    return isTLS() && m_pool.fingerprint().isEmpty() ? m_tls->fingerprint() : nullptr;
}


const char *StratumClient::tlsVersion() const
{
    return isTLS() ? m_tls->version() : nullptr;
}


// The callback is stored under the current sequence() value before the send. If the send fails,
// the entry is erased so that no callback waits for an answer that can never come.
int64_t StratumClient::send(const rapidjson::Document &doc, Callback callback)
{
    const int64_t id = sequence();
    m_callbacks[id]  = { std::move(callback), now() };

    const int64_t result = sendAwaited(doc);
    if (result < 0) {
        m_callbacks.erase(id);
    }

    return result;
}


int64_t StratumClient::send(const rapidjson::Document &doc)
{
    return sendRequest(doc, false);
}


int64_t StratumClient::sendAwaited(const rapidjson::Document &doc)
{
    return sendRequest(doc, true);
}


// Serializes doc compactly into m_sendBuf and ends it with a newline, which delimits the line for
// the pool, plus a NUL that is not sent. The buffer grows only in whole kSendBufferStep units.
// With a step of 4096, a 5000-byte document needs 5002 bytes and the buffer is resized to 8192.
int64_t StratumClient::sendRequest(const rapidjson::Document &doc, bool awaited)
{
    rapidjson::StringBuffer buffer(nullptr, 512);
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);

    const size_t size = buffer.GetSize();
    if (size > kMaxSendBufferSize) {
        Logger::print(LogLevel::ERR,
                      "%s \x1b[0;31msend failed: \x1b[0m\x1b[1;31m\"max send buffer size exceeded: %zu\"\x1b[0m",
                      tag(), size);

        // An oversized request closes a live connection, so the pool never sees a half-built
        // request. Only the unconnected and closing states are left alone.
        if (m_state != UnconnectedState && m_state != ClosingState) {
            close();
        }

        return -1;
    }

    if (m_sendBuf.size() < size + 2) {
        m_sendBuf.resize(((size + 2 + kSendBufferStep - 1) / kSendBufferStep) * kSendBufferStep);
    }

    memcpy(m_sendBuf.data(), buffer.GetString(), size);
    m_sendBuf[size]     = '\n';
    m_sendBuf[size + 1] = '\0';

    // size + 1 sends the newline but not the NUL.
    const int64_t result = sendLine(size + 1);
    // Only an awaited request that was actually sent and carries an int64 "id" starts the response
    // deadline.
    if (result >= 0 && awaited && doc.IsObject()) {
        const auto id = doc.FindMember("id");
        if (id != doc.MemberEnd() && id->value.IsInt64()) {
            awaitAnswer(id->value.GetInt64(), now());
        }
    }

    return result;
}


int64_t StratumClient::sendLine(size_t size)
{
    if (isTLS()) {
        if (!m_tls->send(m_sendBuf.data(), size)) {
            return -1;
        }
    }
    else if (!write(m_sendBuf.data(), size)) {
        return -1;
    }

    // On success this returns takeSequence(). If the TLS or plain write fails it returns -1, and
    // write() has already closed the connection.
    return takeSequence();
}


void StratumClient::awaitAnswer(int64_t id, uint64_t sent)
{
    m_pending.emplace(id, sent);
    updateExpire();
}


void StratumClient::onAnswer(const rapidjson::Value *id)
{
    if (id) {
        m_pending.erase(id->GetInt64());
    }

    updateExpire();
}


// m_expire becomes kResponseTimeout after the earlier of the oldest pending request and the probe
// time. It becomes 0, which tick() reads as no deadline, when neither exists. For example, with a
// request pending since 1000 and a probe at 900, the deadline counts from 900.
void StratumClient::updateExpire()
{
    // Ids grow and the login (id 1) goes first: the first pending request
    // is the oldest.
    uint64_t since = m_pending.empty() ? 0 : m_pending.begin()->second;
    if (m_probe && (!since || m_probe < since)) {
        since = m_probe;
    }

    m_expire = since ? since + kResponseTimeout : 0;
}


// Only uv_try_write is used and nothing is queued. A short write therefore counts as a failure and
// closes the connection; its log line shows EAGAIN because rc itself is not an error code.
bool StratumClient::write(const char *data, size_t size)
{
    if (m_state != ConnectedState || !m_socket || !uv_is_writable(reinterpret_cast<uv_stream_t *>(m_socket))) {
        return false;
    }

    uv_buf_t buf = uv_buf_init(const_cast<char *>(data), static_cast<unsigned int>(size));
    const int rc = uv_try_write(reinterpret_cast<uv_stream_t *>(m_socket), &buf, 1);
    if (rc >= 0 && static_cast<size_t>(rc) == size) {
        return true;
    }

    if (!isQuiet()) {
        Logger::print(LogLevel::ERR, "%s \x1b[0;31mwrite error: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", tag(),
                      uv_strerror(rc < 0 ? rc : UV_EAGAIN));
    }

    close();

    return false;
}


// Behind a proxy, the proxy's host is resolved and a SOCKS5 handshake toward the pool's host and
// port is prepared; any TLS session is created in handleRead once that handshake is done. Without
// a proxy, the TLS session is created before the lookup.
void StratumClient::connect()
{
    if (m_pool.proxy().isValid()) {
        m_socks = std::make_unique<Socks5Handshake>(this, m_pool.host().data(), m_pool.port());
        connect(m_pool.proxy().host());
    }
    else {
        m_socks.reset();
        if (isTLSWanted()) {
            m_tls = std::make_unique<PoolTlsSession>(this, m_pool);
        }

        connect(m_pool.host().data());
    }
}


void StratumClient::connect(const PoolEntry &pool)
{
    setPool(pool);
    connect();
}


// Clearing m_listener marks the client for destruction: onResolved, onClose, reconnect and onRead
// call destroy() when they find it null. When disconnect() has nothing to close, the client is
// destroyed at once. A second call returns early.
void StratumClient::deleteLater()
{
    if (!m_listener) {
        return;
    }

    m_listener = nullptr;

    if (!disconnect()) {
        destroy();
    }
}


void StratumClient::tick(uint64_t now)
{
    // m_expire means something different in each state: the connect or TLS timeout while
    // connecting, the retry pause while reconnecting, and the response deadline once connected.
    // Host lookup sets it to 0, so a lookup is never timed out here.
    const bool expired = m_expire && m_expire < now;

    if (m_state == ConnectingState) {
        if (expired) {
            close();   // the cancelled connect prints its error line
        }
    }
    else if (m_state == ReconnectingState) {
        if (expired) {
            connect();
        }
    }
    else if (m_state == ConnectedState) {
        if (expired) {
            // The pool took the connection (and maybe the login) but left a
            // request unanswered for 20 s, whatever else it sent.
            if (!isQuiet()) {
                Logger::print(LogLevel::ERR,
                              "%s \x1b[0;31mread error: \x1b[0m\x1b[1;31m\"no answer from the pool in %u seconds\"\x1b[0m",
                              tag(), static_cast<unsigned>(kResponseTimeout / 1000));
            }
            close();
        }
        else if (m_keepAlive && m_keepAlive < now) {
            sendKeepAlive(now);
            m_keepAlive = 0;
        }
    }
}


void StratumClient::onResolved(const DnsAddressList &records, int status, const char *error)
{
    // The resolver is dropped before anything else, so a later connect(host) can start a new
    // lookup.
    m_dns.reset();

    if (!m_listener) {
        destroy();
        return;
    }

    // A failure status still leads to a connection when the resolver returned records anyway.
    if (status < 0 && records.isEmpty()) {
        if (!isQuiet()) {
            Logger::print(LogLevel::ERR, "%s \x1b[0;31mDNS error: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", tag(),
                          error ? error : uv_strerror(status));
        }

        reconnect();
        return;
    }

    // pick() is not const, hence the cast. The port is the proxy's when a SOCKS5 handshake is
    // pending, the pool's otherwise.
    DnsAddress address = const_cast<DnsAddressList &>(records).pick();
    m_ip = address.text();
    address.setPort(m_socks ? m_pool.proxy().port() : m_pool.port());

    connect(address.addr());
}


// Runs from the libuv close callback. The TLS session, pending requests and probe are cleared so
// that no deadline or session carries over into the next connection.
void StratumClient::onClose()
{
    delete m_socket;
    m_socket = nullptr;
    m_state  = UnconnectedState;
    m_tls.reset();
    m_pending.clear();
    m_probe = 0;

    if (!m_listener) {
        destroy();
        return;
    }

    reconnect();
}


// True means onClose will follow from the close callback. False means nothing is open and no
// callback will come.
bool StratumClient::close()
{
    if (m_state == UnconnectedState) {
        return false;
    }

    if (m_state == ClosingState) {
        return m_socket != nullptr;
    }

    if (!m_socket) {
        return false;
    }

    setState(ClosingState);

    auto *handle = reinterpret_cast<uv_handle_t *>(m_socket);
    if (!uv_is_closing(handle)) {
        // Keep-alive is switched off on the handle before it closes.
        uv_tcp_keepalive(m_socket, 0, 60);
        uv_close(handle, onHandleClosed);
    }

    return true;
}


// Entering a state sets its deadline. Setting the state it already has keeps the old deadline.
// ConnectedState and ClosingState leave m_expire untouched; the response deadline is managed by
// updateExpire().
void StratumClient::setState(SocketState state)
{
    if (m_state == state) {
        return;
    }

    switch (state) {
    case HostLookupState:
        m_expire = 0;
        break;

    case ConnectingState:
        m_expire = now() + kConnectTimeout;
        break;

    case ReconnectingState:
        m_expire = now() + m_retryPause;
        break;

    default:
        break;
    }

    m_state = state;
}


void StratumClient::reconnect()
{
    if (!m_listener) {
        destroy();
        return;
    }

    m_keepAlive = 0;

    // -1 comes from disconnect(): the listener is told with -1 and no retry is armed.
    if (m_failures == -1) {
        m_listener->onClose(this, -1);
        return;
    }

    // ReconnectingState arms the retry pause for tick(). The listener then gets the failure count,
    // which is 1 after the first failure.
    setState(ReconnectingState);
    ++m_failures;

    m_listener->onClose(this, static_cast<int>(m_failures));
}


StratumClient *StratumClient::find(int64_t key)
{
    return dynamic_cast<StratumClient *>(PoolClientRegistry::find(key));
}


void StratumClient::connect(const char *host)
{
    setState(HostLookupState);
    // The splitter is emptied so a partial line from the previous connection is not joined to the
    // new one.
    m_splitter.reset();

    // A connect after disconnect() turns retrying back on.
    if (m_failures == -1) {
        m_failures = 0;
    }

    m_dns = DnsResolver::resolve(String(host), this);
}


// The handle and the request both carry the key rather than this, so late callbacks for a
// destroyed client find nothing. If uv_tcp_connect fails at once, only the request is freed.
// close() then closes the new handle, and onClose moves on to reconnect.
void StratumClient::connect(const sockaddr *addr)
{
    setState(ConnectingState);

    m_socket       = new uv_tcp_t();
    m_socket->data = keyData(m_key);
    uv_tcp_init(uv_default_loop(), m_socket);
    uv_tcp_nodelay(m_socket, 1);
    uv_tcp_keepalive(m_socket, 1, 60);

    auto *req = new uv_connect_t();
    req->data = keyData(m_key);

    const int rc = uv_tcp_connect(req, m_socket, addr, onConnect);
    if (rc < 0) {
        delete req;

        if (!isQuiet()) {
            Logger::print(LogLevel::ERR, "%s %s \x1b[0;31mconnect error: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", tag(), m_ip.data(),
                          uv_strerror(rc));
        }

        close();
    }
}


void StratumClient::startTls()
{
    // The TLS handshake gets its own connect-timeout deadline. The host is passed for SNI only
    // when the entry asks for it.
    m_expire = now() + kConnectTimeout;
    m_tls->handshake(m_pool.isSNI() ? m_pool.host().data() : nullptr);
}


void StratumClient::destroy()
{
    // The client is removed from the registry before deletion, so callbacks still queued for its
    // handle or request find nothing.
    PoolClientRegistry::remove(m_key);
    delete this;
}


void StratumClient::onConnect(uv_connect_t *req, int status)
{
    const int64_t key = dataKey(req->data);
    // The request is freed before the lookup, so it is freed whether or not the client still
    // exists.
    delete req;

    StratumClient *client = find(key);
    if (!client) {
        return;
    }

    if (status < 0) {
        if (!client->isQuiet()) {
            Logger::print(LogLevel::ERR, "%s %s \x1b[0;31mconnect error: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", client->tag(),
                          client->m_ip.data(), uv_strerror(status));
        }

        // The client is closed only if it is still connecting, because a tick() timeout may
        // already have closed it.
        if (client->m_state == ConnectingState) {
            client->close();
        }

        return;
    }

    // A repeated success report is ignored.
    if (client->m_state == ConnectedState) {
        return;
    }

    client->setState(ConnectedState);
    uv_read_start(reinterpret_cast<uv_stream_t *>(client->m_socket), NetworkBufferPool::onAlloc, onRead);

    // After the TCP connect the order is: the SOCKS5 handshake first, otherwise login when no TLS
    // is wanted, otherwise the TLS handshake.
    if (client->m_socks) {
        client->m_socks->handshake();
    }
    else if (!client->m_tls) {
        client->login();
    }
    else {
        client->startTls();
    }
}


// Each read buffer is released exactly once. In the branch where the listener is gone, it is
// released before destroy() and the function returns; on every other path, including a zero-byte
// read that does nothing, it is released at the end.
void StratumClient::onRead(uv_stream_t *stream, ssize_t nread, const uv_buf_t *buf)
{
    StratumClient *client = find(dataKey(stream->data));
    if (client) {
        if (nread < 0) {
            if (!client->isQuiet()) {
                Logger::print(LogLevel::ERR, "%s \x1b[0;31mread error: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", client->tag(),
                              uv_strerror(static_cast<int>(nread)));
            }

            client->close();
        }
        else if (nread > 0) {
            if (!client->m_listener) {
                NetworkBufferPool::release(buf->base);
                client->destroy();
                return;
            }

            client->handleRead(buf->base, static_cast<size_t>(nread));
        }
    }

    NetworkBufferPool::release(buf->base);
}


// While a SOCKS5 handshake is pending, incoming bytes go to it first. A failure closes the
// connection, and a partial reply waits for more bytes. Once the handshake succeeds, the client
// moves on to TLS or login.
void StratumClient::handleRead(char *data, size_t size)
{
    if (m_socks) {
        size_t consumed = 0;
        const auto result = m_socks->read(data, size, consumed);
        if (result == Socks5Handshake::RESULT_FAILED) {
            close();
            return;
        }

        if (result == Socks5Handshake::RESULT_PENDING) {
            return;
        }

        m_socks.reset();
        if (isTLSWanted() && !m_tls) {
            m_tls = std::make_unique<PoolTlsSession>(this, m_pool);
        }

        if (m_tls) {
            startTls();
        }
        else {
            login();
        }

        // Bytes after the proxy's reply belong to the pool.
        data += consumed;
        size -= consumed;
        // The leftover bytes are dropped if starting TLS or the login has already closed the
        // connection.
        if (size == 0 || m_state != ConnectedState) {
            return;
        }
    }

    if (m_tls) {
        m_tls->read(data, size);
    }
    else {
        m_splitter.parse(data, size);
    }
}


void StratumClient::onLineDropped(size_t, bool)
{
    // Bytes after a close in the same read belong to a connection that is gone.
    if (m_state != ConnectedState) {
        return;
    }

    // The lost line may have been a job or an awaited answer: rather than
    // wait 20 s for an answer that came, the connection starts again now.
    // The words leave the size out: it is known only when the kernel brought
    // the whole line before the buffer filled.
    if (!isQuiet()) {
        Logger::print(LogLevel::ERR,
                      "%s \x1b[0;31mread error: \x1b[0m\x1b[1;31m\"a line from the pool is over the %zu-byte bound; "
                      "dropped\"\x1b[0m",
                      tag(), LineSplitter::kMaxLine);
    }

    close();
}


void StratumClient::onHandleClosed(uv_handle_t *handle)
{
    // When no client is found, its destructor or destroy() has already run, and the handle is
    // freed here. Otherwise onClose frees it.
    StratumClient *client = find(dataKey(handle->data));
    if (!client) {
        delete reinterpret_cast<uv_tcp_t *>(handle);
        return;
    }

    client->onClose();
}

} // namespace corvex
