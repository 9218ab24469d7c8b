/*
 * Builds JSON-RPC request objects: one helper appends the id, version and method members, and
 * build then moves params in. Ids come from a process-wide atomic counter, so concurrent callers
 * get distinct numbers.
 */
#include "corvex/runtime/JsonRpcRequest.h"

#include <atomic>

namespace corvex {

namespace {

std::atomic<int64_t> counter{0};

void appendHead(rapidjson::Document &doc, int64_t id, const char *method)
{
    auto &allocator = doc.GetAllocator();
    // A doc that is not yet an object becomes an empty object, dropping what it held. AddMember
    // does not look for existing names, so the doc should not already hold these members.
    if (!doc.IsObject()) {
        doc.SetObject();
    }
    doc.AddMember("id", rapidjson::Value(id), allocator);
    doc.AddMember("jsonrpc", "2.0", allocator);
    doc.AddMember("method", rapidjson::StringRef(method), allocator);
}

} // namespace

int64_t JsonRpcRequest::nextId()
{
    // The counter is pre-incremented, so the first id handed out is 1.
    return ++counter;
}

int64_t JsonRpcRequest::build(rapidjson::Document &doc, int64_t id, const char *method, rapidjson::Value &params)
{
    appendHead(doc, id, method);
    doc.AddMember("params", params, doc.GetAllocator());
    return id;
}

int64_t JsonRpcRequest::build(rapidjson::Document &doc, const char *method, rapidjson::Value &params)
{
    return build(doc, nextId(), method, params);
}

rapidjson::Document JsonRpcRequest::create(const char *method)
{
    return create(nextId(), method);
}

rapidjson::Document JsonRpcRequest::create(int64_t id, const char *method)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    appendHead(doc, id, method);
    return doc;
}

} // namespace corvex
