// The "benchmark" options: sizes, which objects ask for a run, the
// algorithm rule, the service address and the written form.

#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "corvex/benchmark/BenchmarkOptions.h"

using namespace corvex;

namespace {

// Parses the JSON text and returns whatever BenchmarkOptions::create makes of it; the tests read a
// null result as "this object asks for no benchmark run".
std::shared_ptr<BenchmarkOptions> options(const char *json)
{
    rapidjson::Document doc;
    doc.Parse(json);
    return BenchmarkOptions::create(doc, true);
}


// Builds the value with toJSON against a local document and writes it with the compact
// rapidjson::Writer, which adds no whitespace. The expected strings below can therefore be
// compared byte for byte, key order included.
std::string written(const BenchmarkOptions &options)
{
    rapidjson::Document doc;
    // The document supplies the allocator for the value, so the value is written out before the
    // document goes out of scope at the end of this function.
    const rapidjson::Value value = options.toJSON(doc);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

} // namespace


TEST(BenchmarkOptions, Sizes)
{
    // Only 1M, 10M, 250K and 500K are accepted, and the suffix may be in either case: "250k" gives
    // 250000. Every other form gives 0: bare digits, other multiples (11M, 100K, 5K, 250M),
    // decimals, a leading zero, no digits, the empty text and trailing space.
    const std::pair<const char *, uint32_t> cases[] = {
        { "1M", 1000000 },  { "1m", 1000000 },  { "10M", 10000000 }, { "250k", 250000 }, { "500K", 500000 },
        { "1", 0 },         { "11M", 0 },       { "100K", 0 },       { "2.5M", 0 },      { "01M", 0 },
        { "250M", 0 },      { "5K", 0 },        { "M", 0 },          { "", 0 },          { "1M ", 0 },
    };

    for (const auto &c : cases) {
        EXPECT_EQ(BenchmarkOptions::parseSize(c.first), c.second) << c.first;
    }
    // A null text is refused like any other bad size, with 0 and not a crash.
    EXPECT_EQ(BenchmarkOptions::parseSize(nullptr), 0u);
}


TEST(BenchmarkOptions, WhichObjectsAskForARun)
{
    // A run is asked for only by a recognised "size" text or by a "verify" string. An empty
    // object, an array, an unknown size and a numeric size all give null.
    EXPECT_EQ(options("{}"), nullptr);
    EXPECT_EQ(options("[]"), nullptr);
    EXPECT_EQ(options(R"({"size":"3K"})"), nullptr);
    EXPECT_EQ(options(R"({"size":1000000})"), nullptr);      // the size is a text
    EXPECT_NE(options(R"({"size":"1M"})"), nullptr);
    EXPECT_NE(options(R"({"verify":"abc"})"), nullptr);
    // "2.5M" parses to 0, yet the "verify" string alone is enough to ask for a run.
    EXPECT_NE(options(R"({"size":"2.5M","verify":"abc"})"), nullptr);
}


TEST(BenchmarkOptions, FieldsAndTheAlgorithmRule)
{
    // The algorithm rule as the cases below show: "rx/wow" and "ghostrider" map to their own ids,
    // while "cn/r", "nonsense" and a missing "algo" all fall back to RX_0.
    auto o = options(R"({"size":"250K","algo":"cn/r","submit":true,"seed":"00ff00ff","hash":"90a15b799486f3eb",
                        "token":"t","user":"me","rotation":"21"})");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->algorithm().id(), Algorithm::RX_0);
    EXPECT_TRUE(o->isSubmit());
    // The hash text is read as hex in text order, most significant digit first, so
    // "90a15b799486f3eb" becomes 0x90A15B799486F3EB.
    EXPECT_EQ(o->hash(), 0x90A15B799486F3EBull);
    EXPECT_EQ(o->rotation(), 21u);
    EXPECT_STREQ(o->seed().data(), "00ff00ff");

