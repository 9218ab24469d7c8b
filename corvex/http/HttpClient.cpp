/*
 * Picks the TLS or the plain connection type for an outgoing request and starts it.
 */
#include "corvex/http/HttpClient.h"

#include "corvex/http/HttpsClientConnection.h"

namespace corvex {

bool startHttpRequest(const char *tag, HttpRequest &&request, const std::weak_ptr<IHttpDataListener> &listener)
{
    HttpClientConnection *conn = request.tls ? new HttpsClientConnection(tag, std::move(request), listener)
                                             : new HttpClientConnection(tag, std::move(request), listener);
    // From here on, the connection deletes itself when it closes.
    conn->connect();

    return true;
}

} // namespace corvex
