#include <gtest/gtest.h>

#include <map>
#include <set>

#include <rapidjson/document.h>

#include "corvex/runtime/String.h"

using corvex::String;

TEST(String, NullAndEmptyAreDistinct)
{
    String null;
    String empty("");
    String fromNullPtr(static_cast<const char *>(nullptr));
    String fromNullBytes(nullptr, 5);
    String fromZeroBytes("abc", 0);

    EXPECT_TRUE(null.isNull() && null.isEmpty());
    EXPECT_TRUE(!empty.isNull() && empty.isEmpty());
    ASSERT_NE(empty.data(), nullptr);
    EXPECT_EQ(empty.data()[0], '\0');
    EXPECT_TRUE(fromNullPtr.isNull());
    EXPECT_TRUE(fromNullBytes.isNull());
    EXPECT_EQ(fromNullBytes.size(), 0u);
    EXPECT_FALSE(fromZeroBytes.isNull());

    EXPECT_FALSE(null == empty);
    EXPECT_TRUE(null == String());
    EXPECT_TRUE(empty == fromZeroBytes);
    EXPECT_FALSE(null == "");
    EXPECT_TRUE(null == static_cast<const char *>(nullptr));
    EXPECT_TRUE(empty == "");
    EXPECT_FALSE(empty == static_cast<const char *>(nullptr));

    EXPECT_TRUE(null.toJSON().IsNull());
    ASSERT_TRUE(empty.toJSON().IsString());
    EXPECT_EQ(empty.toJSON().GetStringLength(), 0u);

    rapidjson::Document doc;
    EXPECT_TRUE(null.toJSON(doc).IsNull());
    EXPECT_TRUE(empty.toJSON(doc).IsString());
}

TEST(String, EmbeddedNul)
{
    const char bytes[] = {'a', 'b', '\0', 'c', 'd'};
    String s(bytes, 5);
    EXPECT_EQ(s.size(), 5u);
    EXPECT_TRUE(s == "ab");             // C text compares up to the NUL
    EXPECT_FALSE(s == String("ab"));    // sizes differ
    EXPECT_EQ(s.data()[5], '\0');
    EXPECT_EQ(s.toJSON().GetStringLength(), 2u);   // reference uses the C length
}

TEST(String, FromJson)
{
    rapidjson::Document doc;
    doc.Parse(R"({"s":"abc","e":"","n":5,"z":null})");
    EXPECT_TRUE(String(doc["s"]) == "abc");
    EXPECT_TRUE(String(doc["e"]).isNull());
    EXPECT_TRUE(String(doc["n"]).isNull());
    EXPECT_TRUE(String(doc["z"]).isNull());
}

TEST(String, CopyMoveAndAssign)
{
    String a("hello");
    String b(a);
    EXPECT_NE(a.data(), b.data());
    EXPECT_TRUE(a == b);

    String c(std::move(a));
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(c == "hello");

    // Equal non-zero sizes reuse the buffer.
    String d("world");
    const char *buf = d.data();
    d = c;
    EXPECT_EQ(d.data(), buf);
    EXPECT_TRUE(d == "hello");

    d = String();
    EXPECT_TRUE(d.isNull());
    d = String("");
    EXPECT_FALSE(d.isNull());
    d = static_cast<const char *>(nullptr);
    EXPECT_TRUE(d.isNull());

    d = "x";
    d = d.data();                    // self-assignment from own buffer
    EXPECT_TRUE(d == "x");
    d = d;
    EXPECT_TRUE(d == "x");

    c = std::move(d);
    EXPECT_TRUE(c == "x");
    EXPECT_TRUE(d.isNull());

    char *owned = new char[4]{'a', 'b', 'c', '\0'};
    c.adopt(owned);
    EXPECT_EQ(c.data(), owned);
    EXPECT_EQ(c.size(), 3u);
    c.adopt(nullptr);
    EXPECT_TRUE(c.isNull());
}

TEST(String, Split)
{
    struct Case { String input; std::vector<String> pieces; };
    const Case cases[] = {
        {",a,,b,", {"a", "b"}},
        {",,,", {}},
        {"abc", {"abc"}},
        {"a,b,c", {"a", "b", "c"}},
        {"", {""}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.input.split(','), c.pieces) << c.input.data();
    }
    const auto nullSplit = String().split(',');
    ASSERT_EQ(nullSplit.size(), 1u);
    EXPECT_TRUE(nullSplit[0].isNull());
    const auto emptySplit = String("").split(',');
    ASSERT_EQ(emptySplit.size(), 1u);
    EXPECT_FALSE(emptySplit[0].isNull());
}

TEST(String, Trim)
{
    struct Case { const char *input; const char *trimmed; };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"model name\t", "model name"},
        {" \tGenuine CPU @ 2.00GHz \r\n", "Genuine CPU @ 2.00GHz"},
        {"a  b", "a  b"},
        {"x", "x"},
        {"\nx\r", "x"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(corvex::trim(c.input), c.trimmed) << '"' << c.input << '"';
    }
}

TEST(String, Join)
{
    EXPECT_TRUE(String::join({}, ',').isNull());
    EXPECT_TRUE(String::join({"x"}, ',') == "x");
    EXPECT_TRUE(String::join({"a", "", "b"}, ',') == "a,,b");
    EXPECT_TRUE(String::join({"a", String(), "b"}, ',') == "a,,b");
    const String joined = String::join({String("a\0b", 3), "c"}, ',');
    EXPECT_EQ(joined.size(), 1u);   // the size is the C length
}

TEST(String, CaseMapping)
{
    String s("MiXeD-1");
    EXPECT_TRUE(s.toLower() == "mixed-1");
    EXPECT_TRUE(s.toUpper() == "MIXED-1");
    String null;
    EXPECT_TRUE(null.toUpper().isNull());
}

// The ordering must be a strict weak ordering consistent with equality so
// that Strings work as map keys: null and empty are distinct keys, and an
// empty text is less than any non-empty one.
TEST(String, OrderingIsStrictWeakAndUsableAsMapKey)
{
    const std::vector<String> values = {String(), String(""), "a", "ab", "b", String("a\0", 2), "\xff", "B"};
    for (const auto &x : values) {
        EXPECT_FALSE(x < x);
        for (const auto &y : values) {
            const bool equivalent = !(x < y) && !(y < x);
            EXPECT_EQ(equivalent, x == y) << x.data() << " / " << y.data();
            if (x < y) {
                EXPECT_FALSE(y < x);
            }
            for (const auto &z : values) {
                if (x < y && y < z) {
                    EXPECT_TRUE(x < z);
                }
            }
        }
    }
    EXPECT_TRUE(String() < String(""));
    EXPECT_TRUE(String("") < String("a"));
    EXPECT_TRUE(String("a") < String("ab"));
    EXPECT_TRUE(String("B") < String("a"));
    EXPECT_TRUE(String("a") < String("\xff"));

    std::map<String, int> map;
    map[String()] = 1;
    map[String("")] = 2;
    map["x"] = 3;
    map["y"] = 4;
    map["x"] = 5;
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map[String()], 1);
    EXPECT_EQ(map[String("")], 2);
    EXPECT_EQ(map["x"], 5);
    EXPECT_EQ(map.count("y"), 1u);
}
