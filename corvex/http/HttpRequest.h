#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <rapidjson/document.h>

#include "corvex/runtime/String.h"

namespace corvex {

// One outgoing HTTP or HTTPS request, filled by the caller and handed over
// whole to startHttpRequest(). Every request has a time limit (timeout ms,
// kDefaultTimeout unless the caller changes it; 0 means none). With a
// fingerprint (64 hex digits) the server certificate is judged by that pin
// alone; without one, an HTTPS server must present a chain that verifies
// against the system store and names the host.
class HttpRequest
{
public:
    static constexpr uint64_t kDefaultTimeout = 15000;

    // A text body: used for methods other than GET and HEAD (its C length
    // when size is 0); contentType, when given, becomes "Content-Type".
    HttpRequest(int method, const String &host, uint16_t port, const String &path, bool tls, bool quiet,
                const char *body = nullptr, size_t size = 0, const char *contentType = nullptr);

    // A JSON body: written compact as "application/json" for methods other
    // than GET and HEAD.
    HttpRequest(int method, const String &host, uint16_t port, const String &path, const rapidjson::Value &value,
                bool tls, bool quiet);

    bool quiet;
    bool tls;
    int method;
    std::map<std::string, std::string> headers;
    std::string body;
    String fingerprint;
    String host;
    String path;
    uint16_t port;
    uint64_t timeout = kDefaultTimeout;
};

} // namespace corvex