    EXPECT_EQ(options(R"({"size":"1M","algo":"rx/wow"})")->algorithm().id(), Algorithm::RX_WOW);
    EXPECT_EQ(options(R"({"size":"1M","algo":"ghostrider"})")->algorithm().id(), Algorithm::GHOSTRIDER_RTM);
    EXPECT_EQ(options(R"({"size":"1M","algo":"nonsense"})")->algorithm().id(), Algorithm::RX_0);
    EXPECT_EQ(options(R"({"size":"1M"})")->algorithm().id(), Algorithm::RX_0);
    // Fields are typed strictly: rotation counts only as a text and submit only as a JSON boolean,
    // so the text "true" leaves submit false.
    EXPECT_EQ(options(R"({"size":"1M","rotation":21})")->rotation(), 0u);      // a number counts as absent
    EXPECT_FALSE(options(R"({"size":"1M","submit":"true"})")->isSubmit());
}


TEST(BenchmarkOptions, ServiceAddress)
{
    struct Case
    {
        const char *service;
        const char *host;   // null: none
        uint16_t port;
    };

    // With no port the service gets 443. IPv6 needs brackets to carry a port, and a bare "::1" is
    // taken whole as the host. An empty, zero, out-of-range or non-digit port, an empty host or
    // text after the closing bracket all leave the host empty.
    const Case cases[] = {
        { "bench.example", "bench.example", 443 },
        { "bench.example:8443", "bench.example", 8443 },
        { "127.0.0.1:4000", "127.0.0.1", 4000 },
        { "[::1]:4000", "::1", 4000 },
        { "[::1]", "::1", 443 },
        { "::1", "::1", 443 },
        { "bench.example:", nullptr, 443 },
        { "bench.example:0", nullptr, 443 },
        { "bench.example:70000", nullptr, 443 },
        { "bench.example:44x", nullptr, 443 },
        { ":443", nullptr, 443 },
        { "[::1]x", nullptr, 443 },
    };

    for (const Case &c : cases) {
        // The JSON is put together by plain concatenation, which works because none of the service
        // texts holds a quote or a backslash.
        const std::string json = std::string(R"({"verify":"id","service":")") + c.service + "\"}";
        auto o                 = options(json.c_str());
        ASSERT_NE(o, nullptr);
        // For a refused address only the empty host is checked; the port it falls back to is not
        // asserted.
        if (!c.host) {
            EXPECT_TRUE(o->serviceHost().isEmpty()) << c.service;
            continue;
        }
        EXPECT_STREQ(o->serviceHost().data(), c.host) << c.service;
        EXPECT_EQ(o->servicePort(), c.port) << c.service;
    }

    // No "service": the build's setting, empty unless the build names one.
    EXPECT_EQ(options(R"({"verify":"id"})")->servicePort(), 443);
}


TEST(BenchmarkOptions, WrittenForm)
{
    // In the written form the size suffix becomes upper case ("10m" is written "10M") and the hash
    // is written as 16 upper-case hex digits. Keys come in a fixed order, unset texts are written
    // as null and submit is always present. The given rotation of 3 does not appear at all.
    EXPECT_EQ(written(*options(R"({"size":"10m","algo":"rx/wow","rotation":"3","hash":"7d6054757bb08a63"})")),
              R"({"size":"10M","algo":"rx/wow","submit":false,"verify":null,"token":null,"seed":null,"user":null,)"
              R"("hash":"7D6054757BB08A63"})");
    // With no hash the key is still written, as null, and the algorithm defaults to "rx/0".
    EXPECT_EQ(written(*options(R"({"size":"250K","verify":"v","token":"t","seed":"s","user":"u","submit":true})")),
              R"({"size":"250K","algo":"rx/0","submit":true,"verify":"v","token":"t","seed":"s","user":"u","hash":null})");
    // A missing size is written as the number 0, not as a text. "service" is added last, and only
    // when it was given.
    EXPECT_EQ(written(*options(R"({"verify":"v","service":"127.0.0.1:4000"})")),
              R"({"size":0,"algo":"rx/0","submit":false,"verify":"v","token":null,"seed":null,"user":null,"hash":null,)"
              R"("service":"127.0.0.1:4000"})");
}
