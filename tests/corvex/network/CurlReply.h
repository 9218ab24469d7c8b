#pragma once

#include <string>

namespace corvex {
namespace test {

// What `curl -s -i` printed for one request: the status of its first line
// (0 when it printed none), the head and the body.
struct CurlReply
{
    static CurlReply parse(const std::string &output);

    int status = 0;
    std::string head;
    std::string body;
};

// The body of the HTTP API's refusal with this status and reason phrase.
std::string apiRefusal(int status, const char *reason);

} // namespace test
} // namespace corvex
