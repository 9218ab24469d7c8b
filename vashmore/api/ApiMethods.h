#pragma once
// The JSON-RPC methods of the monitoring interface as a table from method name
// to handler, and the readers of request values they share with the session.
// Errors: a client's fault is written into the reply as "error" {code,
// message} and the call returns (the readers return false); a missing farm or
// pool manager and faults below them are thrown (std::runtime_error, the JSON
// library's exceptions), which the session answers with error "500".

#include <map>
#include <string>

#include <json/json.h>

namespace dev
{
namespace eth
{
class Farm;
class PoolManager;

// One request being answered.
struct ApiCall
{
    const Json::Value& request;
    Json::Value& reply;   // "jsonrpc" and "id" already set
    bool readOnly;        // write methods answer "Method not available"
    Farm* farm;           // null when no farm runs
    PoolManager* pools;   // null when no pool manager runs
};

using ApiHandler = void (*)(ApiCall& call);

// Every method but api_authorize, which the session answers itself.
const std::map<std::string, ApiHandler>& apiMethods();

// reply["error"] = {"code": code, "message": message}.
void setApiError(Json::Value& reply, int code, const std::string& message);

// An integral or whole number from 0 to 2^32-1 (booleans are not numbers).
bool isUInt32(const Json::Value& v);

// obj[name] as a non-empty string; else error -32602 "Missing 'name'",
// "Invalid type of value 'name'" or "Empty 'name'", and false.
bool getRequestValue(const char* name, std::string& out, const Json::Value& obj, Json::Value& reply);
// request["params"] as a non-empty object; else error -32602 and false.
bool getRequestValue(Json::Value& out, const Json::Value& request, Json::Value& reply);
// obj[name] as an unsigned 32-bit number; else error -32602 and false.
bool getRequestValue(const char* name, unsigned& out, const Json::Value& obj, Json::Value& reply);
}  // namespace eth
}  // namespace dev
