#pragma once

#include <rapidjson/document.h>

#include "corvex/http/HttpReply.h"

namespace corvex {

// A JSON reply of the HTTP API: a document that starts as an empty object,
// sent with the cross-origin headers. Event-loop thread only.
class HttpApiReply : public HttpReply
{
public:
    explicit HttpApiReply(uint64_t id, int status = 200);

    rapidjson::Document &doc()          { return m_doc; }

    // Adds the cross-origin headers; for a status of 400 or more fills in
    // "status" and "error" (the reason phrase) where the object lacks them;
    // an object without members goes without a body, anything else as
    // indented JSON ("application/json", 4 blanks, arrays on one line).
    void send();

private:
    rapidjson::Document m_doc;
};

} // namespace corvex
