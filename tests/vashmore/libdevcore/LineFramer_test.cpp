#include "vashmore/libdevcore/LineFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "escape_cases.h"

using namespace dev;

namespace
{
// The lines taken, and in drops the dropped-line count after each piece.
std::vector<std::string> feed(
    LineFramer& f, const std::vector<std::string>& pieces, std::vector<unsigned long long>* drops = nullptr)
{
    std::vector<std::string> lines;
    std::string line;
    for (const auto& p : pieces)
    {
        f.append(p.data(), p.size());
        while (f.next(line))
            lines.push_back(line);
        if (drops)
            drops->push_back(f.droppedLines());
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
        std::vector<unsigned long long> drops;  // counted once, in the piece that shows the line is over
    } cases[] = {
        {"split lines", {"a", "b\nc", "\n\nd"}, {"ab", "c", ""}, "d", {0, 0, 0}},
        {"longest line whole", {longest + "\nz\n"}, {longest, "z"}, "", {0}},
        {"longest line in pieces", {longest.substr(0, 10), longest.substr(10) + "\n"}, {longest}, "", {0, 0}},
        {"longest line without its line feed yet", {longest, "\n"}, {longest}, "", {0, 0}},
        {"over the limit in one piece", {longest + "x\nz\n"}, {"z"}, "", {1}},
        {"over the limit in pieces, dropped to its line feed",
            {std::string(max / 2, 'a'), std::string(max / 2, 'a'), std::string(3 * max, 'a'), "a\nz\n"}, {"z"}, "",
            {0, 1, 1, 1}},
        {"the rest after a dropped line is held", {std::string(max, 'a'), "tail\nhead"}, {}, "head", {1, 1}},
        {"two over the limit in one piece", {"a\n" + longest + "xy\n" + longest + "x\nb\n"}, {"a", "b"}, "", {2}},
    };
    for (const auto& c : cases)
    {
        LineFramer f;
        std::vector<unsigned long long> drops;
        EXPECT_EQ(feed(f, c.pieces, &drops), c.lines) << c.name;
        EXPECT_EQ(std::string(f.held()), c.held) << c.name;
        EXPECT_EQ(drops, c.drops) << c.name;
    }
}

// The count grows during the next() that passes over a dropped line, so the
// caller can tell the lines before it from those after it.
TEST(LineFramer, DropIsSeenBetweenTheLinesAroundIt)
{
    LineFramer f;
    const std::string bytes = "a\n" + std::string(LineFramer::kMaxLine, 'x') + "\nb\n";
    f.append(bytes.data(), bytes.size());
    std::string line;
    ASSERT_TRUE(f.next(line));
    EXPECT_EQ(line, "a");
    EXPECT_EQ(f.droppedLines(), 0u);
    ASSERT_TRUE(f.next(line));
    EXPECT_EQ(line, "b");
    EXPECT_EQ(f.droppedLines(), 1u);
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
    EXPECT_EQ(trimmed(" \t x y\r\n"), "x y");
}

// Whole escape sequences and C1 controls go, then each control character left
// becomes '?'; the cases are the three programs' one table.
TEST(LineFramer, PrintableRemovesWholeEscapeSequences)
{
    for (const auto& c : escape_cases::kEscapeCases)
        EXPECT_EQ(printable(c.text), escape_cases::expected(c, &escape_cases::EscapeCase::vashmore))
            << testing::PrintToString(std::string(c.text));
}
}  // namespace
