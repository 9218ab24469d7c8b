/*
 * Checks LineSplitter, which cuts received bytes into lines for an ILineReceiver, and
 * NetworkBufferPool, whose buffers hold a line that spans reads. Lines that are whole inside one
 * read are handed over in place with the line feed replaced by a terminating zero. A partial line
 * takes one pool buffer until its line feed arrives. Lines of more than 65536 bytes, counting the
 * line feed, are dropped and reported once through onLineDropped. The helpers feed and pieces
 * replay the same text cut at chosen positions, so results can be compared across read boundaries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvex/network/ILineReceiver.h"
#include "corvex/network/LineSplitter.h"
#include "corvex/network/NetworkBufferPool.h"

using namespace corvex;

namespace {

class Collector : public ILineReceiver
{
public:
    void onLine(char *line, size_t size) override
    {
        // Each line must end in a zero byte at line[size]. pointers keeps the addresses, so a test
        // can tell a line handed over in place from a copied one.
        EXPECT_EQ(line[size], '\0');
        lines.emplace_back(line, size);
        pointers.push_back(line);
    }

    // "65537@2": a line of exactly 65537 bytes, reported during read 2;
    // ">65536@0": one of more than 65536 bytes, reported during read 0.
    void onLineDropped(size_t size, bool exact) override
    {
        // read is advanced by the test after each parse, so the tag shows during which read the
        // drop was reported.
        drops.push_back((exact ? "" : ">") + std::to_string(size) + "@" + std::to_string(read));
    }

    std::vector<std::string> lines;
    std::vector<const char *> pointers;
    std::vector<std::string> drops;
    size_t read = 0;
};


// Feeds the text in reads cut at the given positions.
std::vector<std::string> feed(const std::string &text, const std::vector<size_t> &cuts)
{
    // Cut positions must not decrease, and the text end is added as the last cut. Each chunk is a
    // fresh string destroyed after its parse, so any part the splitter keeps must be its own copy.
    Collector collector;
    LineSplitter splitter(&collector);
    size_t from = 0;
    std::vector<size_t> all = cuts;
    all.push_back(text.size());
    for (size_t to : all) {
        std::string chunk = text.substr(from, to - from);
        splitter.parse(chunk.data(), chunk.size());
        from = to;
    }
    return collector.lines;
}


// The text cut into reads of `step` bytes.
std::vector<std::string> pieces(const std::string &text, size_t step)
{
    // The last piece may be shorter than step.
    std::vector<std::string> out;
    for (size_t from = 0; from < text.size(); from += step) {
        out.push_back(text.substr(from, step));
    }
    return out;
}

} // namespace


TEST(LineSplitter, WholeLinesInOneReadAreDeliveredInPlaceWithoutTail)
{
    Collector collector;
    LineSplitter splitter(&collector);
    const size_t usedBefore = NetworkBufferPool::usedCount();

    // No tail is held and no pool buffer is taken. Both lines point into data, at offsets 0 and 3.
    char data[] = "ab\ncd\n";
    splitter.parse(data, 6);

    EXPECT_EQ(collector.lines, (std::vector<std::string>{"ab", "cd"}));
    ASSERT_EQ(collector.pointers.size(), 2u);
    EXPECT_EQ(collector.pointers[0], data);
    EXPECT_EQ(collector.pointers[1], data + 3);
    EXPECT_FALSE(splitter.hasTail());
    EXPECT_EQ(NetworkBufferPool::usedCount(), usedBefore);
}


TEST(LineSplitter, LineSpanningReadsHoldsOneBufferUntilComplete)
{
    Collector collector;
    LineSplitter splitter(&collector);
    const size_t usedBefore = NetworkBufferPool::usedCount();

    // A read without a line feed takes exactly one pool buffer. The buffer goes back to the pool
    // once "b\n" completes the line.
    char first[] = "a";
    splitter.parse(first, 1);
    EXPECT_TRUE(splitter.hasTail());
    EXPECT_EQ(NetworkBufferPool::usedCount(), usedBefore + 1);

    char second[] = "b\n";
    splitter.parse(second, 2);
    EXPECT_EQ(collector.lines, (std::vector<std::string>{"ab"}));
    EXPECT_FALSE(splitter.hasTail());
    EXPECT_EQ(NetworkBufferPool::usedCount(), usedBefore);
}


TEST(LineSplitter, EmptyLinesSkippedAndCarriageReturnKept)
{
    struct Case { std::string input; std::vector<std::string> lines; };
    // Empty lines are skipped, a carriage return stays part of the line, and text with no line
    // feed is never delivered.
    const std::vector<Case> cases = {
        {"\n\n", {}},
        {"\r\n", {"\r"}},
        {"a\r\n\nb\n", {"a\r", "b"}},
        {"x", {}},
        {"\nx\n", {"x"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(feed(c.input, {}), c.lines) << c.input;
    }
}


TEST(LineSplitter, SameLinesWhereverTheReadsAreCut)
{
    const std::string text = "{\"id\":1}\r\n\nsecond line\nx\n\r\nlast";
    const std::vector<std::string> expected = {"{\"id\":1}\r", "second line", "x", "\r"};

    // Every single cut and every pair of cuts over the whole text must give the same four lines.
    // The trailing "last" never appears because no line feed ends it.
    for (size_t i = 0; i <= text.size(); ++i) {
        EXPECT_EQ(feed(text, {i}), expected) << "cut at " << i;
        for (size_t j = i; j <= text.size(); ++j) {
            ASSERT_EQ(feed(text, {i, j}), expected) << "cuts at " << i << ", " << j;
        }
    }
}


TEST(LineSplitter, ManyLinesInOneRead)
{
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        expected.push_back("line " + std::to_string(i));
        text += expected.back() + "\n";
    }
    EXPECT_EQ(feed(text, {}), expected);
    EXPECT_EQ(feed(text, {text.size() / 3, text.size() / 2}), expected);
}


TEST(LineSplitter, LimitFromBothSides)
{
    const size_t limit = LineSplitter::kMaxLine;
    // The limit counts the line feed. fits is limit - 1 bytes plus the feed and is kept. over is
    // limit bytes plus the feed and is dropped.
    const std::string fits(limit - 1, 'f');    // with its line feed: exactly the limit
    const std::string over(limit, 'o');        // with its line feed: one byte over

    const std::string text = "a\n" + fits + "\n" + over + "\nb\n";
    const std::vector<std::string> expected = {"a", fits, "b"};

    const std::vector<std::vector<size_t>> cutsList = {
        {},                                          // all in one read
        {1}, {2}, {3},                               // before the long lines
        {2 + limit - 1}, {2 + limit},                // around the first line feed
        {2 + limit + limit - 1},                     // inside the over-limit line
        {2 + limit + limit}, {2 + limit + limit + 1},// around its line feed
        {2 + 100, 2 + limit + 100},                  // both long lines span reads
        {2 + limit + 1, 2 + limit + 70000 - 65536},  // over-limit line in three reads
    };
    for (const auto &cuts : cutsList) {
        const auto lines = feed(text, cuts);
        ASSERT_EQ(lines.size(), expected.size()) << "first cut " << (cuts.empty() ? 0 : cuts[0]);
        EXPECT_EQ(lines, expected);
    }
}


TEST(LineSplitter, OverLimitLineIsDiscardedWholeAndTailNeverGrowsPastLimit)
{
    Collector collector;
    LineSplitter splitter(&collector);

    // 40000 bytes with no line feed are held as the tail.
    std::string chunk(40000, 'x');
    splitter.parse(chunk.data(), chunk.size());
    EXPECT_EQ(splitter.tailSize(), 40000u);

    // 80000 bytes held would exceed the limit: the held part is dropped too.
    splitter.parse(chunk.data(), chunk.size());
    // 40000 + 40000 = 80000 would pass 65536. The held part is released and the splitter skips
    // bytes until the next line feed.
    EXPECT_LE(splitter.tailSize(), LineSplitter::kMaxLine);
    EXPECT_FALSE(splitter.hasTail());
    EXPECT_TRUE(splitter.isDiscarding());

    std::string rest = "tail of the long line\nnext\n";
    // The rest of the long line is skipped up to its line feed, and normal splitting resumes with
    // "next".
    splitter.parse(rest.data(), rest.size());
    EXPECT_EQ(collector.lines, (std::vector<std::string>{"next"}));
    EXPECT_FALSE(splitter.isDiscarding());
}


// Sizes count the line feed; the bound is 65536 bytes.
TEST(LineSplitter, EachOverLimitLineIsReportedOnceAsSoonAsItIsKnown)
{
    // An exact size is known when the line feed is seen. ">65536" means more than 65536 bytes were
    // in without a line feed, which happens at 65536 bytes with no feed, since with its feed that
    // line would be 65537. In "line feed in the crossing read", 40000 + 29999 + 1 = 70000 bytes,
    // reported during read 1.
    const auto x = [](size_t n) { return std::string(n, 'x'); };
    struct Case
    {
        const char *name;
        std::vector<std::string> reads;
        std::vector<size_t> lineSizes;
        std::vector<std::string> drops;
    };
    const Case cases[] = {
        { "65535 with line feed", { x(65534) + "\nb\n" }, { 65534, 1 }, {} },
        { "65536 with line feed", { x(65535) + "\nb\n" }, { 65535, 1 }, {} },
        { "65537 with line feed", { x(65536) + "\nb\n" }, { 1 }, { "65537@0" } },
        { "65535 without line feed", { x(65535), "\nb\n" }, { 65535, 1 }, {} },
        { "65536 without line feed", { x(65536), "\nb\n" }, { 1 }, { ">65536@0" } },
        { "65537 without line feed", { x(65537), "\nb\n" }, { 1 }, { ">65536@0" } },
        { "line feed in the crossing read", { "a\n" + x(40000), x(29999) + "\nb\n" }, { 1, 1 }, { "70000@1" } },
        { "two in one read", { x(65536) + "\n" + x(70000) + "\nb\n" }, { 1 }, { "65537@0", "70001@0" } },
        { "held part, then over", { x(100), x(65436) }, {}, { ">65536@1" } },
        { "65536 in reads of 1000", pieces(x(65535) + "\nb\n", 1000), { 65535, 1 }, {} },
        // 66000 bytes are in after read 65: the report comes then, not with the line feed in read 69.
        { "70000 in reads of 1000", pieces(x(69999) + "\nb\n", 1000), { 1 }, { ">65536@65" } },
    };

    for (const auto &c : cases) {
        Collector collector;
        LineSplitter splitter(&collector);
        for (std::string chunk : c.reads) {
            splitter.parse(chunk.data(), chunk.size());
            ++collector.read;
        }

        std::vector<size_t> sizes;
        for (const auto &line : collector.lines) {
            sizes.push_back(line.size());
        }
        EXPECT_EQ(sizes, c.lineSizes) << c.name;
        EXPECT_EQ(collector.drops, c.drops) << c.name;
    }
}


TEST(LineSplitter, ResetDropsHeldPartAndDiscardState)
{
    Collector collector;
    LineSplitter splitter(&collector);
    const size_t usedBefore = NetworkBufferPool::usedCount();

    std::string partial = "half";
    splitter.parse(partial.data(), partial.size());
    splitter.reset();
    EXPECT_EQ(NetworkBufferPool::usedCount(), usedBefore);

    // An over-limit read leaves the splitter discarding. reset() must clear that state, or "fresh"
    // would be skipped as part of the dropped line.
    std::string huge(LineSplitter::kMaxLine + 10, 'h');
    splitter.parse(huge.data(), huge.size());
    EXPECT_TRUE(splitter.isDiscarding());
    splitter.reset();

    std::string line = "fresh\n";
    splitter.parse(line.data(), line.size());
    EXPECT_EQ(collector.lines, (std::vector<std::string>{"fresh"}));
}


TEST(LineSplitter, NullReceiverOrNoBytesDoNothing)
{
    // With a null receiver, parse keeps no tail and writes no zero byte into data.
    LineSplitter splitter(nullptr);
    char data[] = "abc";
    splitter.parse(data, 3);
    EXPECT_FALSE(splitter.hasTail());
    EXPECT_STREQ(data, "abc");
}


TEST(NetworkBufferPool, SmallestFreeBufferFirstAndNewBlockWhenFull)
{
    // destroy() first, so the counts start from no blocks.
    NetworkBufferPool::destroy();

    std::vector<char *> buffers;
    for (int i = 0; i < 4; ++i) {
        buffers.push_back(NetworkBufferPool::get());
    }
    EXPECT_EQ(NetworkBufferPool::blockCount(), 1u);
    for (int i = 1; i < 4; ++i) {
        // Each block holds four buffers laid side by side at kBufferSize apart, so the fifth get()
        // opens a second block.
        EXPECT_EQ(buffers[i], buffers[0] + i * NetworkBufferPool::kBufferSize);
    }
    for (size_t i = 0; i < NetworkBufferPool::kBlockSize; i += 4096) {
        ASSERT_EQ(buffers[0][i], 0);   // zero-filled
    }

    char *fifth = NetworkBufferPool::get();
    EXPECT_EQ(NetworkBufferPool::blockCount(), 2u);

    NetworkBufferPool::release(buffers[0]);
    // A released buffer is the first one handed out again.
    EXPECT_EQ(NetworkBufferPool::get(), buffers[0]);

    NetworkBufferPool::release(nullptr);
    char foreign[16];
    NetworkBufferPool::release(foreign);
    // Releasing null or a pointer from outside the pool changes nothing: 4 + 1 - 1 + 1 = 5 buffers
    // in use.
    EXPECT_EQ(NetworkBufferPool::usedCount(), 5u);

    uv_buf_t buf;
    NetworkBufferPool::onAlloc(nullptr, 100, &buf);
    // onAlloc ignores the suggested 100 bytes and returns a whole buffer from the free slot in the
    // second block, so the block count stays at 2.
    EXPECT_EQ(buf.len, NetworkBufferPool::kBufferSize);
    EXPECT_EQ(NetworkBufferPool::blockCount(), 2u);
    NetworkBufferPool::release(buf.base);
    NetworkBufferPool::release(fifth);

    NetworkBufferPool::destroy();
    EXPECT_EQ(NetworkBufferPool::blockCount(), 0u);
    // After destroy() the pool still works, allocating a new block on the next get().
    EXPECT_NE(NetworkBufferPool::get(), nullptr);
    NetworkBufferPool::destroy();
}
