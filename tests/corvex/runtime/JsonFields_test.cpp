/*
 * Checks the JsonFields getters on parsed rapidjson documents, then the JsonValueReader wrapper
 * and JsonRpcRequest. Each integer getter returns the member only when its literal is an integer
 * that fits the target type, and getDouble only when the number is exact as a double. The typed
 * lookups fall back to a default, or to the shared kNull value, on a missing name or a wrong kind.
 * offsetToLine turns a character offset in a stream into a 1-based line and column, and
 * JsonRpcRequest writes members in a fixed order with ids from a counter shared by build and
 * create.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/JsonRpcRequest.h"
#include "corvex/runtime/JsonValueReader.h"

using corvex::JsonFields;
using corvex::JsonRpcRequest;
using corvex::JsonValueReader;

namespace {

// Returns the document by value; a parse error is reported with the offending text, but the test
// goes on.
rapidjson::Document parse(const char *text)
{
    rapidjson::Document doc;
    doc.Parse(text);
    EXPECT_FALSE(doc.HasParseError()) << text;
    return doc;
}

// Compact output with members in insertion order, so tests can compare whole strings.
std::string serialize(const rapidjson::Value &value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

// Negative, so it differs from every valid result; passed as the uint32_t default it becomes
// 4294967289.
constexpr int64_t D = -7;   // default marker

} // namespace

// Each member is read by every integer getter; D marks the default.
TEST(JsonFields, IntegerGettersRespectLiteralKindAndRange)
{
    const auto doc = parse(R"({"five":5,"fivef":5.0,"exp":1e1,"big":3000000000,"neg":-1,
        "i64max":9223372036854775807,"u64max":18446744073709551615,"over":18446744073709551616,
        "i64min":-9223372036854775808,"str":"5","bool":true})");

    // Expected result of each getter for one member name: i32 for getInt, u32 for getUint, i64 for
    // getInt64 and u64 for getUint64.
    struct Row { const char *key; int64_t i32, u32, i64; uint64_t u64; };
    const uint64_t UD = 77;
    // The rows show the rules. 5.0 and 1e1 are rejected by every getter although integral, and
    // 3000000000 fits all but getInt. -1 fits only the signed getters, INT64_MAX both 64-bit
    // getters, UINT64_MAX only getUint64, and 2^64, strings and booleans none.
    const Row rows[] = {
        {"five",   5,  5,  5, 5},
        {"fivef",  D,  D,  D, UD},
        {"exp",    D,  D,  D, UD},
        {"big",    D,  3000000000, 3000000000, 3000000000},
        {"neg",   -1,  D, -1, UD},
        {"i64max", D,  D,  INT64_MAX, uint64_t(INT64_MAX)},
        {"u64max", D,  D,  D, UINT64_MAX},
        {"over",   D,  D,  D, UD},
        {"i64min", D,  D,  INT64_MIN, UD},
        {"str",    D,  D,  D, UD},
        {"bool",   D,  D,  D, UD},
        {"missing", D, D,  D, UD},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(JsonFields::getInt(doc, r.key, D), r.i32) << r.key;
        // For getUint the D default is compared after the same uint32_t conversion used for the
        // argument.
        EXPECT_EQ(int64_t(JsonFields::getUint(doc, r.key, uint32_t(D))), r.u32 == D ? int64_t(uint32_t(D)) : r.u32) << r.key;
        EXPECT_EQ(JsonFields::getInt64(doc, r.key, D), r.i64) << r.key;
        EXPECT_EQ(JsonFields::getUint64(doc, r.key, UD), r.u64) << r.key;
    }
}

TEST(JsonFields, DoubleOnlyWhenExact)
{
    // 9007199254740992 is 2^53, beyond which not every integer is exact as a double, so 2^53 + 1
    // and its negative fall back to the default.
    const auto doc = parse(R"({"d":2.5,"i":-3,"u":4000000000,"exact":9007199254740992,"inexact":9007199254740993,
        "neg_inexact":-9007199254740993,"u64max":18446744073709551615,"i64min":-9223372036854775808,"s":"1"})");
    EXPECT_EQ(JsonFields::getDouble(doc, "d", -1), 2.5);
    EXPECT_EQ(JsonFields::getDouble(doc, "i", -1), -3.0);
    EXPECT_EQ(JsonFields::getDouble(doc, "u", -1), 4000000000.0);
    EXPECT_EQ(JsonFields::getDouble(doc, "exact", -1), 9007199254740992.0);
    EXPECT_EQ(JsonFields::getDouble(doc, "inexact", -1), -1);
    EXPECT_EQ(JsonFields::getDouble(doc, "neg_inexact", -1), -1);
    EXPECT_EQ(JsonFields::getDouble(doc, "u64max", -1), -1);   // rounds up to 2^64
    // -2^63 is a power of two and so is exact.
    EXPECT_EQ(JsonFields::getDouble(doc, "i64min", -1), -9223372036854775808.0);
    EXPECT_EQ(JsonFields::getDouble(doc, "s", -1), -1);
}

TEST(JsonFields, TypedLookups)
{
    // The object repeats "dup" and has "Case", which differs from "case" only in letter case.
    const auto doc = parse(R"({"b":true,"sb":"true","s":"abcdef","a":[1],"o":{"x":1},"n":null,"dup":1,"dup":2,"Case":1})");
    EXPECT_TRUE(JsonFields::getBool(doc, "b", false));
    // A string "true" is not a boolean, so the default comes back.
    EXPECT_FALSE(JsonFields::getBool(doc, "sb", false));
    EXPECT_STREQ(JsonFields::getString(doc, "s", "def"), "abcdef");
    EXPECT_STREQ(JsonFields::getString(doc, "b", "def"), "def");
    // With a size_t limit the string is cut to that many characters; 0 means no limit, and a limit
    // past the end gives the whole string.
    EXPECT_TRUE(JsonFields::getString(doc, "s", size_t(3)) == "abc");
    EXPECT_TRUE(JsonFields::getString(doc, "s", size_t(0)) == "abcdef");
    EXPECT_TRUE(JsonFields::getString(doc, "s", size_t(10)) == "abcdef");
    EXPECT_TRUE(JsonFields::getString(doc, "b", size_t(3)).isNull());
    EXPECT_TRUE(JsonFields::getString(doc, "nope", size_t(3)).isNull());

    EXPECT_TRUE(JsonFields::getArray(doc, "a").IsArray());
    EXPECT_TRUE(JsonFields::getArray(doc, "o").IsNull());
    EXPECT_TRUE(JsonFields::getObject(doc, "o").IsObject());
    EXPECT_TRUE(JsonFields::getObject(doc, "a").IsNull());
    EXPECT_TRUE(JsonFields::getValue(doc, "a").IsArray());
    // A missing name yields a reference to the shared kNull, so its address can be compared.
    EXPECT_EQ(&JsonFields::getValue(doc, "missing"), &JsonFields::kNull);

    EXPECT_EQ(JsonFields::getInt(doc, "dup", 0), 1);         // first occurrence wins
    EXPECT_EQ(JsonFields::getInt(doc, "case", 0), 0);        // names are case-sensitive
    EXPECT_EQ(JsonFields::getInt(doc, "dupx", 9), 9);
    EXPECT_EQ(JsonFields::getInt(doc, "du", 9), 9);

    const auto arr = parse("[1,2]");
    // On an array a name lookup finds nothing, and isEmpty reports true, as it does for an empty
    // object.
    EXPECT_EQ(JsonFields::getInt(arr, "0", 9), 9);
    EXPECT_TRUE(JsonFields::isEmpty(arr));
    EXPECT_TRUE(JsonFields::isEmpty(parse("{}")));
    EXPECT_FALSE(JsonFields::isEmpty(doc));
}

TEST(JsonFields, TwoDecimals)
{
    // Results match rounding toward negative infinity at two decimals: 1234.5678 gives 1234.56 and
    // -0.001 gives -0.01.
    EXPECT_DOUBLE_EQ(JsonFields::twoDecimals(1234.5678).GetDouble(), 1234.56);
    EXPECT_DOUBLE_EQ(JsonFields::twoDecimals(-0.001).GetDouble(), -0.01);
    EXPECT_TRUE(JsonFields::twoDecimals(1234.5678).IsDouble());
    // Zero, negative zero, a subnormal, both infinities and NaN give null, or 0.0 when the second
    // argument is true.
    const double invalid[] = {0.0, -0.0, 1e-310, INFINITY, -INFINITY, NAN};
    for (double bad : invalid) {
        EXPECT_TRUE(JsonFields::twoDecimals(bad).IsNull()) << bad;
        const auto zero = JsonFields::twoDecimals(bad, true);
        ASSERT_TRUE(zero.IsDouble());
        EXPECT_EQ(zero.GetDouble(), 0.0);
    }
}

TEST(JsonFields, OffsetToLine)
{
    uint64_t line = 99, pos = 99;
    std::vector<std::string> lines;

    std::istringstream text("{\n  x\n}");
    EXPECT_TRUE(JsonFields::offsetToLine(text, 4, line, pos, lines));
    EXPECT_EQ(line, 2u);
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(lines, (std::vector<std::string>{"{", "  x"}));

    std::istringstream afterEmpty("a\n\nbc\r\n");
    // Offset 4 is the 'c' on the third line, after an empty one; the carriage return stays in the
    // stored line, and lines holds only "bc\r".
    EXPECT_TRUE(JsonFields::offsetToLine(afterEmpty, 4, line, pos, lines));
    EXPECT_EQ(line, 3u);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(lines, (std::vector<std::string>{"bc\r"}));

    std::istringstream first("abc");
    EXPECT_TRUE(JsonFields::offsetToLine(first, 0, line, pos, lines));
    EXPECT_EQ(line, 1u);
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(lines, (std::vector<std::string>{"abc"}));

    std::istringstream shortText("ab\ncd");
    // Offsets past the text fail, including offset 3 in "ab\n", which falls after the final
    // newline; on empty input line is set to 0.
    EXPECT_FALSE(JsonFields::offsetToLine(shortText, 40, line, pos, lines));
    std::istringstream endsWithNewline("ab\n");
    EXPECT_FALSE(JsonFields::offsetToLine(endsWithNewline, 3, line, pos, lines));
    std::istringstream empty("");
    EXPECT_FALSE(JsonFields::offsetToLine(empty, 0, line, pos, lines));
    EXPECT_EQ(line, 0u);
}

TEST(JsonValueReader, ForwardsToJsonFields)
{
    const auto doc = parse(R"({"b":true,"i":-2,"u":7,"s":"text","d":1.5,"a":[],"o":{}})");
    const JsonValueReader reader(doc);
    // Calls go through the IConfigReader interface, so the overrides are what is tested.
    const corvex::IConfigReader &r = reader;
    EXPECT_FALSE(r.isEmpty());
    EXPECT_TRUE(r.getBool("b", false));
    EXPECT_EQ(r.getInt("i", 0), -2);
    EXPECT_EQ(r.getInt64("i", 0), -2);
    // -2 is not an unsigned value, so the default 3 comes back.
    EXPECT_EQ(r.getUint("i", 3), 3u);
    EXPECT_EQ(r.getUint64("u", 0), 7u);
    EXPECT_EQ(r.getDouble("d", 0), 1.5);
    EXPECT_STREQ(r.getString("s", nullptr), "text");
    EXPECT_TRUE(r.getString("s", size_t(2)) == "te");
    EXPECT_TRUE(r.getArray("a").IsArray());
    EXPECT_TRUE(r.getObject("o").IsObject());
    EXPECT_TRUE(r.getValue("x").IsNull());
    // object() returns the wrapped value itself, not a copy.
    EXPECT_EQ(&r.object(), &static_cast<const rapidjson::Value &>(doc));

    // A default-built reader wraps a null value, and every getter returns its default.
    const JsonValueReader none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(none.object().IsNull());
    EXPECT_EQ(none.getInt("i", 4), 4);
}

TEST(JsonRpcRequest, MemberOrderAndIds)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    rapidjson::Value params(rapidjson::kArrayType);
    params.PushBack(1, doc.GetAllocator());
    // The given id 42 is written and returned; members come out as id, jsonrpc, method, params.
    EXPECT_EQ(JsonRpcRequest::build(doc, 42, "submit", params), 42);
    // params is moved into the document, leaving the caller's value null.
    EXPECT_TRUE(params.IsNull());
    EXPECT_EQ(serialize(doc), R"({"id":42,"jsonrpc":"2.0","method":"submit","params":[1]})");

    // The counter is incremented before use and shared by build and create.
    const int64_t first = JsonRpcRequest::create("a")["id"].GetInt64();
    rapidjson::Document doc2(rapidjson::kObjectType);
    rapidjson::Value p2(rapidjson::kObjectType);
    // build without an id takes the next counter value, one above the id create just used.
    EXPECT_EQ(JsonRpcRequest::build(doc2, "login", p2), first + 1);
    EXPECT_EQ(serialize(doc2), R"({"id":)" + std::to_string(first + 1) + R"(,"jsonrpc":"2.0","method":"login","params":{}})");

    // With no params argument the params member is left out.
    EXPECT_EQ(serialize(JsonRpcRequest::create(5, "getjob")), R"({"id":5,"jsonrpc":"2.0","method":"getjob"})");
}
