/*
 * Implements the connection registry, the write and close paths and the llhttp callbacks. Bytes
 * flow from onRead through received() and read() into the parser. The parser's callbacks build the
 * url, headers and body in the message fields and hand a complete message to the listener once.
 * Closing leaves the registry first and then calls uv_close; its completion in onClosed deletes
 * the object.
 */
#include "corvex/http/HttpConnection.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "corvex/http/IHttpDataListener.h"
#include "corvex/network/HandleKey.h"
#include "corvex/network/NetworkBufferPool.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

namespace {

// The map is ordered by id and ids only grow, so iteration runs from the oldest connection to the
// newest.
std::map<uint64_t, HttpConnection *> &registry()
{
    static std::map<uint64_t, HttpConnection *> map;
    return map;
}

uint64_t nextId = 0;


uint64_t nowMs()
{
    return static_cast<uint64_t>(SteadyClock::milliseconds());
}


// One pending write: owns its bytes until the loop is done with them.
struct HttpWriteBaton
{
    // buf points into data, so data must stay unchanged until onWritten frees the baton.
    HttpWriteBaton(std::string &&bytes, bool close, uint64_t id) : data(std::move(bytes)), closeAfter(close), id(id)
    {
        buf      = uv_buf_init(&data[0], static_cast<unsigned int>(data.size()));
        req.data = this;
    }

    uv_write_t req{};
    std::string data;
    uv_buf_t buf{};
    bool closeAfter;
    uint64_t id;
};


// The write status is ignored. The close goes by id because the connection may already be gone.
void onWritten(uv_write_t *req, int)
{
    auto *baton = static_cast<HttpWriteBaton *>(req->data);
    if (baton->closeAfter) {
        if (HttpConnection *conn = HttpConnection::get(baton->id)) {
            conn->close(0);
        }
    }

    delete baton;
}

} // namespace


HttpConnection::HttpConnection(llhttp_type_t type, std::weak_ptr<IHttpDataListener> listener, size_t maxSize) :
    HttpMessage(nextId++, type == HTTP_REQUEST ? -1 : 0),
    m_listener(std::move(listener)),
    m_created(nowMs()),
    m_maxSize(maxSize)
{
    uv_tcp_init(uv_default_loop(), &m_handle.tcp);
    // The handle's data holds the id key, and owner lets onClosed find the object to delete.
    m_handle.tcp.data = keyToData(id);
    m_handle.owner    = this;
    uv_tcp_nodelay(&m_handle.tcp, 1);

    llhttp_init(&m_parser, type, &settings());
    m_parser.data = this;

    registry()[id] = this;
}


HttpConnection::~HttpConnection()
{
    // Only the close completion deletes a connection; this is for safety.
    const auto it = registry().find(id);
    if (it != registry().end() && it->second == this) {
        registry().erase(it);
    }
}


bool HttpConnection::isRequest() const
{
    return m_parser.type == HTTP_REQUEST;
}


std::string HttpConnection::ip() const
{
    sockaddr_storage addr{};
    int size = sizeof(addr);
    if (uv_tcp_getpeername(&m_handle.tcp, reinterpret_cast<sockaddr *>(&addr), &size) != 0) {
        // Returns an empty string when there is no peer address to read, such as before a connect
        // has finished.
        return {};
    }

    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET6) {
        uv_ip6_name(reinterpret_cast<const sockaddr_in6 *>(&addr), text, sizeof(text));
    }
    else {
        uv_ip4_name(reinterpret_cast<const sockaddr_in *>(&addr), text, sizeof(text));
    }

    return text;
}


void HttpConnection::write(std::string &&data, bool close)
{
    if (!isWritable()) {
        return;
    }

    auto *baton = new HttpWriteBaton(std::move(data), close, id);
    // A write that fails to start gets no callback, so the baton is freed and the requested close
    // is done here.
    if (uv_write(&baton->req, stream(), &baton->buf, 1, onWritten) != 0) {
        delete baton;
        if (close) {
            this->close(0);
        }
    }
}


