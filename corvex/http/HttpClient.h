#pragma once

#include <memory>

namespace corvex {

class HttpRequest;
class IHttpDataListener;

// Starts one outgoing request: an HTTPS connection when request.tls is set,
// else a plain one (see HttpClientConnection). The connection owns itself
// from here on; the listener, held weakly, receives the response or the
// failure exactly once unless it is gone by then. tag (copied) begins the
// connection's error lines. Returns true. Event-loop thread only.
bool startHttpRequest(const char *tag, HttpRequest &&request, const std::weak_ptr<IHttpDataListener> &listener);

} // namespace corvex
