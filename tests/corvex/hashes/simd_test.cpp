/*
 * Checks the SIMD hash family through its init, update and close functions. SIMD-512 digests are
 * compared with fixed answers, the compression is checked against the built-in initial values, and
 * the fast message expansion is checked against a plain one. Piece-by-piece feeding is checked
 * against one-shot hashing for all four sizes. hashWith binds one size's context type and three
 * functions into a single function pointer, so every Size runs through the same whole/pieces
 * helpers. The last tests read context fields and close with a bit count, relying on close to
 * leave a context ready for the next message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "corvex/hashes/simd.h"
#include "hash_check.h"

using namespace hashes;
using hashcheck::toHex;

namespace {

// One digest size: its bit count and a function that hashes a message fed in the given pieces and
// returns the digest as hex.
struct Size
{
    unsigned bits;
    std::string (*hash)(const std::vector<uint8_t> &msg, const std::vector<size_t> &cuts);
};

// Instantiated once per size. Bytes picks how much of the 64-byte output becomes hex, for example
// 28 bytes (56 hex digits) for SIMD-224, so out is sized for the largest digest.
template <typename Context, void (*Init)(Context *), void (*Update)(Context *, const void *, size_t),
          void (*Close)(Context *, void *), size_t Bytes>
std::string hashWith(const std::vector<uint8_t> &msg, const std::vector<size_t> &cuts)
{
    Context ctx;
    Init(&ctx);
    // feed hands the message to Update in the pieces listed by cuts; the whole message is the
    // single cut {msg.size()}.
    hashcheck::feed(msg, cuts, [&](const uint8_t *p, size_t n) { Update(&ctx, p, n); });
    uint8_t out[64];
    Close(&ctx, out);
    return toHex(out, Bytes);
}

// The 224- and 256-bit sizes share the small context, and the 384- and 512-bit sizes share the big
// one.
const Size k224 = {224, hashWith<SimdSmallContext, simd224Init, simd224Update, simd224Close, 28>};
const Size k256 = {256, hashWith<SimdSmallContext, simd256Init, simd256Update, simd256Close, 32>};
const Size k384 = {384, hashWith<SimdBigContext, simd384Init, simd384Update, simd384Close, 48>};
const Size k512 = {512, hashWith<SimdBigContext, simd512Init, simd512Update, simd512Close, 64>};

// Hashes the message in one Update call of its full length.
std::string whole(const Size &s, const std::vector<uint8_t> &msg) { return s.hash(msg, {msg.size()}); }

} // namespace

TEST(Simd, PublishedAnswers)
{
    struct Case { std::vector<uint8_t> msg; const char *digest; };
    const Case cases[] = {
        {hashcheck::bytes("The great experiment continues."), "13ae2c08260f7d5abcfa791446800c1eaed8c5332ec437222428a28823aa2ba19a5907a2c860c12c0b894bdf9c0d64f807cb9512f1ed42980d15747ff4a26c1c"},
        {{}, "51a5af7e243cd9a5989f7792c880c4c3168c3d60c4518725fe5757d1f7a69c6366977eaba7905ce2da5d7cfd07773725f0935b55f3efb954996689a49b6d29e0"},
        {hashcheck::bytes("abc"), "16e676965036d1760b810f86bc6c488dbc522b03a276ca7de62cfb651eba048fcbe273af51b21d0416709cd5e3434801ca782087deff150dff3af0c23e718b32"},
        {hashcheck::counting(64), "c09546e438b49f5cd6bd2b51581ad381c14b6d543efc00c193ee94dca4d58b900c5315985a5eac4571c2141cc995c3bc0233aed662094f3fd2176a9c05bfb4e4"},
        {hashcheck::counting(80), "c9575d9e6bdd66d6192265b6b07eafba65066af10e1a2806421630d64b88ebaa6e53bdb3ca1e7321c4e36d319b29ee2828156c9304846020fdd6d842be6213fc"},
        {hashcheck::counting(128), "8851ad0a57426b4af57af3294706c0448fa6accf24683fc239871be58ca913fbee53e35c1dedd88016ebd131f2eb0761e97a3048de6e696787fd5f54981d6f2c"},
    };
    // Each of the six messages is hashed whole with SIMD-512; on a mismatch the message length is
    // printed.
    for (const auto &c : cases) {
        EXPECT_EQ(c.digest, whole(k512, c.msg)) << c.msg.size();
    }
}

// Each initial value is the compression of "SIMD-N v1.1" into a zero chain;
// the SIMD-512 one is the published value, so this checks the compression.
TEST(Simd, CompressionRebuildsTheInitialValues)
{
    {
        SimdBigContext fresh, derived;
        for (auto [init, text] : {std::pair{simd384Init, "SIMD-384 v1.1"}, std::pair{simd512Init, "SIMD-512 v1.1"}}) {
            init(&fresh);
            // Zeroing the whole context gives an all-zero chain and a buffer whose only nonzero
            // bytes are the text copied next.
            memset(&derived, 0, sizeof(derived));
            memcpy(derived.buffer, text, strlen(text));
            simdBigCompress(&derived, false);
            // Only the chain words are compared; the buffers and counters of the two contexts are
            // not.
            EXPECT_EQ(0, memcmp(fresh.chain, derived.chain, sizeof(fresh.chain))) << text;
        }
    }
    {
        SimdSmallContext fresh, derived;
        for (auto [init, text] : {std::pair{simd224Init, "SIMD-224 v1.1"}, std::pair{simd256Init, "SIMD-256 v1.1"}}) {
            init(&fresh);
            memset(&derived, 0, sizeof(derived));
            memcpy(derived.buffer, text, strlen(text));
            simdSmallCompress(&derived, false);
            EXPECT_EQ(0, memcmp(fresh.chain, derived.chain, sizeof(fresh.chain))) << text;
        }
    }
}

// The transform the compressions use against point-by-point evaluation.
TEST(Simd, FastExpansionMatchesPlain)
{
    // Fixed seed 7, so every run tests the same 200 blocks.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        uint8_t block[128];
        for (auto &b : block) {
            // Trial 0 uses an all-zero block and trial 1 an all-0xff block; every later trial uses
            // random bytes.
            b = uint8_t(trial < 2 ? (trial == 0 ? 0x00 : 0xff) : rng());
        }
        // final holds on every third trial, so trial 0 (the zero block) is expanded as final and
        // trial 1 (the 0xff block) is not.
        const bool final = trial % 3 == 0;
        int fast[256], plain[256];
        simdExpandBig(block, final, fast);
        simdExpandBigPlain(block, final, plain);
        ASSERT_EQ(0, memcmp(fast, plain, sizeof(fast))) << trial;
        simdExpandSmall(block, final, fast);
        simdExpandSmallPlain(block, final, plain);
        // The small expansion is compared over its first 128 entries only.
        ASSERT_EQ(0, memcmp(fast, plain, 128 * sizeof(int))) << trial;
        // The range -128..128 is checked over all 256 entries of fast, after both expansions have
        // written to it.
        for (int i = 0; i < 256; ++i) {
            ASSERT_TRUE(fast[i] >= -128 && fast[i] <= 128);
        }
    }
}

// SIMD-512 of pattern(len) from an independent implementation, frozen,
// whole and in pieces around the 128-byte block.
TEST(Simd, IndependentImplementationAnswers)
{
    struct Case { size_t len; const char *digest; };
    const Case cases[] = {
        {1, "6c7c414fe4fb6da407f8b09787d4d320091e25be8feb2c56614cf60ea2b3d77d8a43627965806dd33b17f6f158e065751ab04a26f740bab53b2731cc4a008dee"},
        {63, "362fad24f7c3151de419391f5b09cd0320af4a25d419aa080f1d81b84840bc1cc00ed300cb8659f14da282aa570aeccda060081d16f30d206c9bc461c70b4206"},
        {64, "659e2b7b5e39c2bbacce7c66fed32dd6706c41c8045c629b294205d15e4c56b69f4a8b1b7b262a44b7ee273f614c4cf4f120d21798aff7934fbfe0cf6f481949"},
        {65, "02f175a9c3f16f22a7622a664b3de581d3c5db85cb44d994810f06e6cd2942fcd4befa7c87eabb7d6dd3fdc1c935c4f6ffa89bf0ab016c41747a870e03199fa8"},
        {127, "9fd6bbce4559966c3301812ce1b40b5a6d1dad12026bf5271130e1df6664606b757f3b612b76f03116afe216349b6b4a7b4dc323541c4e270a2d69dcd06358ac"},
        {128, "76f4495261303f4d7351a4a6beaf24a52aafdd0296e553dc3b508391eefcabc0f7819d81673374d88d510f1e84f191fc4b33b366687be63c198d54ae39f726f2"},
        {129, "e04499c791a9b9dd1a85a7f2c18e363ddc71a7864b5b0c39495b62e696c2fb8b9889627a7ca3fa042fe185cc8b5e0c66426a8f44f5cdc14f0fc54a23cf82b5e9"},
        {255, "86f7817ac0bdb05f26bf53601512369c8dd048275a953cbd1c5c058819524e4341196f029dcbe76e51ab7f8ae980d3d2fb3652c5d562481bcb6eb60192596a36"},
        {256, "8f18619e205cf040cd7700d6ab127a6efbb20daa8b6a6b5450dda4fdc056d0b3dc0607216c76668503307f5f253ea889500e28f1342eac3c65b3a427ec76ebc7"},
        {300, "8e660b4d4a1d3257fd559a1451b1505c93f529c048f0511a3ecfa68a62da5e0294b4bc59a8801a2ab97f2740589ab64f07a8ebc03f933428d12ea76877bb2e61"},
    };
    for (const auto &c : cases) {
        const auto msg = hashcheck::pattern(c.len);
        EXPECT_EQ(c.digest, whole(k512, msg)) << c.len;
        // Cuts run 0, 13, 26, ... while they stay within len; for len 129 the last cut is 117, and
        // for len 1 only 0 is tried. The message goes in as cut bytes, then an empty piece, then
        // the remaining len - cut bytes, so empty Update calls are exercised too.
        for (size_t cut = 0; cut <= c.len; cut += 13) {
            ASSERT_EQ(c.digest, k512.hash(msg, {cut, 0, c.len - cut})) << c.len << " " << cut;
        }
    }
}

TEST(Simd, PiecesGiveTheWholeMessageDigest)
{
    // Every size is checked with the empty message and with lengths on both sides of one and two
    // 128-byte blocks.
    for (const Size *s : {&k224, &k256, &k384, &k512}) {
        for (size_t len : {0, 63, 64, 65, 127, 128, 129}) {
            const auto msg = hashcheck::pattern(len);
            const std::string expected = whole(*s, msg);
            // splits(len) supplies the cut lists, and each one must reproduce the one-shot digest.
            for (const auto &cuts : hashcheck::splits(len)) {
                ASSERT_EQ(expected, s->hash(msg, cuts)) << s->bits << " " << len;
            }
        }
    }
}

TEST(Simd, SizesDiffer)
{
    for (size_t len : {0, 3, 64}) {
        const auto msg = hashcheck::pattern(len);
        // 56 hex digits are 28 bytes and 96 are 48, so the shorter size must not be a prefix of
        // the longer one.
        EXPECT_NE(whole(k224, msg), whole(k256, msg).substr(0, 56));
        EXPECT_NE(whole(k384, msg), whole(k512, msg).substr(0, 96));
    }
}

// Close leaves a fresh context: a second message needs no init.
TEST(Simd, CloseReinitialises)
{
    const auto first = hashcheck::pattern(150);
    uint8_t out[64];
    SimdBigContext big;
    simd512Init(&big);
    simd512Update(&big, first.data(), first.size());
    simd512Close(&big, out);
    // No Init follows the first Close. The expected value below is the SIMD-512 digest of "abc"
    // from PublishedAnswers, so the 150 bytes hashed before must leave no trace.
    simd512Update(&big, "abc", 3);
    simd512Close(&big, out);
    EXPECT_EQ("16e676965036d1760b810f86bc6c488dbc522b03a276ca7de62cfb651eba048fcbe273af51b21d0416709cd5e3434801ca782087deff150dff3af0c23e718b32",
              toHex(out, 64));
    SimdSmallContext small;
    simd224Init(&small);
    simd224Update(&small, first.data(), first.size());
    simd224Close(&small, out);
    simd224Update(&small, "abc", 3);
    simd224Close(&small, out);
    // The small context is checked the same way, against a fresh one-shot SIMD-224 of "abc".
    EXPECT_EQ(whole(k224, hashcheck::bytes("abc")), toHex(out, 28));
}

// No oracle hashes bit strings: only the top n bits of ub count, n = 0
// ignores ub, and bits alone in a final block count.
TEST(Simd, CloseBits)
{
    SimdBigContext ctx;
    uint8_t a[64], b[64];
    // Initialised only once: each CloseBits below must leave the context fresh, because each
    // result is compared with hashing from the empty message.
    simd512Init(&ctx);
    // n = 0 with ub = 0xff must give the plain empty-message digest.
    simd512CloseBits(&ctx, 0xff, 0, a);
    EXPECT_EQ(whole(k512, {}), toHex(a, 64));
    for (unsigned n = 1; n <= 7; ++n) {
        simd512CloseBits(&ctx, 0xa5, n, a);
        // 0xff >> n covers the bits below the top n, so the XOR flips only those. For n = 3 this
        // gives 0xa5 ^ 0x1f = 0xba, whose top three bits, 101, match those of 0xa5.
        simd512CloseBits(&ctx, 0xa5 ^ (0xff >> n), n, b);
        EXPECT_EQ(toHex(a, 64), toHex(b, 64)) << n;
        // Every n from 1 to 7 must change the empty digest, so the bits count even though no whole
        // byte was given.
        EXPECT_NE(whole(k512, {}), toHex(a, 64)) << n;
    }
    // SIMD adds no padding bit: a zero byte differs from no byte only by the length.
    simd512CloseBits(&ctx, 0x00, 7, a);
    // Both calls pass zero bits, seven against six of them.
    simd512CloseBits(&ctx, 0x00, 6, b);
    EXPECT_NE(toHex(a, 64), toHex(b, 64));
}

// The block count carries into its high word, and the length block then
// holds a bit length of 2^32 blocks and more.
TEST(Simd, BlockCountCarries)
{
    SimdBigContext ctx;
    simd512Init(&ctx);
    // The low count word is one block short of overflowing.
    ctx.blockCountLow = 0xffffffff;
    const auto block = hashcheck::pattern(128);
    // One 128-byte Update: the low word wraps from 0xffffffff to 0, and the carry sets the high
    // word to 1.
    simd512Update(&ctx, block.data(), block.size());
    EXPECT_EQ(0u, ctx.blockCountLow);
    EXPECT_EQ(1u, ctx.blockCountHigh);
    // A copy of the whole context, buffer included, that differs only in the high count word.
    SimdBigContext low = ctx;
    low.blockCountHigh = 0;
    uint8_t a[64], b[64];
    simd512Close(&ctx, a);
    simd512Close(&low, b);
    // Different digests show that the high word reaches the final length block.
    EXPECT_NE(toHex(a, 64), toHex(b, 64));
}