bool HttpConnection::read(const char *data, size_t size)
{
    if (size == 0) {
        return true;
    }

    m_received += size;
    // The count covers every byte the connection has received, not one message. With the 1 MiB
    // request limit, the chunk that brings the total to 1,048,577 is rejected before it is parsed.
    if (m_received > m_maxSize) {
        return false;
    }

    return llhttp_execute(&m_parser, data, size) == HPE_OK;
}


void HttpConnection::close(int status)
{
    if (registry().find(id) == registry().end()) {
        return;
    }

    // The listener is released before it is called. A close from inside onHttpData therefore finds
    // no listener, unregisters and calls uv_close itself. Back here, erase does nothing and the
    // closing check skips a second uv_close.
    std::shared_ptr<IHttpDataListener> listener = m_listener.lock();
    m_listener.reset();
    if (listener && status < 0) {
        this->status = status;
        listener->onHttpData(*this);
    }

    registry().erase(id);

    auto *handle = reinterpret_cast<uv_handle_t *>(&m_handle.tcp);
    if (!uv_is_closing(handle)) {
        uv_close(handle, onClosed);
    }
}


uint64_t HttpConnection::elapsed() const
{
    return nowMs() - m_created;
}


bool HttpConnection::isWritable() const
{
    const auto *s = reinterpret_cast<const uv_stream_t *>(&m_handle.tcp);

    return !uv_is_closing(reinterpret_cast<const uv_handle_t *>(s)) && uv_is_writable(s);
}


HttpConnection *HttpConnection::get(uint64_t id)
{
    const auto it = registry().find(id);

    return it == registry().end() ? nullptr : it->second;
}


void HttpConnection::closeAll(bool requestsOnly)
{
    std::vector<HttpConnection *> open;
    // Connections are collected first because closing erases from the map being walked.
    for (const auto &entry : registry()) {
        if (!requestsOnly || entry.second->isRequest()) {
            open.push_back(entry.second);
        }
    }

    for (HttpConnection *conn : open) {
        auto *handle = reinterpret_cast<uv_handle_t *>(&conn->m_handle.tcp);
        if (uv_is_closing(handle)) {
            continue;
        }

        // The listener is dropped so nothing is delivered while the handle closes.
        conn->m_listener.reset();
        registry().erase(conn->id);
        uv_close(handle, onClosed);
    }
}


void HttpConnection::closeOlderThan(uint64_t now, uint64_t maxAgeMs)
{
    std::vector<HttpConnection *> old;
    for (const auto &entry : registry()) {
        // The check is strictly older: a connection created at 1000 with maxAgeMs 500 closes at
        // now 1501, not at 1500.
        if (entry.second->isRequest() && entry.second->m_created + maxAgeMs < now) {
            old.push_back(entry.second);
        }
    }

    for (HttpConnection *conn : old) {
        conn->close(0);
    }
}


bool HttpConnection::closeOldestIncomplete()
{
    // Ids grow with every connection: the first match is the oldest.
    for (const auto &entry : registry()) {
        if (entry.second->isRequest() && !entry.second->m_complete) {
            entry.second->close(0);
            return true;
        }
    }

    return false;
}


size_t HttpConnection::count(bool requestsOnly)
{
    if (!requestsOnly) {
        return registry().size();
    }

    size_t n = 0;
    for (const auto &entry : registry()) {
        n += entry.second->isRequest() ? 1 : 0;
    }

    return n;
}


void HttpConnection::startReading()
{
    uv_read_start(stream(), NetworkBufferPool::onAlloc, onRead);
}


void HttpConnection::received(ssize_t nread, const char *data)
{
    // Any read error, UV_EOF included, closes with status 0, so no listener hears of it.
    if (nread < 0 || !read(data, static_cast<size_t>(nread))) {
        close(0);
    }
}


bool HttpConnection::finish()
{
    // llhttp_finish may run onMessageComplete, which releases the listener. A listener that was
    // there before and is gone after means a message was completed.
    std::shared_ptr<IHttpDataListener> before = m_listener.lock();
    llhttp_finish(&m_parser);

    return before && m_listener.expired();
}


