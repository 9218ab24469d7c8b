/*
 * Sends an API reply's JSON document with cross-origin headers, and fills in error fields when the
 * status is a failure.
 */
#include "corvex/http/HttpApiReply.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "corvex/http/HttpMessage.h"

namespace corvex {

HttpApiReply::HttpApiReply(uint64_t id, int status) : HttpReply(id, status), m_doc(rapidjson::kObjectType)
{
}


void HttpApiReply::send()
{
    setHeader("Access-Control-Allow-Origin", "*");
    setHeader("Access-Control-Allow-Methods", "GET, PUT, POST, DELETE");
    setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type");

    auto &allocator = m_doc.GetAllocator();
    // Only an object is filled in. Example: status 404 with an empty object becomes {"status":
    // 404, "error": "Not Found"}. That object has members, so it goes out as a body.
    if (status() >= 400 && m_doc.IsObject()) {
        if (!m_doc.HasMember("status")) {
            m_doc.AddMember("status", status(), allocator);
        }
        if (!m_doc.HasMember("error")) {
            m_doc.AddMember("error", rapidjson::StringRef(HttpMessage::statusName(status())), allocator);
        }
    }

    // A success reply that holds nothing ends with no body and no content type.
    if (m_doc.IsObject() && m_doc.ObjectEmpty()) {
        end();
        return;
    }

    // The output buffer starts at 4096 bytes and grows as needed.
    rapidjson::StringBuffer buffer(nullptr, 4096);
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
    writer.SetMaxDecimalPlaces(10);
    m_doc.Accept(writer);

    setHeader(HttpMessage::kContentType, HttpMessage::kApplicationJson);
    end(buffer.GetString(), buffer.GetSize());
}

} // namespace corvex
