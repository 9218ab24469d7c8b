/*
 * Tests RxConfig's JSON handling. read() accepts only an object, and for most keys it keeps the
 * current value when the type is wrong. readMode maps integers and case-insensitive names to a
 * mode. toJSON writes keys in a fixed order. nodeset() and threads() are checked as the derived
 * values that pick NUMA storage and init thread counts.
 */
#include "corvex/rx/RxConfig.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

using corvex::RxConfig;

namespace {

rapidjson::Document parse(const char *text)
{
    rapidjson::Document doc;
    doc.Parse(text);
    // A parse error is reported, but the document is still returned, so the case goes on with
    // whatever rapidjson left in it.
    EXPECT_FALSE(doc.HasParseError()) << text;
    return doc;
}

std::string written(const RxConfig &config)
{
    rapidjson::Document doc;
    rapidjson::Value obj = config.toJSON(doc);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    obj.Accept(writer);
    return buffer.GetString();
}

} // namespace

TEST(RxConfig, DefaultsAreWrittenInFixedOrder)
{
    EXPECT_EQ(written(RxConfig()),
              R"({"init":-1,"init-avx2":-1,"mode":"auto","1gb-pages":false,"rdmsr":true,"wrmsr":false,)"
              R"("cache_qos":false,"numa":true,"scratchpad_prefetch_mode":1})");
}

TEST(RxConfig, ReadThenWriteBack)
{
    RxConfig config;
    // The numa array keeps only non-negative integers: -1 and 1.5 are dropped, leaving [0,2];
    // "FAST" is written back lower-case.
    ASSERT_TRUE(config.read(parse(R"({"init":3,"init-avx2":0,"mode":"FAST","1gb-pages":true,"rdmsr":false,)"
                                  R"("wrmsr":true,"cache_qos":true,"numa":[0,-1,1.5,2],"scratchpad_prefetch_mode":3})")));
    // 1gb-pages is never read and wrmsr is always false.
    EXPECT_EQ(written(config),
              R"({"init":3,"init-avx2":0,"mode":"fast","1gb-pages":false,"rdmsr":false,"wrmsr":false,)"
              R"("cache_qos":true,"numa":[0,2],"scratchpad_prefetch_mode":3})");
    // The configured nodes are filtered by the available ones: 0 and 2 both exist here, so both
    // stay.
    EXPECT_EQ(config.nodeset({ 0, 1, 2, 3 }), (std::vector<uint32_t>{ 0, 2 }));
}

TEST(RxConfig, ModeValues)
{
    // The integer 1 gives fast, 7 light and -1 auto; true, 1.0, null and unknown names like
    // "turbo" all fall back to auto.
    const struct { const char *json; RxConfig::Mode mode; } cases[] = {
        { "7", RxConfig::MODE_LIGHT },       { "1", RxConfig::MODE_FAST },
        { "-1", RxConfig::MODE_AUTO },       { "true", RxConfig::MODE_AUTO },
        { "\"FAST\"", RxConfig::MODE_FAST }, { "\"Light\"", RxConfig::MODE_LIGHT },
        { "\"turbo\"", RxConfig::MODE_AUTO }, { "1.0", RxConfig::MODE_AUTO },
        { "null", RxConfig::MODE_AUTO },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RxConfig::readMode(parse(c.json)), c.mode) << c.json;
    }

    // A missing key resets a previously read mode to auto.
    RxConfig config;
    ASSERT_TRUE(config.read(parse(R"({"mode":"light"})")));
    ASSERT_TRUE(config.read(parse(R"({})")));
    EXPECT_EQ(config.mode(), RxConfig::MODE_AUTO);
}