void HttpConnection::onRead(uv_stream_t *stream, ssize_t nread, const uv_buf_t *buf)
{
    HttpConnection *conn = get(dataToKey(stream->data));
    // A read of 0 bytes carries nothing. The buffer goes back to the pool in every case, also for
    // a connection that is already closed.
    if (conn && nread != 0) {
        conn->received(nread, buf->base);
    }

    NetworkBufferPool::release(buf->base);
}


void HttpConnection::onClosed(uv_handle_t *handle)
{
    // The uv_tcp_t is the first member of Tcp, so the handle's address is the Tcp's address.
    delete reinterpret_cast<Tcp *>(handle)->owner;
}


int HttpConnection::onUrl(llhttp_t *parser, const char *at, size_t length)
{
    // The parser may hand the url over in several pieces.
    static_cast<HttpConnection *>(parser->data)->url.append(at, length);
    return 0;
}


int HttpConnection::onHeaderField(llhttp_t *parser, const char *at, size_t length)
{
    auto *conn = static_cast<HttpConnection *>(parser->data);
    // A name that follows a value starts a new header and commits the pending pair; a name piece
    // that follows a name piece continues it. The flag starts true, and the empty-name check skips
    // the commit for the first header.
    if (conn->m_lastWasValue) {
        if (!conn->m_headerName.empty()) {
            conn->commitHeader();
        }
        conn->m_headerName.assign(at, length);
    }
    else {
        conn->m_headerName.append(at, length);
    }

    conn->m_lastWasValue = false;
    return 0;
}


int HttpConnection::onHeaderValue(llhttp_t *parser, const char *at, size_t length)
{
    auto *conn = static_cast<HttpConnection *>(parser->data);
    if (conn->m_lastWasValue) {
        conn->m_headerValue.append(at, length);
    }
    else {
        conn->m_headerValue.assign(at, length);
    }

    conn->m_lastWasValue = true;
    return 0;
}


int HttpConnection::onHeadersComplete(llhttp_t *parser)
{
    auto *conn   = static_cast<HttpConnection *>(parser->data);
    conn->status = parser->status_code;
    if (parser->type == HTTP_REQUEST) {
        conn->method = parser->method;
    }

    // The header still pending when the head ends is committed here.
    if (!conn->m_headerName.empty()) {
        conn->commitHeader();
    }

    return 0;
}


int HttpConnection::onBody(llhttp_t *parser, const char *at, size_t length)
{
    static_cast<HttpConnection *>(parser->data)->body.append(at, length);
    return 0;
}


int HttpConnection::onMessageComplete(llhttp_t *parser)
{
    auto *conn       = static_cast<HttpConnection *>(parser->data);
    // Marks the message finished for closeOldestIncomplete.
    conn->m_complete = true;

    std::shared_ptr<IHttpDataListener> listener = conn->m_listener.lock();
    // The listener is released before the call, so the message is delivered once and later
    // messages on this connection reach nobody.
    conn->m_listener.reset();
    if (listener) {
        listener->onHttpData(*conn);
    }

    return 0;
}


void HttpConnection::commitHeader()
{
    // Names are stored in lowercase, so lookups need the lowercase name.
    std::transform(m_headerName.begin(), m_headerName.end(), m_headerName.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    headers.emplace(std::move(m_headerName), std::move(m_headerValue));   // the first occurrence wins
    m_headerName.clear();
    m_headerValue.clear();
}



const llhttp_settings_t &HttpConnection::settings()
{
    static const llhttp_settings_t s = [] {
        llhttp_settings_t init;
        llhttp_settings_init(&init);
        init.on_url              = onUrl;
        init.on_header_field     = onHeaderField;
        init.on_header_value     = onHeaderValue;
        init.on_headers_complete = onHeadersComplete;
        init.on_body             = onBody;
        init.on_message_complete = onMessageComplete;
        return init;
    }();

    return s;
}

} // namespace corvex
