#pragma once

#include <cstdint>

#include <rapidjson/document.h>

namespace corvex {

// JSON-RPC 2.0 request objects. Members are appended in the order
// "id", "jsonrpc", "method", "params". The method text is referenced, not
// copied: pass texts that outlive the document (constants).
// The process-wide id counter starts at 0 and is incremented before use.
class JsonRpcRequest
{
public:
    // Appends to the object doc; params is moved in (the caller's value
    // becomes null). Returns id.
    static int64_t build(rapidjson::Document &doc, int64_t id, const char *method, rapidjson::Value &params);
    // As above with the next id of the counter.
    static int64_t build(rapidjson::Document &doc, const char *method, rapidjson::Value &params);

    // A new object document with "id", "jsonrpc" and "method", no "params".
    static rapidjson::Document create(const char *method);
    static rapidjson::Document create(int64_t id, const char *method);

    static int64_t nextId();
};

} // namespace corvex
