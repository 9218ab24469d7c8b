#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <rapidjson/document.h>

namespace corvex {

// One HTTP request or response as received (every connection is one).
// Header names are lower case and the first occurrence of a name wins; on a
// client connection the map holds the outgoing headers until the request is
// written. Event-loop thread only. Failures are null returns or error texts;
// nothing here throws.
class HttpMessage
{
public:
    static constexpr const char *kApplicationJson = "application/json";
    static constexpr const char *kContentType     = "Content-Type";
    static constexpr const char *kContentTypeL    = "content-type";
    static constexpr const char *kTextPlain       = "text/plain";

    HttpMessage(uint64_t id, int method) : id(id), method(method) {}
    virtual ~HttpMessage() = default;

    HttpMessage(const HttpMessage &)            = delete;
    HttpMessage &operator=(const HttpMessage &) = delete;

    // The peer's numeric address (IPv6 form for an IPv6 peer); "" when unknown.
    virtual std::string ip() const = 0;
    // Over TLS, once the handshake completed: the peer certificate's SHA-256
    // (64 lower-case hex digits) and the protocol name; null otherwise.
    virtual const char *fingerprint() const     { return nullptr; }
    virtual const char *version() const         { return nullptr; }

    // "content-type" is exactly "application/json" or "text/plain".
    bool isJSON() const;

    // Parses the body as strict JSON into doc. Null on success; otherwise the
    // event-loop library's text for a negative status, "the response is not a
    // valid JSON response" when isJSON() is false, the parser's text for a
    // body that does not parse, or the document's own "error" text (which
    // lives in doc).
    const char *json(rapidjson::Document &doc) const;

    const char *methodName() const              { return methodName(method); }
    const char *statusName() const              { return statusName(status); }

    // The parser's name of a method number.
    static const char *methodName(int method);
    // The event-loop error text for a negative status, the reason phrase of a
    // registered status code, else "<unknown>".
    static const char *statusName(int status);

    const uint64_t id;
    int method;
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    std::string url;
};

} // namespace corvex
