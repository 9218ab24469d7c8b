/*
 * Checks the BLAKE2b one-shot, streaming, keyed and long-output functions, and the byte generator
 * built on them, against fixed digests and against OpenSSL's own BLAKE2b. Inputs come from the
 * pattern and keyOf fills, so every expected value can be reproduced. The streamed helper calls
 * init, update and final in that order. The state accepts final only once and refuses update after
 * it. Large tables are compared through one SHA-256 of all the concatenated digests rather than
 * one digest at a time.
 */
#include "corvex/randomx/blake2.h"
#include "corvex/randomx/blake2_generator.h"
#include "corvex/test_hex.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <string>
#include <vector>

using namespace randomx;
using corvex::test::toHex;

namespace {

// Fills byte i with the low eight bits of i*7+3, so index 40 gives 283, stored as 27; because 7 is
// odd the sequence repeats only every 256 bytes.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = uint8_t(i * 7 + 3);
    }
    return v;
}

// Key bytes use i*13+1 mod 256, so keys already differ from pattern data at byte 0 (1 versus 3).
std::vector<uint8_t> keyOf(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = uint8_t(i * 13 + 1);
    }
    return v;
}

// Reduces a whole table of digests to one 32-byte value, so two long byte sequences can be
// compared as a single hex string.
std::string sha256Hex(const std::vector<uint8_t> &data)
{
    uint8_t md[32];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return toHex(md, len);
}

// EVP_blake2b512 has a fixed 64-byte output, so this reference only serves the 64-byte case of the
// table.
std::vector<uint8_t> opensslBlake2b512(const std::vector<uint8_t> &in)
{
    std::vector<uint8_t> md(64);
    unsigned len = 0;
    EVP_Digest(in.data(), in.size(), md.data(), &len, EVP_blake2b512(), nullptr);
    return md;
}

// Keyed reference through OpenSSL's BLAKE2BMAC, where the SIZE parameter sets the digest length;
// each call is checked with EXPECT so a failure is reported without aborting the table, and the
// table only passes key lengths 1 to 64.
std::vector<uint8_t> opensslKeyed(const std::vector<uint8_t> &in, const std::vector<uint8_t> &key, size_t outlen)
{
    EVP_MAC *mac     = EVP_MAC_fetch(nullptr, "BLAKE2BMAC", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    size_t size      = outlen;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
    std::vector<uint8_t> out(outlen);
    size_t written = 0;
    EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), params), 1);
    EXPECT_EQ(EVP_MAC_update(ctx, in.data(), in.size()), 1);
    EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &written, out.size()), 1);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

// Hashes in with our streaming API, fed in pieces of the given sizes (cycled).
std::vector<uint8_t> streamed(const std::vector<uint8_t> &in, size_t outlen, const std::vector<uint8_t> *key,
                              const std::vector<size_t> &pieces)
{
    Blake2bState S;
    if (key) {
        EXPECT_EQ(blake2b_init_key(&S, outlen, key->data(), key->size()), 0);
    }
    else {
        EXPECT_EQ(blake2b_init(&S, outlen), 0);
    }
    size_t pos = 0;
    // Piece sizes are taken round-robin and the last piece is cut to what is left: 300 bytes with
    // {128, 7} are fed as 128, 7, 128, 7 and 30; an empty input makes no update call at all.
    for (size_t i = 0; pos < in.size(); ++i) {
        const size_t n = std::min(pieces[i % pieces.size()], in.size() - pos);
        EXPECT_EQ(blake2b_update(&S, in.data() + pos, n), 0);
        pos += n;
    }
    // The buffer is exactly outlen, the smallest size final accepts.
    std::vector<uint8_t> out(outlen);
    EXPECT_EQ(blake2b_final(&S, out.data(), out.size()), 0);
    return out;
}

} // namespace

