/*
 * Tests SHAvite-3 at 224, 256, 384 and 512 bits: published and frozen 512-bit digests, and
 * split-independence for the other sizes. They also check that shorter sizes are not prefixes of
 * longer ones and how Close and CloseBits treat the context. hashWith turns each size's
 * Init/Update/Close triple into one function pointer that feeds the message piece by piece through
 * hashcheck::feed and hex-encodes the digest. The 224 and 256 sizes use ShaviteSmallContext, and
 * the 384 and 512 sizes use ShaviteBigContext.
 */
#include <gtest/gtest.h>

#include "corvex/hashes/shavite.h"
#include "hash_check.h"

using namespace hashes;
using hashcheck::toHex;

namespace {

// bits labels failure messages; hash computes a digest for a given cut list.
struct Size
{
    unsigned bits;
    std::string (*hash)(const std::vector<uint8_t> &msg, const std::vector<size_t> &cuts);
};

// Template arguments fix the context type, entry points and digest length, so every instantiation
// has the common Size::hash signature. 64 output bytes cover the largest size, and only Bytes of
// them are encoded.
template <typename Context, void (*Init)(Context *), void (*Update)(Context *, const void *, size_t),
          void (*Close)(Context *, void *), size_t Bytes>
std::string hashWith(const std::vector<uint8_t> &msg, const std::vector<size_t> &cuts)
{
    Context ctx;
    Init(&ctx);
    hashcheck::feed(msg, cuts, [&](const uint8_t *p, size_t n) { Update(&ctx, p, n); });
    uint8_t out[64];
    Close(&ctx, out);
    return toHex(out, Bytes);
}

const Size k224 = {224, hashWith<ShaviteSmallContext, shavite224Init, shavite224Update, shavite224Close, 28>};
const Size k256 = {256, hashWith<ShaviteSmallContext, shavite256Init, shavite256Update, shavite256Close, 32>};
const Size k384 = {384, hashWith<ShaviteBigContext, shavite384Init, shavite384Update, shavite384Close, 48>};
const Size k512 = {512, hashWith<ShaviteBigContext, shavite512Init, shavite512Update, shavite512Close, 64>};

// One cut at msg.size() feeds the whole message in a single Update.
std::string whole(const Size &s, const std::vector<uint8_t> &msg) { return s.hash(msg, {msg.size()}); }

} // namespace

TEST(Shavite, PublishedAnswers)
{
    struct Case { std::vector<uint8_t> msg; const char *digest; };
    const Case cases[] = {
        {hashcheck::bytes("The great experiment continues."), "6fbca2d53a26e22e6df1a8064230bdb98c0a612b64dad958f16757cf8ee8526862a0e4f56be69b98b07f0ea47db7211cf42352443fc806013374e819f26cb923"},
        {{}, "a485c1b2578459d1efc5dddd840bb0b4a650ac82fe68f58c4442ccda747da006b2d1dc6b4a4eb7d84ff91e1f466fef429d259acd995dddcad16fa545c7a6e5ba"},
        {hashcheck::bytes("abc"), "0fb0b216b377e6d95db1b6d9b6c8b59f08d4e29814071c8c0f827b32e68c15362f24bcc15ad6b1c925a03f00092997f7628cb47f27c9ad7a22e4c00fbb2c16e3"},
        {hashcheck::counting(64), "4b53734538b113c1637104887e9f2150fa4ad9ec70552d8ed62f0134a47a2f4e8134b2366932983b4127cbcba59cda04bf6d0005b5ba04dea92879f15e80a28a"},
        {hashcheck::counting(80), "34e661840d411f32b5f07c638df53bc082319c5940c80bea383f1649a42ff60d2c4de8e0efa2fd6214915415b58cf5a4d85cb287e5a455096513c94a8d48971b"},
        {hashcheck::counting(110), "9b0423c254644e4be9898fadfb526dc5e48e2110aa2671c070c61ef03773c8eb1b55a51d4c7c250f3397a3d196b718c4b5f0e74a697e1962af0b3ba363acb47e"},
        {hashcheck::counting(128), "c67b6b19a26556a6f5eb1545816d393e494c236d9fe36685e182238daa026429dfc549caeb34d9ea959da1daf189bc16839430750902b5b6db4bf9b9daba0b56"},
    };
    // All published cases here are 512-bit. The counting inputs of 64, 80, 110 and 128 bytes lie
    // below, at and on the 128-byte block.
    for (const auto &c : cases) {
        EXPECT_EQ(c.digest, whole(k512, c.msg)) << c.msg.size();
    }
}

