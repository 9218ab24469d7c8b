/*
 * Drives one outgoing request through event-loop callbacks. connect() starts the lookup and
 * onResolved() starts the TCP connect. onConnect() starts reading and calls handshake(), and
 * received() feeds the response to the parser until the server closes. Each callback first looks
 * the connection up by id and stops if it has been closed.
 */
#include "corvex/http/HttpClientConnection.h"

#include "corvex/network/DnsAddressList.h"
#include "corvex/network/DnsRequest.h"
#include "corvex/network/DnsResolver.h"
#include "corvex/network/HandleKey.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/OsPlatform.h"
#include "corvex/runtime/UvTimer.h"

namespace corvex {

HttpClientConnection::HttpClientConnection(const char *tag, HttpRequest &&request,
                                           std::weak_ptr<IHttpDataListener> listener) :
    HttpConnection(HTTP_RESPONSE, std::move(listener), kMaxResponseSize),
    m_tag(tag ? tag : ""),
    m_request(std::move(request))
{
    // The request's fields go into the message fields. sendRequest() writes them and then reuses
    // them for the response.
    method  = m_request.method;
    url     = m_request.path.data() ? m_request.path.data() : "";
    headers = m_request.headers;
    body    = m_request.body;

    // The limit starts now, so it covers the lookup and the connect as well as the response.
    if (m_request.timeout > 0) {
        m_timer = std::make_unique<UvTimer>(this);
        m_timer->singleShot(m_request.timeout);
    }
}


HttpClientConnection::~HttpClientConnection() = default;


void HttpClientConnection::connect()
{
    m_dns = DnsResolver::resolve(m_request.host, this);
}


void HttpClientConnection::onResolved(const DnsAddressList &records, int status, const char *error)
{
    if (get(id) != this) {
        return;   // closed meanwhile
    }

    this->status = status;
    m_dns.reset();

    if (status < 0 && records.isEmpty()) {
        logError("DNS error", error ? error : uv_strerror(status));
        close(status);
        return;
    }

    DnsAddress address = const_cast<DnsAddressList &>(records).pick();
    address.setPort(m_request.port);

    auto *req = new uv_connect_t();
    // The connect request carries the id, not the pointer, so onConnect can tell that the
    // connection was closed meanwhile.
    req->data = keyToData(id);

    const int rc = uv_tcp_connect(req, reinterpret_cast<uv_tcp_t *>(stream()), address.addr(), onConnect);
    if (rc < 0) {
        // No callback runs after a connect that failed to start, so the request is freed here.
        delete req;
        logError("connect error", uv_strerror(rc));
        close(rc);
    }
}


void HttpClientConnection::onTimeout(UvTimer *)
{
    if (get(id) != this) {
        return;
    }

    if (m_listener.expired()) {
        close(0);   // the response was delivered; only the server's close is missing
        return;
    }

    // The label depends on whether the TCP connect had finished. A close with a negative code
    // passes UV_ETIMEDOUT to a listener that is still there.
    logError(m_connected ? "read error" : "connect error", uv_strerror(UV_ETIMEDOUT));
    close(UV_ETIMEDOUT);
}


void HttpClientConnection::handshake()
{
    sendRequest();
}


void HttpClientConnection::received(ssize_t nread, const char *data)
{
    if (nread < 0) {
        const int code = static_cast<int>(nread);
        // finish() may complete the message and release the listener, and then the close below
        // with UV_EOF tells nobody. Otherwise the listener gets UV_EOF.
        if (code == UV_EOF) {
            finish();   // a response without a length ends here
        }
        else {
            logError("read error", uv_strerror(code));
        }

        close(code);
        return;
    }

    if (!read(data, static_cast<size_t>(nread))) {
        close(UV_EPROTO);
    }
}


void HttpClientConnection::sendRequest()
{
    headers.emplace("Host", m_request.host.data() ? m_request.host.data() : "");
    headers.emplace("Connection", "close");
    const String &agent = OsPlatform::userAgent();
    headers.emplace("User-Agent", agent.isEmpty() ? OsPlatform::defaultUserAgent().data() : agent.data());
    if (!body.empty()) {
        headers.emplace("Content-Length", std::to_string(body.size()));
    }

    // Example: a GET of /a gives "GET /a HTTP/1.1", then one line per header, a blank line and the
    // body.
    std::string text = std::string(methodName()) + " " + url + " HTTP/1.1\r\n";
    for (const auto &header : headers) {
        text += header.first + ": " + header.second + "\r\n";
    }
    text += "\r\n";
    text += body;

    // The message now collects the response.
    headers.clear();
    body.clear();
    write(std::move(text), false);
}


void HttpClientConnection::logError(const char *label, const char *text) const
{
    if (!isQuiet()) {
        Logger::print(LogLevel::ERR, "%s \x1b[0;31m%s: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", m_tag.c_str(), label, text);
    }
}


void HttpClientConnection::onConnect(uv_connect_t *req, int status)
{
    const uint64_t id = dataToKey(req->data);
    delete req;

    auto *conn = dynamic_cast<HttpClientConnection *>(get(id));
    if (!conn) {
        return;
    }

    if (status < 0) {
        // A cancelled connect is reported as a time-out.
        const int code = status == UV_ECANCELED ? UV_ETIMEDOUT : status;
        conn->logError("connect error", uv_strerror(code));
        conn->close(code);
        return;
    }

    // m_connected makes a later time-out log a read error rather than a connect error.
    conn->m_connected = true;
    conn->startReading();
    conn->handshake();
}

} // namespace corvex
