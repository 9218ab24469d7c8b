/*
 * Tests the stratum dialect helpers with table-driven cases: line decoding, message routing, text
 * request ids, critical error matching, extension bits, request building, job reading and
 * reconnect parameters. Small helpers parse JSON into documents, write values back as compact text
 * for exact comparison, and build a pool entry for a local cn/r pool. readJob and finishJob run in
 * that order on the same Job, so finishJob checks what readJob left.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "StratumTestPool.h"
#include "corvex/network/Job.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/network/StratumDialect.h"

using namespace corvex;
using test::StratumTestPool;

namespace {

// Parse errors are not checked here, so each message in these tables must be valid JSON for its
// case to mean anything.
rapidjson::Document parse(const std::string &json)
{
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    return doc;
}


// Writer emits compact JSON with no spaces, which is why the expected strings below have none.
std::string text(const rapidjson::Value &value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}


// extra is spliced before the closing brace, so it has to begin with a comma to add fields.
PoolEntry entry(const std::string &extra = "")
{
    return PoolEntry(parse("{\"url\":\"127.0.0.1:3333\",\"user\":\"w\",\"algo\":\"cn/r\"" + extra + "}"));
}

} // namespace


TEST(StratumDialect, DecodeLine)
{
    struct Case { std::string line; stratum::LineStatus status; const char *reason; };
    // 300 opening brackets pass the 256-level limit named in the reason, yet stay balanced so only
    // depth fails, not syntax.
    const std::string deep = "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}";
    // The first two lines are valid JSON yet Malformed: one is only eight bytes, the other an
    // array, not an object. Malformed and Ok both leave reason null.
    const Case cases[] = {
        { "{\"id\":1}", stratum::LineStatus::Malformed, nullptr },                          // 8 bytes
        { "[\"a long enough array line\"]", stratum::LineStatus::Malformed, nullptr },
        { "{\"id\":1,\"result\":{\"status\":\"OK\"}}", stratum::LineStatus::Ok, nullptr },
        { "{\"id\":1,\"result\":{\"status\":\"OK\"}", stratum::LineStatus::Unparsed,
          "Missing a comma or '}' after an object member." },
        { deep, stratum::LineStatus::TooDeep, "Nesting deeper than 256 levels." },
    };
    for (const auto &c : cases) {
        // decodeLine takes a writable char pointer, so each case works on its own copy of the
        // text.
        std::string line = c.line;
        rapidjson::Document doc;
        // reason starts non-null so each case proves decodeLine itself sets it.
        const char *reason = "unset";
        EXPECT_EQ(stratum::decodeLine(&line[0], line.size(), doc, &reason), c.status) << c.line;
        if (c.reason) {
            EXPECT_STREQ(reason, c.reason) << c.line;
        }
        else {
            EXPECT_EQ(reason, nullptr) << c.line;
        }
    }
}


TEST(StratumDialect, Route)
{
    struct Case { const char *message; stratum::Route route; };
    // Only a numeric id makes an Answer; a text id or no id is ignored. An error with an id is
    // still an Answer, without one it is Error. client.reconnect wins even with a numeric id, and
    // a null error or null id with a method is a Notification.
    const Case cases[] = {
        { "{\"id\":5,\"result\":{}}", stratum::Route::Answer },
        { "{\"id\":\"5\",\"result\":{}}", stratum::Route::Ignore },
        { "{\"result\":{}}", stratum::Route::Ignore },
        { "{\"id\":3,\"method\":\"client.reconnect\",\"params\":[]}", stratum::Route::Reconnect },
        { "{\"id\":4,\"method\":\"job\",\"error\":{\"code\":1}}", stratum::Route::Answer },
        { "{\"method\":\"job\",\"error\":{\"code\":1}}", stratum::Route::Error },
        { "{\"method\":\"job\",\"error\":null,\"params\":{}}", stratum::Route::Notification },
        { "{\"id\":null,\"method\":\"anything\"}", stratum::Route::Notification },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(stratum::route(parse(c.message)), c.route) << c.message;
    }
}


// The request number a text id spells: digits alone, as the client writes
// them, within int64.
TEST(StratumDialect, RequestNumberOfATextId)
{
    struct Case { const char *id; bool ok; int64_t number; };
    // Leading zeros, signs, spaces, the empty text and a bare JSON number are all refused;
    // INT64_MAX is the largest value accepted.
    const Case cases[] = {
        { "\"5\"", true, 5 },
        { "\"0\"", true, 0 },
        { "\"9223372036854775807\"", true, INT64_MAX },
        { "\"9223372036854775808\"", false, 0 },
        { "\"18446744073709551621\"", false, 0 },   // wraps to 5 in 64 bits
        { "\"05\"", false, 0 },
        { "\"\"", false, 0 },
        { "\" 5\"", false, 0 },
        { "\"5 \"", false, 0 },
        { "\"+5\"", false, 0 },
        { "\"-5\"", false, 0 },
        { "\"5a\"", false, 0 },
        { "5", false, 0 },   // a number is no text
    };
    for (const auto &c : cases) {
        const rapidjson::Document id = parse(std::string("{\"id\":") + c.id + "}");
        // number is compared only when the call succeeds; on failure its value is not checked.
        int64_t number = -1;
        EXPECT_EQ(stratum::requestNumber(id["id"], &number), c.ok) << c.id;
        if (c.ok) {
            EXPECT_EQ(number, c.number) << c.id;
        }
    }
}


TEST(StratumDialect, CriticalErrorsCompareTheirStartWithoutCase)
{
    struct Case { const char *message; bool critical; };
    // Only the start matters and case is ignored, so "invalid job id: 42" matches while "Invalid
    // job" is too short to hold the whole start. Empty and null are never critical.
    const Case cases[] = {
        { "unauthenticated", true },
        { "Your IP is banned for an hour", true },
        { "IP ADDRESS CURRENTLY BANNED", true },
        { "invalid job id: 42", true },
        { "Invalid job", false },
        { "Low difficulty share", false },
        { "", false },
        { nullptr, false },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(stratum::isCriticalError(c.message), c.critical) << (c.message ? c.message : "(null)");
    }
}


TEST(StratumDialect, ExtensionsAndRequests)
{
    // The three known names set bits 0, 3 and 4 (0b11001 = 25); the number 5 and the unknown "x"
    // set none, and a non-array value yields no bits.
    const auto bits = stratum::readExtensions(parse("{\"extensions\":[\"algo\",5,\"keepalive\",\"x\",\"tls\"]}"));
    EXPECT_EQ(bits.to_ulong(), 0b11001ul);   // algo, tls, keepalive
    EXPECT_EQ(stratum::readExtensions(parse("{\"extensions\":\"algo\"}")).to_ulong(), 0ul);

    rapidjson::Document login(rapidjson::kObjectType);
    // A null agent becomes an empty string and an empty rig id is left out; the quote in the login
    // comes back escaped.
    EXPECT_EQ(text(stratum::loginParams(login, "w\"1", "x", nullptr, "")), "{\"login\":\"w\\\"1\",\"pass\":\"x\",\"agent\":\"\"}");
    EXPECT_EQ(text(stratum::loginParams(login, "w", "x", "a/1", "rig")),
              "{\"login\":\"w\",\"pass\":\"x\",\"agent\":\"a/1\",\"rigid\":\"rig\"}");

    rapidjson::Document keepAlive;
    // With an empty String the params still carry an id field, as empty text.
    stratum::buildKeepAlive(keepAlive, 9, String());
    EXPECT_EQ(text(keepAlive), "{\"id\":9,\"jsonrpc\":\"2.0\",\"method\":\"keepalived\",\"params\":{\"id\":\"\"}}");

    // Without the algo extension and without a signature; the nonce in memory order.
    Job job(false, Algorithm(Algorithm::parse("cn/r")), "rpc");
    job.setId("j1");
    // Only the first byte is set, so the result reads ab then 62 zeros: 32 bytes as 64 hex digits.
    uint8_t hash[32] = {};
    hash[0] = 0xab;
    char scratch[256];
    rapidjson::Document submit;
    // 0x0a0b0c0d is written as 0d0c0b0a, lowest byte first; j1 becomes job_id and rpc fills the id
    // field.
    stratum::buildSubmit(submit, 7, "rpc", JobResult(job, 0x0a0b0c0d, hash), false, scratch);
    EXPECT_EQ(text(submit), "{\"id\":7,\"jsonrpc\":\"2.0\",\"method\":\"submit\",\"params\":{\"id\":\"rpc\",\"job_id\":\"j1\","
                            "\"nonce\":\"0d0c0b0a\",\"result\":\"ab" + std::string(62, '0') + "\"}}");
}


TEST(StratumDialect, JobCodes)
{
    struct Case { std::string params; int code; bool zeroTarget; };
    // Non-object params give 2, a missing or empty job_id 3, a blob that is not hex 4, a bad or
    // all-zero target 5, and 0 means the job was taken.
    const Case cases[] = {
        { "[]", 2, false },
        { "{\"blob\":\"00\"}", 3, false },
        { StratumTestPool::job(""), 3, false },
        { "{\"job_id\":\"a\",\"blob\":\"zz\",\"target\":\"b88d0600\"}", 4, false },
        { StratumTestPool::job("a", "00", "xyz"), 5, false },
        { StratumTestPool::job("a", "00", "00000000"), 5, true },
        { StratumTestPool::job("a"), 0, false },
    };
    for (const auto &c : cases) {
        Job job(false, Algorithm(Algorithm::parse("cn/r")), "rpc");
        const char *algo = nullptr;
        // zero starts true, so each case shows readJob writes false unless the target is all
        // zeros.
        bool zero        = true;
        EXPECT_EQ(stratum::readJob(parse(c.params), entry(), job, &algo, &zero), c.code) << c.params;
        EXPECT_EQ(zero, c.zeroTarget) << c.params;
    }

    // The algorithm named by the job wins; a RandomX job needs its seed hash.
    const auto params = parse(StratumTestPool::job("rx", "00", "b88d0600", "rx/0", ",\"height\":12"));
    Job job(false, Algorithm(Algorithm::parse("cn/r")), "rpc");
    const char *algo = nullptr;
    bool zero        = false;
    // The job names rx/0, which replaces the cn/r the Job was built with; height 12 comes from the
    // extra field.
    ASSERT_EQ(stratum::readJob(params, entry(), job, &algo, &zero), 0);
    EXPECT_STREQ(algo, "rx/0");
    EXPECT_STREQ(job.algorithm().name(), "rx/0");
    EXPECT_EQ(job.height(), 12u);
    EXPECT_EQ(job.diff(), 10000u);
    // Without seed_hash, finishJob refuses the RandomX job with code 7.
    EXPECT_EQ(stratum::finishJob(params, entry(), job), 7);

    // Sixty-four hex digits make the 32-byte seed hash; the same Job is read again, and finishJob
    // now returns 0.
    const auto seeded = parse(StratumTestPool::job("rx", "00", "b88d0600", "rx/0",
                                                   ",\"seed_hash\":\"" + std::string(64, '1') + "\""));
    ASSERT_EQ(stratum::readJob(seeded, entry(), job, &algo, &zero), 0);
    EXPECT_EQ(stratum::finishJob(seeded, entry(), job), 0);
}


TEST(StratumDialect, ReconnectParams)
{
    struct Case { const char *params; const char *problem; };
    // Each problem names the first check that fails: array type, emptiness, size, then host and
    // port as strings; a good pair joins as host:port.
    const Case cases[] = {
        { "{}", "params is not an array" },
        { "[]", "params array is empty" },
        { "[\"h\"]", "params array has wrong size" },
        { "[1,\"2\"]", "host is not a string" },
        { "[\"h\",3333]", "port is not a string" },
        { "[\"pool.example\",\"3333\"]", nullptr },
    };
    for (const auto &c : cases) {
        std::string address;
        const char *problem = stratum::readReconnect(parse(c.params), &address);
        if (c.problem) {
            EXPECT_STREQ(problem, c.problem) << c.params;
        }
        else {
            EXPECT_EQ(problem, nullptr) << c.params;
            EXPECT_EQ(address, "pool.example:3333");
        }
    }
}
