/*
 * Fills an outgoing request. GET and HEAD never carry a body or a Content-Type, while other
 * methods take either a text body or a compact JSON serialization of a value.
 */
#include "corvex/http/HttpRequest.h"

#include <cstring>

#include <llhttp.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "corvex/http/HttpMessage.h"

namespace corvex {

namespace {

bool takesBody(int method)
{
    return method != HTTP_GET && method != HTTP_HEAD;
}

} // namespace


HttpRequest::HttpRequest(int method, const String &host, uint16_t port, const String &path, bool tls, bool quiet,
                         const char *body, size_t size, const char *contentType) :
    quiet(quiet),
    tls(tls),
    method(method),
    host(host),
    path(path),
    port(port)
{
    if (!takesBody(method)) {
        return;
    }

    if (body) {
        // A size of 0 takes the C length, so body "abc" with size 0 stores 3 bytes.
        this->body.assign(body, size ? size : strlen(body));
    }
    if (contentType) {
        headers[HttpMessage::kContentType] = contentType;
    }
}


HttpRequest::HttpRequest(int method, const String &host, uint16_t port, const String &path,
                         const rapidjson::Value &value, bool tls, bool quiet) :
    HttpRequest(method, host, port, path, tls, quiet)
{
    // The delegated constructor ran with no body, so a GET or HEAD request stays bodiless here
    // too.
    if (!takesBody(method)) {
        return;
    }

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // A plain Writer adds no whitespace between tokens.
    value.Accept(writer);

    body.assign(buffer.GetString(), buffer.GetSize());
    headers[HttpMessage::kContentType] = HttpMessage::kApplicationJson;
}

} // namespace corvex
