/*
 * Tests the Luffa digests of 224, 256, 384 and 512 bits against published and frozen values, and
 * against themselves when the message is cut into pieces. They also check how Close and CloseBits
 * leave the context. hashWith wraps each size into one function pointer that runs Init, passes the
 * pieces from hashcheck::feed through Update, runs Close and hex-encodes the digest. Tests can
 * therefore walk Size entries instead of four APIs. The 224- and 256-bit forms share
 * LuffaSmallContext, while 384 and 512 each have their own context type.
 */
#include <gtest/gtest.h>

#include "corvex/hashes/luffa.h"
#include "hash_check.h"

using namespace hashes;
using hashcheck::toHex;

namespace {

// Init/Update/Close of one size, behind one signature for the tables below.
struct Size
{
    // bits is only a label in failure messages here.
    unsigned bits;
    std::string (*hash)(const std::vector<uint8_t> &msg, const std::vector<size_t> &cuts);
};

// The entry points and digest length are template arguments, so each instantiation is a plain
// function matching Size::hash. Bytes picks how many of the 64 output bytes are hex-encoded.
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

const Size k224 = {224, hashWith<LuffaSmallContext, luffa224Init, luffa224Update, luffa224Close, 28>};
const Size k256 = {256, hashWith<LuffaSmallContext, luffa256Init, luffa256Update, luffa256Close, 32>};
const Size k384 = {384, hashWith<Luffa384Context, luffa384Init, luffa384Update, luffa384Close, 48>};
const Size k512 = {512, hashWith<Luffa512Context, luffa512Init, luffa512Update, luffa512Close, 64>};
const Size *const kSizes[] = {&k224, &k256, &k384, &k512};

// One cut at msg.size() feeds the whole message in a single Update.
std::string whole(const Size &s, const std::vector<uint8_t> &msg) { return s.hash(msg, {msg.size()}); }

} // namespace

TEST(Luffa, PublishedAnswers)
{
    struct Case { const Size *size; std::string msg; const char *digest; };
    const Case cases[] = {
        {&k224, "Beispielklartext", "a44487666b4c35647695e64660763e0a70fe9820bb989f18b215c6b0"},
        {&k256, "Beispielklartext", "a44487666b4c35647695e64660763e0a70fe9820bb989f18b215c6b067d1a9e3"},
        {&k384, "Beispielklartext", "d5b06ea9c334e335a0b3d945e09715d88b30c23703ce10950b87a9285ee8b394beb5beaff37e81fdf85939676bd4d344"},
        {&k512, "Beispielklartext", "4e08ce0fc958f4e92cfb0adcebfd39b1fb86d3c70fd8033f51b509bdf59673e40b175a13818f1ae7bb81e953b81f854b6bd314535ae01173eaad2deb7383661a"},
        {&k256, "", "dbb8665871f4154d3e4396aefbba417cb7837dd683c332ba6be87e02a2712d6f"},
        {&k512, "", "6e7de4501189b3ca58f3ac114916654bbcd4922024b4cc1cd764acfe8ab4b7805df133eab345ffdb1c414564c924f48e0a301824e2ac4c34bd4efde2e43da90e"},
        {&k512, "abc", "f40245973e80d79d0f4b9b202ddd4505b81b8830501bea31612b5817aae387921dcefd808ca2c78020aff59345d6f91f0ee6b2eee113f0cbcf22b64381387e8a"},
        {&k512, "The quick brown fox jumps over the lazy dog", "459e2280a7cdb0c721d8d9dbeb9ed339659dc9e7b158e9dd2d328d946cb21474dc9177edfc93602f1aadb31944c795c9b5df859a3dc6132d4f0a4c476aaf797f"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.digest, whole(*c.size, hashcheck::bytes(c.msg))) << c.size->bits << " " << c.msg;
    }
}

// Luffa-512 of pattern(len) from an independent implementation, frozen,
// whole and in pieces; 31/32/33 and 63/64/65 bytes straddle the blocks.
TEST(Luffa, IndependentImplementationAnswers)
{
    struct Case { size_t len; const char *digest; };
    const Case cases[] = {
        {1, "5cbf84efba7219d90aa2ff0dfe6d20796d5b138297710df5c4b544e6e62bea7d07e03daefb80c0b83e2fa325917a535f8ae46658e959a2aaba239a3fe6d36a2b"},
        {31, "35b8955b4308905a5fdd48ab5305f1625b3f05a2cfb94d8c8e0968590edd9ec4826e12a6ff6171f15cef01ee2a50205fbdba0ca38dfdfa25d37eb500ea9041a1"},
        {32, "ebf1d692b09671f1b4f440e2c0bdee7931d54389395edaf17081a83914b1afcf17312454d3b4159c9f207d6c0dfac8f4d4f9f44d035e39ac537f14384b074f7d"},
        {33, "36c8a2f9104cc6c398a8a9f0bd2bcc31dff154f38d17f8f523a52f3dfa1d1210e76b937429ac68a8dca658a21c7e391b02c57a6d77d6bfaf9f8a6297bdb92a30"},
        {63, "2d8add4cf4163b290f3856da50d38b1a37b3e6018e94fc1965b040d1264eb37b17e7c2e80a759a77a7694e4039293989c775575fbea1ad3bc58f68ee1bc6bead"},
        {64, "5d10d325baa340a7fa1debbf0072d5b0c7b33e32dd35ceffdbda8f9d8394ac708eb28804c4dd3db2c8bb0d86cd199da674ce81e3fb4d6ab03d26c2c7a157f38c"},
        {65, "b4c83f958bc68e524a40990296176bfa43cf99948162e04e3a9fd32d1b72a072f1f11bc4e7d3c2436c961c628796bb65c60a3698d84702391e63158c63bc89d4"},
        {200, "7e479b49b7ecb0ae301721143f36437fd9b12af4d31c3e1e30f789b4c1bcef8dd5b246d40925ee869efca08ee9b3253a9fbb8fa4aad6b649b85d243bc08304b4"},
        {300, "420e453a25924d3e75cde8fea055cbfe5c1c625a8e5f2c72620a212d5c83f521060237282428e5b279c4e1c67fc99d8300424e19b62c915e057ca93b3eec948e"},
    };
    // Each length is tried under every cut list from splits, and the first mismatch stops the
    // test.
    for (const auto &c : cases) {
        const auto msg = hashcheck::pattern(c.len);
        for (const auto &cuts : hashcheck::splits(c.len)) {
            ASSERT_EQ(c.digest, k512.hash(msg, cuts)) << c.len;
        }
    }
}

