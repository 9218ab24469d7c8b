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

// The self-test passes, and its XOR starts with the eight published bytes. Only those are published:
// the other 248 bytes are frozen from this chain, which reproduces the published block hash
// (PublishedBlock1Hash), so that a later change in any lane shows.
TEST(GhostRider, SelfTest)
{
    const uint8_t published[8] = {0x42, 0x17, 0x0c, 0xc1, 0x85, 0xe6, 0x76, 0x3c};
    const uint8_t expected[256] = {
        0x42, 0x17, 0x0c, 0xc1, 0x85, 0xe6, 0x76, 0x3c, 0xc7, 0xcb, 0x27, 0xc4, 0x17, 0x39, 0x2d, 0xe2,
        0x29, 0x6b, 0x40, 0x66, 0x85, 0xa4, 0xe3, 0xd3, 0x8c, 0xe9, 0xa5, 0x8f, 0x10, 0xfc, 0x81, 0xe4,
        0x90, 0x56, 0xf2, 0x9e, 0x00, 0xd0, 0xf8, 0xa1, 0x88, 0x82, 0x86, 0xc0, 0x86, 0x04, 0x6b, 0x0e,
        0x9a, 0xdb, 0xdb, 0xfd, 0x23, 0x16, 0x77, 0x94, 0xfe, 0x58, 0x93, 0x05, 0x10, 0x3f, 0x27, 0x75,
        0x51, 0x44, 0xf3, 0x5f, 0xe2, 0xf9, 0x61, 0xbe, 0xc0, 0x30, 0xb5, 0x8e, 0xb1, 0x1b, 0xa1, 0xf7,
        0x06, 0x4e, 0xf1, 0x6a, 0xfd, 0xa5, 0x44, 0x8e, 0x64, 0x47, 0x8c, 0x67, 0x51, 0xe2, 0x5c, 0x55,
        0x3e, 0x39, 0xa6, 0xa5, 0xf7, 0xb8, 0xd0, 0x5e, 0xe2, 0xbf, 0x92, 0x44, 0xd9, 0xaa, 0x76, 0x22,
        0xe3, 0x3e, 0x15, 0x96, 0xd8, 0x6a, 0x78, 0x2d, 0xa9, 0x77, 0x24, 0x1a, 0x4b, 0xe7, 0x5a, 0x2e,
        0x89, 0x77, 0xae, 0x92, 0xe4, 0xa4, 0x2d, 0xaf, 0x0b, 0x27, 0x09, 0xb2, 0x5f, 0x95, 0x61, 0xa9,
        0xa8, 0xbe, 0x5d, 0x39, 0xbe, 0x41, 0x5f, 0x9c, 0x67, 0x28, 0x48, 0x4f, 0xae, 0x2a, 0x50, 0x2b,
        0xb8, 0xc7, 0x42, 0x73, 0x51, 0x60, 0x59, 0xd8, 0x9c, 0xba, 0x22, 0x2f, 0x8e, 0x34, 0xde, 0xc8,
        0x1b, 0xae, 0x9e, 0xbd, 0xf7, 0xe8, 0xfd, 0x8a, 0x97, 0xbe, 0xf0, 0x47, 0xac, 0x27, 0xdd, 0x28,
        0xc9, 0x28, 0xa8, 0x7b, 0x2a, 0xb8, 0x90, 0x3e, 0xca, 0xb4, 0x78, 0x44, 0xce, 0xcd, 0x91, 0xec,
        0xc2, 0x5a, 0x17, 0x59, 0x7c, 0x14, 0xf8, 0x95, 0x28, 0x14, 0xc3, 0xad, 0xc4, 0xe1, 0x13, 0x5a,
        0xc4, 0xa7, 0xc7, 0x77, 0xad, 0xf8, 0x09, 0x61, 0x16, 0xbb, 0xaa, 0x7e, 0xab, 0xc3, 0x00, 0x25,
        0xba, 0xa8, 0x97, 0xc7, 0x7d, 0x38, 0x46, 0x0e, 0x59, 0xac, 0xcb, 0xae, 0xfe, 0x3c, 0x6f, 0x01,
    };
    Lanes lanes;
    EXPECT_TRUE(ghostrider::selfTest(lanes.ctx(), nullptr));

    std::vector<uint8_t> first = lanesOf(headerWithPrevious({0x10, 0x02}));
    std::vector<uint8_t> second = lanesOf(headerWithPrevious({0x43, 0x05}));
    for (size_t i = 0; i < ghostrider::kLanes; ++i) {
        first[80 * i] = second[80 * i] = uint8_t(i);
        first[80 * i + 76] = second[80 * i + 76] = 0;
    }
    uint8_t a[256];
    uint8_t b[256];
    ghostrider::hash(first.data(), 80, a, lanes.ctx(), nullptr, false);
    ghostrider::hash(second.data(), 80, b, lanes.ctx(), nullptr, false);
    for (size_t i = 0; i < sizeof(a); ++i) {
        a[i] ^= b[i];
    }
    EXPECT_EQ(toHex(a, sizeof(published)), toHex(published, sizeof(published)));
    EXPECT_EQ(toHex(a, sizeof(a)), toHex(expected, sizeof(expected)));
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