// Single-block known answer for "abc" with the full 64-byte digest.
TEST(Blake2b, Rfc7693AppendixA)
{
    uint8_t out[64];
    ASSERT_EQ(blake2b(out, 64, "abc", 3), 0);
    EXPECT_EQ(toHex(out, 64), "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

// Lengths 0..300 x digest sizes 1..64, unkeyed and keyed, whole and in pieces. The digests of every
// case are concatenated and compared through SHA-256 with the value an independent implementation
// (python hashlib.blake2b) gives for the same table.
TEST(Blake2b, TableOfLengthsAndDigestSizes)
{
    // Every digest is appended in loop order, so the SHA-256 values at the end depend on that
    // order as much as on the digests.
    std::vector<uint8_t> plain;
    std::vector<uint8_t> keyed;
    for (size_t len = 0; len <= 300; ++len) {
        const auto in = pattern(len);
        for (size_t outlen = 1; outlen <= 64; ++outlen) {
            std::vector<uint8_t> whole(outlen);
            ASSERT_EQ(blake2b(whole.data(), outlen, in.data(), in.size()), 0);
            // {1, 63, 64} cuts at offsets 1, 64 and 128 of each 128-byte block, one of them
            // exactly on the block edge; {128, 7} feeds whole blocks with the cut drifting by 7
            // every pair of pieces.
            ASSERT_EQ(streamed(in, outlen, nullptr, {1, 63, 64}), whole) << len << " " << outlen;
            ASSERT_EQ(streamed(in, outlen, nullptr, {128, 7}), whole) << len << " " << outlen;
            plain.insert(plain.end(), whole.begin(), whole.end());

            // Key length cycles through 1..64 as len and outlen change; for len 10 and outlen 60
            // it is 1 + 70 % 64 = 7 bytes.
            const auto key = keyOf(1 + (len + outlen) % 64);
            // The keyed reference uses one 300-byte piece, which covers every input here in a
            // single update.
            const auto k   = streamed(in, outlen, &key, {300});
            ASSERT_EQ(streamed(in, outlen, &key, {5, 128, 129}), k) << len << " " << outlen;
            keyed.insert(keyed.end(), k.begin(), k.end());

            if (outlen == 64) {
                ASSERT_EQ(whole, opensslBlake2b512(in)) << len;
            }
            // Lengths 0, 37, 74 up to 296 are also checked against OpenSSL's MAC for every digest
            // size, which keeps the slower MAC path to nine lengths.
            if (len % 37 == 0) {
                ASSERT_EQ(k, opensslKeyed(in, key, outlen)) << len << " " << outlen;
            }
        }
    }
    EXPECT_EQ(sha256Hex(plain), "ee951151bbadd55ec65de2b65fc30ec455712b10a7f8e53bf7b034d5333593f1");
    EXPECT_EQ(sha256Hex(keyed), "c3d01088e47f781478eb2fb4f357e73a0d9b3c7f426ede804d2b8af80f6439c9");
}

TEST(Blake2b, RejectedArguments)
{
    uint8_t out[65];
    // Rejected calls must return -1 without writing to the output, and the 0xAA fill detects any
    // write.
    memset(out, 0xAA, sizeof(out));
    // Digest sizes outside 1..64 are refused.
    EXPECT_EQ(blake2b(out, 0, "abc", 3), -1);
    EXPECT_EQ(blake2b(out, 65, "abc", 3), -1);
    EXPECT_EQ(blake2b(nullptr, 32, "abc", 3), -1);
    EXPECT_EQ(blake2b(out, 32, nullptr, 3), -1);
    for (uint8_t b : out) {
        ASSERT_EQ(b, 0xAA);
    }

    // A null input of length 0 is the empty message.
    uint8_t empty[64];
    uint8_t expected[64];
    ASSERT_EQ(blake2b(empty, 64, nullptr, 0), 0);
    ASSERT_EQ(blake2b(expected, 64, "", 0), 0);
    EXPECT_EQ(memcmp(empty, expected, 64), 0);

    // A zero-length update is accepted even with a null state and null data.
    EXPECT_EQ(blake2b_update(nullptr, nullptr, 0), 0);

    Blake2bState S;
    ASSERT_EQ(blake2b_init(&S, 32), 0);
    // Null data with a non-zero length is refused, but the state stays usable, as the later final
    // shows.
    EXPECT_EQ(blake2b_update(&S, nullptr, 1), -1);
    EXPECT_EQ(blake2b_final(&S, out, 31), -1);   // shorter than the digest
    ASSERT_EQ(blake2b_final(&S, out, 64), 0);
    EXPECT_EQ(blake2b_final(&S, out, 64), -1);   // already finalised
    EXPECT_EQ(blake2b_update(&S, "x", 1), -1);

    // A failed initialisation leaves a state that refuses further use.
    const uint8_t key[65] = {};
    // Each pair breaks one rule: digest size 0 or 65, or key length 0 or 65. Each starts from a
    // working state to show that the failed init still disables it.
    const std::pair<int, size_t> badKeyed[] = {{0, 16}, {65, 16}, {32, 0}, {32, 65}};
    for (auto [outlen, keylen] : badKeyed) {
        Blake2bState K;
        ASSERT_EQ(blake2b_init(&K, 32), 0);
        EXPECT_EQ(blake2b_init_key(&K, outlen, key, keylen), -1);
        EXPECT_EQ(blake2b_update(&K, "x", 1), -1);
        EXPECT_EQ(blake2b_final(&K, out, 64), -1);
    }
    Blake2bState K;
    // A state whose every init attempt has failed must also refuse updates, and a null parameter
    // block is refused.
    EXPECT_EQ(blake2b_init_key(&K, 32, nullptr, 16), -1);
    EXPECT_EQ(blake2b_init(&K, 65), -1);
    EXPECT_EQ(blake2b_update(&K, "x", 1), -1);
    EXPECT_EQ(blake2b_init_param(&K, nullptr), -1);
}

TEST(Blake2b, ParamBlockMatchesPlainInit)
{
    Blake2bParam P = {};
    // In the BLAKE2 parameter layout bytes 0, 2 and 3 are digest length, fanout and depth; with no
    // key and sequential mode this must equal plain blake2b with a 48-byte output.
    P.bytes[0]     = 48;
    P.bytes[2]     = 1;
    P.bytes[3]     = 1;
    Blake2bState S;
    ASSERT_EQ(blake2b_init_param(&S, &P), 0);
    ASSERT_EQ(blake2b_update(&S, "hello", 5), 0);
    uint8_t a[64];
    uint8_t b[48];
    // A 64-byte buffer is accepted for a 48-byte digest; only the first 48 bytes are compared.
    ASSERT_EQ(blake2b_final(&S, a, 64), 0);
    ASSERT_EQ(blake2b(b, 48, "hello", 5), 0);
    EXPECT_EQ(memcmp(a, b, 48), 0);
}

TEST(Blake2b, OutputOverInput)
{
    auto buf      = pattern(64);
    const auto in = buf;
    uint8_t separate[64];
    ASSERT_EQ(blake2b(separate, 64, in.data(), 64), 0);
    // Output may alias the input: hashing buf into itself gives the same digest as hashing a saved
    // copy into a separate buffer.
    ASSERT_EQ(blake2b(buf.data(), 64, buf.data(), 64), 0);
    EXPECT_EQ(memcmp(buf.data(), separate, 64), 0);
}

TEST(Blake2bLong, ShortAndLongOutputs)
{
    const auto in = pattern(50);
    std::vector<uint8_t> prefixed(4 + in.size());
    // The reference input is the four-byte little-endian output length followed by the message;
    // lengths below 256 only need byte 0.
    prefixed[0] = 64;
    std::copy(in.begin(), in.end(), prefixed.begin() + 4);

    uint8_t h64[64];
    uint8_t ref[64];
    // Up to 64 bytes, the long hash is one BLAKE2b of the length-prefixed input.
    ASSERT_EQ(blake2b_long(h64, 64, in.data(), in.size()), 0);
    ASSERT_EQ(blake2b(ref, 64, prefixed.data(), prefixed.size()), 0);
    EXPECT_EQ(memcmp(h64, ref, 64), 0);

    // 100 bytes: V1[0..32) | V2[0..32) | 36-byte BLAKE2b of V2.
    uint8_t h100[100];
    ASSERT_EQ(blake2b_long(h100, 100, in.data(), in.size()), 0);
    // The prefix now carries 100, the total requested length, not the size of any single block.
    prefixed[0] = 100;
    uint8_t v1[64];
    uint8_t v2[64];
    uint8_t tail[36];
    ASSERT_EQ(blake2b(v1, 64, prefixed.data(), prefixed.size()), 0);
    ASSERT_EQ(blake2b(v2, 64, v1, 64), 0);
    ASSERT_EQ(blake2b(tail, 36, v2, 64), 0);
    EXPECT_EQ(memcmp(h100, v1, 32), 0);
    EXPECT_EQ(memcmp(h100 + 32, v2, 32), 0);
    EXPECT_EQ(memcmp(h100 + 64, tail, 36), 0);

    // Length 0 is refused, and so are lengths from 2^32 up, which no longer fit the four-byte
    // prefix.
    EXPECT_EQ(blake2b_long(h64, 0, in.data(), in.size()), -1);
    EXPECT_EQ(blake2b_long(h64, size_t(1) << 32, in.data(), in.size()), -1);
}

TEST(Blake2ByteGenerator, FirstBlockIsHashOfSeedAndNonce)
{
    // BLAKE2b-512 of "test key 000", zero fill and nonce 0 (python hashlib).
    Blake2ByteGenerator gen("test key 000", 12, 0);
    const char *expected = "d8ec4c1562f593799c9c6c76faf57a7bf3038bf1e06d523604ece197d203073f"
                           "4430c20c48d238ffecc009eae568dcfccac99f584ae43443a8ed35044a40457a";
    // Reading 64 single bytes uses up exactly the first block.
    uint8_t first[64];
    for (auto &b : first) {
        b = gen.nextByte();
    }
    EXPECT_EQ(toHex(first, 64), expected);

    // The next block is the hash of the whole previous block.
    uint8_t second[64];
    ASSERT_EQ(blake2b(second, 64, first, 64), 0);
    // The 65th byte is the first byte of the second block.
    EXPECT_EQ(gen.nextByte(), second[0]);
}

TEST(Blake2ByteGenerator, WordsAreNeverSplit)
{
    Blake2ByteGenerator gen("seed", 4, 7);
    uint8_t block[64];
    // After 61 bytes only 3 remain in the block, fewer than a 32-bit word needs.
    for (int i = 0; i < 61; ++i) {
        block[i] = gen.nextByte();
    }
    // Only the first 61 bytes were drawn; rebuild the block to hash it.
    Blake2ByteGenerator twin("seed", 4, 7);
    for (auto &b : block) {
        b = twin.nextByte();
    }
    uint8_t next[64];
    ASSERT_EQ(blake2b(next, 64, block, 64), 0);
    const uint32_t expected = uint32_t(next[0]) | uint32_t(next[1]) << 8 | uint32_t(next[2]) << 16 |
                              uint32_t(next[3]) << 24;
    // The word is taken whole from the next block, little-endian, and the 3 leftover bytes are
    // skipped.
    EXPECT_EQ(gen.nextUInt32(), expected);
}

TEST(Blake2ByteGenerator, SeedAndNonceRules)
{
    // Draws 40 words, 160 bytes, which spans three 64-byte blocks.
    auto draw = [](const void *seed, size_t size, uint32_t nonce) {
        Blake2ByteGenerator gen(seed, size, nonce);
        std::vector<uint32_t> out;
        for (int i = 0; i < 40; ++i) {
            out.push_back(gen.nextUInt32());
        }
        return out;
    };
    auto a = pattern(64);
    auto b = a;
    // Bits are flipped only in the last four seed bytes.
    b[60] ^= 1;
    b[63] ^= 0x80;
    EXPECT_EQ(draw(a.data(), 64, 0), draw(b.data(), 64, 0));          // bytes 60..63 unused
    EXPECT_EQ(draw(a.data(), 64, 5), draw(a.data(), 64, 5));
    EXPECT_NE(draw(a.data(), 64, 0), draw(a.data(), 64, 1));
    // Seeds of 59 and 60 bytes give different output, so byte 59 is still used.
    EXPECT_NE(draw(a.data(), 59, 0), draw(a.data(), 60, 0));
}