TEST(Luffa, OtherSizesSplitLikeTheWholeMessage)
{
    // The 224-, 256- and 384-bit sizes have no frozen values here, so each is checked for
    // split-independence against its own one-piece digest. Lengths 31 to 33 and 64 sit at the
    // 32-byte block edges.
    for (const Size *s : {&k224, &k256, &k384}) {
        for (size_t len : {0, 31, 32, 33, 64, 100}) {
            const auto msg = hashcheck::pattern(len);
            const std::string expected = whole(*s, msg);
            for (const auto &cuts : hashcheck::splits(len)) {
                ASSERT_EQ(expected, s->hash(msg, cuts)) << s->bits << " " << len;
            }
        }
    }
}

TEST(Luffa, SizesRelate)
{
    // The 224-bit digest must be the first 56 hex digits (28 bytes) of the 256-bit one, as the
    // published pair for Beispielklartext also shows. The 384-bit digest must not be the 96-digit
    // prefix of the 512-bit one.
    for (size_t len : {0, 5, 32, 77}) {
        const auto msg = hashcheck::pattern(len);
        EXPECT_EQ(whole(k224, msg), whole(k256, msg).substr(0, 56)) << len;
        EXPECT_NE(whole(k384, msg), whole(k512, msg).substr(0, 96)) << len;
    }
}

// Close leaves a fresh context: a second message needs no init.
TEST(Luffa, CloseReinitialises)
{
    const auto first = hashcheck::pattern(45);
    const auto second = hashcheck::bytes("abc");
    uint8_t out[64];
    {
        Luffa512Context ctx;
        luffa512Init(&ctx);
        luffa512Update(&ctx, first.data(), first.size());
        luffa512Close(&ctx, out);
        luffa512Update(&ctx, second.data(), second.size());
        luffa512Close(&ctx, out);
        EXPECT_EQ(whole(k512, second), toHex(out, 64));
    }
    {
        Luffa384Context ctx;
        luffa384Init(&ctx);
        luffa384Update(&ctx, first.data(), first.size());
        luffa384Close(&ctx, out);
        luffa384Update(&ctx, second.data(), second.size());
        luffa384Close(&ctx, out);
        EXPECT_EQ(whole(k384, second), toHex(out, 48));
    }
    {
        LuffaSmallContext ctx;
        luffa224Init(&ctx);
        luffa224Update(&ctx, first.data(), first.size());
        luffa224Close(&ctx, out);
        luffa224Update(&ctx, second.data(), second.size());
        luffa224Close(&ctx, out);
        EXPECT_EQ(whole(k224, second), toHex(out, 28));
    }
}

// No oracle hashes bit strings: only the top n bits of ub count, they
// change the digest, and n = 0 is Close.
TEST(Luffa, CloseBits)
{
    Luffa512Context ctx;
    uint8_t a[64], b[64];
    luffa512Init(&ctx);
    // ub 0x3c with n = 0 must give the empty-message digest, so ub is ignored when no bits are
    // taken.
    luffa512CloseBits(&ctx, 0x3c, 0, a);
    EXPECT_EQ(whole(k512, {}), toHex(a, 64));
    // Each pass updates a context that Close has just reset, as CloseReinitialises checks. The
    // mask 0x7f >> n flips only bits below the top n. For n = 3 it is 0x0f, turning 0x96
    // (10010110) into 0x99 (10011001) with the top three bits 100 unchanged, so a and b must
    // match.
    for (unsigned n = 1; n <= 7; ++n) {
        luffa512Update(&ctx, "xyz", 3);
        luffa512CloseBits(&ctx, 0x96, n, a);
        luffa512Update(&ctx, "xyz", 3);
        luffa512CloseBits(&ctx, 0x96 ^ (0x7f >> n), n, b);
        EXPECT_EQ(toHex(a, 64), toHex(b, 64)) << n;
        // The n extra bits must change the digest of "xyz".
        EXPECT_NE(whole(k512, hashcheck::bytes("xyz")), toHex(a, 64)) << n;
    }
    // One bit 0 then the padding bit is the byte 0x40.
    LuffaSmallContext small;
    luffa256Init(&small);
    // A single 0 bit and a single 1 bit on an empty message must hash differently.
    luffa256CloseBits(&small, 0x00, 1, a);
    luffa256Init(&small);
    luffa256CloseBits(&small, 0x80, 1, b);
    EXPECT_NE(toHex(a, 32), toHex(b, 32));
}
