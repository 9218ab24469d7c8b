/*
 * Serves the HTTP API. start binds a TCP listener on the configured host and port behind an HTTPS
 * server that is created once and kept, and only when the configuration enables HTTP. onHttpData
 * checks each parsed request in turn (favicon, OPTIONS, method, authorization, and for writes the
 * restriction and content type) before passing it to the kernel's API core. The server registers
 * as a configuration listener, so a change in the HTTP settings rebinds the listener. m_port holds
 * the bound port, or 0 while nothing listens.
 */
#include "corvex/core/HttpApiServer.h"

#include <llhttp.h>
#include <openssl/crypto.h>

#include "corvex/core/ApiCore.h"
#include "corvex/core/BaseKernel.h"
#include "corvex/core/RuntimeConfig.h"
#include "corvex/http/HttpApiReply.h"
#include "corvex/http/HttpListenerProxy.h"
#include "corvex/http/HttpMessage.h"
#include "corvex/http/HttpReply.h"
#include "corvex/http/HttpsServer.h"
#include "corvex/http/TcpListener.h"
#include "corvex/runtime/Logger.h"

namespace corvex {

namespace {

void refuse(uint64_t id, int status)
{
    HttpApiReply(id, status).send();
}

} // namespace


HttpApiServer::HttpApiServer(BaseKernel *kernel) :
    m_kernel(kernel),
    m_httpListener(std::make_shared<HttpListenerProxy>(this))
{
    kernel->addListener(this);
}


HttpApiServer::~HttpApiServer() = default;


bool HttpApiServer::start()
{
    const RuntimeConfig *config = m_kernel->config();
    // Having HTTP disabled, or no configuration at all, is not a failure.
    if (!config || !config->http().isEnabled()) {
        return true;
    }

    const HttpApiSettings &http = config->http();

    if (!m_https) {
        m_https = std::make_unique<HttpsServer>(m_httpListener);
    }
    // The setTls result only picks the colour of the log line: 32 with TLS, 36 without.
    const bool tls = m_https->setTls(config->tls());

    m_listener = std::make_unique<TcpListener>(http.host().data(), http.port(), m_https.get());
    // bind returns the bound port, or a negative libuv error code that is printed with the
    // configured port.
    const int rc = m_listener->bind();

    Logger::printRaw("\x1b[1;32m * \x1b[0m\x1b[1;37m%-13s\x1b[0m\x1b[1;%dm%s:%d \x1b[1;31m%s\x1b[0m", "HTTP API", tls ? 32 : 36,
                     m_listener->host().data(), rc < 0 ? http.port() : rc, rc < 0 ? uv_strerror(rc) : "");

    if (rc < 0) {
        m_listener.reset();
        m_port = 0;
        return false;
    }

    m_port = static_cast<uint16_t>(rc);
    return true;
}


void HttpApiServer::stop()
{
    m_listener.reset();
    m_https.reset();
    m_port = 0;
}


void HttpApiServer::tick(uint64_t now)
{
    if (m_https) {
        m_https->tick(now);
    }
}


void HttpApiServer::onHttpData(const HttpMessage &data)
{
    const RuntimeConfig *config = m_kernel->config();
    if (!config) {
        return;
    }

    if (data.method == HTTP_GET && data.url == "/favicon.ico") {
        HttpReply(data.id, 404).end();
        return;
    }

    // OPTIONS is answered before any authorization check.
    if (data.method == HTTP_OPTIONS) {
        HttpApiReply(data.id, 200).send();
        return;
    }

    if (data.method != HTTP_DELETE && data.method != HTTP_GET && data.method != HTTP_HEAD && data.method != HTTP_POST &&
        data.method != HTTP_PUT) {
        refuse(data.id, 405);
        return;
    }

    const HttpApiSettings &http = config->http();
    const String &token         = http.accessToken();

    // With a header, an empty token gives 401 and a wrong one gives 403. Without a header, only a
    // restricted API with an empty token passes; for example, unrestricted with no token gives
    // 401.
    const auto authorization = data.headers.find("authorization");
    if (authorization != data.headers.end()) {
        if (token.isEmpty()) {
            refuse(data.id, 401);
            return;
        }
        if (!isAuthorized(authorization->second, token.data(), token.size())) {
            refuse(data.id, 403);
            return;
        }
    }
    else if (!http.isRestricted() || !token.isEmpty()) {
        refuse(data.id, 401);
        return;
    }

    // Writes are refused on a restricted API and need the exact JSON content type, or the answer
    // is 415.
    if (data.method != HTTP_GET) {
        if (http.isRestricted()) {
            refuse(data.id, 403);
            return;
        }

        const auto type = data.headers.find(HttpMessage::kContentTypeL);
        if (type == data.headers.end() || type->second != HttpMessage::kApplicationJson) {
            refuse(data.id, 415);
            return;
        }
    }

    m_kernel->api()->request(data);
}


void HttpApiServer::onConfigChanged(RuntimeConfig *config, RuntimeConfig *previousConfig)
{
    // With no previous configuration, or with changed HTTP settings, the listener is rebound.
    if (previousConfig && config->http().isEqual(previousConfig->http())) {
        return;
    }

    // The request that brought the change is answered after this returns:
    // only the listening socket is replaced, open connections finish.
    m_listener.reset();
    m_port = 0;
    start();
}


bool HttpApiServer::isAuthorized(const std::string &header, const char *token, size_t tokenSize)
{
    static const char kBearer[] = "Bearer ";
    constexpr size_t kBearerSize = sizeof(kBearer) - 1;

    // The length test makes the compare below run on equal sizes, and CRYPTO_memcmp takes the same
    // time wherever the bytes differ. The "Bearer " prefix must match exactly, including case.
    if (header.size() != kBearerSize + tokenSize) {
        return false;
    }

    std::string expected(kBearer);
    expected.append(token, tokenSize);

    return CRYPTO_memcmp(header.data(), expected.data(), expected.size()) == 0;
}

} // namespace corvex
