// The conversation without a socket: bytes in, the bytes to send and the
// close decision out.

#include "vashmore/api/ApiSession.h"
#include "vashmore/api/ApiMethods.h"

#include <gtest/gtest.h>

#include <set>

using namespace dev::eth;

namespace
{
const std::string kPing = R"J({"id":1,"jsonrpc":"2.0","method":"miner_ping"})J";
const std::string kPong = R"J({"id":1,"jsonrpc":"2.0","result":"pong"})J" "\n";
}  // namespace

TEST(ApiSession, RepliesFollowTheLinesHoweverTheyArrive)
{
    ApiSession session(false, "");
    // Under four bytes nothing is decided.
    ApiSession::Output out = session.receive("{}\n");
    EXPECT_EQ(out.bytes, "");
    EXPECT_FALSE(out.close);
    const std::string invalid =
        R"J({"error":{"code":-32600,"message":"Invalid Request (missing or empty id)"},"id":null,"jsonrpc":"2.0"})J" "\n";
    EXPECT_EQ(session.receive("{}\n").bytes, invalid + invalid);
    // Two requests and blank lines in one read give both replies at once.
    EXPECT_EQ(session.receive(kPing + "\n \t\r\n\n" + kPing + "\r\n").bytes, kPong + kPong);
    // A request split over reads is answered when its line feed arrives.
    EXPECT_EQ(session.receive(kPing.substr(0, 10)).bytes, "");
    out = session.receive(kPing.substr(10) + "\n");
    EXPECT_EQ(out.bytes, kPong);
    EXPECT_FALSE(out.close);
}

TEST(ApiSession, AnHttpRequestGetsOneAnswerAndEndsTheConversation)
{
    ApiSession session(false, "secret");
    // The request line arrives in pieces; the answer comes once it is whole.
    EXPECT_EQ(session.receive("POST").bytes, "");
    ApiSession::Output out = session.receive(" /x HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(out.close);
    EXPECT_EQ(out.bytes.rfind("HTTP/1.1 405 Method not allowed\r\n", 0), 0u) << out.bytes;
    EXPECT_EQ(out.bytes.substr(out.bytes.size() - 25), "Method POST not allowed\r\n");
    // Nothing after the answer is read or answered.
    out = session.receive(kPing + "\n");
    EXPECT_EQ(out.bytes, "");
}

// The table holds the API's methods by their wire names; api_authorize is the
// session's own.
TEST(ApiMethods, TableHoldsEveryMethodByName)
{
    const std::set<std::string> expected = {"miner_getstat1", "miner_getstatdetail", "miner_ping",
        "miner_getconnections", "miner_getscramblerinfo", "miner_shuffle", "miner_restart", "miner_reboot",
        "miner_addconnection", "miner_setactiveconnection", "miner_removeconnection", "miner_setscramblerinfo",
        "miner_pausegpu", "miner_setverbosity"};
    std::set<std::string> names;
    for (const auto& [name, handler] : apiMethods())
    {
        names.insert(name);
        EXPECT_NE(handler, nullptr) << name;
    }
    EXPECT_EQ(names, expected);

    // Without a farm or pool manager a method that needs one is answered
    // with error 500 naming what is missing.
    ApiSession session(false, "");
    Json::Value request, reply;
    request["id"] = 3;
    request["jsonrpc"] = "2.0";
    request["method"] = "miner_getconnections";
    session.processRequest(request, reply);
    EXPECT_EQ(reply["error"]["errorcode"], "500");
    EXPECT_EQ(reply["error"]["message"], "Pool manager not available");
}