// SHAvite-3-512 of pattern(len) from an independent implementation, frozen,
// whole and in pieces: 109/110 and 127/128 decide one or two final blocks.
TEST(Shavite, IndependentImplementationAnswers)
{
    struct Case { size_t len; const char *digest; };
    const Case cases[] = {
        {1, "139a5420c5f43cfeed94966ef08ae05386066f1110bb459541ed0aa582a4058312ca802ec7545b443f52ebe6e55ebdca094a3d0b7019646dc78b2438ec7c9861"},
        {53, "1dd9d9ffe326fc931961ac942fd64244506019a9353d9b8fc75541e3e62d71f7e88983fbf738648761459af30dfe51d87305c902fd716e1fe4cb001bf0f55117"},
        {54, "b73c5590facff17d61a011140ef9cf17adf930088c92b3523558e6c3bb44604a0252fc01e8869bcc0878aae4e557e5484b39f5c67c2ff6d17f2f94ddec37542f"},
        {109, "4e6575f3900437ce6beef68f3726c22cc2d2839e0924fdb64249b9960a9b1d61243d8830216cbe43f1547778758ccfced4750a663d6421b4ef8ac52c7daf6006"},
        {110, "7a8ea203d88a3d1ee4bb3a745703f979dd5d742e153e86613d6d8489ab175cffe5e57305634c21344696c65ad4ffa36554fa8b7dce2a83feaf8c85009b830205"},
        {127, "a69990a08aedd3e79af805aeca100d8a8eed426720a63beb20f65bdc9f37323907bdde7a853eefa4bd97d8d61f3190995608244e69722e882aa8f0fb115d9860"},
        {128, "927fb4c850ecd17ab43066f745834670904584681c1756c2ebe661acfebb8c1b94b36e69c8c0d48d3724eb72163ad5ab5c6d0eab04abbc0dbb5a7f580b6fb2cc"},
        {129, "62c1c45478b45806b05069d236b9ad2cb1555bc9f0c1761d857842969facb3ae5d7c2278bd70e01af50390fe1f4a80a72da187846574527af385e7e9ad67bae4"},
        {255, "2309b36655d7658108bae00d0351ad6f583d26990a7e575aa3ed94486c1e803535399b1bf1d1b01227492ae6e3be6d815fb2116773d20c7c4c8bd533a3d33be9"},
        {256, "767aff8e93e2f1fe48457af44ebcbdadde1080080c70dfe8973e2cb9e33f3d30f8a9f98d2fcf74c8b976ef1101e498a178fb538cb83e832bec380dd62d39147b"},
        {300, "dd34f1e6264ebfcf16b05ae9d3eb840c6e5c45e15b84fa6c7c28a570d26ab0647559b2516c7fbb4c761d0bdc0c66e2fc2f47ca719d87d0cca2bd31087629f43b"},
    };
    // Each frozen digest must hold under every cut list from splits.
    for (const auto &c : cases) {
        const auto msg = hashcheck::pattern(c.len);
        for (const auto &cuts : hashcheck::splits(c.len)) {
            ASSERT_EQ(c.digest, k512.hash(msg, cuts)) << c.len;
        }
    }
}

