#pragma once
// One client's conversation with the monitoring interface, without the socket:
// received bytes in, bytes to send out. A conversation that starts with an
// HTTP request line gets one HTTP answer (the status page, 404 or 405) and
// ends; otherwise each line is a JSON-RPC 2.0 request answered by one line,
// the methods being those of apiMethods() and api_authorize. Not thread-safe:
// one owner. Errors: nothing is thrown; every fault of a request, the farm or
// the pool manager becomes an error reply.

#include <cstddef>
#include <string>
#include <string_view>

#include <json/json.h>

#include "vashmore/libdevcore/LineFramer.h"

namespace dev
{
namespace eth
{
class ApiSession
{
public:
    // readOnly refuses the write methods; a non-empty password must be given
    // through api_authorize before any other method.
    ApiSession(bool readOnly, std::string password);

    struct Output
    {
        std::string bytes;   // to send, in order
        bool close = false;  // end the connection once bytes are sent
    };

    // Takes the next received bytes. After an Output with close set, further
    // input is ignored.
    Output receive(std::string_view bytes);

    // Fills reply (a null value on entry) for one parsed request.
    void processRequest(const Json::Value& request, Json::Value& reply);

private:
    std::string answerLine(const std::string& line);
    std::string answerHttp(const std::string& method, const std::string& path, const std::string& version);
    void dispatch(const Json::Value& request, Json::Value& reply);

    LineFramer m_framer;
    unsigned long long m_pathScanAt = 0;  // head position the path scan belongs to
    size_t m_pathScanEnd = 0;
    bool m_readonly;
    std::string m_password;
    bool m_authenticated;
    bool m_closed = false;
};
}  // namespace eth
}  // namespace dev
