#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace corvex {

// The writer of one server reply, found later by its connection id: a
// connection that closed meanwhile gets nothing. Headers keep the caller's
// spelling, sorted by name; the first value set for a name wins. The reply
// always closes the connection once written. Event-loop thread only.
class HttpReply
{
public:
    explicit HttpReply(uint64_t id, int status = 200) : m_id(id), m_status(status) {}
    virtual ~HttpReply() = default;

    // The connection still exists and can be written to.
    bool isAlive() const;

    uint64_t id() const                 { return m_id; }
    int status() const                  { return m_status; }
    void setStatus(int status)          { m_status = status; }
    const std::map<std::string, std::string> &headers() const { return m_headers; }

    // Inserts unless the name is already set.
    void setHeader(const std::string &name, const std::string &value);

    // Sends the status line, the headers ("Content-Length" for a body,
    // "Connection: close") and the body; a body with size 0 is taken as a C
    // string. A status of 400 or more logs the access line at error level,
    // with the peer's texts (target, user agent) cleared of control bytes.
    void end(const char *body = nullptr, size_t size = 0);


private:
    uint64_t m_id;
    int m_status;
    std::map<std::string, std::string> m_headers;
};

} // namespace corvex
