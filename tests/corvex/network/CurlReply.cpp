/*
 * Splits curl's output at the first blank line into head and body, reading the status from offset
 * 9.
 */
#include "CurlReply.h"

#include <cstdlib>

namespace corvex {
namespace test {

CurlReply CurlReply::parse(const std::string &output)
{
    CurlReply reply;
    const size_t split = output.find("\r\n\r\n");
    reply.head         = output.substr(0, split);
    reply.body         = split == std::string::npos ? "" : output.substr(split + 4);
    // Offset 9 is just past "HTTP/1.1 "; output of 12 bytes or fewer gives status 0.
    reply.status       = output.size() > 12 ? std::atoi(output.c_str() + 9) : 0;
    return reply;
}


std::string apiRefusal(int status, const char *reason)
{
    return "{\n    \"status\": " + std::to_string(status) + ",\n    \"error\": \"" + reason + "\"\n}";
}

} // namespace test
} // namespace corvex
