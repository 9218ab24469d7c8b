#include "vashmore/libdevcore/LineFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Whole escape sequences go, then each control character left becomes '?'.
TEST(LineFramer, PrintableRemovesWholeEscapeSequences)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain text, \xc3\xa9 and ~", "plain text, \xc3\xa9 and ~"},
        {"\x1b[31mred", "red"},
        {"\x1b[1;31mbold\x1b[0m end", "bold end"},
        {"\x1b[?25l\x1b[2 qcursor", "cursor"},       // private parameters; an intermediate byte
        {"\x1b]0;title\aafter", "after"},            // OSC ended by BEL
        {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},  // OSC ended by ESC backslash
        {"a\x1b]0;title never ends\n", "a"},          // unterminated OSC: to the end
        {"\x1bPq#0;2;0;0;0\x1b\\pic", "pic"},        // a device control string, as an OSC
        {"\x1b(Bplain\x1b" "7\x1b" "8", "plain"},    // charset designation; two-byte escapes
        {"text\x1b", "text"},                          // lone ESC at the end
        {"\x1b[31", ""},                               // CSI cut short by the end
        {"\x1b[31\nx", "?x"},                          // CSI cut short by a line feed
        {"\x1b\x01x", "?x"},                           // ESC before a control byte goes alone
        {"a\nb\rc\x7f\td", "a?b?c??d"},
        {"miner_x\r\n\x1b[2J i 12:00:00 forged", "miner_x?? i 12:00:00 forged"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(printable(text), shown) << testing::PrintToString(text);
}
}  // namespace
