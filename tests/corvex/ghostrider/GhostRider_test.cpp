// The GhostRider chain: its orders, a published full answer, the self-test value and the log lines.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvex/cryptonight/CnAes.h"
#include "corvex/cryptonight/CnTestUtil.h"
#include "corvex/ghostrider/GhostRider.h"
#include "corvex/runtime/ILogSink.h"
#include "corvex/runtime/Logger.h"

using cntest::fromHex;
using cntest::toHex;

namespace {

// Mainnet block 1 of the coin that introduced the algorithm: its 80-byte header and its published
// proof-of-work hash, byte 0 first.
const std::string kBlock1Header =
    "00000020a0eeca416f685330d93dda38dc86f5d3a9bfff55c68fda7a56b97872f05d9eb7484810e6592b02c2ddc52dbf88cc4c9c8ea9"
    "f80e5d1afb11ee22c2f9128d06a99a653960ff1f0020b9020000";
const std::string kBlock1Hash = "238408f6619db7d71175d359bd31d651fc02dcfdc84bc6d28da6436feda51f00";

// Eight lanes, each with a 2 MB scratchpad as the CPU worker gives them.
struct Lanes : cntest::Lanes {
    Lanes() : cntest::Lanes(ghostrider::kScratchpadSize, ghostrider::kLanes) {}
};

// Eight copies of an 80-byte header; lane i's nonce (bytes 76..79) increased by i.
std::vector<uint8_t> lanesOf(const std::vector<uint8_t>& header)
{
    std::vector<uint8_t> blobs;
    for (size_t i = 0; i < ghostrider::kLanes; ++i) {
        std::vector<uint8_t> lane = header;
        lane[76] = uint8_t(lane[76] + i);
        blobs.insert(blobs.end(), lane.begin(), lane.end());
    }
    return blobs;
}

std::vector<uint8_t> headerWithPrevious(const std::vector<uint8_t>& previousStart)
{
    std::vector<uint8_t> header(80, 0);
    std::copy(previousStart.begin(), previousStart.end(), header.begin() + 4);
    return header;
}

std::vector<int> orderOf(const std::vector<uint8_t>& previousStart, unsigned count)
{
    std::vector<uint8_t> h(32, 0);
    std::copy(previousStart.begin(), previousStart.end(), h.begin());
    uint8_t out[15];
    ghostrider::detail::order(h.data(), count, out);
    return {out, out + count};
}

class Lines : public corvex::ILogSink
{
public:
    static std::vector<std::string>* lines;
    void print(uint64_t, int, const char* line, size_t offset, size_t size, bool colors) override
    {
        if (!colors) {
            lines->emplace_back(line + offset, size - offset);
        }
    }
};

std::vector<std::string>* Lines::lines = nullptr;

} // namespace

