#include "vashmore/libdevcore/LineFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dev;

namespace
{
std::vector<std::string> feed(LineFramer& f, const std::vector<std::string>& pieces)
{
    std::vector<std::string> lines;
    std::string line;
    for (const auto& p : pieces)
    {
        f.append(p.data(), p.size());
        while (f.next(line))
            lines.push_back(line);
    }
    return lines;
}

TEST(LineFramer, LinesAcrossPiecesAndTheLimit)
{
    const size_t max = LineFramer::kMaxLine;
    const std::string longest(max - 1, 'x');  // with its line feed exactly at the limit
    const struct
    {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
        std::string held;
    } cases[] = {
        {"split lines", {"a", "b\nc", "\n\nd"}, {"ab", "c", ""}, "d"},
        {"longest line whole", {longest + "\nz\n"}, {longest, "z"}, ""},
        {"longest line in pieces", {longest.substr(0, 10), longest.substr(10) + "\n"}, {longest}, ""},
        {"over the limit in one piece", {longest + "x\nz\n"}, {"z"}, ""},
        {"over the limit in pieces, dropped to its line feed",
            {std::string(max / 2, 'a'), std::string(max / 2, 'a'), std::string(3 * max, 'a'), "a\nz\n"}, {"z"}, ""},
        {"the rest after a dropped line is held", {std::string(max, 'a'), "tail\nhead"}, {}, "head"},
    };
    for (const auto& c : cases)
    {
        LineFramer f;
        EXPECT_EQ(feed(f, c.pieces), c.lines) << c.name;
        EXPECT_EQ(std::string(f.held()), c.held) << c.name;
    }
}

TEST(LineFramer, HeadPositionMovesWithEveryByteThatLeaves)
{
    LineFramer f;
    EXPECT_EQ(feed(f, {"ab\ncd"}), std::vector<std::string>{"ab"});
    EXPECT_EQ(f.headPosition(), 3u);
    f.clear();
    EXPECT_EQ(f.headPosition(), 5u);
    EXPECT_EQ(f.held(), "");
}

TEST(LineFramer, ParseAndPrintable)
{
    Json::Value v;
    std::string errors;
    EXPECT_TRUE(parseJsonLine("{\"a\":[1] /* c */}", v, errors));
    EXPECT_FALSE(parseJsonLine(std::string(1001, '['), v, errors));
    EXPECT_NE(errors.find("stackLimit"), std::string::npos) << errors;
    EXPECT_FALSE(parseJsonLine("{bad", v, errors));
    EXPECT_EQ(errors.find('\n'), std::string::npos);
    // The reader is reused: after the failures a line parses from a clean state.
    EXPECT_TRUE(parseJsonLine("[1,{\"b\":2}]", v, errors));
    EXPECT_EQ(errors, "");
    EXPECT_EQ(v[1]["b"].asInt(), 2);
    EXPECT_EQ(printable("a\nb\rc\x1b[1m\x7f\t\xc3\xa9"), "a?b?c?[1m??\xc3\xa9");
    EXPECT_EQ(trimmed(" \t x y\r\n"), "x y");
}
}  // namespace
