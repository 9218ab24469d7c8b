// What the configuration routes let out and back in: every secret leaves as
// the mask, and a mask sent back keeps a secret only where it would go
// where it went before.

#include <gtest/gtest.h>

#include <string>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include "corvex/core/ApiConfigGuard.h"

using namespace corvex;

namespace {

// Returns the document by value. A parse failure is reported as a test failure, but the partly
// parsed document is still returned.
rapidjson::Document parse(const std::string &json)
{
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    EXPECT_FALSE(doc.HasParseError()) << json;
    return doc;
}


std::string text(const rapidjson::Value &value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

} // namespace


TEST(ApiConfigGuard, MaskHidesEverySecret)
{
    // Secrets sit at different depths: under http, inside each pool object, and under benchmark.
    rapidjson::Document config = parse(R"({"http":{"access-token":"tok"},
        "pools":[{"url":"a:1","pass":"pw","spend-secret-key":"01"},{"url":"b:1","pass":""}],
        "benchmark":{"size":"1M","token":"bench-token","user":"me"}})");
    // mask edits the document in place. The empty pass of the second pool stays empty, and
    // non-secret keys such as user and size are left alone.
    ApiConfigGuard::mask(config);

    EXPECT_EQ(text(config), R"({"http":{"access-token":"********"},)"
                            R"("pools":[{"url":"a:1","pass":"********","spend-secret-key":"********"},{"url":"b:1","pass":""}],)"
                            R"("benchmark":{"size":"1M","token":"********","user":"me"}})");
}


TEST(ApiConfigGuard, AMaskKeepsAPoolSecretOnlyForTheSameDestination)
{
    const rapidjson::Document current =
        parse(R"({"pools":[{"url":"pool:3333","pass":"pw","tls":false,"daemon":false,"socks5":null}]})");

    const struct
    {
        const char *pool;   // the body's pool, its "pass" masked
        const char *pass;   // what the update carries afterwards
    } cases[] = {
        { R"({"url":"pool:3333","pass":"********","tls":false,"daemon":false,"socks5":null})", R"("pw")" },
        { R"({"url":"pool:3333","pass":"********"})", R"("pw")" },
        { R"({"url":"pool:3333","pass":"********","socks5":""})", R"("pw")" },
        { R"({"url":"other:3333","pass":"********"})", "null" },
        { R"({"url":"pool:3333","pass":"********","socks5":"127.0.0.1:1080"})", "null" },
        { R"({"url":"pool:3333","pass":"********","socks5":1080})", "null" },
        { R"({"url":"pool:3333","pass":"********","tls":true})", "null" },
        { R"({"url":"pool:3333","pass":"********","daemon":true})", "null" },
        { R"({"pass":"********"})", "null" },
        { R"({"url":"pool:3333","pass":"new"})", R"("new")" },
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.pool);
        rapidjson::Document body = parse(std::string(R"({"pools":[)") + c.pool + "]}");
        // Values written into body are allocated with body's own allocator, so they stay valid as
        // long as body does.
        ApiConfigGuard::unmask(body, current, body.GetAllocator());
        // The expected text of a string includes its quotes, while a cleared value prints as null.
        EXPECT_EQ(text(body["pools"][0]["pass"]), c.pass);
    }
}


TEST(ApiConfigGuard, AMaskKeepsTheBenchmarkTokenForTheSameService)
{
    // The benchmark token follows the same rule, keyed on service. A body with no service counts
    // as a different destination, so its masked token becomes null.
    const rapidjson::Document current = parse(R"({"benchmark":{"token":"bench-token","service":"bench.example:4443"}})");

    const struct
    {
        const char *benchmark;
        const char *token;
    } cases[] = {
        { R"({"token":"********","service":"bench.example:4443"})", R"("bench-token")" },
        { R"({"token":"********","service":"127.0.0.1:4443"})", "null" },
        { R"({"token":"********"})", "null" },
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.benchmark);
        rapidjson::Document body = parse(std::string(R"({"benchmark":)") + c.benchmark + "}");
        ApiConfigGuard::unmask(body, current, body.GetAllocator());
        EXPECT_EQ(text(body["benchmark"]["token"]), c.token);
    }
}
