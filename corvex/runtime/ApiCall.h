#pragma once

#include <cstdint>

#include <rapidjson/document.h>

#include "corvex/runtime/String.h"

namespace corvex {

// One API request as the answering subsystems see it. A call goes from new
// through accepted to done; the transport (HTTP) supplies the request data
// and sends the reply when the call is done.
class ApiCall
{
public:
    enum Type : int { TYPE_REQUEST = 0, TYPE_SUMMARY = 1, TYPE_JSON_RPC = 2 };
    enum State : int { STATE_NEW = 0, STATE_ACCEPTED = 1, STATE_DONE = 2 };

    // HTTP methods, numbered as the HTTP parser numbers them.
    enum Method : int { METHOD_DELETE = 0, METHOD_GET = 1, METHOD_HEAD = 2, METHOD_POST = 3, METHOD_PUT = 4 };

    ApiCall(int source, bool restricted) : m_restricted(restricted), m_source(source) {}
    virtual ~ApiCall() = default;

    ApiCall(const ApiCall &)            = delete;
    ApiCall &operator=(const ApiCall &) = delete;

    virtual void accept()                                   { m_state = STATE_ACCEPTED; }
    virtual bool hasParseError() const                      = 0;
    virtual bool isDone() const                             { return m_state == STATE_DONE; }
    virtual bool isNew() const                              { return m_state == STATE_NEW; }
    virtual bool isRestricted() const                       { return m_restricted; }
    virtual const rapidjson::Value &json() const            = 0;
    virtual const String &rpcMethod() const                 { return m_rpcMethod; }
    virtual const String &url() const                       = 0;
    virtual int version() const                             { return m_version; }
    virtual int method() const                              = 0;
    virtual rapidjson::Document &reply()                    = 0;
    virtual rapidjson::Value &replyValue()                  = 0;
    virtual int type() const                                { return m_type; }
    virtual int source() const                              { return m_source; }
    virtual void done(int status)                           { (void)status; m_state = STATE_DONE; }
    virtual void setRpcError(int code, const char *message = nullptr) = 0;
    virtual void setRpcResult(rapidjson::Value &result)     = 0;

protected:
    bool m_restricted;
    int m_source;
    int m_state     = STATE_NEW;
    int m_type      = TYPE_REQUEST;
    int m_version   = 1;
    String m_rpcMethod;
};

} // namespace corvex
