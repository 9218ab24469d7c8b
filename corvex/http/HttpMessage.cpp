/*
 * Supplies text for HTTP statuses and methods, and turns a received message into a JSON document
 * or an error text. json() returns null on success and otherwise the first problem it finds. That
 * is a negative transport status, a content type that is not JSON, a parse error, or an "error"
 * string in the reply object.
 */
#include "corvex/http/HttpMessage.h"


#include <llhttp.h>
#include <rapidjson/error/en.h>
#include <uv.h>

#include "corvex/runtime/JsonText.h"

namespace corvex {

namespace {

// One status code with its reason phrase.
struct Reason
{
    int status;
    const char *text;
};

// statusName searches this table in order; codes that are not listed have no phrase.
constexpr Reason kReasons[] = {
    { 100, "Continue" },
    { 101, "Switching Protocols" },
    { 102, "Processing" },
    { 200, "OK" },
    { 201, "Created" },
    { 202, "Accepted" },
    { 203, "Non-Authoritative Information" },
    { 204, "No Content" },
    { 205, "Reset Content" },
    { 206, "Partial Content" },
    { 207, "Multi-Status" },
    { 208, "Already Reported" },
    { 226, "IM Used" },
    { 300, "Multiple Choices" },
    { 301, "Moved Permanently" },
    { 302, "Found" },
    { 303, "See Other" },
    { 304, "Not Modified" },
    { 305, "Use Proxy" },
    { 307, "Temporary Redirect" },
    { 308, "Permanent Redirect" },
    { 400, "Bad Request" },
    { 401, "Unauthorized" },
    { 402, "Payment Required" },
    { 403, "Forbidden" },
    { 404, "Not Found" },
    { 405, "Method Not Allowed" },
    { 406, "Not Acceptable" },
    { 407, "Proxy Authentication Required" },
    { 408, "Request Timeout" },
    { 409, "Conflict" },
    { 410, "Gone" },
    { 411, "Length Required" },
    { 412, "Precondition Failed" },
    { 413, "Payload Too Large" },
    { 414, "URI Too Long" },
    { 415, "Unsupported Media Type" },
    { 416, "Range Not Satisfiable" },
    { 417, "Expectation Failed" },
    { 421, "Misdirected Request" },
    { 422, "Unprocessable Entity" },
    { 423, "Locked" },
    { 424, "Failed Dependency" },
    { 426, "Upgrade Required" },
    { 428, "Precondition Required" },
    { 429, "Too Many Requests" },
    { 431, "Request Header Fields Too Large" },
    { 451, "Unavailable For Legal Reasons" },
    { 500, "Internal Server Error" },
    { 501, "Not Implemented" },
    { 502, "Bad Gateway" },
    { 503, "Service Unavailable" },
    { 504, "Gateway Timeout" },
    { 505, "HTTP Version Not Supported" },
    { 506, "Variant Also Negotiates" },
    { 507, "Insufficient Storage" },
    { 508, "Loop Detected" },
    { 510, "Not Extended" },
    { 511, "Network Authentication Required" },
};

} // namespace


bool HttpMessage::isJSON() const
{
    const auto it = headers.find(kContentTypeL);

    // The value is compared whole: the header must equal one of the two constants exactly.
    return it != headers.end() && (it->second == kApplicationJson || it->second == kTextPlain);
}


const char *HttpMessage::json(rapidjson::Document &doc) const
{
    // A failed transfer gives the event loop's error text for its code, such as the text for
    // UV_ETIMEDOUT.
    if (status < 0) {
        return statusName(status);
    }

    if (!isJSON()) {
        return "the response is not a valid JSON response";
    }

    // doc is filled even when the reply then turns out to carry an "error" string.
    const char *error = JsonText::parse(doc, body.data(), body.size(), false);
    if (error) {
        return error;
    }

    if (doc.IsObject() && doc.MemberCount() > 0) {
        const auto it = doc.FindMember("error");
        // An "error" member that is not a string does not count as a failure.
        if (it != doc.MemberEnd() && it->value.IsString()) {
            return it->value.GetString();
        }
    }

    return nullptr;
}


const char *HttpMessage::methodName(int method)
{
    // The parser aborts on numbers it does not know.
    if (method < HTTP_DELETE || method > HTTP_FLUSH) {
        return "<unknown>";
    }

    return llhttp_method_name(static_cast<llhttp_method_t>(method));
}


const char *HttpMessage::statusName(int status)
{
    if (status < 0) {
        return uv_strerror(status);
    }

    // Example: 404 gives "Not Found", while 299 is not listed and gives "<unknown>".
    for (const Reason &r : kReasons) {
        if (r.status == status) {
            return r.text;
        }
    }

    return "<unknown>";
}

} // namespace corvex