TEST(RxConfig, NotAnObjectChangesNothing)
{
    RxConfig config;
    ASSERT_TRUE(config.read(parse(R"({"init":5,"mode":2,"rdmsr":false})")));
    const std::string before = written(config);
    // Arrays, null, strings and numbers are all refused: read returns false, and the written form
    // stays byte for byte the same.
    for (const char *text : { "[]", "null", "\"fast\"", "4" }) {
        EXPECT_FALSE(config.read(parse(text))) << text;
        EXPECT_EQ(written(config), before) << text;
    }
}

TEST(RxConfig, LightModeSkipsNumaAndPrefetch)
{
    RxConfig config;
    // Light mode makes numa read false and resets the prefetch mode to 1, even though 2 was
    // configured.
    ASSERT_TRUE(config.read(parse(R"({"mode":"light","numa":[0,1],"scratchpad_prefetch_mode":2})")));
    EXPECT_FALSE(config.numa());
    EXPECT_TRUE(config.nodes().empty());
    EXPECT_TRUE(config.nodeset({ 0, 1 }).empty());
    EXPECT_EQ(config.scratchpadPrefetchMode(), 1);
}

TEST(RxConfig, WrongTypesKeepCurrentValues)
{
    RxConfig config;
    ASSERT_TRUE(config.read(parse(R"({"init":4,"init-avx2":1,"rdmsr":false,"cache_qos":true,"scratchpad_prefetch_mode":2})")));
    ASSERT_TRUE(config.read(parse(R"({"init":"8","init-avx2":1.5,"rdmsr":1,"cache_qos":"no",)"
                                  R"("numa":"yes","scratchpad_prefetch_mode":4})")));
    EXPECT_EQ(config.initThreads(), 4);
    EXPECT_EQ(config.initAvx2(), 1);
    EXPECT_FALSE(config.rdmsr());
    EXPECT_TRUE(config.cacheQos());
    EXPECT_TRUE(config.numa());
    EXPECT_EQ(config.scratchpadPrefetchMode(), 2);   // 4 is outside 0..3

    // -1 is below the range too, so 2 stays; 0 is the lower bound and is taken.
    ASSERT_TRUE(config.read(parse(R"({"scratchpad_prefetch_mode":-1})")));
    EXPECT_EQ(config.scratchpadPrefetchMode(), 2);
    ASSERT_TRUE(config.read(parse(R"({"scratchpad_prefetch_mode":0})")));
    EXPECT_EQ(config.scratchpadPrefetchMode(), 0);
}

TEST(RxConfig, Nodeset)
{
    RxConfig config;
    EXPECT_TRUE(config.nodeset({ 0 }).empty());   // one NUMA node: single storage
    EXPECT_EQ(config.nodeset({ 0, 1 }), (std::vector<uint32_t>{ 0, 1 }));

    // With numa false, two nodes still give no nodeset, and the flag is written as false rather
    // than as a list.
    ASSERT_TRUE(config.read(parse(R"({"numa":false})")));
    EXPECT_TRUE(config.nodeset({ 0, 1 }).empty());
    EXPECT_EQ(written(config).find(R"("numa":false)") != std::string::npos, true);
}

TEST(RxConfig, InitThreads)
{
    // A zero or negative init takes limit percent of cpus: 50% of 8 is 4, 25% of 6 is 1.5 and
    // becomes 2, 1% and 0% of 8 still give 1, and 250% of 6 is capped at 6. A positive init is
    // used as given, so 12 stays 12 on 4 cpus.
    const struct { int init; uint32_t limit, cpus, expected; } cases[] = {
        { 0, 50, 8, 4 },  { 0, 1, 8, 1 },  { 0, 100, 8, 8 }, { -1, 250, 6, 6 },
        { 0, 25, 6, 2 },  // 1.5 rounds away from zero
        { 0, 0, 8, 1 },   { 3, 50, 8, 3 }, { 12, 10, 4, 12 },
    };
    for (const auto &c : cases) {
        RxConfig config;
        config.setThreads(c.init);
        EXPECT_EQ(config.threads(c.limit, c.cpus), c.expected) << c.init << " " << c.limit << " " << c.cpus;
    }
}
