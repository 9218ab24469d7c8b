/*
 * Tests the helpers behind mining.notify jobs against hand-built inputs. They cover extra-nonce
 * parsing, reading the block height from a coinbase, and building a GhostRider block header
 * checked against a separate build using OpenSSL hashing. They also cover turning KawPow hashes
 * and pool difficulties into blob text and 64-bit difficulties. The helpers are free functions, so
 * each case runs on its own with no shared state.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <rapidjson/document.h>

#include "corvex/network/NotifyJob.h"
#include "corvex/runtime/HexCodec.h"

using namespace corvex;
using namespace corvex::notify_detail;

namespace {

rapidjson::Document json(const std::string &text)
{
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return doc;
}


// Turns the tests' hex text into raw bytes.
std::vector<uint8_t> bytes(const std::string &hex)
{
    return HexCodec::decode(hex.data(), hex.size());
}


// Double SHA-256 by OpenSSL, held against the dialect's own.
std::vector<uint8_t> dsha(const std::vector<uint8_t> &data)
{
    uint8_t once[32];
    std::vector<uint8_t> twice(32);
    SHA256(data.data(), data.size(), once);
    SHA256(once, sizeof(once), twice.data());
    return twice;
}


// version, input count 1, a zero outpoint hash, an index of four 0xFF, a
// script length, then the script's first bytes.
std::string coinbaseWith(const std::string &script)
{
    return "01000000" "01" + std::string(64, '0') + "ffffffff" "20" + script;
}

} // namespace


// An optional 0x prefix is dropped, then the digit count decides. An odd count is refused before
// length, so nine digits give OddDigits while ten give TooLong, making eight digits the most. The
// digits land in the top bytes of value, so "1a2b" becomes 0x1a2b000000000000.
TEST(NotifyJobTest, ExtraNonce)
{
    const struct
    {
        const char *json;
        ExtraNonceError error;
        uint64_t value;
        const char *text;
    } cases[] = {
        { "\"0x1a2b\"", ExtraNonceError::None, 0x1a2b000000000000ULL, "1a2b" },
        { "\"12345678\"", ExtraNonceError::None, 0x1234567800000000ULL, "12345678" },
        { "\"\"", ExtraNonceError::None, 0, "" },
        { "\"0x\"", ExtraNonceError::None, 0, "" },
        { "\"0\"", ExtraNonceError::OddDigits, 0, nullptr },
        { "\"abc\"", ExtraNonceError::OddDigits, 0, nullptr },
        { "\"123456789\"", ExtraNonceError::OddDigits, 0, nullptr },
        { "\"1234567890\"", ExtraNonceError::TooLong, 0, nullptr },
        { "1234", ExtraNonceError::NotString, 0, nullptr },
        { "null", ExtraNonceError::NotString, 0, nullptr },
    };

    for (const auto &c : cases) {
        ExtraNonce nonce;
        const auto doc = json(std::string("[") + c.json + "]");
        EXPECT_EQ(parseExtraNonce(doc[0], nonce), c.error) << c.json;
        // Value and text are checked only where text is expected; refused cases leave them
        // unchecked.
        if (c.text) {
            EXPECT_EQ(nonce.value, c.value) << c.json;
            EXPECT_EQ(nonce.text, c.text);
        }
    }
}


// Each case gives a coinbase and the height expected from it. The height bytes read little-endian,
// so 03a08601 and 04a0860100 both give 100000. Any input the reader cannot place yields 0 rather
// than a failure.
TEST(NotifyJobTest, CoinbaseHeight)
{
    const struct
    {
        std::string coinbase;
        uint64_t height;
    } cases[] = {
        { coinbaseWith("03a08601"), 100000 },
        { coinbaseWith("04a0860100"), 100000 },
        { coinbaseWith("0440e20101"), 0x0101e240 },
        { coinbaseWith("02a086"), 0x86a0 },
        { coinbaseWith("05a086"), 0x86a0 },
        // Cut short: the height's bytes would lie beyond the coinbase.
        { coinbaseWith("03a086"), 0 },
        { coinbaseWith("03"), 0 },
        { coinbaseWith(""), 0 },
        // A single 0xFF is no index.
        { "01000000" "01" + std::string(64, '0') + "00ff0010" "20" "03a08601", 0 },
        // No 0xFF from byte 32 on.
        { std::string(80, '0') + "03a08601", 0 },
        { "", 0 },
    };

    for (const auto &c : cases) {
        const auto cb = bytes(c.coinbase);
        EXPECT_EQ(coinbaseHeight(cb.data(), cb.size()), c.height) << c.coinbase;
    }

    // The search starts at byte 32 and ends before byte 160.
    std::vector<uint8_t> late(200, 0);
    // The two 0xFF bytes sit at 158 and 159 with the script length at 160, just past the window,
    // so nothing is read though a height follows.
    late[158] = 0xff;
    late[159] = 0xff;
    late[160] = 0x20;
    late[161] = 0x03;
    late[162] = 0x01;
    EXPECT_EQ(coinbaseHeight(late.data(), late.size()), 0u);
}


// The params array lists job id, previous hash, both coinbase parts, the merkle branches, version,
// bits, time and then a boolean.
TEST(NotifyJobTest, GhostRiderHeaderAgainstAnIndependentBuild)
{
    const std::string version = "00000020";
    const std::string prev    = std::string(56, '1') + "abcdef01";
    const std::string cb1     = coinbaseWith("03a08601");
    const std::string cb2     = "ffffffff0100f2052a01000000";
    const std::string branch1 = std::string(62, '2') + "33";
    const std::string branch2 = std::string(62, '4') + "55";
    const std::string bits    = "1b0404cb";
    const std::string time    = "5f5e1000";

    const auto params = json("[\"job\",\"" + prev + "\",\"" + cb1 + "\",\"" + cb2 + "\",[\"" + branch1 + "\",\"" + branch2 +
                             "\"],\"" + version + "\",\"" + bits + "\",\"" + time + "\",true]");

    uint8_t header[kHeaderSize];
    uint64_t height = 0;
    // Extra nonce one is aabbccdd with a second nonce of 4 bytes. A null return means success, and
    // the height comes from the script in cb1.
    ASSERT_EQ(ghostRiderHeader(params, "aabbccdd", 4, header, height), nullptr);
    EXPECT_EQ(height, 100000u);

    // The separate coinbase is cb1, the first extra nonce, four zero bytes in the second nonce's
    // place, then cb2; its double SHA-256 starts the merkle root.
    std::vector<uint8_t> root = dsha(bytes(cb1 + "aabbccdd" + "00000000" + cb2));
    // Each branch is appended to the running root and the pair hashed again, in list order.
    for (const auto &b : { branch1, branch2 }) {
        std::vector<uint8_t> joined = root;
        const auto more = bytes(b);
        joined.insert(joined.end(), more.begin(), more.end());
        root = dsha(joined);
    }

    // Reverses each 4-byte word, the order the header uses for version, previous hash, time, bits
    // and nonce; the merkle root goes in unreversed.
    auto reversedWords = [](std::vector<uint8_t> v) {
        for (size_t i = 0; i + 4 <= v.size(); i += 4) {
            std::swap(v[i], v[i + 3]);
            std::swap(v[i + 1], v[i + 2]);
        }
        return v;
    };

    std::vector<uint8_t> expected = reversedWords(bytes(version + prev));
    expected.insert(expected.end(), root.begin(), root.end());
    // Time comes before bits in the header, the reverse of their order in params, and the nonce is
    // four zero bytes.
    const auto tail = reversedWords(bytes(time + bits + "00000000"));
    expected.insert(expected.end(), tail.begin(), tail.end());

    // Version, previous hash, root, time, bits and nonce take 4 + 32 + 32 + 4 + 4 + 4 = 80 bytes,
    // and the assertion ties that to kHeaderSize.
    ASSERT_EQ(expected.size(), kHeaderSize);
    EXPECT_EQ(std::vector<uint8_t>(header, header + kHeaderSize), expected);
}


// good holds every parameter after the job id, with no merkle branches and no trailing boolean. A
// null failure means accepted, and each other case breaks one field and expects the message naming
// it.
TEST(NotifyJobTest, GhostRiderHeaderRefusals)
{
    const std::string good = "\"" + std::string(64, '1') + "\",\"" + coinbaseWith("03a08601") + "\",\"00\",[],\"00000020\"," +
                             "\"1b0404cb\",\"5f5e1000\"";
    const struct
    {
        std::string params;
        const char *failure;
    } cases[] = {
        { "[\"j\"," + good + "]", nullptr },
        { "[\"j\",\"" + std::string(62, '1') + "\"" + good.substr(good.find(',')) + "]",
          "invalid mining.notify notification: invalid blob size" },
        { "[\"j\",\"" + std::string(64, '1') + "\",\"zz\",\"00\",[],\"00000020\",\"1b0404cb\",\"5f5e1000\"]",
          "invalid mining.notify notification: coinbase is not hex" },
        { "[\"j\",\"" + std::string(64, '1') + "\",\"00\",\"00\",[\"12\"],\"00000020\",\"1b0404cb\",\"5f5e1000\"]",
          "invalid mining.notify notification: param 4 is invalid" },
        { "[\"j\",\"" + std::string(64, '1') + "\",\"00\",\"00\",[7],\"00000020\",\"1b0404cb\",\"5f5e1000\"]",
          "invalid mining.notify notification: param 4 is invalid" },
        { "[\"j\",\"" + std::string(63, '1') + "x\",\"00\",\"00\",[],\"00000020\",\"1b0404cb\",\"5f5e1000\"]",
          "invalid mining.notify notification: header is not hex" },
    };

    // A 62-digit previous hash fails on size, while a 64-character one ending in x passes that
    // check and fails on hex. A one-byte branch and a numeric branch both fail as param 4.
    for (const auto &c : cases) {
        uint8_t header[kHeaderSize];
        uint64_t height = 0;
        // The empty extra nonce with size 0 leaves the coinbase as just its two parts.
        const char *failure = ghostRiderHeader(json(c.params), "", 0, header, height);
        EXPECT_STREQ(failure, c.failure) << c.params;
    }
}


TEST(NotifyJobTest, KawPowBlobAndDifficulties)
{
    const std::string hash = std::string(62, 'a') + "bb";
    // The blob is the 64-digit hash, then the nonce's eight bytes little-endian
    // (0x1a2b000000000000 gives 0000000000002b1a), then 72 zero digits: 64 + 16 + 72 = 152
    // characters.
    EXPECT_EQ(kawPowBlob(hash.c_str(), 0x1a2b000000000000ULL), hash + "0000000000002b1a" + std::string(72, '0'));
    // A 200-character hash gives back its first 152 characters with nothing appended.
    EXPECT_EQ(kawPowBlob(std::string(200, 'c').c_str(), 0), std::string(152, 'c'));

    // kawPowDiff reads the first 16 hex digits as a big-endian target and divides UINT64_MAX by
    // it, where 00000000ffff0000 is 4294901760. Shorter text is padded with zeros on the right, so
    // 0000ffff reads as 0x0000ffff00000000. A zero target or empty text gives 0 rather than a
    // division.
    EXPECT_EQ(kawPowDiff("00000000ffff0000" "0000"), UINT64_MAX / 4294901760ULL);
    EXPECT_EQ(kawPowDiff("0000ffff"), UINT64_MAX / 0x0000ffff00000000ULL);
    EXPECT_EQ(kawPowDiff("0000000000000000ff"), 0u);
    EXPECT_EQ(kawPowDiff(""), 0u);

    // ghostRiderDiff scales by 65536, so 0.5 gives 32768 and 0.00001 gives 0.65536, which comes
    // out as 1. A negative gives 0, and an overflowing product saturates at UINT64_MAX.
    EXPECT_EQ(ghostRiderDiff(1), 65536u);
    EXPECT_EQ(ghostRiderDiff(0.00001), 1u);
    EXPECT_EQ(ghostRiderDiff(0.5), 32768u);
    EXPECT_EQ(ghostRiderDiff(-3), 0u);
    EXPECT_EQ(ghostRiderDiff(1e30), UINT64_MAX);
}