TEST(GhostRider, Orders)
{
    struct Case {
        std::vector<uint8_t> previousStart;   // the first bytes of the previous-block hash; the rest zero
        std::vector<int> core;
        std::vector<int> cn;
    };
    const Case cases[] = {
        // Zero: 0 from the walk, the rest appended.
        {{}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {0, 1, 2, 3, 4, 5}},
        // The two self-test headers (528 and 1347 little-endian).
        {{0x10, 0x02}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {0, 1, 2, 3, 4, 5}},
        {{0x43, 0x05}, {3, 4, 5, 0, 1, 2, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {3, 4, 5, 0, 1, 2}},
        // A nibble of 15 is 0 in the core order and 3 in the CryptoNight order.
        {{0xff}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {3, 0, 1, 2, 4, 5}},
        {{0x1f}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {3, 1, 0, 2, 4, 5}},
        // Block 1's previous hash: a deep walk that ends at nibble 54 without appending.
        {fromHex("a0eeca416f685330d93dda38dc86f5d3a9bfff55c68fda7a56b97872f05d9eb7"),
         {0, 10, 14, 12, 1, 4, 6, 8, 3, 5, 9, 13, 11, 7, 2},
         {0, 4, 2, 1, 3, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orderOf(c.previousStart, 15), c.core) << toHex(c.previousStart.data(), c.previousStart.size());
        EXPECT_EQ(orderOf(c.previousStart, 6), c.cn) << toHex(c.previousStart.data(), c.previousStart.size());
    }
}

// Block 1's last round before its CryptoNight pass: Hamsi, CubeHash and Groestl from the published
// chain's Shabal output give the published cn/fast input.
TEST(GhostRider, CoreHashesInPlaceOnBlock1Round2)
{
    std::vector<uint8_t> lane = fromHex(
        "234821818e5e2eeb0ebbd8e8629b08727f6f70086e3bbc4ae79269b82f7082c16911bbd495c7ea936a6e9b85d8aa640373f4af2fd6bb"
        "b80ccd5dbc89e3d6b76f");
    for (int index : {11, 7, 2}) {
        ghostrider::coreHashes[index](lane.data(), 64, lane.data());
    }
    EXPECT_EQ(toHex(lane.data(), 64),
              "874e4d5b5efecc508ff70040448faa646560262df294d1e30e538c4d0e9ea9e9f5f62336bb9fa17293feb2ead1b805200cb6eb6a6107"
              "8e454d148931a832fb8c");
}

// Lanes 0 and 7 carry the block's own nonce; the other lanes other nonces. Both AES flavours.
TEST(GhostRider, PublishedBlock1Hash)
{
    std::vector<uint8_t> header = fromHex(kBlock1Header);
    std::vector<uint8_t> blobs = lanesOf(header);
    std::copy(header.begin(), header.end(), blobs.begin() + 7 * 80);
    Lanes lanes;
    std::vector<bool> flavours{false};
    if (corvex::cnaes::hasHardwareAes()) {
        flavours.push_back(true);
    }
    for (bool hardwareAes : flavours) {
        uint8_t out[256];
        ghostrider::detail::hash(blobs.data(), 80, out, lanes.ctx(), false, hardwareAes);
        EXPECT_EQ(toHex(out, 32), kBlock1Hash) << "hardware AES " << hardwareAes;
        EXPECT_EQ(toHex(out + 7 * 32, 32), kBlock1Hash) << "hardware AES " << hardwareAes;
        for (size_t i = 1; i < 7; ++i) {
            EXPECT_NE(toHex(out + 32 * i, 32), kBlock1Hash) << "lane " << i;
        }
    }
}

TEST(GhostRider, SelfTest)
{
    const uint8_t published[8] = {0x42, 0x17, 0x0c, 0xc1, 0x85, 0xe6, 0x76, 0x3c};
    EXPECT_EQ(0, memcmp(ghostrider::kSelfTestAnswer, published, sizeof(published)));
    Lanes lanes;
    EXPECT_TRUE(ghostrider::selfTest(lanes.ctx(), nullptr));
}

// A triple is logged once per change, only by verbose calls; the core order does not count.
TEST(GhostRider, LogsEachNewCryptoNightTriple)
{
    std::vector<std::string> lines;
    Lines::lines = &lines;
    corvex::Logger::colorsEnabled = false;
    corvex::Logger::init();
    corvex::Logger::add(new Lines);

    const std::vector<uint8_t> turtleTriple = lanesOf(fromHex(kBlock1Header));                 // dark, turtle, fast
    const std::vector<uint8_t> sameTriple = lanesOf(headerWithPrevious({0x40, 0x02}));        // dark, turtle, fast
    const std::vector<uint8_t> liteTriple = lanesOf(headerWithPrevious({0x43, 0x05}));        // lite, turtle, turtle-lite
    Lanes lanes;
    uint8_t out[256];
    auto run = [&](const std::vector<uint8_t>& blobs, bool verbose) {
        lines.clear();
        ghostrider::hash(blobs.data(), 80, out, lanes.ctx(), nullptr, verbose);
        return lines;
    };

    run(liteTriple, true);
    const std::vector<std::string> turtle = run(turtleTriple, true);
    ASSERT_EQ(turtle.size(), 3u);
    EXPECT_NE(turtle[0].find("GhostRider algo 1: cn/dark (512 KB)\n"), std::string::npos) << turtle[0];
    EXPECT_NE(turtle[1].find("GhostRider algo 2: cn/turtle (256 KB)\n"), std::string::npos) << turtle[1];
    EXPECT_NE(turtle[2].find("GhostRider algo 3: cn/fast (2 MB)\n"), std::string::npos) << turtle[2];
    EXPECT_NE(turtle[0].find("cpu"), std::string::npos) << turtle[0];

    EXPECT_TRUE(run(turtleTriple, true).empty());
    EXPECT_TRUE(run(sameTriple, true).empty());
    EXPECT_TRUE(run(liteTriple, false).empty());
    EXPECT_TRUE(run(turtleTriple, true).empty());

    const std::vector<std::string> lite = run(liteTriple, true);
    ASSERT_EQ(lite.size(), 3u);
    EXPECT_NE(lite[0].find("GhostRider algo 1: cn/lite (1 MB)\n"), std::string::npos) << lite[0];
    EXPECT_NE(lite[1].find("GhostRider algo 2: cn/turtle (256 KB)\n"), std::string::npos) << lite[1];
    EXPECT_NE(lite[2].find("GhostRider algo 3: cn/turtle-lite (128 KB)\n"), std::string::npos) << lite[2];

    corvex::Logger::destroy();
    Lines::lines = nullptr;
}
