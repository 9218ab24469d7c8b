#pragma once

#include "corvex/http/HttpApiReply.h"
#include "corvex/runtime/ApiCall.h"

namespace corvex {

class HttpMessage;

// An API call that came over HTTP. A GET of "/1/summary", "/2/summary" or
// "/api.json" is a summary call; a POST of "/json_rpc" a JSON-RPC 2.0 call,
// whose body is parsed at once (a body that does not parse, or has no
// "method" text, is answered right away with the JSON-RPC error) and which
// is always answered with HTTP 200; other urls beginning "/2/" (at least 5
// characters) have version 2. Bodies may hold comments. The reply is sent
// once, when the call is done. Lives no longer than the message it reads.
// Event-loop thread only.
class HttpApiCall : public ApiCall
{
public:
    HttpApiCall(const HttpMessage &request, bool restricted);

    // Parses a non-empty body the first time; a parse error of a plain call
    // puts the parser's text under "error" in the reply.
    void accept() override;
    bool hasParseError() const override                 { return m_parsed == kParseFailed; }
    // A JSON-RPC call's "params" (null when absent), else the whole body.
    const rapidjson::Value &json() const override;
    const String &url() const override                  { return m_url; }
    int method() const override;
    rapidjson::Document &reply() override               { return m_reply.doc(); }
    rapidjson::Value &replyValue() override             { return m_reply.doc(); }
    void done(int status) override;
    void setRpcError(int code, const char *message = nullptr) override;
    void setRpcResult(rapidjson::Value &result) override;

private:
    enum ParseState : int { kNotParsed = 0, kParsed = 1, kParseFailed = 2 };

    void finishRpc();

    const HttpMessage &m_request;
    HttpApiReply m_reply;
    rapidjson::Document m_body;
    int m_parsed = kNotParsed;
    String m_url;
    bool m_sent  = false;
};

} // namespace corvex