TEST(Shavite, OtherSizesSplitLikeTheWholeMessage)
{
    for (const Size *s : {&k224, &k256, &k384}) {
        // The lengths cover the 64-byte block of the small sizes and the 128-byte block of the big
        // ones. With the smaller block, 53 + one padding byte + 8 count bytes + 2 size bytes fill
        // 64, so 54 needs an extra block.
        for (size_t len : {0, 53, 54, 63, 64, 65, 109, 110, 128, 140}) {
            const auto msg = hashcheck::pattern(len);
            const std::string expected = whole(*s, msg);
            for (const auto &cuts : hashcheck::splits(len)) {
                ASSERT_EQ(expected, s->hash(msg, cuts)) << s->bits << " " << len;
            }
        }
    }
}

TEST(Shavite, SizesDiffer)
{
    // Neither small size is a prefix of the other, and 384 is not a prefix of 512. Each size
    // therefore yields a digest that is more than a truncation.
    for (size_t len : {0, 3, 64}) {
        const auto msg = hashcheck::pattern(len);
        EXPECT_NE(whole(k224, msg), whole(k256, msg).substr(0, 56));
        EXPECT_NE(whole(k384, msg), whole(k512, msg).substr(0, 96));
    }
}

// Close leaves a fresh context: a second message needs no init.
TEST(Shavite, CloseReinitialises)
{
    // 150 bytes spans more than one 128-byte block, leaving buffered bytes that would change the
    // "abc" digest if Close did not reset the context.
    const auto first = hashcheck::pattern(150);
    uint8_t out[64];
    ShaviteBigContext big;
    shavite512Init(&big);
    shavite512Update(&big, first.data(), first.size());
    shavite512Close(&big, out);
    shavite512Update(&big, "abc", 3);
    shavite512Close(&big, out);
    // The expected value is the published 512-bit digest of "abc".
    EXPECT_EQ("0fb0b216b377e6d95db1b6d9b6c8b59f08d4e29814071c8c0f827b32e68c15362f24bcc15ad6b1c925a03f00092997f7628cb47f27c9ad7a22e4c00fbb2c16e3",
              toHex(out, 64));
    ShaviteSmallContext small;
    shavite256Init(&small);
    shavite256Update(&small, first.data(), first.size());
    shavite256Close(&small, out);
    shavite256Update(&small, "abc", 3);
    shavite256Close(&small, out);
    EXPECT_EQ(whole(k256, hashcheck::bytes("abc")), toHex(out, 32));
}

// No oracle hashes bit strings: only the top n bits of ub count, n = 0 is
// Close, and bits in an otherwise empty final block are message bits (the
// block is not the padding-only block of a whole-block message).
TEST(Shavite, CloseBits)
{
    ShaviteBigContext ctx;
    uint8_t a[64], b[64];
    // n = 0 with ub 0x5a must give the empty-message digest.
    shavite512Init(&ctx);
    shavite512CloseBits(&ctx, 0x5a, 0, a);
    EXPECT_EQ(whole(k512, {}), toHex(a, 64));
    const auto block = hashcheck::pattern(128);
    // Each pass follows a Close and relies on the reset that CloseReinitialises checks. The
    // 128-byte block fills one whole block, so the n bits start an otherwise empty final block.
    // 0x80 | (0x7f >> n) keeps the top n bits, e.g. n = 1 gives 0xbf with top bit 1.
    for (unsigned n = 1; n <= 7; ++n) {
        shavite512Update(&ctx, block.data(), block.size());
        shavite512CloseBits(&ctx, 0x80, n, a);
        shavite512Update(&ctx, block.data(), block.size());
        shavite512CloseBits(&ctx, 0x80 | (0x7f >> n), n, b);
        EXPECT_EQ(toHex(a, 64), toHex(b, 64)) << n;
        // The n bits must change the digest of the block alone.
        EXPECT_NE(whole(k512, block), toHex(a, 64)) << n;
    }
    ShaviteSmallContext small;
    shavite224Init(&small);
    // A single 0 bit on an empty message must differ from the empty-message digest.
    shavite224CloseBits(&small, 0x00, 1, a);
    EXPECT_NE(whole(k224, {}), toHex(a, 28));
}
