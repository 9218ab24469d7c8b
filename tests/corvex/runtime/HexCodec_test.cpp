/*
 * Checks HexCodec against a plain formatter and against hand-picked inputs, then checks
 * RandomSource. Encoding comes in two forms: one returns a string object that is null on a null
 * pointer or zero length, and one writes into a caller buffer of given capacity. Decoding fills a
 * vector, a string or a bounded byte buffer, from raw text or from a rapidjson string value. The
 * decode tests pin down which characters count as hex and what stays written when decoding fails
 * part way.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "corvex/runtime/HexCodec.h"
#include "corvex/runtime/RandomSource.h"
#include "corvex/test_hex.h"

using corvex::HexCodec;

TEST(HexCodec, EncodeKnownBytes)
{
    const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
    EXPECT_TRUE(HexCodec::encode(bytes, 3) == "00abff");
    EXPECT_TRUE(HexCodec::encode(nullptr, 3).isNull());
    EXPECT_TRUE(HexCodec::encode(bytes, 0).isNull());

    char out[8];
    memset(out, '#', sizeof(out));
    // Three bytes need six characters, so capacity 6 fits exactly: the call succeeds, writes no
    // terminator and leaves the seventh byte as '#'.
    EXPECT_TRUE(HexCodec::encode(bytes, 3, out, 6));
    EXPECT_EQ(std::string(out, 7), "00abff#");   // exact fit: no NUL

    memset(out, '#', sizeof(out));
    // One character short: the call fails and writes nothing at all.
    EXPECT_FALSE(HexCodec::encode(bytes, 3, out, 5));
    EXPECT_EQ(std::string(out, 8), "########");

    // Capacity 7 leaves room for the terminator, so the output reads as a C string.
    EXPECT_TRUE(HexCodec::encode(bytes, 3, out, 7));
    EXPECT_STREQ(out, "00abff");
}

// The vector path (16 bytes per step) and the scalar tail must agree with
// a plain formatter for every length around the step size and every byte.
TEST(HexCodec, EncodeMatchesPlainFormatterAcrossLengths)
{
    // A fixed seed keeps the random inputs the same on every run, so a failure can be reproduced
    // from the length printed with it.
    std::mt19937 rng(7);
    for (size_t len = 1; len <= 70; ++len) {
        std::vector<uint8_t> bytes(len);
        for (auto &b : bytes) {
            b = static_cast<uint8_t>(rng());
        }
        EXPECT_EQ(std::string(HexCodec::encode(bytes.data(), len).data()), corvex::test::toHex(bytes)) << len;
    }
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<uint8_t>(i);
    }
    const auto hex = HexCodec::encode(all.data(), all.size());
    EXPECT_EQ(std::string(hex.data()), corvex::test::toHex(all));
    // Decoding the encoded text of all 256 byte values gives the original bytes back.
    EXPECT_EQ(HexCodec::decode(hex.data(), hex.size()), all);
}

TEST(HexCodec, DecodeVectorForms)
{
    std::vector<uint8_t> out;
    // Upper- and lower-case digits are both accepted.
    EXPECT_TRUE(HexCodec::decode(out, "00AbfF", 6));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x00, 0xAB, 0xFF}));

    struct Bad { const char *hex; size_t len; };
    // Each entry fails: an odd length, a non-hex character in either position, an embedded space,
    // a byte above 0x7f, and the characters just outside 0-9, A-F and a-f. A null pointer with a
    // nonzero length and empty input fail too.
    const Bad bad[] = {{"abc", 3}, {"0g", 2}, {"g0", 2}, {"a b0", 4}, {"\xc1" "0", 2}, {"0:", 2}, {"@0", 2},
                       {"`0", 2}, {"G0", 2}, {nullptr, 4}, {"", 0}, {"/0", 2}};
    for (const auto &b : bad) {
        EXPECT_FALSE(HexCodec::decode(out, b.hex, b.len)) << (b.hex ? b.hex : "(null)");
        // The returning form reports failure as an empty vector.
        EXPECT_TRUE(HexCodec::decode(b.hex, b.len).empty());
    }

    std::string str;
    EXPECT_TRUE(HexCodec::decode(str, "4142", 4));
    EXPECT_EQ(str, "AB");
    // The string form also rejects odd lengths.
    EXPECT_FALSE(HexCodec::decode(str, "4", 1));

    rapidjson::Document doc;
    doc.Parse(R"({"h":"0102","e":"","n":12})");
    EXPECT_TRUE(HexCodec::decode(out, doc["h"]));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2}));
    // Only a non-empty JSON string decodes; an empty string and a number both fail.
    EXPECT_FALSE(HexCodec::decode(out, doc["e"]));
    EXPECT_FALSE(HexCodec::decode(out, doc["n"]));
}

TEST(HexCodec, DecodeIntoBufferStaysInBounds)
{
    uint8_t buf[4] = {0x11, 0x22, 0x33, 0x44};
    // Capacity 1 but four hex characters: the first byte is written before the call fails.
    EXPECT_FALSE(HexCodec::decode(buf, 1, "aabb", 4));
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_EQ(buf[1], 0x22);   // beyond the capacity: untouched

    uint8_t buf2[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_TRUE(HexCodec::decode(buf2, 4, "aabb", 4));
    EXPECT_EQ(buf2[0], 0xAA);
    EXPECT_EQ(buf2[1], 0xBB);
    // Only len / 2 bytes are written when the buffer is larger.
    EXPECT_EQ(buf2[2], 0x33);   // beyond half the length: untouched

    uint8_t buf3[4] = {0, 0, 0, 0};
    EXPECT_FALSE(HexCodec::decode(buf3, 4, "aabbzz", 6));   // bytes before the fault stay
    EXPECT_EQ(buf3[0], 0xAA);
    EXPECT_EQ(buf3[1], 0xBB);
    EXPECT_EQ(buf3[2], 0x00);

    // Zero capacity and a null buffer both fail.
    EXPECT_FALSE(HexCodec::decode(buf3, 0, "aa", 2));
    EXPECT_FALSE(HexCodec::decode(nullptr, 4, "aa", 2));

    rapidjson::Document doc;
    doc.Parse(R"(["ff", 5])");
    EXPECT_TRUE(HexCodec::decode(buf3, 4, doc[0]));
    EXPECT_EQ(buf3[0], 0xFF);
    EXPECT_FALSE(HexCodec::decode(buf3, 4, doc[1]));
}

// Every character value: exactly 0-9, a-f, A-F decode, with the right value.
TEST(HexCodec, DecodeClassifiesEveryCharacter)
{
    for (int c = 0; c < 256; ++c) {
        // A leading '0' makes the decoded byte equal the value of the second character, which is
        // compared with std::stoi in base 16.
        const char text[2] = {'0', static_cast<char>(c)};
        uint8_t out = 0xEE;
        const bool ok = HexCodec::decode(&out, 1, text, 2);
        const bool isHex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        EXPECT_EQ(ok, isHex) << c;
        if (isHex) {
            EXPECT_EQ(out, static_cast<uint8_t>(std::stoi(std::string(1, static_cast<char>(c)), nullptr, 16))) << c;
        }
    }
}

TEST(HexCodec, ToJson)
{
    rapidjson::Document doc;
    const std::vector<uint8_t> bytes = {0xde, 0xad};
    EXPECT_STREQ(HexCodec::toJSON(bytes, doc).GetString(), "dead");
    EXPECT_STREQ(HexCodec::toJSON(std::string("\x01\x02", 2), doc).GetString(), "0102");
    EXPECT_TRUE(HexCodec::toJSON(std::vector<uint8_t>{}, doc).IsNull());
    EXPECT_TRUE(HexCodec::toJSON(nullptr, 0, doc).IsNull());
}

TEST(RandomSource, FillsRequestedBytes)
{
    // Zero bytes gives an empty vector. Two 32-byte draws match only with chance 2^-256, and 64
    // fill bytes are all zero only with chance 2^-512.
    EXPECT_EQ(corvex::RandomSource::bytes(0).size(), 0u);
    const auto a = corvex::RandomSource::bytes(32);
    const auto b = corvex::RandomSource::bytes(32);
    ASSERT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    uint8_t buf[64] = {};
    corvex::RandomSource::fill(buf, sizeof(buf));
    EXPECT_NE(std::vector<uint8_t>(buf, buf + 64), std::vector<uint8_t>(64, 0));
}
