/*
 * Adapts one HTTP request to the ApiCall interface and answers it either as a plain HTTP reply or
 * as a JSON-RPC 2.0 envelope. The constructor classifies the URL; for a JSON-RPC POST it parses
 * the body at once and rejects unparsable bodies or a missing method before any handler runs.
 * accept parses the body lazily at most once, json() hands handlers the params member for
 * JSON-RPC, and done or the setRpc methods build and send the reply, with m_sent keeping it to one
 * send.
 */
#include "corvex/http/HttpApiCall.h"

#include <cstring>

#include <llhttp.h>

#include "corvex/http/HttpMessage.h"
#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/JsonText.h"

namespace corvex {

namespace {

const char *rpcErrorText(int code)
{
    // HTTP statuses 400..599 passed as JSON-RPC codes reuse the HTTP status name; unknown codes
    // fall to the generic text.
    if (code >= 400 && code < 600) {
        return HttpMessage::statusName(code);
    }

    switch (code) {
    case -32700:
        return "Parse error";

    case -32600:
        return "Invalid Request";

    case -32601:
        return "Method not found";

    case -32602:
        return "Invalid params";

    default:
        break;
    }

    return "Internal error";
}

} // namespace


HttpApiCall::HttpApiCall(const HttpMessage &request, bool restricted) :
    ApiCall(0, restricted),
    m_request(request),
    m_reply(request.id),
    m_url(request.url.c_str())
{
    const std::string &url = request.url;

    // Summary GETs return before the /2/ check below, so /2/summary reaches it; the JSON-RPC
    // branch returns early and keeps the default version.
    if (request.method == HTTP_GET && (url == "/1/summary" || url == "/2/summary" || url == "/api.json")) {
        m_type = TYPE_SUMMARY;
    }
    else if (request.method == HTTP_POST && url == "/json_rpc") {
        m_type = TYPE_JSON_RPC;
        accept();

        if (hasParseError()) {
            done(-32700);
            return;
        }

        m_rpcMethod = JsonFields::getString(m_body, "method");
        if (m_rpcMethod.isEmpty()) {
            done(-32600);
            return;
        }

        m_state = STATE_NEW;
        return;
    }

    // Any path starting with /2/ and at least five characters long selects version 2.
    if (url.size() >= 5 && url.compare(0, 3, "/2/") == 0) {
        m_version = 2;
    }
}


void HttpApiCall::accept()
{
    ApiCall::accept();

    // An empty body is never parsed, so m_parsed stays kNotParsed and repeated accept calls are
    // no-ops.
    if (m_parsed != kNotParsed || m_request.body.empty()) {
        return;
    }

    const char *error = JsonText::parse(m_body, m_request.body.data(), m_request.body.size(), true);
    m_parsed          = error ? kParseFailed : kParsed;
    // Non-RPC callers get the parser message in the reply's error field; JSON-RPC reports the
    // failure as code -32700 instead.
    if (error && m_type != TYPE_JSON_RPC) {
        reply().AddMember("error", rapidjson::Value(error, reply().GetAllocator()), reply().GetAllocator());
    }
}


const rapidjson::Value &HttpApiCall::json() const
{
    if (m_type == TYPE_JSON_RPC) {
        return JsonFields::getValue(m_body, "params");
    }

    return m_body;
}


int HttpApiCall::method() const
{
    return m_request.method;
}


void HttpApiCall::done(int status)
{
    ApiCall::done(status);
    if (m_sent) {
        return;
    }

    if (m_type != TYPE_JSON_RPC) {
        m_sent = true;
        m_reply.setStatus(status);
        m_reply.send();
        return;
    }

    // A handler that already set result is sent as is with status 200; otherwise a plain success
    // is wrapped as result {"status": "OK"}.
    if (status == 200) {
        if (reply().HasMember("result")) {
            m_sent = true;
            m_reply.setStatus(200);
            m_reply.send();
            return;
        }

        rapidjson::Value ok(rapidjson::kObjectType);
        ok.AddMember("status", "OK", reply().GetAllocator());
        setRpcResult(ok);
        return;
    }

    // 404 becomes Method not found; any other status is passed on as the code, e.g. 403 yields
    // code 403 with the HTTP status name.
    setRpcError(status == 404 ? -32601 : status);
}


void HttpApiCall::setRpcError(int code, const char *message)
{
    auto &allocator = reply().GetAllocator();

    rapidjson::Value error(rapidjson::kObjectType);
    error.AddMember("code", code, allocator);
    error.AddMember("message", rapidjson::Value(message ? message : rpcErrorText(code), allocator), allocator);
    reply().AddMember("error", error, allocator);

    finishRpc();
}


void HttpApiCall::setRpcResult(rapidjson::Value &result)
{
    reply().AddMember("result", result, reply().GetAllocator());

    finishRpc();
}


void HttpApiCall::finishRpc()
{
    // The state is marked done even when the reply was already sent.
    m_state = STATE_DONE;
    if (m_sent) {
        return;
    }

    auto &allocator = reply().GetAllocator();
    reply().AddMember("jsonrpc", "2.0", allocator);

    // The request id is copied into the reply's allocator, so the reply does not refer into
    // m_body; JSON-RPC answers always use HTTP 200.
    const rapidjson::Value &id = JsonFields::getValue(m_body, "id");
    reply().AddMember("id", rapidjson::Value(id, allocator), allocator);

    m_sent = true;
    m_reply.setStatus(200);
    m_reply.send();
}

} // namespace corvex
