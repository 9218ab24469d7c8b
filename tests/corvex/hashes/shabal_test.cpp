/*
 * Tests Shabal at 256, 384 and 512 bits: published and frozen digests, piecewise feeding, and how
 * the stored initial values relate to the message rounds. They also check that Close keeps the
 * state and that CloseBits uses only the top n bits of its extra byte. One ShabalContext type
 * serves every size: shabalInit picks the size by bit count, and shabalClose takes the output
 * length in 32-bit words. ours() wraps init, piecewise Update and Close, and uses one piece when
 * no cut list is given.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "corvex/hashes/shabal.h"
#include "hash_check.h"

using namespace hashes;
using hashcheck::toHex;

namespace {

// Output is bits / 32 words and bits / 8 bytes of hex, e.g. 16 words and 64 bytes for 512 bits.
std::string ours(unsigned bits, const std::vector<uint8_t> &msg, const std::vector<size_t> &cuts = {})
{
    ShabalContext ctx;
    shabalInit(&ctx, bits);
    hashcheck::feed(msg, cuts.empty() ? std::vector<size_t>{msg.size()} : cuts,
                    [&](const uint8_t *p, size_t n) { shabalUpdate(&ctx, p, n); });
    uint8_t out[64];
    shabalClose(&ctx, 0, 0, out, bits / 32);
    return toHex(out, bits / 8);
}

} // namespace

TEST(Shabal, PublishedAnswers)
{
    struct Case { unsigned bits; std::string msg; const char *digest; };
    const Case cases[] = {
        {256, "Beispielklartext", "bd997701c83f7bad0d2bd53d5a124bc38ab448333c0700653a85924b75ffee7a"},
        {384, "Beispielklartext", "f0777885491a223e7ed054061569d8bbca8aaef67b1c0621a8cead9d7128c33c3d34ba7987e5b808746f8cd1a4237743"},
        {512, "Beispielklartext", "3e400d5720f4836fc0fa6b51109a80bf1a2b364a99b46edfff413234053aa5253d3ff8f35cbd908dd18512ac18d4d707e68a382492d77cacff51ba768a54612e"},
        {256, "", "aec750d11feee9f16271922fbaf5a9be142f62019ef8d720f858940070889014"},
        {512, "", "fc2d5dff5d70b7f6b1f8c2fcc8c1f9fe9934e54257eded0cf2b539a2ef0a19ccffa84f8d9fa135e4bd3c09f590f3a927ebd603ac29eb729e6f2a9af031ad8dc6"},
        {512, "abc", "4a7f0f707c1b0c1d12ddcfa8aa0f9d2410dd9bab57c2d56705fc1acb02066f99678738cedb20a2aba94842a441e77bc02656fe5690f98b421d029bfc4df09f91"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.digest, ours(c.bits, hashcheck::bytes(c.msg))) << c.bits << " " << c.msg;
    }
    // The named entry points are the generic ones.
    ShabalContext ctx;
    uint8_t out[64];
    shabal512Init(&ctx);
    shabal512Update(&ctx, "abc", 3);
    shabal512Close(&ctx, out);
    EXPECT_EQ(cases[5].digest, toHex(out, 64));
    shabal256Init(&ctx);
    shabal256Update(&ctx, "Beispielklartext", 16);
    shabal256Close(&ctx, out);
    EXPECT_EQ(cases[0].digest, toHex(out, 32));
}

// The initial values are what two full message rounds on the prefix words
// l .. l + 31 give from a zero state with W = -1: this runs the block path of
// Update (W carrying from low to high word) against the stored values.
TEST(Shabal, MessageRoundsRebuildTheInitialValues)
{
    for (unsigned bits : {256u, 384u, 512u}) {
        uint8_t prefix[128];
        // Word i of the 128-byte prefix is bits + i, copied in host byte order.
        for (uint32_t i = 0; i < 32; ++i) {
            const uint32_t word = bits + i;
            memcpy(prefix + 4 * i, &word, 4);
        }
        ShabalContext derived;
        // Zeroing the whole context and then setting both halves of W to 0xffffffff gives the zero
        // state with W = -1.
        memset(&derived, 0, sizeof(derived));
        derived.wLow = derived.wHigh = 0xffffffff;
        // Splitting at 100 bytes makes Update hold the tail of the second block and finish it in
        // the next call.
        shabalUpdate(&derived, prefix, 100);
        shabalUpdate(&derived, prefix + 100, 28);
        ShabalContext stored;
        shabalInit(&stored, bits);
        EXPECT_EQ(0, memcmp(stored.a, derived.a, sizeof(stored.a))) << bits;
        EXPECT_EQ(0, memcmp(stored.b, derived.b, sizeof(stored.b))) << bits;
        EXPECT_EQ(0, memcmp(stored.c, derived.c, sizeof(stored.c))) << bits;
        // Two blocks step the 64-bit W twice, from all ones to 0 and then to 1. The low word ends
        // at 1 and the carry leaves the high word at 0. position 0 means no bytes remain buffered.
        EXPECT_EQ(1u, derived.wLow);
        EXPECT_EQ(0u, derived.wHigh);
        EXPECT_EQ(0u, derived.position);
    }
}

TEST(Shabal, PiecesGiveTheWholeMessageDigest)
{
    for (unsigned bits : {256u, 384u, 512u}) {
        // These lengths sit on either side of the 64-byte block size and its double.
        for (size_t len : {63, 64, 65, 127, 128, 129, 200}) {
            const auto msg = hashcheck::pattern(len);
            const std::string whole = ours(bits, msg);
            for (const auto &cuts : hashcheck::splits(len)) {
                ASSERT_EQ(whole, ours(bits, msg, cuts)) << bits << " " << len;
            }
        }
    }
}

TEST(Shabal, CloseKeepsTheStateAndRepeats)
{
    ShabalContext ctx;
    shabal512Init(&ctx);
    shabal512Update(&ctx, hashcheck::pattern(70).data(), 70);
    // A full copy of the state to compare against after the first Close.
    const ShabalContext before = ctx;
    uint8_t first[64], second[64];
    shabal512Close(&ctx, first);
    EXPECT_EQ(0, memcmp(before.a, ctx.a, sizeof(ctx.a)));
    EXPECT_EQ(0, memcmp(before.b, ctx.b, sizeof(ctx.b)));
    EXPECT_EQ(0, memcmp(before.c, ctx.c, sizeof(ctx.c)));
    EXPECT_EQ(before.wLow, ctx.wLow);
    EXPECT_EQ(before.position, ctx.position);
    // Because Close keeps the state, a second Close gives the same digest. It must also equal a
    // fresh one-piece hash of the 70 bytes.
    shabal512Close(&ctx, second);
    EXPECT_EQ(toHex(first, 64), toHex(second, 64));
    EXPECT_EQ(ours(512, hashcheck::pattern(70)), toHex(first, 64));
}

TEST(Shabal, UnsupportedSizesChangeNothing)
{
    ShabalContext ctx;
    // Filling with 0x5a makes any write by shabalInit visible; 192 and 224 must leave every byte
    // unchanged.
    memset(&ctx, 0x5a, sizeof(ctx));
    const ShabalContext before = ctx;
    shabalInit(&ctx, 192);
    shabalInit(&ctx, 224);
    EXPECT_EQ(0, memcmp(&before, &ctx, sizeof(ctx)));

    shabalInit(&ctx, 512);
    uint8_t out[64];
    memset(out, 0xee, sizeof(out));
    // 10 words matches no supported size, so out must stay all 0xee.
    shabalClose(&ctx, 0, 0, out, 10);
    for (uint8_t b : out) {
        ASSERT_EQ(0xee, b);
    }
    // Shabal-384 through the generic operations: 48 bytes, B[4..15].
    shabalClose(&ctx, 0, 0, out, 12);
    // 12 words fill bytes 0 to 47, so byte 48 must keep its fill.
    EXPECT_EQ(0xee, out[48]);
}

// No oracle hashes bit strings: only the n top bits of ub count, the 1 bit
// follows them, and n = 0 ignores ub.
TEST(Shabal, CloseBits)
{
    ShabalContext ctx;
    uint8_t a[64], b[64], whole[64];
    shabal512Init(&ctx);
    // n = 0 with ub 0xff must equal the empty-message digest.
    shabal512CloseBits(&ctx, 0xff, 0, a);
    EXPECT_EQ(ours(512, {}), toHex(a, 64));
    for (unsigned n = 1; n <= 7; ++n) {
        // Each pass re-initialises, because here Close keeps the state. 0xb6 | (0x7f >> n) sets
        // only bits below the top n. For example, n = 2 gives 0xb6 | 0x1f = 0xbf, whose top bits
        // 10 match those of 0xb6.
        shabal512Init(&ctx);
        shabal512CloseBits(&ctx, 0xb6, n, a);
        shabal512Init(&ctx);
        shabal512CloseBits(&ctx, 0xb6 | (0x7f >> n), n, b);
        EXPECT_EQ(toHex(a, 64), toHex(b, 64)) << n;
    }
    // 7 bits 1011011 plus the 1 bit is the byte 0xb7 with an all-zero padding
    // after it; the whole byte 0xb7 is followed by 0x80 instead.
    shabal256Init(&ctx);
    shabal256CloseBits(&ctx, 0xb6, 7, a);
    shabal256Init(&ctx);
    shabal256Update(&ctx, "\xb7", 1);
    shabal256Close(&ctx, whole);
    EXPECT_NE(toHex(a, 32), toHex(whole, 32));
}
